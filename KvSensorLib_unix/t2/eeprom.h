#pragma once

#include <libusb.h>

namespace kvsensor2 {

// The EEPROM area of the camera's USB controller, written and read in chunks
// of 32 bytes from its start. Each returns the last transfer's result (0 when
// length is 0 or below), or the first negative result, which ends the
// transfer at that chunk (the chunks before it have been moved).
int cyusb_writeToEeprom2(libusb_device_handle* handle, unsigned char* data, int length);
int cyusb_readFromEeprom2(libusb_device_handle* handle, unsigned char* data, int length);

}  // namespace kvsensor2
