#!/usr/bin/env bash
# check-x86.sh BUILD_DIR
# Checks the x86 (32-bit) build in BUILD_DIR: lib/libkvsensor.so,
# lib/libkvsensor3.so and bin/camscope are ELF32 i386 files; each library
# exports exactly what its export lists name (the lists the x86-64 build's
# export tests read); camscope binds its libraries from ./lib32/ and prints
# the x86 message. Where this machine runs 32-bit programs, also starts
# camscope under Xvfb, with no sensor, in a folder whose lib32/ holds the
# x86 libraries, and sees it load both. Exits non-zero on any failure.
set -u
build=$1
source_dir=$(cd "$(dirname "$0")/.." && pwd)
camscope="$build/bin/camscope"
libraries=("$build/lib/libkvsensor.so" "$build/lib/libkvsensor3.so")
export_lists=("$source_dir/KvSensorLib_unix/tests/exports_t2" "$source_dir/KvSensorLib_unix/tests/exports_t3")

x86_paths=("./lib32/libkvsensor.so" "./lib32/libkvsensor3.so")
x86_message="LIB64 not defined "
x86_64_path="./lib64/"
x86_64_message="LIB64 defined "
# What camscope prints once it has counted the sensors of both libraries.
no_device="no device connected"
start_up_seconds=60

status=0
fail() {
  echo "check-x86: $*" >&2
  status=1
}

check_elf32_i386() {
  local file=$1 header
  if ! header=$(readelf -h "$file" 2>&1); then
    fail "$file: not an ELF file: $header"
    return
  fi
  grep -Eq 'Class:[[:space:]]+ELF32$' <<<"$header" || fail "$file: not ELF32"
  grep -Eq 'Machine:[[:space:]]+Intel 80386$' <<<"$header" || fail "$file: not built for i386"
}

check_exports() {
  local library=$1 lists=$2 report
  if report=$(bash "$source_dir/cmake/check-exports.sh" "$library" "$lists" 2>&1); then
    echo "$report"
  else
    fail "$library: exports differ from $lists: $report"
  fi
}

# The texts of camscope's read-only data, those the program uses (its debug
# information holds them too).
check_camscope_strings() {
  local text path rodata
  rodata=$(mktemp)
  objcopy -O binary --only-section=.rodata "$camscope" "$rodata"
  text=$(strings -a "$rodata")
  rm -f "$rodata"
  for path in "${x86_paths[@]}" "$x86_message"; do
    grep -Fq -- "$path" <<<"$text" || fail "$camscope does not name \"$path\""
  done
  grep -Fq -- "$x86_64_path" <<<"$text" && fail "$camscope names an x86-64 path \"$x86_64_path\""
  grep -Fq -- "$x86_64_message" <<<"$text" && fail "$camscope holds the x86-64 message \"$x86_64_message\""
}

# Runs in the X server of xvfb-run: camscope in folder $1 until it has
# counted the sensors, then the libraries its process has loaded.
run_until_counted() {
  local dir=$1 program=$2 seconds=$3 pid i
  cd "$dir" || return 1
  "$program" >out.txt 2>err.txt &
  pid=$!
  for ((i = 0; i < seconds * 10; i++)); do
    grep -Fqx "$NO_DEVICE" out.txt && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  cp "/proc/$pid/maps" maps.txt 2>/dev/null
  kill "$pid" 2>/dev/null
  wait "$pid"
  return 0
}

check_camscope_runs() {
  if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
    echo "check-x86: this machine does not run 32-bit programs: camscope's x86 build is checked, not started"
    return
  fi
  local dir library lib32
  dir=$(mktemp -d)
  mkdir "$dir/lib32"
  cp "${libraries[@]}" "$dir/lib32/"
  lib32=$(cd "$dir/lib32" && pwd -P)
  # xvfb-run is a sh script, which passes no exported bash function on: the
  # command carries the function's text.
  NO_DEVICE=$no_device XDG_RUNTIME_DIR=$dir QT_QUICK_BACKEND=software \
    xvfb-run -a -s "-screen 0 1280x1024x24" env -u QT_QPA_PLATFORM \
    bash -c "$(declare -f run_until_counted); run_until_counted \"\$@\"" _ "$dir" "$(realpath "$camscope")" "$start_up_seconds"
  local out
  out=$(cat "$dir/out.txt" 2>/dev/null)
  if ! grep -Fqx "$no_device" <<<"$out"; then
    fail "camscope's x86 build did not print \"$no_device\" within $start_up_seconds s: $out $(cat "$dir/err.txt" 2>/dev/null)"
  fi
  grep -Fq -- "$x86_message" <<<"$out" || fail "camscope's x86 build did not print \"$x86_message\": $out"
  grep -Fq -- "$x86_64_message" <<<"$out" && fail "camscope's x86 build printed \"$x86_64_message\": $out"
  for library in libkvsensor.so libkvsensor3.so; do
    grep -Fq -- "$lib32/$library" "$dir/maps.txt" 2>/dev/null ||
      fail "camscope's x86 build did not load lib32/$library: $out"
  done
  [ $status -eq 0 ] && echo "camscope's x86 build loaded lib32/libkvsensor.so and lib32/libkvsensor3.so and printed \"$x86_message\""
  rm -rf "$dir"
}

for file in "${libraries[@]}" "$camscope"; do
  if [ -f "$file" ]; then
    check_elf32_i386 "$file"
  else
    fail "$file is missing"
  fi
done
if [ $status -eq 0 ]; then
  for i in "${!libraries[@]}"; do
    check_exports "${libraries[$i]}" "${export_lists[$i]}"
  done
  check_camscope_strings
fi
# Starting camscope is worth it only when the files are what they should be.
[ $status -eq 0 ] && check_camscope_runs

if [ $status -ne 0 ]; then
  echo "check-x86: the x86 build in $build FAILED its checks" >&2
  exit 1
fi
echo "check-x86: the x86 build in $build passed its checks"
