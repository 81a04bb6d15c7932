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
endif()
