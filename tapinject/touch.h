#pragma once

#include <array>
#include <optional>

#include <linux/input.h>

namespace tapinject {

// The virtual multi-touch device on /dev/uinput and its table of contact
// slots. Without a device (/dev/uinput missing, denied, or its set-up failed)
// the object still keeps the slot table; events are then not written.
class Touch {
public:
    static constexpr int kSlotCount = 255;
    static constexpr int kAxisMax = 32767;
    static constexpr int kNoSlot = -1;

    Touch();
    ~Touch();
    Touch(const Touch&) = delete;
    Touch& operator=(const Touch&) = delete;

    // True when /dev/uinput can be opened for writing right now.
    static bool supportsMultiTouch();

    bool hasDevice() const { return fd >= 0; }

    // Frees every slot when any was taken since the last reset.
    void reset();
    void suinput_write(int type, int code, int value);

    // Takes the first free slot for the contact and writes its events;
    // returns the slot, or kNoSlot (writing nothing) when none is free.
    int down(int x, int y, int id);
    void move(int x, int y, int slot, int id);
    void up(int x, int y, int slot);

private:
    bool createDevice();
    bool declareCapabilities();
    bool writeDeviceRecord();
    void dropDevice();
    void writeContact(int slot, int id, int x, int y);

    // The host contact id that holds each slot; empty when free (every int,
    // -1 included, is a valid host id).
    std::array<std::optional<int>, kSlotCount> slots;
    input_event event{};                    // reused for every event; time stays 0
    bool slotsClean = false;
    int fd = -1;
};

} // namespace tapinject
