#pragma once

// The T3 sensor's side of the protocol: vendor request 0xFE writes a 16-bit
// register (data: register, value high byte, value low byte), 0xFC writes the
// GPIO lines given by wValue, 0xAA starts the sensor. Once started, every bulk
// IN transfer completes with one frame of the window the registers set
// (width 0x04, height 0x03, origin 0x01 - 1, 0x02 - 4), at the set frame rate,
// unless packets queued with queueBulk() come first.

#include "simulatedsensor.h"

namespace usbsensor {

struct RegisterWrite {
    Clock::time_point time;
    std::uint8_t reg = 0;
    std::uint16_t value = 0;
};

struct GpioWrite {
    Clock::time_point time;
    std::uint16_t mask = 0;
    std::vector<std::uint8_t> levels;
};

class T3Protocol : public SimulatedSensor {
public:
    static constexpr int fullWidth = 752;
    static constexpr int fullHeight = 480;
    static constexpr std::uint8_t registerRequest = 0xFE;
    static constexpr std::uint8_t gpioRequest = 0xFC;
    static constexpr std::uint8_t startRequest = 0xAA;

    static DeviceConfig defaultConfig(int devnum = 2);

    // The grey value the sensor sees at (x, y) of the full frame.
    static std::uint8_t pixelAt(int x, int y);

    void setFrameRate(int framesPerSecond);
    bool started() const;
    std::uint16_t registerValue(std::uint8_t reg) const;
    std::vector<RegisterWrite> registerWrites() const;
    std::vector<GpioWrite> gpioWrites() const;
    void clearWrites();

protected:
    explicit T3Protocol(Testbed& testbed, DeviceConfig config = defaultConfig());
    ~T3Protocol() override = default;

    ControlReply handleControl(const ControlRequest& request) override;
    bool nextBulkPacket(BulkPacket& packet) override;

private:
    const std::vector<std::uint8_t>& windowFrame();

    bool started_ = false;
    std::uint16_t registers_[256] = {};
    std::vector<RegisterWrite> registerWrites_;
    std::vector<GpioWrite> gpioWrites_;
    std::vector<std::uint8_t> frame_;
    int frameX_ = -1, frameY_ = -1, frameWidth_ = -1, frameHeight_ = -1;
};

using T3Sensor = Sensor<T3Protocol>;

}  // namespace usbsensor
