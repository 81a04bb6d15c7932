// Tearing a simulated sensor down while a client still talks to it: no
// request is answered by a sensor that is being or has been destroyed,
// whichever of the sensor and the testbed goes first.

#include "simulatedsensor.h"
#include "testbed.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kVendor = 0x1D6B, kProduct = 0x7E57;
constexpr std::uint8_t kHeldRequest = 0x42;

usbsensor::DeviceConfig heldConfig() {
    usbsensor::DeviceConfig c;
    c.vendorId = kVendor;
    c.productId = kProduct;
    return c;
}

// Holds the answer to one vendor request until released, then records it in
// a member of its own.
class HeldModel : public usbsensor::SimulatedSensor {
public:

    bool waitUntilHolding() {
        std::unique_lock<std::mutex> lock(gateMutex_);
        return gateChanged_.wait_for(lock, 10s, [&] { return holding_; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(gateMutex_);
        released_ = true;
        gateChanged_.notify_all();
    }

protected:
    explicit HeldModel(usbsensor::Testbed& testbed) : SimulatedSensor(testbed, heldConfig()) {}
    ~HeldModel() override = default;

    usbsensor::ControlReply handleControl(const usbsensor::ControlRequest& request) override {
        if (request.request == kHeldRequest) {
            std::unique_lock<std::mutex> lock(gateMutex_);
            holding_ = true;
            gateChanged_.notify_all();
            gateChanged_.wait(lock, [&] { return released_; });
            answered_.push_back(request.request);
        }
        return SimulatedSensor::handleControl(request);
    }

private:
    std::mutex gateMutex_;
    std::condition_variable gateChanged_;
    bool holding_ = false;
    bool released_ = false;
    std::vector<std::uint8_t> answered_;
};

using HeldSensor = usbsensor::Sensor<HeldModel>;

// libusb as the code under test uses it, with the simulated device open.
class Client {
public:
    Client() {
        libusb_init(&context_);
        handle_ = libusb_open_device_with_vid_pid(context_, kVendor, kProduct);
    }
    ~Client() {
        if (handle_) libusb_close(handle_);
        libusb_exit(context_);
    }
    libusb_device_handle* handle() const { return handle_; }
    int request(std::uint8_t code) {
        return libusb_control_transfer(handle_, 0x40, code, 0, 0, nullptr, 0, 5000);
    }

private:
    libusb_context* context_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
};

TEST(SimulatedSensorTeardown, DestructionWaitsForTheRequestBeingAnsweredAndLaterOnesFail) {
    usbsensor::Testbed testbed;
    auto sensor = std::make_unique<HeldSensor>(testbed);
    sensor->plug();
    Client client;
    ASSERT_NE(client.handle(), nullptr);

    std::thread requester([&] { client.request(kHeldRequest); });
    ASSERT_TRUE(sensor->waitUntilHolding());
    HeldSensor* held = sensor.get();
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        sensor.reset();
        destroyed = true;
    });
    // A destructor that does not wait for the answer returns at once.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(destroyed.load()) << "the sensor was destroyed while answering a request";
    held->release();
    destroyer.join();
    requester.join();

    EXPECT_EQ(client.request(0x01), LIBUSB_ERROR_NO_DEVICE) << "a destroyed sensor answers as an unplugged one";

    // Its bus address is free again.
    HeldSensor next(testbed);
    next.plug();
    Client nextClient;
    ASSERT_NE(nextClient.handle(), nullptr);
    EXPECT_EQ(nextClient.request(0x01), 0);
}

TEST(SimulatedSensorTeardown, ATestbedDestroyedFirstLeavesTheSensorSafeToDestroy) {
    auto testbed = std::make_unique<usbsensor::Testbed>();
    auto sensor = std::make_unique<HeldSensor>(*testbed);
    sensor->plug();
    {
        Client client;
        ASSERT_NE(client.handle(), nullptr);
        EXPECT_EQ(client.request(0x01), 0);
        testbed.reset();
        EXPECT_EQ(client.request(0x01), 0) << "the open device is still served";
    }
    sensor.reset();
}

}  // namespace
