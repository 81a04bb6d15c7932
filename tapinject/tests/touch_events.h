#pragma once

// The events a multi-touch device is expected to carry, built the way a test
// reads them: a contact (slot, tracking id, position, report) or a release.

#include <vector>

#include <linux/input.h>

#include "UinputSimulator.h"

namespace tapinject_test {

using uinputsim::InputEvent;
using Events = std::vector<InputEvent>;

inline Events contactAt(int slot, int trackingId, int x, int y)
{
    return {{EV_ABS, ABS_MT_SLOT, slot},
            {EV_ABS, ABS_MT_TRACKING_ID, trackingId},
            {EV_ABS, ABS_MT_POSITION_X, x},
            {EV_ABS, ABS_MT_POSITION_Y, y},
            {EV_SYN, SYN_REPORT, 0}};
}

inline Events releaseOf(int slot)
{
    return {{EV_ABS, ABS_MT_SLOT, slot}, {EV_ABS, ABS_MT_TRACKING_ID, -1}, {EV_SYN, SYN_REPORT, 0}};
}

inline Events operator+(Events a, const Events& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace tapinject_test

namespace uinputsim {
// Lets GoogleTest print events in failure messages.
inline void PrintTo(const InputEvent& event, std::ostream* out)
{
    *out << describe(event);
}
} // namespace uinputsim
