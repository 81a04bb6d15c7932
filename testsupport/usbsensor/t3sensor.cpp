/*
 * The T3 model's answers to the host: handleControl() takes register writes (register, high byte,
 * low byte) into registers_ and a log, records GPIO writes and the start request, and lets the
 * base answer every request. nextBulkPacket() sends the base's queued packets first; once the
 * sensor has started, it sends the window that the four window registers select. That window is
 * cached until one of those registers changes. The public accessors take mutex_ because the
 * handlers run on umockdev's thread with that lock held.
 */
#include "t3sensor.h"

#include <algorithm>

namespace usbsensor {

namespace {

// Register numbers of the window: column start, row start, height and width.
constexpr std::uint8_t kColumnStart = 0x01;
constexpr std::uint8_t kRowStart = 0x02;
constexpr std::uint8_t kWindowHeight = 0x03;
constexpr std::uint8_t kWindowWidth = 0x04;

}  // namespace

DeviceConfig T3Protocol::defaultConfig(int devnum) {
    DeviceConfig config;
    config.vendorId = 0x04B4;
    config.productId = 0x00F3;
    config.devnum = devnum;
    config.endpoints = {Endpoint{0x86, 0x02, 512}};
    return config;
}

// A column start of 1 and a row start of 4 put the window's origin at (0, 0) in windowFrame(), so
// the default window is the full frame.
T3Protocol::T3Protocol(Testbed& testbed, DeviceConfig config) : SimulatedSensor(testbed, std::move(config)) {
    registers_[kColumnStart] = 1;
    registers_[kRowStart] = 4;
    registers_[kWindowHeight] = fullHeight;
    registers_[kWindowWidth] = fullWidth;
}

// Gives values from 1 to 254: (1, 0) gives 1 + 7 % 254 = 8.
std::uint8_t T3Protocol::pixelAt(int x, int y) {
    // Never 0, so that a window's pixels stand out against the zero fill.
    return static_cast<std::uint8_t>(1 + (x * 7 + y * 13) % 254);
}

// 30 frames per second gives 33333 µs between completions; framesPerSecond must not be zero.
void T3Protocol::setFrameRate(int framesPerSecond) {
    setBulkInterval(std::chrono::microseconds(1000000 / framesPerSecond));
}

bool T3Protocol::started() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return started_;
}

// registers_ has an entry for every 8-bit register number; a register never written reads 0.
std::uint16_t T3Protocol::registerValue(std::uint8_t reg) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return registers_[reg];
}

std::vector<RegisterWrite> T3Protocol::registerWrites() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return registerWrites_;
}

std::vector<GpioWrite> T3Protocol::gpioWrites() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return gpioWrites_;
}

void T3Protocol::clearWrites() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    registerWrites_.clear();
    gpioWrites_.clear();
    clearControlLog();
}

// A register write needs at least three data bytes: {0x04, 0x01, 0x40} sets register 0x04 to
// 0x0140 = 320. A shorter request is neither applied nor logged here, and every request still gets
// the base's reply.
ControlReply T3Protocol::handleControl(const ControlRequest& request) {
    if (request.request == registerRequest && request.data.size() >= 3) {
        RegisterWrite write{request.time, request.data[0],
                            static_cast<std::uint16_t>((request.data[1] << 8) | request.data[2])};
        registers_[write.reg] = write.value;
        registerWrites_.push_back(write);
    } else if (request.request == gpioRequest) {
        gpioWrites_.push_back(GpioWrite{request.time, request.value, request.data});
    } else if (request.request == startRequest) {
        started_ = true;
    }
    return SimulatedSensor::handleControl(request);
}

// Column start 11 and row start 14 give the origin (10, 10). The -1 initial cache values force the
// first build. Later calls rebuild frame_ only when one of the four values changes, and the caller
// copies frame_ from the returned reference.
const std::vector<std::uint8_t>& T3Protocol::windowFrame() {
    const int x = registers_[kColumnStart] - 1;
    const int y = registers_[kRowStart] - 4;
    const int width = registers_[kWindowWidth];
    const int height = registers_[kWindowHeight];
    if (x != frameX_ || y != frameY_ || width != frameWidth_ || height != frameHeight_) {
        frame_.resize(static_cast<std::size_t>(width) * height);
        for (int row = 0; row < height; ++row) {
            for (int col = 0; col < width; ++col) {
                frame_[static_cast<std::size_t>(row) * width + col] = pixelAt(x + col, y + row);
            }
        }
        frameX_ = x;
        frameY_ = y;
        frameWidth_ = width;
        frameHeight_ = height;
    }
    return frame_;
}

bool T3Protocol::nextBulkPacket(BulkPacket& packet) {
    if (SimulatedSensor::nextBulkPacket(packet)) {
        return true;
    }
    // Before the start request, only queued packets are sent.
    if (!started_) {
        return false;
    }
    packet.data = windowFrame();
    packet.status = 0;
    return true;
}

}  // namespace usbsensor
