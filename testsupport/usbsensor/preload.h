#pragma once

// What a child process of a test needs in LD_PRELOAD to be served by the
// test's simulated devices: umockdev's preload library, behind the library
// that passes the child's usbfs requests on in the order they were made.

#include <string>

namespace usbsensor {

// The value for the child's LD_PRELOAD, keeping what the test process preloads.
std::string childPreload();

}  // namespace usbsensor
