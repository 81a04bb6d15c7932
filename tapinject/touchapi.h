#pragma once

// The touch-injection interface: a virtual multi-touch device on /dev/uinput
// driven through an opaque handle. Positions are in the host's units
// (0..width, 0..height); contact ids are the host's. Calls on one handle must
// not overlap.

#include "vintara_export.h"

#ifdef __cplusplus
namespace tapinject {
class TouchController;
}
extern "C" {
typedef tapinject::TouchController TouchController;
#else
typedef struct TouchController TouchController;
#endif

// Creates the device; a handle is returned even when /dev/uinput is missing
// or its set-up failed (events are then dropped).
VINTARA_EXPORT TouchController* createReference(double width, double height);
VINTARA_EXPORT void setResolutionAPI(TouchController* h, double width, double height);
// 1 when /dev/uinput can be opened for writing right now, else 0.
VINTARA_EXPORT int supportsMultiTouch(TouchController* h);
// Lifts every contact that is down (a release in its slot) and frees every slot.
VINTARA_EXPORT void reset(TouchController* h);
// A down of a contact that is already down moves it; a new contact that
// finds all 255 slots taken is left out (its moves and up do nothing).
VINTARA_EXPORT void handleDown(TouchController* h, double x, double y, int id);
VINTARA_EXPORT void handleMove(TouchController* h, double x, double y, int id);
VINTARA_EXPORT void handleUp(TouchController* h, double x, double y, int id);
// Removes the device and frees the handle; does nothing for a null handle.
VINTARA_EXPORT void dispose(TouchController* h);

#ifdef __cplusplus
}
#endif
