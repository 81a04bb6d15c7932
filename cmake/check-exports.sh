#!/usr/bin/env bash
# check-exports.sh LIBRARY LIST_DIR
# Each LIST_DIR/*.txt names one export a line: C functions and values by their
# exact name, C++ functions and class members by their demangled name (with
# parameters). Blank lines and lines starting with # are ignored. Fails on a
# missing export, on an undecorated export no list names, and on an unlisted
# decorated export of a listed class or of a global free function.
set -u
lib=$1
list_dir=$2

# Symbols every shared object defines, and the sanitizers' ODR markers; they are not exports of ours.
ignored='^(_init|_fini|_edata|_end|__bss_start|__odr_asan[._].*)$'

mapfile -t expected < <(cat "$list_dir"/*.txt | grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' | sed 's/[[:space:]]*$//')
# Global symbols only: gold also puts local thread-local variables into the
# dynamic symbol table.
mapfile -t raw < <(nm -D --defined-only --extern-only "$lib" | awk '{ print $3 }' | grep -v -E "$ignored")
mapfile -t demangled < <(printf '%s\n' "${raw[@]}" | c++filt)

declare -A present=() listed=()
for name in "${demangled[@]}"; do present["$name"]=1; done
for e in "${expected[@]}"; do listed["$e"]=1; done

status=0
for sym in "${raw[@]}"; do
  if [[ $sym != _Z* && -z "${listed[$sym]+x}" ]]; then
    echo "unexpected undecorated export: $sym"
    status=1
  fi
done
# A library whose lists name C functions only exports nothing decorated.
only_c=1
for e in "${expected[@]}"; do
  [[ $e =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] || only_c=0
done
if [ $only_c -eq 1 ]; then
  for sym in "${raw[@]}"; do
    if [[ $sym == _Z* ]]; then
      echo "unexpected decorated export: $(c++filt "$sym")"
      status=1
    fi
  done
fi
# A decorated export of a class the lists name, or a free function in the
# global namespace, must be listed too: no helper of an exported class leaks.
declare -A listed_class=()
for e in "${expected[@]}"; do
  [[ $e =~ ^([A-Za-z_][A-Za-z0-9_]*):: ]] && listed_class["${BASH_REMATCH[1]}"]=1
done
for name in "${demangled[@]}"; do
  [ -n "${listed[$name]+x}" ] && continue
  if [[ $name =~ ^([A-Za-z_][A-Za-z0-9_]*):: && -n "${listed_class[${BASH_REMATCH[1]}]+x}" ]] ||
     [[ $name =~ ^[A-Za-z_][A-Za-z0-9_]*\( ]]; then
    echo "unexpected export: $name"
    status=1
  fi
done
for e in "${expected[@]}"; do
  if [ -z "${present[$e]+x}" ]; then
    echo "missing export: $e"
    status=1
  fi
done
[ $status -eq 0 ] && echo "all ${#expected[@]} exports of $(basename "$lib") present"
exit $status
