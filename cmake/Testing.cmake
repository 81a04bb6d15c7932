find_package(GTest REQUIRED)
include(GoogleTest)

# vintara_test(name SOURCES ... [LIBS ...] [UMOCKDEV] [LABELS ...] [ENV VAR=value ...]
#              [PROPERTIES ...] [HEADERS opencv|qt|none])
# One GoogleTest program; CTest runs each of its cases in a process of its own.
# The label "threads" marks the programs of the ThreadSanitizer stage: the
# target threads_tests builds them and nothing else (vintara_threads_target).
# ENV sets environment variables for the cases (and for test discovery); it
# runs the program through env, as a list-valued ENVIRONMENT property does not
# survive gtest_discover_tests. PROPERTIES takes single-valued test properties.
# UMOCKDEV links the umockdev preload library so that the test can simulate
# USB devices and /dev/uinput behind the real system libraries.
# HEADERS names the precompiled headers the program compiles with (below):
# "opencv" unless the folder sets VINTARA_TEST_HEADERS.
function(vintara_test name)
  cmake_parse_arguments(ARG "UMOCKDEV" "HEADERS" "SOURCES;LIBS;LABELS;ENV;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} $<TARGET_OBJECTS:vintara_sanitizer_defaults>)
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${VINTARA_CMAKE_INCLUDE_DIR})
  target_compile_options(${name} PRIVATE ${VINTARA_TEST_COMPILE_OPTIONS})
  if(NOT ARG_HEADERS)
    set(ARG_HEADERS ${VINTARA_TEST_HEADERS})
  endif()
  _vintara_test_precompiled_headers(${name} "${ARG_HEADERS}")
  if(ARG_UMOCKDEV)
    target_link_options(${name} PRIVATE "LINKER:--push-state,--no-as-needed,-lumockdev-preload,--pop-state")
  endif()
  # The sanitizers read their settings from hooks in sanitizer_defaults.cpp.
  foreach(hook __asan_default_options __ubsan_default_options __tsan_default_options __lsan_default_suppressions)
    target_link_options(${name} PRIVATE "LINKER:--export-dynamic-symbol=${hook}")
  endforeach()
  if(ARG_ENV)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${ARG_ENV}")
  endif()
  set(_props "")
  if(ARG_LABELS)
    list(APPEND _props LABELS "${ARG_LABELS}")
  endif()
  if("threads" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY VINTARA_THREADS_TESTS ${name})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${_props} ${ARG_PROPERTIES})
endfunction()

# Precompiled headers of the test programs. GoogleTest, OpenCV and Qt take
# seconds to parse in every test source; each kind below is compiled once, in
# a holder program, and every test program of that kind reuses it. GCC uses a
# precompiled header only under the flags it was made with, so the programs
# that link Qt's widgets and QML (which add -fPIC and Qt's definitions) take
# "qt", the others "opencv", and a program that fits neither "none".
set(VINTARA_TEST_HEADERS opencv)
set(_vintara_headers_opencv <gtest/gtest.h> <opencv2/core.hpp> <opencv2/imgproc.hpp>)
set(_vintara_headers_qt <gtest/gtest.h> <QApplication> <QImage> <QQuickItem> <QQuickWidget> <QQuickWindow> <QTest>)

function(_vintara_test_precompiled_headers name kind)
  if(kind STREQUAL "none")
    return()
  endif()
  if(NOT DEFINED _vintara_headers_${kind})
    message(FATAL_ERROR "vintara_test(${name}): no precompiled headers \"${kind}\"")
  endif()
  set(holder vintara_test_headers_${kind})
  if(NOT TARGET ${holder})
    add_executable(${holder} ${VINTARA_SOURCE_DIR}/cmake/test_headers.cpp)
    target_link_libraries(${holder} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
    if(kind STREQUAL "qt")
      find_package(Qt5 5.15 REQUIRED COMPONENTS Widgets Quick QuickWidgets Test)
      target_link_libraries(${holder} PRIVATE Qt5::Widgets Qt5::Quick Qt5::QuickWidgets Qt5::Test)
    else()
      find_package(OpenCV REQUIRED COMPONENTS core imgproc)
      target_link_libraries(${holder} PRIVATE opencv_core opencv_imgproc)
    endif()
    target_compile_options(${holder} PRIVATE ${VINTARA_TEST_COMPILE_OPTIONS})
    target_precompile_headers(${holder} PRIVATE ${_vintara_headers_${kind}})
  endif()
  target_precompile_headers(${name} REUSE_FROM ${holder})
endfunction()

# vintara_export_check(target list_dir)
# Fails when an export named in one of the *.txt lists in list_dir is missing
# from the built library, or when the library exports an undecorated symbol,
# a member of a listed class or a global C++ function that no list names.
function(vintara_export_check target list_dir)
  add_test(NAME ${target}_exports
    COMMAND bash ${VINTARA_SOURCE_DIR}/cmake/check-exports.sh $<TARGET_FILE:${target}> ${list_dir})
endfunction()

# threads_tests: every test program labelled "threads", with what it needs.
# Called once every deliverable's folder has been added.
function(vintara_threads_target)
  get_property(_programs GLOBAL PROPERTY VINTARA_THREADS_TESTS)
  add_custom_target(threads_tests)
  if(_programs)
    add_dependencies(threads_tests ${_programs})
  endif()
endfunction()
