/*
 * The T2 model's answers to the host: handleControl() routes vendor requests of type 0x40
 * (register writes, EEPROM writes, the stream start) and EEPROM reads of type 0xC5 to helpers that
 * record each transfer and update bank_ or eeprom_. The stream request, and anything the model
 * does not take, still falls through to the base handler. nextBulkPacket() sends the base's queued
 * packets first and makes frames only after streaming has begun. The public accessors take mutex_
 * because the handlers run on umockdev's thread with that lock held.
 */
#include "t2sensor.h"

#include <algorithm>
#include <cerrno>

namespace usbsensor {

namespace {

constexpr std::uint8_t kVendorOut = 0x40;
constexpr std::uint8_t kEepromReadType = 0xC5;

// A status of -EPIPE is what the host sees as a stalled request.
ControlReply stall() {
    ControlReply reply;
    reply.status = -EPIPE;
    return reply;
}

}  // namespace

// One bulk IN endpoint, 0x82, with 512-byte packets; no kernel driver is bound and claiming is
// allowed.
DeviceConfig T2Protocol::defaultConfig(int devnum) {
    DeviceConfig config;
    config.vendorId = 0x04B4;
    config.productId = 0x1004;
    config.devnum = devnum;
    config.endpoints = {Endpoint{0x82, 0x02, 512}};
    return config;
}

T2Protocol::T2Protocol(Testbed& testbed, DeviceConfig config)
    : SimulatedSensor(testbed, std::move(config)), eeprom_(eepromSize, 0xFF) {}

bool T2Protocol::streaming() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return streaming_;
}

std::vector<T2RegisterWrite> T2Protocol::registerWrites() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return registerWrites_;
}

std::vector<T2EepromTransfer> T2Protocol::eepromTransfers() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return eepromTransfers_;
}

// Copies length bytes from offset address of the area; the caller keeps address + length within
// eepromSize.
std::vector<std::uint8_t> T2Protocol::eeprom(int address, int length) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return std::vector<std::uint8_t>(eeprom_.begin() + address, eeprom_.begin() + address + length);
}

// The base's control log is cleared with the model's records so that all of them start empty
// together; the recursive lock lets clearControlLog() take mutex_ again.
void T2Protocol::clearWrites() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    registerWrites_.clear();
    eepromTransfers_.clear();
    clearControlLog();
}

int T2Protocol::framesSent() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return framesSent_;
}

void T2Protocol::pauseFrames(bool paused) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    framesPaused_ = paused;
}

// Only one register stalls at a time: a new call replaces the previous one.
void T2Protocol::stallRegister(std::uint8_t reg) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    stalledRegister_ = reg;
}

void T2Protocol::stallEepromAt(int address) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    stalledEepromAddress_ = address;
}

// The register is the low byte of wValue (wValue 0x0103 gives 0x03). The bank is logged before it
// changes, so a write to 0x03 records the old bank. Anything other than exactly one data byte
// stalls, and a stalled write is neither logged nor applied.
ControlReply T2Protocol::registerWrite(const ControlRequest& request) {
    const auto reg = static_cast<std::uint8_t>(request.value & 0xFF);
    if (request.data.size() != 1 || stalledRegister_ == reg) {
        return stall();
    }
    registerWrites_.push_back(T2RegisterWrite{request.time, bank_, reg, request.data[0]});
    if (reg == bankRegister) {
        bank_ = request.data[0];
    }
    return ControlReply();
}

// Offsets are relative to 0x1000: wValue 0x1010 with 16 bytes gives offset 0x10, ending at 0x20
// within 0xF000. A wValue below 0x1000 gives a negative offset and stalls.
ControlReply T2Protocol::eepromWrite(const ControlRequest& request) {
    const int address = request.value - eepromBase;
    if (address < 0 || address + int(request.data.size()) > eepromSize || stalledEepromAddress_ == address) {
        return stall();
    }
    eepromTransfers_.push_back(T2EepromTransfer{request.time, true, address, int(request.data.size())});
    std::copy(request.data.begin(), request.data.end(), eeprom_.begin() + address);
    return ControlReply();
}

// The size comes from wLength, not from data: wValue 0xFFF0 with length 0x20 gives 0xEFF0 + 0x20 =
// 0xF010, which is past 0xF000 and stalls.
ControlReply T2Protocol::eepromRead(const ControlRequest& request) {
    const int address = request.value - eepromBase;
    if (address < 0 || address + int(request.length) > eepromSize || stalledEepromAddress_ == address) {
        return stall();
    }
    eepromTransfers_.push_back(T2EepromTransfer{request.time, false, address, request.length});
    ControlReply reply;
    reply.data.assign(eeprom_.begin() + address, eeprom_.begin() + address + request.length);
    return reply;
}

ControlReply T2Protocol::handleControl(const ControlRequest& request) {
    if (request.requestType == kVendorOut) {
        switch (request.request) {
        case registerRequest: return registerWrite(request);
        case eepromWriteRequest: return eepromWrite(request);
        // The stream request only sets the flag; its reply still comes from the base.
        case streamRequest: streaming_ = true; break;
        default: break;
        }
    } else if (request.requestType == kEepromReadType && request.request == eepromReadRequest) {
        return eepromRead(request);
    }
    return SimulatedSensor::handleControl(request);
}

bool T2Protocol::nextBulkPacket(BulkPacket& packet) {
    if (SimulatedSensor::nextBulkPacket(packet)) {
        // A failed completion carries no data; one byte keeps the copy of
        // its (unused) data well defined.
        if (packet.status != 0 && packet.data.empty()) packet.data.resize(1);
        return true;
    }
    if (!streaming_ || framesPaused_) {
        return false;
    }
    // framesSent_ is read before it is incremented, so frame n carries the pixels seeded with n.
    packet.data = t2Transfer(t2TestPixels(static_cast<unsigned>(framesSent_++)));
    packet.status = 0;
    return true;
}

}  // namespace usbsensor
