#include "testbed.h"

#include <umockdev.h>

#include <cstdio>
#include <stdexcept>

namespace usbsensor {

namespace {

std::string sysfsPath(int devnum) { return "/devices/pci0000:00/usb1/1-" + std::to_string(devnum); }

std::string threeDigits(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%03d", n);
    return text;
}

}  // namespace

Testbed::Testbed() : devices_(std::make_shared<Devices>()) {}

std::string Testbed::devicePath(int devnum) { return "/dev/bus/usb/001/" + threeDigits(devnum); }

Testbed::Devices::Devices() : testbed_(umockdev_testbed_new()) {
    if (!umockdev_in_mock_environment()) {
        g_object_unref(testbed_);
        throw std::runtime_error("the test must run with the umockdev preload library");
    }
}

Testbed::Devices::~Devices() {
    for (int devnum : attached_) {
        umockdev_testbed_detach_ioctl(testbed_, devicePath(devnum).c_str(), nullptr);
    }
    g_object_unref(testbed_);
}

void Testbed::Devices::add(int devnum, UMockdevIoctlBase* handler, const std::string& descriptors) {
    GError* error = nullptr;
    if (attached_.count(devnum) == 0) {
        if (!umockdev_testbed_attach_ioctl(testbed_, devicePath(devnum).c_str(), handler, &error)) {
            std::string message = error ? error->message : "attach_ioctl failed";
            g_clear_error(&error);
            throw std::runtime_error(message);
        }
        attached_.insert(devnum);
    }
    const std::string dev = threeDigits(devnum);
    std::string record = "P: " + sysfsPath(devnum) + "\n"
                         "N: bus/usb/001/" + dev + "\n"
                         "E: SUBSYSTEM=usb\n"
                         "E: DEVTYPE=usb_device\n"
                         "E: DEVNAME=/dev/bus/usb/001/" + dev + "\n"
                         "E: BUSNUM=001\n"
                         "E: DEVNUM=" + dev + "\n"
                         "A: busnum=1\\n\n"
                         "A: devnum=" + std::to_string(devnum) + "\\n\n"
                         "A: speed=480\\n\n"
                         "A: bConfigurationValue=1\\n\n"
                         "H: descriptors=" + descriptors + "\n";
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
        std::string message = error ? error->message : "add_from_string failed";
        g_clear_error(&error);
        throw std::runtime_error(message);
    }
}

void Testbed::Devices::remove(int devnum) {
    const std::string path = "/sys" + sysfsPath(devnum);
    // As the kernel: the removal is announced while the device still exists,
    // so that a USB library watching the bus drops it.
    umockdev_testbed_uevent(testbed_, path.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, path.c_str());
    if (attached_.erase(devnum) != 0) {
        umockdev_testbed_detach_ioctl(testbed_, devicePath(devnum).c_str(), nullptr);
    }
}

}  // namespace usbsensor

// ThreadSanitizer reads these from the test program. umockdev's worker thread
// and GLib's own locking are not instrumented: their teardown reports races
// inside GLib that are none of the code under test. libudev seeds its hash
// tables once per process without a lock, from getrandom: the test bed's
// uevents and libusb's hot-plug thread both use libudev, and the first of
// them to seed races with the other on the seed that getrandom writes. A
// synchronous libusb transfer made while another thread handles the
// context's events is completed by that thread, which tells the waiting
// caller through a plain flag inside libusb (not instrumented): the caller
// then frees the transfer whose lock the other thread had taken and released
// before it set the flag, a release that the sanitizer cannot see.
// Weak: a test program may bring its own list.
extern "C" __attribute__((weak, visibility("default"))) const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libumockdev.so\n"
           "race:getrandom\n"
           "race:libusb_free_transfer\n";
}
