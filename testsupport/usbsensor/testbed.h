#pragma once

// One umockdev testbed per test process. It must exist before the code under
// test initialises libusb: a libusb context created earlier never sees the
// simulated devices.

#include <memory>
#include <set>
#include <string>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace usbsensor {

class Testbed {
public:
    // The umockdev testbed and the device nodes attached to it. The Testbed
    // and every sensor put on it share it: it lives until the last of them is
    // gone, so that a test may destroy them in any order.
    class Devices;

    Testbed();
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    const std::shared_ptr<Devices>& devices() const { return devices_; }

    static std::string devicePath(int devnum);

private:
    std::shared_ptr<Devices> devices_;
};

class Testbed::Devices {
public:
    Devices();
    ~Devices();
    Devices(const Devices&) = delete;
    Devices& operator=(const Devices&) = delete;

    // Adds a device node /dev/bus/usb/001/<devnum> served by handler, with
    // the given USB descriptors (device descriptor followed by the configuration).
    void add(int devnum, UMockdevIoctlBase* handler, const std::string& descriptors);
    // Announces the device's removal (a "remove" uevent), removes it from
    // sysfs and stops serving new openers of its node; a client that holds
    // the node open keeps its connection to the handler. Another device may
    // then take the same number.
    void remove(int devnum);

private:
    UMockdevTestbed* testbed_;
    std::set<int> attached_;
};

}  // namespace usbsensor
