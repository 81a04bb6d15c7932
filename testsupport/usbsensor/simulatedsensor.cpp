/*
 * Simulates a USB sensor on a usbfs node in a umockdev testbed. Its descriptors are built from the
 * config, and an ioctl handler answers usbfs requests on umockdev's thread. Submitted URBs wait in
 * pending_. Reaps hand them back in priority order, with bulk IN data taken from a scripted packet
 * queue and paced by bulkInterval_. A Gate owned by the signal connection lets the sensor detach
 * while umockdev still holds the handler; its pending transfers become orphans that later reaps
 * return as shut down. Test-thread setters and counters use the same recursive mutex as the
 * handler.
 */
#include "simulatedsensor.h"

#include <umockdev.h>

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace usbsensor {

namespace {

constexpr std::uint32_t kCapabilities = USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                        USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
// The setup packet occupies the first 8 bytes of a control transfer's buffer, ahead of its data.
constexpr std::size_t kSetupSize = 8;
// Set in bmRequestType and in an endpoint address for device-to-host transfers.
constexpr std::uint8_t kDirectionIn = 0x80;

// High nibble first, in lower case: 0x5A gives "5a".
void appendHex(std::string& out, std::uint8_t byte) {
    static const char digits[] = "0123456789abcdef";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

// Little-endian, as USB descriptors need: 0x0200 gives 00 02.
void append16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

usbdevfs_urb* urbOf(UMockdevIoctlData* data) { return reinterpret_cast<usbdevfs_urb*>(data->data); }

void complete(UMockdevIoctlClient* client, long result, int error) {
    umockdev_ioctl_client_complete(client, result, error);
}

bool isReap(unsigned long request) { return request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY; }

// The client's memory behind arg, or null when the client has gone (a
// process that ends while one of its threads waits in a request).
UMockdevIoctlData* resolve(UMockdevIoctlData* arg, gsize offset, gsize length) {
    return umockdev_ioctl_data_resolve(arg, offset, length, nullptr);
}

// Hands a transfer back to the client that reaps it and drops our reference.
void finishReap(UMockdevIoctlClient* client, UMockdevIoctlData* urb) {
    // Writes the URB's pointer into the client's reap argument. If the client's memory is gone,
    // the reap fails with EFAULT. The URB reference is dropped either way.
    UMockdevIoctlData* slot = resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void*));
    if (slot) {
        umockdev_ioctl_data_set_ptr(slot, 0, urb);
        complete(client, 0, 0);
        umockdev_ioctl_data_unref(slot);
    } else {
        complete(client, -1, EFAULT);
    }
    umockdev_ioctl_data_unref(urb);
}

// As the kernel after a disconnect: transfers in flight are reaped as shut
// down (inFlight, when there is one), then every request fails.
void answerAsVanished(UMockdevIoctlClient* client, UMockdevIoctlData* inFlight) {
    if (inFlight) {
        urbOf(inFlight)->status = -ESHUTDOWN;
        urbOf(inFlight)->actual_length = 0;
        finishReap(client, inFlight);
    } else {
        complete(client, -1, ENODEV);
    }
}

}  // namespace

// Where umockdev's thread enters: the sensor while it is attached. The lock is
// held for the whole of each request, so detaching waits for the request in
// progress. The gate belongs to the handler's signal connection and lives as
// long as the handler, which umockdev keeps while a client holds the node open.
struct SimulatedSensor::Gate {
    std::mutex mutex;
    SimulatedSensor* sensor = nullptr;
    // Transfers in flight when the sensor left: reaped as after a disconnect.
    std::deque<UMockdevIoctlData*> orphans;

    // Releases the orphans that no reap ever collected.
    ~Gate() {
        for (UMockdevIoctlData* urb : orphans) {
            umockdev_ioctl_data_unref(urb);
        }
    }
    static void release(gpointer gate, GClosure*) { delete static_cast<Gate*>(gate); }
};

SimulatedSensor::SimulatedSensor(Testbed& testbed, DeviceConfig config)
    : devices_(testbed.devices()), config_(std::move(config)), handler_(umockdev_ioctl_base_new()),
      gate_(new Gate) {
    // The gate belongs to the signal connection through Gate::release, not to the sensor. The node
    // appears in the testbed only on plug().
    gate_->sensor = this;
    g_signal_connect_data(handler_, "handle-ioctl", G_CALLBACK(&SimulatedSensor::onIoctl), gate_, &Gate::release,
                          GConnectFlags(0));
}

SimulatedSensor::~SimulatedSensor() {
    // Detaching first waits out a request in progress, and afterwards requests see no sensor; only
    // then is the device removed and the handler reference dropped.
    detach();
    if (added_) {
        devices_->remove(config_.devnum);
    }
    g_object_unref(handler_);
}

void SimulatedSensor::detach() {
    // Takes the gate lock before the sensor lock, the same order as onIoctl then handleIoctl, so
    // the two cannot deadlock. A second call returns early.
    std::lock_guard<std::mutex> gateLock(gate_->mutex);
    if (!gate_->sensor) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Every pending transfer moves, whether control or bulk, discarded or not.
    for (const PendingUrb& pending : pending_) {
        gate_->orphans.push_back(pending.urb);
    }
    pending_.clear();
    gate_->sensor = nullptr;
}

std::string SimulatedSensor::descriptors() const {
    // An 18-byte device descriptor with vendor-specific class 0xFF and a 64-byte control endpoint,
    // then one configuration with one interface.
    std::vector<std::uint8_t> bytes = {18, 1};
    append16(bytes, 0x0200);  // USB 2.0
    bytes.insert(bytes.end(), {0xFF, 0x00, 0x00, 64});
    append16(bytes, config_.vendorId);
    append16(bytes, config_.productId);
    append16(bytes, 0x0100);
    bytes.insert(bytes.end(), {0, 0, 0, 1});

    const std::size_t endpoints = config_.endpoints.size();
    // Configuration, interface and 7 bytes per endpoint: with 2 endpoints, 9 + 9 + 14 = 32.
    const std::uint16_t total = static_cast<std::uint16_t>(9 + 9 + 7 * endpoints);
    bytes.insert(bytes.end(), {9, 2});
    append16(bytes, total);
    bytes.insert(bytes.end(), {1, 1, 0, 0x80, 50});
    bytes.insert(bytes.end(), {9, 4, 0, 0, static_cast<std::uint8_t>(endpoints), 0xFF, 0, 0, 0});
    for (const Endpoint& ep : config_.endpoints) {
        bytes.insert(bytes.end(), {7, 5, ep.address, ep.attributes});
        append16(bytes, ep.maxPacketSize);
        bytes.push_back(0);
    }
    std::string hex;
    for (std::uint8_t b : bytes) {
        appendHex(hex, b);
    }
    return hex;
}

void SimulatedSensor::plug() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The device is added to the testbed only once. A plug after unplug just marks it present
    // again.
    if (!added_) {
        devices_->add(config_.devnum, handler_, descriptors());
        added_ = true;
    }
    plugged_ = true;
}

void SimulatedSensor::unplug() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The node stays in the testbed, but every request is answered as after a disconnect.
    plugged_ = false;
}

std::vector<ControlRequest> SimulatedSensor::controlLog() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return log_;
}

void SimulatedSensor::clearControlLog() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    log_.clear();
}

void SimulatedSensor::queueBulk(std::vector<std::uint8_t> data) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Each packet completes one bulk reap, in queue order.
    bulkScript_.push_back(BulkPacket{std::move(data), 0});
}

void SimulatedSensor::queueBulkStall() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A stall completes one bulk reap with -EPIPE and no data.
    bulkScript_.push_back(BulkPacket{{}, -EPIPE});
}

void SimulatedSensor::setBulkInterval(std::chrono::microseconds interval) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    bulkInterval_ = interval;
}

int SimulatedSensor::bulkCompletions() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return bulkCompletions_;
}

template <typename Pred>
bool SimulatedSensor::waitUntil(Pred pred, std::chrono::milliseconds timeout) const {
    const Clock::time_point deadline = Clock::now() + timeout;
    // Polls every 2 ms and checks the predicate first, so it returns true at once when it already
    // holds.
    while (!pred()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool SimulatedSensor::waitForQueuedBulkSent(std::chrono::milliseconds timeout) const {
    return waitUntil(
        [&] {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            // Empty once a reap has taken every scripted packet.
            return bulkScript_.empty();
        },
        timeout);
}

bool SimulatedSensor::waitForBulkCompletions(int count, std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return bulkCompletions() >= count; }, timeout);
}

int SimulatedSensor::bulkInFlight() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Counts bulk transfers that are not discarded; control transfers are excluded.
    return static_cast<int>(std::count_if(pending_.begin(), pending_.end(),
                                          [](const PendingUrb& p) { return !p.control && !p.discarded; }));
}

int SimulatedSensor::bulkInFlightPeak() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return bulkInFlightPeak_;
}

void SimulatedSensor::resetBulkInFlightPeak() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Resets to the current count rather than to zero.
    bulkInFlightPeak_ = bulkInFlight();
}

int SimulatedSensor::lastBulkRequestLength() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Set only by bulk IN submissions.
    return lastBulkRequestLength_;
}

int SimulatedSensor::loneBulkSubmissions() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Bulk submissions that found no other bulk transfer in flight.
    return loneBulkSubmissions_;
}

bool SimulatedSensor::waitForLoneBulkSubmissions(int count, std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return loneBulkSubmissions() >= count; }, timeout);
}

void SimulatedSensor::setControlLatency(std::chrono::microseconds latency) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    controlLatency_ = latency;
}

void SimulatedSensor::stallControlRequest(std::uint8_t request) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Matched on bRequest alone, whatever the request type.
    stalledRequests_.push_back(request);
}

void SimulatedSensor::holdCancelledTransfers(bool hold) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // While held, discarded transfers are neither returned nor completed, so they stay pending.
    cancelledHeld_ = hold;
}

ControlReply SimulatedSensor::handleControl(const ControlRequest& request) {
    ControlReply reply;
    // IN requests are answered with length zero bytes; OUT requests succeed with no data.
    if (request.requestType & kDirectionIn) {
        reply.data.assign(request.length, 0);
    }
    return reply;
}

bool SimulatedSensor::nextBulkPacket(BulkPacket& packet) {
    if (bulkScript_.empty()) {
        return false;
    }
    packet = std::move(bulkScript_.front());
    bulkScript_.pop_front();
    return true;
}

int SimulatedSensor::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* data) {
    Gate* gate = static_cast<Gate*>(data);
    std::lock_guard<std::mutex> lock(gate->mutex);
    if (!gate->sensor) {
        UMockdevIoctlData* inFlight = nullptr;
        // Each reap after detach hands out one orphan, oldest first. When none are left, and for
        // any other request, the answer is ENODEV.
        if (isReap(umockdev_ioctl_client_get_request(client)) && !gate->orphans.empty()) {
            inFlight = gate->orphans.front();
            gate->orphans.pop_front();
        }
        answerAsVanished(client, inFlight);
        return TRUE;
    }
    return gate->sensor->handleIoctl(client) ? TRUE : FALSE;
}

bool SimulatedSensor::handleIoctl(UMockdevIoctlClient* client) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    if (!plugged_) {
        UMockdevIoctlData* inFlight = nullptr;
        // While unplugged, a reap returns the oldest pending transfer as shut down, whatever its
        // type or discard state.
        if (isReap(request) && !pending_.empty()) {
            inFlight = pending_.front().urb;
            pending_.pop_front();
        }
        answerAsVanished(client, inFlight);
        return true;
    }
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* caps = resolve(arg, 0, sizeof(std::uint32_t));
        if (!caps) {
            complete(client, -1, EFAULT);
            return true;
        }
        std::memcpy(caps->data, &kCapabilities, sizeof kCapabilities);
        complete(client, 0, 0);
        umockdev_ioctl_data_unref(caps);
        return true;
    }
    case USBDEVFS_GETDRIVER: {
        // Without a configured driver, this reports that no kernel driver is bound.
        if (config_.kernelDriver.empty()) {
            complete(client, -1, ENODATA);
            return true;
        }
        UMockdevIoctlData* d = resolve(arg, 0, sizeof(usbdevfs_getdriver));
        if (!d) {
            complete(client, -1, EFAULT);
            return true;
        }
        auto* getdriver = reinterpret_cast<usbdevfs_getdriver*>(d->data);
        std::strncpy(getdriver->driver, config_.kernelDriver.c_str(), sizeof getdriver->driver - 1);
        complete(client, 0, 0);
        umockdev_ioctl_data_unref(d);
        return true;
    }
    case USBDEVFS_CLAIMINTERFACE:
        // refuseClaim makes claiming fail with EBUSY.
        complete(client, config_.refuseClaim ? -1 : 0, config_.refuseClaim ? EBUSY : 0);
        return true;
    case USBDEVFS_RELEASEINTERFACE:
    // Accepted without any effect on the simulation.
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESET:
    case USBDEVFS_RESETEP:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
        complete(client, 0, 0);
        return true;
    case USBDEVFS_SUBMITURB:
        submitUrb(client);
        return true;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        reapUrb(client);
        return true;
    case USBDEVFS_DISCARDURB:
        discardUrb(client);
        return true;
    default:
        // Any request not handled here is answered ENOTTY.
        complete(client, -1, ENOTTY);
        return true;
    }
}

void SimulatedSensor::submitUrb(UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    UMockdevIoctlData* urbData = resolve(arg, 0, sizeof(usbdevfs_urb));
    // A negative buffer_length is treated as 0. Both the URB and its buffer must resolve, or the
    // submit fails with EFAULT.
    UMockdevIoctlData* buffer =
        urbData ? resolve(urbData, G_STRUCT_OFFSET(usbdevfs_urb, buffer),
                          static_cast<gsize>(std::max(urbOf(urbData)->buffer_length, 0)))
                : nullptr;
    if (!buffer) {
        if (urbData) umockdev_ioctl_data_unref(urbData);
        complete(client, -1, EFAULT);
        return;
    }
    usbdevfs_urb* urb = urbOf(urbData);

    // The URB reference stays in pending_ until a reap. The due time is computed for every
    // transfer, but only control reaps check it.
    PendingUrb pending{urbData, urb->type == USBDEVFS_URB_TYPE_CONTROL, false, {}, Clock::now() + controlLatency_};
    if (pending.control) {
        const std::uint8_t* setup = buffer->data;
        ControlRequest request;
        request.time = Clock::now();
        request.requestType = setup[0];
        request.request = setup[1];
        // Setup fields are little-endian: bytes 0x40, 0x00 at offsets 6 and 7 give length 64.
        request.value = static_cast<std::uint16_t>(setup[2] | (setup[3] << 8));
        request.index = static_cast<std::uint16_t>(setup[4] | (setup[5] << 8));
        request.length = static_cast<std::uint16_t>(setup[6] | (setup[7] << 8));
        if (!(request.requestType & kDirectionIn)) {
            // OUT data follows the setup packet and is cut to what the buffer holds.
            std::size_t available = static_cast<std::size_t>(urb->buffer_length) - kSetupSize;
            request.data.assign(setup + kSetupSize, setup + kSetupSize + std::min<std::size_t>(request.length, available));
        }
        log_.push_back(request);
        // A stalled request fails with -EPIPE without consulting handleControl.
        if (std::find(stalledRequests_.begin(), stalledRequests_.end(), request.request) != stalledRequests_.end()) {
            pending.reply.status = -EPIPE;
        } else {
            pending.reply = handleControl(request);
        }
    } else if (urb->endpoint & kDirectionIn) {
        lastBulkRequestLength_ = urb->buffer_length;
    }
    umockdev_ioctl_data_unref(buffer);
    const bool bulk = !pending.control;
    pending_.push_back(std::move(pending));
    if (bulk) {
        // The count includes the new transfer, so 1 means it is the only bulk transfer in flight.
        const int inFlight = bulkInFlight();
        bulkInFlightPeak_ = std::max(bulkInFlightPeak_, inFlight);
        loneBulkSubmissions_ += inFlight == 1 ? 1 : 0;
    }
    // Once its memory resolves, a submit always succeeds; any error arrives at reap time.
    complete(client, 0, 0);
}

void SimulatedSensor::completeControl(PendingUrb& pending) {
    usbdevfs_urb* urb = urbOf(pending.urb);
    urb->status = pending.reply.status;
    urb->actual_length = 0;
    // On error the transfer carries no data.
    if (pending.reply.status != 0) {
        return;
    }
    const std::uint8_t* setup = static_cast<const std::uint8_t*>(urb->buffer);
    const int length = setup[6] | (setup[7] << 8);
    if (setup[0] & kDirectionIn) {
        // IN copies the smallest of wLength, the reply size and the buffer past the setup packet:
        // wLength 64 with a 10-byte reply gives 10.
        int n = std::min<int>({length, static_cast<int>(pending.reply.data.size()), urb->buffer_length - 8});
        std::memcpy(static_cast<std::uint8_t*>(urb->buffer) + kSetupSize, pending.reply.data.data(),
                    static_cast<std::size_t>(n));
        urb->actual_length = n;
    } else {
        // OUT reports all wLength bytes as sent.
        urb->actual_length = length;
    }
}

bool SimulatedSensor::completeBulk(PendingUrb& pending) {
    const Clock::time_point now = Clock::now();
    // Nothing completes before the pacing interval has passed, or while the script is empty.
    if (now < nextBulkDue_) {
        return false;
    }
    BulkPacket packet;
    if (!nextBulkPacket(packet)) {
        return false;
    }
    usbdevfs_urb* urb = urbOf(pending.urb);
    urb->status = packet.status;
    // Data beyond the buffer is dropped. A stall still reports actual_length 0.
    int n = std::min<int>(static_cast<int>(packet.data.size()), urb->buffer_length);
    std::memcpy(urb->buffer, packet.data.data(), static_cast<std::size_t>(n));
    urb->actual_length = packet.status == 0 ? n : 0;
    nextBulkDue_ = now + bulkInterval_;
    // Only successful packets count as completions.
    if (packet.status == 0) {
        ++bulkCompletions_;
    }
    return true;
}

void SimulatedSensor::reapUrb(UMockdevIoctlClient* client) {
    // Discarded transfers first (unless held), then control transfers once
    // due, then the oldest bulk transfer once its data is due.
    auto ready = pending_.end();
    // Discarded transfers are returned with -ENOENT.
    for (auto it = pending_.begin(); it != pending_.end() && !cancelledHeld_; ++it) {
        if (it->discarded) {
            urbOf(it->urb)->status = -ENOENT;
            urbOf(it->urb)->actual_length = 0;
            ready = it;
            break;
        }
    }
    if (ready == pending_.end()) {
        const Clock::time_point now = Clock::now();
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            // A control transfer becomes ready only once its latency has passed.
            if (it->control && !it->discarded && now >= it->due) {
                completeControl(*it);
                ready = it;
                break;
            }
        }
    }
    if (ready == pending_.end()) {
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (!it->control && !it->discarded) {
                if (completeBulk(*it)) {
                    ready = it;
                }
                // Only the oldest bulk transfer is tried, so bulk transfers complete in submission
                // order.
                break;
            }
        }
    }
    if (ready == pending_.end()) {
        // Both the blocking and the non-blocking reap get EAGAIN when nothing is ready.
        complete(client, -1, EAGAIN);
        return;
    }
    UMockdevIoctlData* urb = ready->urb;
    // The entry is erased first; finishReap then drops its URB reference.
    pending_.erase(ready);
    finishReap(client, urb);
}

void SimulatedSensor::discardUrb(UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // The argument holds the URB's address in the client's memory, compared with client_addr.
    const gulong address = *reinterpret_cast<gulong*>(arg->data);
    for (PendingUrb& pending : pending_) {
        if (pending.urb->client_addr == address && !pending.discarded) {
            pending.discarded = true;
            complete(client, 0, 0);
            return;
        }
    }
    // An unknown address, or one already discarded, is answered EINVAL.
    complete(client, -1, EINVAL);
}

}  // namespace usbsensor
