#pragma once

// What the tests of the T2 library share: a host that records the frames and
// stopped callbacks it receives, and a fixture with a simulated T2 sensor on
// the bus, listed in the device list of a fresh working directory.

#include "references.h"
#include "t2sensor.h"
#include "testbed.h"
#include "workdir.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace t2test {

using namespace std::chrono_literals;

// The exported functions of libkvsensor, looked up by name in the library as
// a host does: the name "connect" would otherwise bind to the socket call of
// the C library (or of the umockdev preload library) in a test program.
struct T2Library {
    using FrameCallback = void (*)(unsigned char* frame, void* obj);
    using StoppedCallback = void (*)(void* obj);

    void* (*createReference)(bool isDebug);
    void (*setCallback)(void* r, FrameCallback cb, void* obj);
    void (*setStoppedCallback)(void* r, StoppedCallback cb, void* obj);
    int (*getSensorCount)(void* r);
    bool (*isConnected)(void* r);
    bool (*connect)(void* r, int index);
    bool (*start)(void* r);
    bool (*stop)(void* r);
    void (*setExposure)(void* r, int exposure);
    void (*switchFilter)(void* r, bool on);
    int (*saveEEPROM)(void* r, unsigned char* data, int length);
    int (*loadEEPROM)(void* r, unsigned char* data, int length);
    unsigned char* (*getImage)(void* r);
    void (*deleteReference)(void* r);

    // Loads the library once per process; fails the calling test when it cannot.
    static const T2Library& get();
};

struct DeliveredFrame {
    std::vector<std::uint8_t> bytes;   // the whole frame, for the first few frames only
    std::array<std::uint8_t, 11> header{};
    const unsigned char* pointer = nullptr;
};

class Host {
public:
    static constexpr int keptWholeFrames = 8;

    // Registers this host's frame and stopped callbacks on reference r.
    void attach(void* r);

    // Run inside the frame callback (after the frame is recorded) and inside
    // the stopped callback (before it is counted); set them before start.
    std::function<void()> duringFrame;
    std::function<void()> duringStopped;

    bool waitForFrames(int count, std::chrono::milliseconds timeout = 15s);
    bool waitForStopped(int count = 1, std::chrono::milliseconds timeout = 15s);

    int frameCount() const;
    int stoppedCount() const;
    std::thread::id stoppedThread() const;
    std::vector<DeliveredFrame> frames() const;

private:
    static void onFrame(unsigned char* frame, void* self);
    static void onStopped(void* self);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DeliveredFrame> frames_;
    int stopped_ = 0;
    std::thread::id stoppedThread_;
};

class T2Fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { references.deleteAll(); }
    // The sensor that SetUp puts on the bus.
    virtual usbsensor::DeviceConfig sensorConfig() const { return usbsensor::T2Sensor::defaultConfig(); }

    // A reference that the teardown deletes if the test does not.
    void* newReference(bool isDebug = false) { return references.keep(lib.createReference(isDebug)); }
    void deleteReference(void* r) { references.deleteNow(r); }

    const T2Library& lib = T2Library::get();
    usbsensor::WorkDir dir;
    usbsensor::Testbed testbed;
    std::unique_ptr<usbsensor::T2Sensor> sensor;
    Host host;
    References references{lib.deleteReference};
};

// The seed of the t2TestPixels frame whose pixels from byte 11 on this frame
// carries, or -1 when it carries none.
int seedOfFrame(const std::vector<std::uint8_t>& frame);

}  // namespace t2test
