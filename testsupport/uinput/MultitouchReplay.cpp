/*
 * Replays an input event stream the way a slot-based consumer reads it, keeping a tracking id and
 * position per slot. ABS_MT_SLOT selects the current slot, tracking-id and position events change
 * only that slot, and each SYN_REPORT snapshots every slot with a non-negative id into a frame
 * appended to reported. begun and ended count tracking-id changes, and problems collects
 * out-of-range slots and ids that replace a live one.
 */
#include "MultitouchReplay.h"

#include <linux/input.h>

namespace uinputsim {

MultitouchReplay::MultitouchReplay(int slotCount)
    : slots(static_cast<size_t>(slotCount))
{
}

void MultitouchReplay::feed(const std::vector<InputEvent>& events)
{
    for (const InputEvent& event : events)
        feed(event);
}

void MultitouchReplay::feed(const InputEvent& event)
{
    if (event.type == EV_SYN && event.code == SYN_REPORT) {
        Frame frame;
        for (size_t s = 0; s < slots.size(); ++s)
            if (slots[s].trackingId >= 0)
                frame[static_cast<int>(s)] = {slots[s].trackingId, slots[s].x, slots[s].y};
        reported.push_back(frame);
        return;
    }
    if (event.type != EV_ABS)
        return;
    if (event.code == ABS_MT_SLOT) {
        // An out-of-range slot is recorded and the previous slot stays selected.
        if (event.value < 0 || event.value >= static_cast<int>(slots.size()))
            problems.push_back("slot " + std::to_string(event.value) + " out of range");
        else
            slot = event.value;
        return;
    }
    SlotState& s = slots[static_cast<size_t>(slot)];
    switch (event.code) {
    case ABS_MT_TRACKING_ID:
        setTrackingId(event.value);
        break;
    case ABS_MT_POSITION_X:
        s.x = event.value;
        break;
    case ABS_MT_POSITION_Y:
        s.y = event.value;
        break;
    default:
        break;
    }
}

void MultitouchReplay::setTrackingId(int id)
{
    SlotState& s = slots[static_cast<size_t>(slot)];
    // Repeating the held id, or a release of a free slot, changes nothing and counts nothing.
    if (id == s.trackingId)
        return;
    if (id < 0) {
        ++ended;
    } else {
        if (s.trackingId >= 0)
            problems.push_back("slot " + std::to_string(slot) + " got tracking id " + std::to_string(id) +
                               " while holding " + std::to_string(s.trackingId));
        ++begun;
    }
    // Every negative id is stored as -1, the free marker the frame snapshot tests.
    s.trackingId = id < 0 ? -1 : id;
}

Frame MultitouchReplay::current() const
{
    // Before any SYN_REPORT there is no frame, so an empty one is returned.
    return reported.empty() ? Frame{} : reported.back();
}

} // namespace uinputsim
