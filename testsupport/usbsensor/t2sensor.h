#pragma once

// The T2 sensor's side of the protocol: vendor request 0xFE writes the 8-bit
// register wValue (one data byte) in the bank last written to register 0x03;
// 0xF4 and 0xF3 (request type 0xC5) write and read the EEPROM area at wValue
// 0x1000 and up; 0xFA (wValue 0x66) and 0xF5 come around the initialisation.
// Once 0xF5 has come, every bulk IN transfer completes with one frame behind
// its preamble of start-code pairs (t2frames.h), frame n carrying the pixels
// of t2TestPixels(n), unless packets queued with queueBulk() come first.

#include "simulatedsensor.h"
#include "t2frames.h"

#include <array>
#include <optional>

namespace usbsensor {

struct T2RegisterWrite {
    Clock::time_point time;
    int bank = 0;  // the bank selected when the write came (register 0x03 itself: the bank before)
    std::uint8_t reg = 0;
    std::uint8_t value = 0;
    bool operator==(const T2RegisterWrite& o) const { return bank == o.bank && reg == o.reg && value == o.value; }
};

struct T2EepromTransfer {
    Clock::time_point time;
    bool write = false;
    int address = 0;  // offset into the EEPROM area (wValue - 0x1000)
    int length = 0;
};

class T2Protocol : public SimulatedSensor {
public:
    static constexpr std::uint8_t registerRequest = 0xFE;
    static constexpr std::uint8_t eepromWriteRequest = 0xF4;
    static constexpr std::uint8_t eepromReadRequest = 0xF3;
    static constexpr std::uint8_t slaveAddressRequest = 0xFA;
    static constexpr std::uint8_t streamRequest = 0xF5;
    static constexpr std::uint8_t bankRegister = 0x03;
    static constexpr int eepromBase = 0x1000;
    static constexpr int eepromSize = 0x10000 - eepromBase;

    static DeviceConfig defaultConfig(int devnum = 2);

    bool streaming() const;
    std::vector<T2RegisterWrite> registerWrites() const;
    std::vector<T2EepromTransfer> eepromTransfers() const;
    std::vector<std::uint8_t> eeprom(int address, int length) const;
    void clearWrites();
    // Frames generated so far (each one t2TestPixels(n) for n = 0, 1, ...).
    int framesSent() const;
    // While paused, only packets queued with queueBulk() are sent.
    void pauseFrames(bool paused);

    // Writes to this register stall (in any bank).
    void stallRegister(std::uint8_t reg);
    // The EEPROM transfer at this offset of the area stalls.
    void stallEepromAt(int address);

protected:
    explicit T2Protocol(Testbed& testbed, DeviceConfig config = defaultConfig());
    ~T2Protocol() override = default;

    ControlReply handleControl(const ControlRequest& request) override;
    bool nextBulkPacket(BulkPacket& packet) override;

private:
    ControlReply registerWrite(const ControlRequest& request);
    ControlReply eepromWrite(const ControlRequest& request);
    ControlReply eepromRead(const ControlRequest& request);

    bool streaming_ = false;
    bool framesPaused_ = false;
    int bank_ = 0;
    int framesSent_ = 0;
    std::vector<T2RegisterWrite> registerWrites_;
    std::vector<T2EepromTransfer> eepromTransfers_;
    std::vector<std::uint8_t> eeprom_;
    std::optional<std::uint8_t> stalledRegister_;
    std::optional<int> stalledEepromAddress_;
};

using T2Sensor = Sensor<T2Protocol>;

}  // namespace usbsensor
