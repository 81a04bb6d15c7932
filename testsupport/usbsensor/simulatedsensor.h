#pragma once

// A simulated USB camera sensor on umockdev, served to the real libusb of the
// code under test: descriptors, vendor control requests answered and logged
// with time stamps, bulk IN transfers completed from a script of packets at a
// set pace, stalls and unplugging.
//
// Extending it with a sensor model's protocol (one class per model, in files
// of its own in this folder; the folder's sources are globbed):
//  - derive from SimulatedSensor and override handleControl() to answer the
//    model's vendor requests (the base logs every request before calling it);
//  - override nextBulkPacket() to generate the model's bulk data (the base
//    takes packets queued with queueBulk());
//  - both run on umockdev's thread with the simulator's lock held: use the
//    protected members freely, call no public method that waits;
//  - keep the model's constructor and destructor protected: tests create a
//    model as Sensor<Model> (below), which takes it off umockdev's thread
//    before any part of it is destroyed.
// Call plug() once the object is fully constructed.

#include "testbed.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace usbsensor {

using Clock = std::chrono::steady_clock;

struct Endpoint {
    std::uint8_t address = 0x82;
    std::uint8_t attributes = 0x02;  // bulk
    std::uint16_t maxPacketSize = 512;
};

struct DeviceConfig {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    int devnum = 2;                                 // /dev/bus/usb/001/<devnum>
    std::vector<Endpoint> endpoints = {Endpoint()};  // of interface 0
    std::string kernelDriver;                       // non-empty: bound to interface 0
    bool refuseClaim = false;                       // claiming interface 0 fails (busy)
};

// One control transfer as the device received it.
struct ControlRequest {
    Clock::time_point time;
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
    std::vector<std::uint8_t> data;  // host-to-device data
};

// The device's answer to a control transfer.
struct ControlReply {
    int status = 0;                  // 0, or a negative errno (-EPIPE: stall)
    std::vector<std::uint8_t> data;  // device-to-host data
};

// One bulk IN completion.
struct BulkPacket {
    std::vector<std::uint8_t> data;
    int status = 0;  // 0, or a negative errno (-EPIPE: stall)
};

class SimulatedSensor {
public:
    SimulatedSensor(const SimulatedSensor&) = delete;
    SimulatedSensor& operator=(const SimulatedSensor&) = delete;

    // Puts the device on the bus (again, after unplug()).
    void plug();
    // Takes it off: every request fails as for a vanished device and transfers
    // in flight end. (The device stays listed in sysfs: umockdev serves a node
    // only while its device exists, and opening it now fails.)
    void unplug();

    std::vector<ControlRequest> controlLog() const;
    void clearControlLog();

    void queueBulk(std::vector<std::uint8_t> data);
    void queueBulkStall();
    // Waits until every packet queued so far has completed a transfer.
    bool waitForQueuedBulkSent(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // Least time between two bulk completions (the sensor's frame pace).
    void setBulkInterval(std::chrono::microseconds interval);
    // Bulk IN transfers completed with data so far.
    int bulkCompletions() const;
    // Waits until count bulk IN transfers have been completed with data.
    bool waitForBulkCompletions(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // Bulk IN transfers submitted and not yet completed.
    int bulkInFlight() const;
    // The most bulk IN transfers in flight at once since the last reset
    // (counted as each is submitted); a reset starts from those in flight now.
    int bulkInFlightPeak() const;
    void resetBulkInFlightPeak();
    // Bytes the host asked for in the most recent bulk IN transfer.
    int lastBulkRequestLength() const;
    // Bulk IN transfers submitted while no other bulk transfer was in flight.
    int loneBulkSubmissions() const;
    // Waits until count bulk IN transfers have been submitted so.
    bool waitForLoneBulkSubmissions(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // Each control transfer completes no sooner than this after its
    // submission, as on a sensor slow to answer.
    void setControlLatency(std::chrono::microseconds latency);

    // Every control request with this request code stalls.
    void stallControlRequest(std::uint8_t request);
    // While held, cancelled transfers are not given back, as by a device slow
    // to answer a cancellation: a host that waits for them stays waiting.
    void holdCancelledTransfers(bool hold);

    const DeviceConfig& config() const { return config_; }

protected:
    SimulatedSensor(Testbed& testbed, DeviceConfig config);
    virtual ~SimulatedSensor();

    // Takes the sensor off umockdev's thread for good: waits for a request
    // being answered; from then on every request fails as for a vanished
    // device without reaching this object.
    void detach();

    virtual ControlReply handleControl(const ControlRequest& request);
    virtual bool nextBulkPacket(BulkPacket& packet);

    mutable std::recursive_mutex mutex_;

private:
    struct Gate;
    struct PendingUrb {
        UMockdevIoctlData* urb;
        bool control;
        bool discarded;
        ControlReply reply;  // control transfers: decided when submitted
        Clock::time_point due;  // control transfers: completed no sooner
    };

    template <typename Pred>
    bool waitUntil(Pred pred, std::chrono::milliseconds timeout) const;

    static int onIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* gate);
    bool handleIoctl(UMockdevIoctlClient* client);
    void submitUrb(UMockdevIoctlClient* client);
    void reapUrb(UMockdevIoctlClient* client);
    void discardUrb(UMockdevIoctlClient* client);
    void completeControl(PendingUrb& pending);
    bool completeBulk(PendingUrb& pending);
    std::string descriptors() const;

    std::shared_ptr<Testbed::Devices> devices_;
    DeviceConfig config_;
    UMockdevIoctlBase* handler_ = nullptr;
    Gate* gate_ = nullptr;  // owned by handler_'s signal connection, which may outlive this object
    bool plugged_ = false;
    bool added_ = false;
    std::vector<ControlRequest> log_;
    std::deque<PendingUrb> pending_;
    std::deque<BulkPacket> bulkScript_;
    std::vector<std::uint8_t> stalledRequests_;
    bool cancelledHeld_ = false;
    std::chrono::microseconds bulkInterval_{0};
    Clock::time_point nextBulkDue_{};
    int bulkCompletions_ = 0;
    int bulkInFlightPeak_ = 0;
    int lastBulkRequestLength_ = 0;
    int loneBulkSubmissions_ = 0;
    std::chrono::microseconds controlLatency_{0};
};

// A sensor model as tests create it: it leaves umockdev's thread before any
// part of the model is destroyed, so that no request is ever answered by a
// sensor being destroyed, whatever the order of a fixture's members.
template <typename Model>
class Sensor final : public Model {
    static_assert(std::is_base_of_v<SimulatedSensor, Model>, "a model derives from SimulatedSensor");
    static_assert(!std::is_destructible_v<Model>, "a model's destructor is protected: only Sensor<> destroys one");

public:
    template <typename... Args>
    explicit Sensor(Testbed& testbed, Args&&... args) : Model(testbed, std::forward<Args>(args)...) {}
    ~Sensor() override { this->detach(); }
};

// A device that answers its descriptors and the generic requests only.
using GenericSensor = Sensor<SimulatedSensor>;

}  // namespace usbsensor
