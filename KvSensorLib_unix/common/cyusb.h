#pragma once

// The device table: a thin layer of our own over libusb-1.0. It reads the
// device-list file, keeps the library's own libusb context, opens every
// present listed device into a process-wide table and closes them again.
// Each library compiles this file into its own namespace, so each has its
// own table and its own context.

#include "model.h"

#include <libusb.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace KVSENSOR_NAMESPACE {

// One device named by the device list.
struct VPD {
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    char desc[30] = {};  // at most 29 characters
};

constexpr int maxListedDevices = 9;
constexpr int maxOpenDevices = 10;

struct DeviceList {
    std::vector<VPD> devices;
    std::string logFile;  // read and kept, not used
    std::string pidFile;  // read and kept, not used
};

enum class DeviceListStatus { read, missing, invalid };

// Reads a device-list file into list (cleared first). A missing file and an
// unknown first token are reported on standard output.
DeviceListStatus readDeviceList(const char* path, DeviceList& list);

// Results of cyusb_open and renumerate besides a device count.
constexpr int cyusbListUnreadable = -1;
constexpr int cyusbUsbInitFailed = -2;
constexpr int cyusbEnumerationFailed = -4;
constexpr int cyusbOpenFailed = -5;

// Opens the device table from the device list at path: reads the list,
// creates the library's libusb context and opens every listed device present
// (at most maxOpenDevices). An open table that no reference holds is closed
// and opened afresh. A table that a reference holds is brought up to date
// instead: devices that have gone leave it, and the listed devices plugged
// since take the places they left, then the next indices. Held devices keep
// their indices; a device that no reference holds may move down into a
// place left free. A held device that has gone stays open for its holders
// until they let go, outside the table.
// Returns the number of devices in the table or a negative code above; on
// success *generation receives the table's generation (see cyusb_is_current).
int cyusb_open(const char* path, unsigned* generation);

// Enumerates the open table again, with the device list read before: every
// device closed, a new libusb context, every listed device present now
// opened; a table that a reference holds is brought up to date as by
// cyusb_open. Results as cyusb_open's.
int cyusb_refresh(unsigned* generation);

// Counts the listed devices present on the bus without opening them; the
// table must be open. Returns the count or cyusbEnumerationFailed.
int cyusb_count_present();

// A reference holds the table, and the device it took from it, from its
// connect until the clean-up of its stream or its deletion. The table closes
// (every opened device closed, the device list freed, the context ended)
// only when no reference holds it: a host that starts a second reference
// while the first still cleans up keeps its device.

// Closes the table unless a reference holds it; safe when it is closed.
void cyusb_close();

// True while the table is open and has not been closed since the generation
// was handed out: handles taken from it are still valid.
bool cyusb_is_current(unsigned generation);

// The handle of entry index, held for a reference; null when index is out of
// range or left free by a device that has gone, or when the table is no
// longer the one of generation.
libusb_device_handle* cyusb_take_handle(int index, unsigned generation);
// Ends a hold and leaves the table open (a failed connect closes it after).
void cyusb_drop_handle(libusb_device_handle* h);
// Ends a hold at the end of a stream: runs releaseDevice on h when no other
// reference holds h, then closes the table when no reference holds it.
void cyusb_end_hold(libusb_device_handle* h, const std::function<void(libusb_device_handle*)>& releaseDevice);

// The library's libusb context while the table is open, else null.
libusb_context* cyusb_context();

// Thin calls on an opened device.
int cyusb_kernel_driver_active(libusb_device_handle* h, int interface);
int cyusb_detach_kernel_driver(libusb_device_handle* h, int interface);
int cyusb_claim_interface(libusb_device_handle* h, int interface);
int cyusb_release_interface(libusb_device_handle* h, int interface);
int cyusb_get_config_descriptor(libusb_device_handle* h, std::uint8_t index,
                                libusb_config_descriptor** config);
void cyusb_free_config_descriptor(libusb_config_descriptor* config);
int cyusb_control_transfer(libusb_device_handle* h, std::uint8_t requestType,
                           std::uint8_t request, std::uint16_t value, std::uint16_t index,
                           unsigned char* data, std::uint16_t length, unsigned timeoutMs);
int cyusb_get_max_packet_size(libusb_device_handle* h, unsigned char endpoint);
int cyusb_clear_halt(libusb_device_handle* h, unsigned char endpoint);

// Prints the text of a libusb error code on standard error.
void cyusb_error(int code);

}  // namespace KVSENSOR_NAMESPACE
