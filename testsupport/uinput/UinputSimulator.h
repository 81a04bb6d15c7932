#pragma once

// A simulated /dev/uinput behind umockdev, for tests of code that creates
// virtual input devices. The test program must run with the umockdev preload
// library (vintara_test(... UMOCKDEV)). Each opener of /dev/uinput is a client
// of its own, as with the kernel: its capability requests, its device record
// (the 1116-byte legacy record, decoded) and the 24-byte events it writes are
// logged, and the kernel's answers are modelled (requests after creation and
// creation without a record fail with EINVAL; closing removes the device).

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace uinputsim {

constexpr int kAxisCount = 64;

// One ioctl as the device received it; value is the argument of UI_SET_*BIT.
struct Request {
    unsigned long code;
    unsigned long value;
    int error; // errno answered, 0 on success

    bool operator==(const Request& o) const { return code == o.code && value == o.value && error == o.error; }
};

struct AbsAxis {
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t fuzz = 0;
    int32_t flat = 0;

    bool operator==(const AbsAxis& o) const
    {
        return minimum == o.minimum && maximum == o.maximum && fuzz == o.fuzz && flat == o.flat;
    }
};

// The legacy device record, decoded field by field from its byte layout.
struct DeviceRecord {
    std::string name;
    uint16_t bustype = 0;
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint16_t version = 0;
    uint32_t ffEffectsMax = 0;
    std::array<AbsAxis, kAxisCount> axes{};
};

// One 24-byte input event record.
struct InputEvent {
    uint16_t type;
    uint16_t code;
    int32_t value;
    int64_t seconds = 0;
    int64_t microseconds = 0;

    // Equal in what the device reports; the kernel stamps the time itself.
    bool operator==(const InputEvent& o) const { return type == o.type && code == o.code && value == o.value; }
};

std::string describe(const InputEvent& event);

// What one opener of /dev/uinput did, and the state of its device.
struct Client {
    std::vector<Request> requests;        // every ioctl, in order
    std::vector<unsigned long> eventBits; // declared with UI_SET_EVBIT, in order
    std::vector<unsigned long> keyBits;
    std::vector<unsigned long> absBits;
    std::optional<DeviceRecord> record;
    std::vector<InputEvent> events; // written while its device existed
    int rejectedWrites = 0;         // writes answered with an error
    bool deviceExists = false;      // created and not yet removed
    bool destroyRequested = false;  // UI_DEV_DESTROY received
    bool closed = false;

    bool declares(uint16_t type, uint16_t code) const;
};

class UinputSimulator {
public:
    UinputSimulator();
    ~UinputSimulator();
    UinputSimulator(const UinputSimulator&) = delete;
    UinputSimulator& operator=(const UinputSimulator&) = delete;

    // Answers the given request (ioctl code and argument) with error.
    void failRequest(unsigned long code, unsigned long value, int error);
    // Answers the device record write with error.
    void failRecordWrite(int error);
    // Answers event writes with error from now on (a device that went away).
    void failEventWrites(int error);

    // Snapshot of every client so far, in the order they opened the device.
    std::vector<Client> clients() const;
    // The first client: the one that created (or tried to create) the device.
    Client device() const;
    // Events written to the first client's device.
    std::vector<InputEvent> events() const;
    // Waits until the client's descriptor is closed (umockdev reports it late).
    bool waitUntilClosed(size_t client, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Number of virtual devices that exist now.
    int liveDevices() const;

    struct State;

private:
    std::shared_ptr<State> state;
    struct Testbed;
    std::unique_ptr<Testbed> testbed;
};

// A umockdev testbed in which /dev/uinput cannot be opened, whatever the
// machine itself has: the node is a directory there.
class UnopenableUinput {
public:
    UnopenableUinput();
    ~UnopenableUinput();
    UnopenableUinput(const UnopenableUinput&) = delete;
    UnopenableUinput& operator=(const UnopenableUinput&) = delete;

private:
    void* testbed;
};

} // namespace uinputsim
