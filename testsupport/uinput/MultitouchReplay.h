#pragma once

// Replays multi-touch protocol B events the way the desktop's input stack
// reads them: the slot state changes with ABS_MT_* events and becomes a frame
// at each SYN_REPORT. Tracking id -1 releases a slot; a repeated value is no
// change (the kernel drops it). A slot that gets a new tracking id while it
// still holds another one is a protocol fault and is listed in faults().

#include <map>
#include <string>
#include <vector>

#include "UinputSimulator.h"

namespace uinputsim {

struct Contact {
    int trackingId;
    int x;
    int y;

    bool operator==(const Contact& o) const { return trackingId == o.trackingId && x == o.x && y == o.y; }
    bool operator<(const Contact& o) const
    {
        return trackingId != o.trackingId ? trackingId < o.trackingId : x != o.x ? x < o.x : y < o.y;
    }
};

// The contacts down in one frame, by slot.
using Frame = std::map<int, Contact>;

class MultitouchReplay {
public:
    // slotCount: the slots the device announced (maximum of ABS_MT_SLOT + 1).
    explicit MultitouchReplay(int slotCount);

    void feed(const InputEvent& event);
    void feed(const std::vector<InputEvent>& events);

    const std::vector<Frame>& frames() const { return reported; }
    // The state at the last SYN_REPORT (empty before the first one).
    Frame current() const;
    const std::vector<std::string>& faults() const { return problems; }
    int contactsBegun() const { return begun; }
    int contactsEnded() const { return ended; }

private:
    struct SlotState {
        int trackingId = -1;
        int x = 0;
        int y = 0;
    };

    void setTrackingId(int id);

    std::vector<SlotState> slots;
    int slot = 0;
    std::vector<Frame> reported;
    std::vector<std::string> problems;
    int begun = 0;
    int ended = 0;
};

} // namespace uinputsim
