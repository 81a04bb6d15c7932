find_package(GTest REQUIRED)
include(GoogleTest)

# vintara_test(name SOURCES ... [LIBS ...] [UMOCKDEV] [LABELS ...] [ENV VAR=value ...]
#              [PROPERTIES ...])
# One GoogleTest program; CTest runs each of its cases in a process of its own.
# The label "threads" marks the programs of the ThreadSanitizer stage: the
# target threads_tests builds them and nothing else (vintara_threads_target).
# ENV sets environment variables for the cases (and for test discovery); it
# runs the program through env, as a list-valued ENVIRONMENT property does not
# survive gtest_discover_tests. PROPERTIES takes single-valued test properties.
# UMOCKDEV links the umockdev preload library so that the test can simulate
# USB devices and /dev/uinput behind the real system libraries.
function(vintara_test name)
  cmake_parse_arguments(ARG "UMOCKDEV" "" "SOURCES;LIBS;LABELS;ENV;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} $<TARGET_OBJECTS:vintara_sanitizer_defaults>)
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${VINTARA_CMAKE_INCLUDE_DIR})
  target_compile_options(${name} PRIVATE ${VINTARA_TEST_COMPILE_OPTIONS})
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
