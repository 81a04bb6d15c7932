# Tests of the T2 library (libkvsensor). The frame synchronisation and the
# register-file lines are tested on the internals; everything else through the
# exported functions, looked up in libkvsensor.so as a host does, against the
# simulated T2 sensor behind real libusb.
vintara_test(kvsensor_t2_framesync_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/t2_framesync_test.cpp
  LIBS kvsensor_internal usbsensor)
vintara_test(kvsensor_t2_registerfile_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/t2_registerfile_test.cpp
  LIBS kvsensor_internal)

# The host side those tests share: libkvsensor.so loaded and its functions
# looked up, with a simulated sensor on the bus.
add_library(kvsensor_t2_host STATIC ${CMAKE_CURRENT_LIST_DIR}/t2_host.cpp)
target_link_libraries(kvsensor_t2_host PUBLIC GTest::gtest usbsensor ${CMAKE_DL_LIBS})
target_compile_definitions(kvsensor_t2_host PRIVATE KVSENSOR_T2_LIBRARY="$<TARGET_FILE:kvsensor>")
add_dependencies(kvsensor_t2_host kvsensor)

foreach(name control stream)
  vintara_test(kvsensor_t2_${name}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/t2_${name}_test.cpp
    LIBS kvsensor_t2_host UMOCKDEV LABELS threads)
endforeach()
