# VINTARA_SANITIZE=address builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (many float-to-int casts, hence float-cast-overflow);
# VINTARA_SANITIZE=thread builds with ThreadSanitizer. Any report fails the run.
if(VINTARA_SANITIZE STREQUAL "address")
  set(_san -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(VINTARA_SANITIZE STREQUAL "thread")
  set(_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT VINTARA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VINTARA_SANITIZE must be address, thread or empty")
endif()
if(_san)
  add_compile_options(${_san})
  add_link_options(${_san})
  # These builds exist to run the tests. -O1 with line tables only (the
  # reports' stacks keep their files and lines) compiles in half the time of
  # the default -O2 -g.
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
    set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
    # The test programs' own code runs little and compiles a third faster
    # at -Og (vintara_test adds it after the flags above).
    set(VINTARA_TEST_COMPILE_OPTIONS -Og)
  endif()
  # gold links the many test programs about four times faster than ld.bfd.
  add_link_options(-fuse-ld=gold)
endif()

# The sanitizer settings compiled into every test and benchmark program
# (sanitizer_defaults.cpp), with the LeakSanitizer suppressions of lsan.supp.
set(VINTARA_LSAN_SUPPRESSIONS_FILE ${CMAKE_CURRENT_LIST_DIR}/lsan.supp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VINTARA_LSAN_SUPPRESSIONS_FILE})
file(READ ${VINTARA_LSAN_SUPPRESSIONS_FILE} _lsan_suppressions)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/lsan_suppressions.inc
     CONTENT "R\"lsan(${_lsan_suppressions})lsan\"\n" @ONLY)
add_library(vintara_sanitizer_defaults OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.cpp)
target_include_directories(vintara_sanitizer_defaults PRIVATE ${CMAKE_BINARY_DIR}/generated)
