// Both sensor libraries in one process, as camscope loads them: each keeps
// its own device table and its own libusb context.

#include "t3api.h"
#include "t3sensor.h"
#include "workdir.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using usbsensor::DeviceConfig;
using usbsensor::T3Sensor;

struct T2Calls {
    explicit T2Calls(int binding = RTLD_LOCAL) : handle(dlopen(KVSENSOR_T2_PATH, RTLD_NOW | binding)) {}
    void* handle;
    void* (*createReference)(bool) = reinterpret_cast<void* (*)(bool)>(dlsym(handle, "createReference"));
    int (*getSensorCount)(void*) = reinterpret_cast<int (*)(void*)>(dlsym(handle, "getSensorCount"));
    bool (*isConnected)(void*) = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "isConnected"));
    bool (*connect)(void*, int) = reinterpret_cast<bool (*)(void*, int)>(dlsym(handle, "connect"));
    void (*deleteReference)(void*) = reinterpret_cast<void (*)(void*)>(dlsym(handle, "deleteReference"));
};

TEST(TwoLibraries, ClosingOneLibrarysTableLeavesTheOthersDeviceOpen) {
    usbsensor::Testbed testbed;
    usbsensor::WorkDir dir;
    T3Sensor t3(testbed, T3Sensor::defaultConfig(2));
    t3.plug();
    DeviceConfig t2Config;  // a T2 device that a kernel driver holds
    t2Config.vendorId = 0x04B4;
    t2Config.productId = 0x00F2;
    t2Config.devnum = 3;
    t2Config.kernelDriver = "uvcvideo";
    usbsensor::GenericSensor t2(testbed, t2Config);
    t2.plug();
    dir.write("cyusb3.conf", "<VPD>\n04b4 00f3 T3\n</VPD>\n");
    dir.write("cyusb.conf", "<VPD>\n04b4 00f2 T2\n</VPD>\n");

    T3Api t3Api;
    T2Calls t2Api;
    ASSERT_NE(t2Api.handle, nullptr);
    ASSERT_NE(t2Api.connect, nullptr);

    void* r3 = t3Api.createReference();
    void* r2 = t2Api.createReference(false);
    EXPECT_EQ(t3Api.getSensorCount(r3), 1);  // each library sees its own list
    EXPECT_EQ(t2Api.getSensorCount(r2), 1);
    ASSERT_TRUE(t3Api.connect(r3, 0));
    EXPECT_FALSE(t2Api.connect(r2, 0));  // closes the T2 library's table and context

    EXPECT_EQ(t3Api.setGain(r3, 12), 1);
    EXPECT_EQ(t3.registerValue(0x35), 12);
    t2Api.deleteReference(r2);
    t3Api.deleteReference(r3);
}

// Both libraries export the same names. A host that links one of them (or
// loads it with global binding) puts that library's names first in the
// process; the other library's functions must still run their own library's
// code. Told apart by the line each library prints for a missing device list.
TEST(TwoLibraries, IsConnectedOfTheT3LibraryCountsInItsOwnLibraryBehindAGlobalT2Library) {
    usbsensor::WorkDir dir;  // no device list
    T2Calls t2Api(RTLD_GLOBAL);
    ASSERT_NE(t2Api.handle, nullptr);
    T3Api t3Api;
    void* r3 = t3Api.createReference();

    testing::internal::CaptureStdout();
    const bool connected = t3Api.isConnected(r3);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(connected);
    EXPECT_NE(printed.find("cyusb.conf file not found, path: cyusb3.conf. Exiting\n"), std::string::npos) << printed;
    t3Api.deleteReference(r3);
}

TEST(TwoLibraries, IsConnectedOfTheT2LibraryCountsInItsOwnLibraryBehindAGlobalT3Library) {
    usbsensor::WorkDir dir;  // no device list
    ASSERT_NE(dlopen(KVSENSOR3_PATH, RTLD_NOW | RTLD_GLOBAL), nullptr);
    T2Calls t2Api;
    ASSERT_NE(t2Api.handle, nullptr);
    void* r2 = t2Api.createReference(false);

    testing::internal::CaptureStdout();
    const bool connected = t2Api.isConnected(r2);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(connected);
    EXPECT_NE(printed.find("cyusb.conf file not found. Exiting\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("path:"), std::string::npos) << printed;
    t2Api.deleteReference(r2);
}

}  // namespace
