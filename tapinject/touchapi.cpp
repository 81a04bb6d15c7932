/*
 * Exposes TouchController through C-linkage functions that take an opaque handle. createReference
 * allocates a controller and returns nullptr if construction throws a std::exception. Every other
 * call except dispose goes through onHandle, which reports a null handle or a caught
 * std::exception on stderr and then returns.
 */
#include "touchapi.h"

#include <cstdio>
#include <exception>
#include <new>

#include "touchcontroller.h"

using tapinject::TouchController;

namespace {

constexpr const char* kCreateMessage = "create ref of unix multi touch\n";
constexpr const char* kNullHandle = "tapinject: %s called without a handle\n";
constexpr const char* kFailure = "tapinject: %s failed: %s\n";

// Runs one call on a handle; no exception leaves the library.
template <typename Call>
void onHandle(const char* name, TouchController* h, Call call)
{
    // A null handle is reported by name and the call is skipped, so callers get their default
    // result.
    if (!h) {
        std::fprintf(stderr, kNullHandle, name);
        return;
    }
    try {
        call(*h);
    } catch (const std::exception& e) {
        std::fprintf(stderr, kFailure, name, e.what());
    }
}

} // namespace

extern "C" {

TouchController* createReference(double width, double height)
{
    std::printf("%s", kCreateMessage);
    try {
        // Allocation failure (std::bad_alloc) derives from std::exception, so it also yields
        // nullptr.
        return new TouchController(width, height);
    } catch (const std::exception& e) {
        std::fprintf(stderr, kFailure, "createReference", e.what());
        return nullptr;
    }
}

void setResolutionAPI(TouchController* h, double width, double height)
{
    onHandle("setResolutionAPI", h, [&](TouchController& c) { c.setResolution(width, height); });
}

int supportsMultiTouch(TouchController* h)
{
    // Stays 0 when the handle is null or the call throws, so either case reads as unsupported.
    int supported = 0;
    onHandle("supportsMultiTouch", h, [&](TouchController& c) { supported = c.supportsMultiTouch() ? 1 : 0; });
    return supported;
}

void reset(TouchController* h)
{
    onHandle("reset", h, [](TouchController& c) { c.reset(); });
}

void handleDown(TouchController* h, double x, double y, int id)
{
    onHandle("handleDown", h, [&](TouchController& c) { c.handleDown(x, y, id); });
}

void handleMove(TouchController* h, double x, double y, int id)
{
    onHandle("handleMove", h, [&](TouchController& c) { c.handleMove(x, y, id); });
}

void handleUp(TouchController* h, double x, double y, int id)
{
    onHandle("handleUp", h, [&](TouchController& c) { c.handleUp(x, y, id); });
}

void dispose(TouchController* h)
{
    // Deleting nullptr is a no-op; otherwise the controller's destructor removes the device.
    delete h;
}

} // extern "C"
