#include "touchcontroller.h"

#include <cmath>
#include <cstdio>

#include "touch.h"

namespace tapinject {

namespace {

constexpr const char* kDownMessage = "Down in ctrl: id=%d, slot=%d\n";
constexpr const char* kUpMessage = "Up in ctrl: id=%d, slot=%d\n";
constexpr const char* kNoFreeSlot = "tapinject: all %d slots are taken, contact id=%d left out\n";
constexpr const char* kRangeIgnored = "tapinject: coordinate range %g x %g ignored, keeping %g x %g\n";

bool isValidExtent(double extent)
{
    return std::isfinite(extent) && extent > 0.0;
}

// Scales a host coordinate in 0..extent to the device axis. Positions outside
// the range stick to the nearest edge (rather than wrapping around to the
// opposite one), and NaN goes to 0.
int scaleToAxis(double value, double extent)
{
    const double scaled = std::round(value / extent * Touch::kAxisMax);
    if (!(scaled > 0.0))
        return 0;
    if (scaled >= Touch::kAxisMax)
        return Touch::kAxisMax;
    return static_cast<int>(scaled);
}

} // namespace

TouchController::TouchController(double width, double height)
    : touch(std::make_unique<Touch>())
{
    setResolution(width, height);
}

TouchController::~TouchController() = default;

void TouchController::setResolution(double newWidth, double newHeight)
{
    if (!isValidExtent(newWidth) || !isValidExtent(newHeight)) {
        std::fprintf(stderr, kRangeIgnored, newWidth, newHeight, width, height);
        return;
    }
    width = newWidth;
    height = newHeight;
}

bool TouchController::supportsMultiTouch() const
{
    return Touch::supportsMultiTouch();
}

// Contacts still down are lifted first: the desktop would otherwise hold
// them for ever, and their slots would be handed to new contacts while they
// still carry the old tracking ids.
void TouchController::reset()
{
    for (const auto& [id, slot] : ids)
        touch->up(0, 0, slot);
    ids.clear();
    touch->reset();
}

int TouchController::convertX(double x) const
{
    return scaleToAxis(x, width);
}

int TouchController::convertY(double y) const
{
    return scaleToAxis(y, height);
}

void TouchController::handleDown(double x, double y, int id)
{
    // A second down of a contact that is still down moves it in its slot: a
    // second slot would hold the id with nothing left to release it.
    if (ids.count(id)) {
        handleMove(x, y, id);
        return;
    }
    const int scaledY = convertY(y);
    const int scaledX = convertX(x);
    const int slot = touch->down(scaledX, scaledY, id);
    if (slot == Touch::kNoSlot) {
        std::fprintf(stderr, kNoFreeSlot, Touch::kSlotCount, id);
        return;
    }
    std::printf(kDownMessage, id, slot);
    ids.emplace(id, slot);
}

void TouchController::handleMove(double x, double y, int id)
{
    const auto contact = ids.find(id);
    if (contact == ids.end())
        return;
    const int scaledY = convertY(y);
    const int scaledX = convertX(x);
    touch->move(scaledX, scaledY, contact->second, id);
}

void TouchController::handleUp(double x, double y, int id)
{
    const auto contact = ids.find(id);
    if (contact == ids.end())
        return;
    std::printf(kUpMessage, id, contact->second);
    touch->up(convertX(x), convertY(y), contact->second);
    ids.erase(contact);
}

} // namespace tapinject
