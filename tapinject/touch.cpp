/*
 * Creates a virtual multi-touch device through Linux uinput and writes slot-based contact events
 * to it. The constructor opens /dev/uinput, declares event and axis capabilities by ioctl in table
 * order, writes a uinput_user_dev record with the axis ranges, then issues UI_DEV_CREATE. Any
 * failure leaves fd at -1, after which suinput_write discards every event. down takes the first
 * free entry of the slot table, writeContact sends slot, tracking id, position and SYN_REPORT as
 * one frame, and up sends a -1 tracking id and frees the entry.
 */
#include "touch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <linux/uinput.h>

namespace tapinject {

namespace {

constexpr const char* kDevicePath = "/dev/uinput";
constexpr const char* kDeviceName = "vintara-multitouch";
constexpr int kVendor = 0xCEEF;
constexpr int kProduct = 1;
constexpr int kVersion = 1;
// The device announces slot numbers 0..255 although the table has 255 slots.
constexpr int kAnnouncedSlotMax = 255;
// Tracking ids must stay non-negative (-1 is a release) and within the
// declared range of ABS_MT_TRACKING_ID.
constexpr int kTrackingIdMask = 0x7FFF;
// Serves both as the tracking id that releases a slot and as the lower bound of the tracking-id
// axis, so a release always lies in the declared range.
constexpr int kReleased = -1;

constexpr const char* kOpenFailed = "denied or not supported\n";
constexpr const char* kOpened = "good to go fd: %d\n";
// perror appends ": " and the errno text to these strings, so they carry no newline, unlike the
// printf messages above.
constexpr const char* kRecordWriteFailed = "error: write";
constexpr const char* kCreateFailed = "error: ioctl";
constexpr const char* kEventWriteFailed = "error: write()";

// Pairs one capability ioctl and its argument with the text perror prints if that ioctl fails.
struct CapabilityRequest {
    unsigned long request;
    int value;
    const char* failureText;
};

// Declared in this order; each failure is reported with its own text.
constexpr CapabilityRequest kCapabilities[] = {
    {UI_SET_EVBIT, EV_KEY, "error: ioctl UI_SET_EVBIT EV_KEY"},
    {UI_SET_KEYBIT, BTN_TOUCH, "error: ioctl UI_SET_EVBIT BTN_TOUCH"},
    {UI_SET_EVBIT, EV_ABS, "error: ioctl UI_SET_EVBIT EV_ABS"},
    {UI_SET_ABSBIT, ABS_X, "error: ioctl UI_SETEVBIT ABS_X"},
    {UI_SET_ABSBIT, ABS_Y, "error: ioctl UI_SETEVBIT ABS_Y"},
    {UI_SET_ABSBIT, ABS_MT_POSITION_X, "error: ioctl UI_SETEVBIT ABS_MT_POSITION_X"},
    {UI_SET_ABSBIT, ABS_MT_POSITION_Y, "error: ioctl UI_SETEVBIT ABS_MT_POSITION_Y"},
    {UI_SET_ABSBIT, ABS_MT_TRACKING_ID, "error: ABS_MT_TRACKING_ID"},
    {UI_SET_ABSBIT, ABS_MT_SLOT, "error: ABS_MT_SLOT"},
};

int openDevice()
{
    // O_NONBLOCK keeps an event write from blocking the caller, and O_CLOEXEC keeps the descriptor
    // out of programs started by exec.
    return ::open(kDevicePath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

void setAxis(uinput_user_dev& record, int axis, int minimum, int maximum)
{
    // absmin and absmax are indexed by axis code; fuzz and flat for the axis stay zero from the
    // caller's memset.
    record.absmin[axis] = minimum;
    record.absmax[axis] = maximum;
}

} // namespace

Touch::Touch()
{
    // slotsClean starts false, so this call always empties the table, and the table is usable even
    // when no device results.
    reset();
    fd = openDevice();
    if (fd < 0) {
        std::printf("%s", kOpenFailed);
        return;
    }
    // kOpened is a format string with a %d for the descriptor, unlike kOpenFailed, which is
    // printed through "%s".
    std::printf(kOpened, fd);
    if (!createDevice())
        dropDevice();
}

Touch::~Touch()
{
    // fd is negative both when open failed and after dropDevice, so there is then no device to
    // destroy or descriptor to close.
    if (fd < 0)
        return;
    ::ioctl(fd, UI_DEV_DESTROY);
    ::close(fd);
}

bool Touch::supportsMultiTouch()
{
    // Uses its own short-lived descriptor, independent of any Touch object's fd, so the answer
    // reflects access at the moment of the call.
    const int probe = openDevice();
    if (probe < 0)
        return false;
    ::close(probe);
    return true;
}

bool Touch::createDevice()
{
    // Order matters: capabilities, then the device record, then UI_DEV_CREATE. Short-circuiting
    // stops at the first failure, which its helper has already reported.
    if (!declareCapabilities() || !writeDeviceRecord())
        return false;
    if (::ioctl(fd, UI_DEV_CREATE) < 0) {
        std::perror(kCreateFailed);
        return false;
    }
    return true;
}

bool Touch::declareCapabilities()
{
    for (const CapabilityRequest& capability : kCapabilities) {
        if (::ioctl(fd, capability.request, capability.value) < 0) {
            std::perror(capability.failureText);
            return false;
        }
    }
    return true;
}

bool Touch::writeDeviceRecord()
{
    uinput_user_dev record;
    std::memset(&record, 0, sizeof record);
    // Copying at most size-1 bytes leaves the last byte zero from the memset, so the name stays
    // terminated.
    std::strncpy(record.name, kDeviceName, UINPUT_MAX_NAME_SIZE - 1);
    record.id.bustype = BUS_VIRTUAL;
    record.id.vendor = kVendor;
    record.id.product = kProduct;
    record.id.version = kVersion;
    record.ff_effects_max = 0;
    setAxis(record, ABS_X, 0, kAxisMax);
    setAxis(record, ABS_Y, 0, kAxisMax);
    setAxis(record, ABS_MT_POSITION_X, 0, kAxisMax);
    setAxis(record, ABS_MT_POSITION_Y, 0, kAxisMax);
    // The tracking-id axis runs from -1 to 32767, matching the masked ids that writeContact sends.
    setAxis(record, ABS_MT_TRACKING_ID, kReleased, kAxisMax);
    setAxis(record, ABS_MT_SLOT, 0, kAnnouncedSlotMax);

    const ssize_t written = ::write(fd, &record, sizeof record);
    if (written != static_cast<ssize_t>(sizeof record)) {
        // A short write sets no errno, so EIO is stored to give perror a reason; a failed write
        // keeps its own errno.
        if (written >= 0)
            errno = EIO;
        std::perror(kRecordWriteFailed);
        return false;
    }
    return true;
}

// After a failed set-up the descriptor is closed here, once, and never used
// again: later events are dropped and the destructor has nothing to remove.
void Touch::dropDevice()
{
    ::close(fd);
    // With fd at -1, hasDevice returns false, and both suinput_write and the destructor skip the
    // descriptor.
    fd = -1;
}

void Touch::reset()
{
    // slotsClean is set by a fill and cleared by down, so repeated resets with no new contact skip
    // the 255-entry fill.
    if (slotsClean)
        return;
    slots.fill(std::nullopt);
    slotsClean = true;
}

void Touch::suinput_write(int type, int code, int value)
{
    if (fd < 0)
        return;
    event.type = static_cast<__u16>(type);
    event.code = static_cast<__u16>(code);
    event.value = value;
    // The shared event member is overwritten on every call; a short or failed write is only
    // reported, and the caller is not told.
    const ssize_t written = ::write(fd, &event, sizeof event);
    if (written != static_cast<ssize_t>(sizeof event)) {
        if (written >= 0)
            errno = EIO;
        std::perror(kEventWriteFailed);
    }
}

void Touch::writeContact(int slot, int id, int x, int y)
{
    suinput_write(EV_ABS, ABS_MT_SLOT, slot);
    // Masking keeps the value in 0..32767, e.g. host id 40000 becomes 40000 & 32767 = 7232 and
    // host id -1 becomes 32767, so no host id can read as a release.
    suinput_write(EV_ABS, ABS_MT_TRACKING_ID, id & kTrackingIdMask);
    suinput_write(EV_ABS, ABS_MT_POSITION_X, x);
    suinput_write(EV_ABS, ABS_MT_POSITION_Y, y);
    // SYN_REPORT closes the frame, so readers take slot, id and position as one update.
    suinput_write(EV_SYN, SYN_REPORT, 0);
}

// A full table hands out no slot: any slot would still hold another
// contact, which the desktop would then lose while the host holds it down.
int Touch::down(int x, int y, int id)
{
    for (int s = 0; s < kSlotCount; ++s) {
        if (!slots[s]) {
            // The table keeps the unmasked host id, and slotsClean is cleared so the next reset
            // empties the table again.
            slots[s] = id;
            slotsClean = false;
            writeContact(s, id, x, y);
            return s;
        }
    }
    return kNoSlot;
}

void Touch::move(int x, int y, int slot, int id)
{
    // No table lookup: the caller supplies the slot it got from down.
    writeContact(slot, id, x, y);
}

void Touch::up(int /*x*/, int /*y*/, int slot)
{
    // Position arguments are ignored; a release needs only the slot and a -1 tracking id.
    suinput_write(EV_ABS, ABS_MT_SLOT, slot);
    suinput_write(EV_ABS, ABS_MT_TRACKING_ID, kReleased);
    suinput_write(EV_SYN, SYN_REPORT, 0);
    // Frees the entry without setting slotsClean, so a later reset still runs its fill.
    slots[slot] = std::nullopt;
}

} // namespace tapinject
