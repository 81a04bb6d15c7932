#pragma once

// A reference's link to one device of the library's device table: opening the
// device list for the reference, counting the listed sensors and connecting
// to one (kernel-driver test, interface claim, streaming endpoint).

#include "cyusb.h"

#include <condition_variable>
#include <mutex>

namespace KVSENSOR_NAMESPACE {

class DeviceLink {
public:
    explicit DeviceLink(const char* confPath) : confPath_(confPath) {}
    // Gives up the device without closing anything (deleteReference).
    ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // Opens the device list for this reference unless it already holds the
    // open table. 1, or -1 when the list or the USB library could not be opened.
    int initLibusb();

    // Listed sensors present on the bus; 0 when the device list cannot be
    // read, a negative code when the USB library fails.
    int getSensorCount();

    // Connects to the index-th opened device, holding it and the table until
    // endConnection; true on success.
    bool connect(int index);

    // Connected, and the table the handle came from is still open.
    bool isLive() const;

    // Runs use(handle) while the connection is live and gives its result, or
    // gives notLive without running it. The end of the connection waits for
    // every use in progress and none begins after it: a host thread's write
    // never overlaps the close of the handle or the end of the USB context.
    template <typename Use>
    int whileLive(int notLive, Use&& use);

    // The connected handle (null when none), for the stream's own threads
    // and for messages; a write on another thread goes through whileLive.
    libusb_device_handle* handle() const;
    unsigned char endpointIn() const { return epIn_; }

    // The end of a stream: the reference is no longer connected; it waits
    // for the uses in progress. releaseDevice runs unless another reference
    // uses the device; the table closes (every device of the library, and
    // the library's USB context) unless another reference holds it.
    void endConnection(const std::function<void(libusb_device_handle*)>& releaseDevice);

private:
    // Opens the device list unless this reference holds the open table; with
    // refresh, such a table is enumerated again unless a reference uses it.
    int openTable(bool refresh);
    bool holdsOpenTable() const;
    void failConnect(const char* message);
    void dropDevice();
    // The handle with one more use in progress, or null when not live.
    libusb_device_handle* beginUse();
    void endUse();

    const char* confPath_;
    bool opened_ = false;
    unsigned generation_ = 0;
    int lastOpenResult_ = 0;
    unsigned char epIn_ = 0;

    // Shared with the thread that ends the stream.
    mutable std::mutex mutex_;
    std::condition_variable usesEnded_;
    int usesInProgress_ = 0;
    bool connected_ = false;
    libusb_device_handle* handle_ = nullptr;  // held in the table while set
};

template <typename Use>
int DeviceLink::whileLive(int notLive, Use&& use) {
    libusb_device_handle* const h = beginUse();
    if (!h) {
        return notLive;
    }
    struct EndUse {
        DeviceLink& link;
        ~EndUse() { link.endUse(); }
    } endUse{*this};
    return use(h);
}

}  // namespace KVSENSOR_NAMESPACE
