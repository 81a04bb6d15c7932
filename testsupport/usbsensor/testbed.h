#pragma once

// One umockdev testbed per test process. It must exist before the code under
// test initialises libusb: a libusb context created earlier never sees the
// simulated devices.

#include <set>
#include <string>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace usbsensor {

class Testbed {
public:
    Testbed();
    ~Testbed();
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    // Adds a device node /dev/bus/usb/001/<devnum> served by handler, with
    // the given USB descriptors (device descriptor followed by the configuration).
    void addDevice(int devnum, UMockdevIoctlBase* handler, const std::string& descriptors);
    // Removes the device from sysfs; its node stays served by its handler, so
    // that a client still holding it open gets the handler's answers.
    void removeDevice(int devnum);

    static std::string devicePath(int devnum);

private:
    UMockdevTestbed* testbed_;
    std::set<int> attached_;
};

}  // namespace usbsensor
