// Device discovery and connection of the T3 library against simulated sensors.

#include "references.h"
#include "t3api.h"
#include "t3sensor.h"
#include "workdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using usbsensor::DeviceConfig;
using usbsensor::T3Sensor;

// The device list that SetUp writes as cyusb3.conf. The list-error case also uses it, behind a bad
// token.
const std::string kT3List = "<VPD>\n04b4 00f3 T3-sensor\n</VPD>\n";

// The atomic counter lets the callback be counted from any thread. The object pointer is the
// StopCount given at registration.
struct StopCount {
    std::atomic<int> calls{0};
    static void onStopped(void* obj) { static_cast<StopCount*>(obj)->calls++; }
};

class T3Connect : public testing::Test {
protected:
    // Each test starts with the T3 list in the working directory. Tests that need another list
    // overwrite or remove it.
    void SetUp() override { dir.write("cyusb3.conf", kT3List); }
    void TearDown() override { references.deleteAll(); }

    // A reference that the teardown deletes if the test does not.
    void* newReference() { return references.keep(api.createReference()); }
    void deleteReference(void* r) { references.deleteNow(r); }

    std::unique_ptr<T3Sensor> plugSensor(DeviceConfig config = T3Sensor::defaultConfig()) {
        auto sensor = std::make_unique<T3Sensor>(testbed, config);
        sensor->plug();
        return sensor;
    }

    // Together with endCapture, this collects everything the library prints between the two calls.
    static void beginCapture() { testing::internal::CaptureStdout(); }
    static std::string endCapture() {
        // Flushing first makes sure output still held in the stdio buffer is included in the
        // capture.
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    usbsensor::Testbed testbed;  // before the library initialises libusb
    usbsensor::WorkDir dir;
    T3Api api;
    // Members are built in declaration order, so api exists before references takes its
    // deleteReference.
    References references{api.deleteReference};
};

TEST_F(T3Connect, ReportsOpeningAndTheReferencesLife) {
    auto sensor = plugSensor();
    beginCapture();
    void* r = newReference();
    // The second count opens nothing new, so "Opening and reading" appears only once in the exact
    // output below.
    EXPECT_EQ(api.getSensorCount(r), 1);
    EXPECT_EQ(api.getSensorCount(r), 1);  // the list is opened once
    deleteReference(r);
    EXPECT_EQ(endCapture(),
              "Reference for T3 Created in library \n"
              "Opening and reading: 'cyusb3.conf'\n"
              "Successfully initialized libusb library...\n"
              "Freeing previous reference\n");
}

TEST_F(T3Connect, NoListedDevicePresent) {
    // IDs that do not appear in the list: the sensor is on the bus but is neither counted nor
    // opened, and no control request reaches it.
    DeviceConfig other = T3Sensor::defaultConfig();
    other.vendorId = 0x1234;
    other.productId = 0x5678;
    auto sensor = plugSensor(other);
    void* r = newReference();
    EXPECT_EQ(api.getSensorCount(r), 0);
    EXPECT_FALSE(api.isConnected(r));
    EXPECT_FALSE(api.connect(r, 0));
    EXPECT_TRUE(sensor->controlLog().empty());
    deleteReference(r);
}

TEST_F(T3Connect, UnreadableListCountsAsNoSensorAndTheProcessGoesOn) {
    struct Case {
        const char* what;
        bool present;
        std::string content;
        std::string message;
    };
    const Case cases[] = {
        {"missing file", false, "", "cyusb.conf file not found, path: cyusb3.conf. Exiting\n"},
        {"unknown token", true, "Foo\n" + kT3List, "Error in config file cyusb.conf. Foo \n"},
    };
    // One sensor serves both cases. Only the list file changes, and each case uses a fresh
    // reference.
    auto sensor = plugSensor();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.present) {
            dir.write("cyusb3.conf", c.content);
        } else {
            dir.remove("cyusb3.conf");
        }
        void* r = newReference();
        beginCapture();
        EXPECT_EQ(api.getSensorCount(r), 0);
        EXPECT_FALSE(api.connect(r, 0));
        std::string out = endCapture();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_NE(out.find("Error opening device\n"), std::string::npos) << out;
        deleteReference(r);
    }
}

TEST_F(T3Connect, RefusedDevicesFailWithTheirMessage) {
    struct Case {
        const char* what;
        std::string kernelDriver;
        bool refuseClaim;
        std::vector<usbsensor::Endpoint> endpoints;
        std::string message;
    };
    const Case cases[] = {
        {"a kernel driver is bound", "uvcvideo", false, {{0x86, 2, 512}}, "kernel driver active. Exitting\n"},
        {"the claim is refused", "", true, {{0x86, 2, 512}}, "Error in claiming interface\n"},
        {"only an OUT endpoint", "", false, {{0x02, 2, 512}},
         "No IN endpoint in the device ... Cannot do bulk write\n"},
    };
    // Each case plugs a sensor with a new devnum and unplugs it at the end of its iteration.
    int devnum = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceConfig config = T3Sensor::defaultConfig(devnum++);
        config.kernelDriver = c.kernelDriver;
        config.refuseClaim = c.refuseClaim;
        config.endpoints = c.endpoints;
        auto sensor = plugSensor(config);
        void* r = newReference();
        EXPECT_EQ(api.getSensorCount(r), 1);
        beginCapture();
        EXPECT_FALSE(api.connect(r, 0));
        std::string out = endCapture();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // The failed connect closed the table: the reference has no device.
        EXPECT_FALSE(api.start(r));
        // -1 means no device; nothing is written, as the empty control log confirms.
        EXPECT_EQ(api.setGain(r, 8), -1);
        EXPECT_TRUE(sensor->controlLog().empty());
        deleteReference(r);
        sensor->unplug();
    }
}

TEST_F(T3Connect, TwoSensorsAreCountedAndConnectedByIndex) {
    auto first = plugSensor(T3Sensor::defaultConfig(2));
    auto second = plugSensor(T3Sensor::defaultConfig(3));
    void* r = newReference();
    EXPECT_EQ(api.getSensorCount(r), 2);
    EXPECT_TRUE(api.isConnected(r));
    // With two sensors counted, -1 and 2 are both outside the valid indexes 0..1.
    EXPECT_FALSE(api.connect(r, -1));
    EXPECT_FALSE(api.connect(r, 2));
    // Index i is the i-th listed device in the USB library's enumeration order.
    ASSERT_TRUE(api.connect(r, 0));
    EXPECT_EQ(api.setGain(r, 5), 1);
    ASSERT_TRUE(api.connect(r, 1));
    EXPECT_EQ(api.setGain(r, 6), 1);
    std::vector<int> gains = {first->registerValue(0x35), second->registerValue(0x35)};
    // The gains are sorted because which sensor is index 0 depends on enumeration order. Each
    // sensor should hold one of the two values written to register 0x35.
    std::sort(gains.begin(), gains.end());
    EXPECT_EQ(gains, (std::vector<int>{5, 6}));
    EXPECT_EQ(first->registerWrites().size(), 2u);  // each write goes out twice
    EXPECT_EQ(second->registerWrites().size(), 2u);
    deleteReference(r);
}

TEST_F(T3Connect, SecondReferenceReusesTheOpenTable) {
    auto sensor = plugSensor();
    void* first = newReference();
    ASSERT_TRUE(api.connect(first, 0));
    void* second = newReference();
    EXPECT_EQ(api.getSensorCount(second), 1);
    // Connecting a second reference to the same sensor leaves the first reference's handle usable.
    EXPECT_TRUE(api.connect(second, 0));
    // The first reference's handle is still open.
    EXPECT_EQ(api.setGain(first, 9), 1);
    EXPECT_EQ(sensor->registerValue(0x35), 9);
    deleteReference(second);
    deleteReference(first);
}

TEST_F(T3Connect, CountConnectCloseCountAgainAndConnectFromASecondReference) {
    auto good = plugSensor(T3Sensor::defaultConfig(2));
    DeviceConfig boundConfig = T3Sensor::defaultConfig(3);
    boundConfig.kernelDriver = "uvcvideo";
    auto bound = plugSensor(boundConfig);

    void* first = newReference();
    EXPECT_EQ(api.getSensorCount(first), 2);
    // The enumeration order decides which index is the bound device.
    const int goodIndex = api.connect(first, 0) ? 0 : 1;
    const int boundIndex = 1 - goodIndex;
    ASSERT_TRUE(api.connect(first, goodIndex));
    // This failure drops the good connection made just before, so the next setGain returns -1 and
    // the good sensor receives no write.
    EXPECT_FALSE(api.connect(first, boundIndex));  // closes the whole table
    EXPECT_EQ(api.setGain(first, 3), -1);
    EXPECT_TRUE(good->registerWrites().empty());

    // Counting again reopens the device table. Both references can then connect to the good index,
    // and each gain reaches the good sensor in turn.
    EXPECT_EQ(api.getSensorCount(first), 2);  // reopens the table
    void* second = newReference();
    ASSERT_TRUE(api.connect(second, goodIndex));
    EXPECT_EQ(api.setGain(second, 4), 1);
    EXPECT_EQ(good->registerValue(0x35), 4);
    ASSERT_TRUE(api.connect(first, goodIndex));
    EXPECT_EQ(api.setGain(first, 7), 1);
    EXPECT_EQ(good->registerValue(0x35), 7);
    EXPECT_TRUE(bound->controlLog().empty());
    deleteReference(second);
    deleteReference(first);
}

TEST_F(T3Connect, CallsWithoutADeviceFailAndSendNothing) {
    auto sensor = plugSensor();
    void* r = newReference();
    StopCount stops;
    beginCapture();
    EXPECT_FALSE(api.start(r));
    EXPECT_EQ(api.setWindow(r, 0, 0, 100, 100), -1);
    EXPECT_EQ(api.setGain(r, 1), -1);
    api.setExposure(r, 100);
    api.switchFilter(r, true);
    api.setRobustMode(r, 2);
    // The start and window messages come first. Then there is one "Writing to the device failed!"
    // each for setGain, setExposure, switchFilter and setRobustMode.
    EXPECT_EQ(endCapture(),
              "T3: cannot start, no sensor connected\nT3: a window needs a streaming sensor\n"
              "Writing to the device failed!\nWriting to the device failed!\n"
              "Writing to the device failed!\nWriting to the device failed!\n");
    unsigned char data[4] = {};
    EXPECT_EQ(api.saveEEPROM(r, data, 4), -1);
    EXPECT_EQ(api.loadEEPROM(r, data, 4), -1);
    // With no device, stop still returns true. A callback registered afterwards is called exactly
    // once by the next stop, on this thread.
    EXPECT_TRUE(api.stop(r));  // no stopped callback set: nothing is called
    api.setStoppedCallback(r, &StopCount::onStopped, &stops);
    EXPECT_TRUE(api.stop(r));
    EXPECT_EQ(stops.calls.load(), 1);
    EXPECT_TRUE(sensor->controlLog().empty());
    deleteReference(r);
    // A null reference is passed directly; the test requires only that the call returns.
    api.deleteReference(nullptr);
}

TEST_F(T3Connect, EepromCallsReturnFailureWithoutARequest) {
    auto sensor = plugSensor();
    void* r = newReference();
    ASSERT_TRUE(api.connect(r, 0));
    unsigned char data[70] = {};
    // Even with a connected sensor, saving 70 bytes, loading, and saving with a null buffer all
    // return -1. No control request is sent to the sensor.
    EXPECT_EQ(api.saveEEPROM(r, data, 70), -1);
    beginCapture();
    EXPECT_EQ(api.loadEEPROM(r, data, 70), -1);
    EXPECT_EQ(endCapture(), "T3: Load eeprom \n");
    EXPECT_EQ(api.saveEEPROM(r, nullptr, 0), -1);
    EXPECT_TRUE(sensor->controlLog().empty());
    deleteReference(r);
}

}  // namespace
