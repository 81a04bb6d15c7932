/*
 * Models the kernel side of /dev/uinput inside a umockdev testbed. An ioctl handler attached to
 * the node answers each opener's requests and writes on umockdev's worker thread and records them
 * in a per-client entry of a shared State. The test thread reads copies of that State under the
 * same mutex. A client is registered the first time it connects or calls in, and a weak reference
 * on umockdev's client object marks it closed. Each signal connection and each weak reference
 * holds its own shared_ptr copy of State, so State stays alive for as long as any of them can
 * still be called.
 */
#include "UinputSimulator.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>

#include <linux/uinput.h>
#include <umockdev.h>

namespace uinputsim {

namespace {

constexpr const char* kNode = "/dev/uinput";
constexpr const char* kUevent = "P: /devices/virtual/misc/uinput\n"
                                "N: uinput=00\n"
                                "E: SUBSYSTEM=misc\n"
                                "E: DEVNAME=/dev/uinput\n"
                                "E: MAJOR=10\n"
                                "E: MINOR=223\n"
                                "A: dev=10:223\\n\n";

// Byte layout of the legacy device record and of an input event on x86-64.
constexpr size_t kNameSize = 80;
// The record is the 80-byte name, four 16-bit ids, the 32-bit effect count, then four arrays of
// kAxisCount 32-bit values: 92 + 4 * 4 * 64 = 1116 bytes, which the static_assert below checks.
constexpr size_t kRecordSize = 1116;
constexpr size_t kBustypeAt = 80;
constexpr size_t kVendorAt = 82;
constexpr size_t kProductAt = 84;
constexpr size_t kVersionAt = 86;
constexpr size_t kFfEffectsAt = 88;
constexpr size_t kAbsMaxAt = 92;
// Each axis array starts where the previous one ends, e.g. the minimums start at 92 + 4 * 64 =
// 348.
constexpr size_t kAbsMinAt = kAbsMaxAt + 4 * kAxisCount;
constexpr size_t kAbsFuzzAt = kAbsMinAt + 4 * kAxisCount;
constexpr size_t kAbsFlatAt = kAbsFuzzAt + 4 * kAxisCount;
static_assert(kAbsFlatAt + 4 * kAxisCount == kRecordSize);

// An event holds two 64-bit time fields at offsets 0 and 8, then the 16-bit type and code and the
// 32-bit value.
constexpr size_t kEventSize = 24;
constexpr size_t kEventTypeAt = 16;
constexpr size_t kEventCodeAt = 18;
constexpr size_t kEventValueAt = 20;

// Copies through memcpy, so the offset needs no alignment, and the value is read in the host's
// byte order.
template <typename T>
T readAt(const uint8_t* bytes, size_t offset)
{
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

// The caller must pass at least kRecordSize bytes; answerWrite calls this only for writes of
// exactly that length. The name may fill all 80 bytes with no terminator, so strnlen stops at
// kNameSize.
DeviceRecord decodeRecord(const uint8_t* bytes)
{
    DeviceRecord record;
    const char* name = reinterpret_cast<const char*>(bytes);
    record.name.assign(name, strnlen(name, kNameSize));
    record.bustype = readAt<uint16_t>(bytes, kBustypeAt);
    record.vendor = readAt<uint16_t>(bytes, kVendorAt);
    record.product = readAt<uint16_t>(bytes, kProductAt);
    record.version = readAt<uint16_t>(bytes, kVersionAt);
    record.ffEffectsMax = readAt<uint32_t>(bytes, kFfEffectsAt);
    for (int axis = 0; axis < kAxisCount; ++axis) {
        AbsAxis& a = record.axes[axis];
        a.maximum = readAt<int32_t>(bytes, kAbsMaxAt + 4 * axis);
        a.minimum = readAt<int32_t>(bytes, kAbsMinAt + 4 * axis);
        a.fuzz = readAt<int32_t>(bytes, kAbsFuzzAt + 4 * axis);
        a.flat = readAt<int32_t>(bytes, kAbsFlatAt + 4 * axis);
    }
    return record;
}

InputEvent decodeEvent(const uint8_t* bytes)
{
    InputEvent event{readAt<uint16_t>(bytes, kEventTypeAt), readAt<uint16_t>(bytes, kEventCodeAt),
                     readAt<int32_t>(bytes, kEventValueAt)};
    // The timestamps are kept for inspection, but InputEvent::operator== ignores them.
    event.seconds = readAt<int64_t>(bytes, 0);
    event.microseconds = readAt<int64_t>(bytes, 8);
    return event;
}

// Linear search, because the bit lists keep request order and may hold duplicates.
bool contains(const std::vector<unsigned long>& bits, unsigned long bit)
{
    return std::find(bits.begin(), bits.end(), bit) != bits.end();
}

} // namespace

// Prints the code in hex and the other fields in decimal, e.g. {type 1, code 0x10, value 1}.
std::string describe(const InputEvent& event)
{
    std::ostringstream out;
    out << "{type " << event.type << ", code 0x" << std::hex << event.code << std::dec << ", value " << event.value
        << "}";
    return out.str();
}

bool Client::declares(uint16_t type, uint16_t code) const
{
    // The input core gives every device EV_SYN.
    if (type == EV_SYN)
        return true;
    // A type counts only after UI_SET_EVBIT, and then EV_KEY and EV_ABS also need the code's own
    // bit. Any other type is reported undeclared even when its event bit is set.
    if (!contains(eventBits, type))
        return false;
    switch (type) {
    case EV_KEY:
        return contains(keyBits, code);
    case EV_ABS:
        return contains(absBits, code);
    default:
        return false;
    }
}

// Everything the umockdev worker thread and the test thread share.
struct UinputSimulator::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Client> clients;
    // Holds only clients whose descriptors are still open. The stored index stays valid because
    // clients only grows.
    std::map<UMockdevIoctlClient*, size_t> open; // live umockdev clients -> index
    // Matched on code and value. When several entries match, the earliest one added wins.
    std::vector<std::pair<Request, int>> requestFailures;
    // 0 means the write is answered normally.
    int recordWriteError = 0;
    int eventWriteError = 0;

    int injectedError(unsigned long code, unsigned long value) const
    {
        for (const auto& [request, error] : requestFailures)
            if (request.code == code && request.value == value)
                return error;
        return 0;
    }

    int answerIoctl(Client& client, unsigned long code, unsigned long value)
    {
        // An injected error takes precedence over every modelled answer, including UI_DEV_CREATE,
        // and the client's state is left unchanged.
        if (const int error = injectedError(code, value))
            return error;
        switch (code) {
        case UI_SET_EVBIT:
        case UI_SET_KEYBIT:
        case UI_SET_ABSBIT:
            // Capability bits are appended even when they repeat, and are refused once the device
            // exists.
            if (client.deviceExists)
                return EINVAL;
            (code == UI_SET_EVBIT ? client.eventBits : code == UI_SET_KEYBIT ? client.keyBits : client.absBits)
                .push_back(value);
            return 0;
        case UI_DEV_CREATE:
            return createDevice(client);
        // Succeeds even when no device was created.
        case UI_DEV_DESTROY:
            client.destroyRequested = true;
            client.deviceExists = false;
            return 0;
        default:
            return EINVAL;
        }
    }

    // The kernel refuses a device without a record or with an inverted axis range.
    static int createDevice(Client& client)
    {
        // A second create also fails. Every declared absolute axis must index one of the
        // kAxisCount record axes and have minimum ≤ maximum, so minimum 10 with maximum 0 fails.
        if (client.deviceExists || !client.record)
            return EINVAL;
        for (unsigned long axis : client.absBits)
            if (axis >= kAxisCount || client.record->axes[axis].minimum > client.record->axes[axis].maximum)
                return EINVAL;
        client.deviceExists = true;
        return 0;
    }

    // Before creation a write is the device record, afterwards whole events.
    long answerWrite(Client& client, const uint8_t* bytes, size_t length, int& error)
    {
        if (!client.deviceExists) {
            // Only a write of exactly kRecordSize is taken as the record, and a later record write
            // replaces the earlier one. recordWriteError applies only to correctly sized writes.
            error = length == kRecordSize ? recordWriteError : EINVAL;
            if (error == 0)
                client.record = decodeRecord(bytes);
            return error ? -1 : static_cast<long>(length);
        }
        // A write shorter than one event is EINVAL; any longer write is subject to the injected
        // event error.
        error = length < kEventSize ? EINVAL : eventWriteError;
        if (error)
            return -1;
        // A trailing partial event is dropped and only whole events count in the result: 60 bytes
        // give 2 events and a return of 48.
        const size_t count = length / kEventSize;
        for (size_t i = 0; i < count; ++i)
            client.events.push_back(decodeEvent(bytes + i * kEventSize));
        return static_cast<long>(count * kEventSize);
    }
};

namespace {

using State = UinputSimulator::State;

void onClientGone(gpointer data, GObject* where)
{
    // data is the shared_ptr copy that clientFor made for this weak reference; it is deleted here,
    // once.
    auto* state = static_cast<std::shared_ptr<State>*>(data);
    {
        std::lock_guard lock((*state)->mutex);
        auto& open = (*state)->open;
        const auto found = open.find(reinterpret_cast<UMockdevIoctlClient*>(where));
        // A client object that is not in open is skipped.
        if (found != open.end()) {
            Client& client = (*state)->clients[found->second];
            client.closed = true;
            client.deviceExists = false; // closing removes the device
            open.erase(found);
        }
    }
    (*state)->changed.notify_all();
    delete state;
}

// Registers a client on first sight; umockdev does not report close(), so a
// weak reference on its client object tells when the descriptor went away.
// Called with the state locked.
Client& clientFor(const std::shared_ptr<State>& state, UMockdevIoctlClient* client)
{
    // A pointer reused after its client closed is not in open any more, so it registers as a new
    // client.
    const auto found = state->open.find(client);
    if (found != state->open.end())
        return state->clients[found->second];
    state->open[client] = state->clients.size();
    state->clients.emplace_back();
    // The weak reference gets its own heap copy of the shared_ptr, which onClientGone frees.
    g_object_weak_ref(G_OBJECT(client), onClientGone, new std::shared_ptr<State>(state));
    return state->clients.back();
}

// Registering at open means a client that never issues a request still appears in clients(), in
// opening order.
void onClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data)
{
    auto& state = *static_cast<std::shared_ptr<State>*>(data);
    {
        std::lock_guard lock(state->mutex);
        clientFor(state, client);
    }
    state->changed.notify_all();
}

gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data)
{
    auto& state = *static_cast<std::shared_ptr<State>*>(data);
    const unsigned long code = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    unsigned long value = 0;
    // The argument is read as an unsigned long only when the data holds that many bytes; otherwise
    // it stays 0.
    if (arg && arg->data_len >= static_cast<gint>(sizeof value))
        std::memcpy(&value, arg->data, sizeof value);
    // These requests take no argument, so the value is forced to 0 and failRequest(code, 0, error)
    // matches them.
    if (code == UI_DEV_CREATE || code == UI_DEV_DESTROY)
        value = 0;
    int error;
    {
        std::lock_guard lock(state->mutex);
        Client& c = clientFor(state, client);
        error = state->answerIoctl(c, code, value);
        // Every request is logged with its answer, including failed ones.
        c.requests.push_back({code, value, error});
    }
    state->changed.notify_all();
    // Returning TRUE tells umockdev that this handler answered the request.
    umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
    return TRUE;
}

gboolean onWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data)
{
    auto& state = *static_cast<std::shared_ptr<State>*>(data);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    int error = 0;
    long result;
    {
        std::lock_guard lock(state->mutex);
        Client& c = clientFor(state, client);
        // The result is -1 on error, otherwise the byte count that answerWrite accepted.
        result = state->answerWrite(c, arg->data, static_cast<size_t>(arg->data_len), error);
        if (error)
            ++c.rejectedWrites;
    }
    state->changed.notify_all();
    umockdev_ioctl_client_complete(client, result, error);
    return TRUE;
}

// Called as the closure's destroy notify, which frees the shared_ptr copy that connectHandler gave
// the connection.
void releaseState(gpointer data, GClosure*)
{
    delete static_cast<std::shared_ptr<State>*>(data);
}

void connectHandler(UMockdevIoctlBase* handler, const char* signal, GCallback callback,
                    const std::shared_ptr<State>& state)
{
    g_signal_connect_data(handler, signal, callback, new std::shared_ptr<State>(state), releaseState,
                          GConnectFlags(0));
}

[[noreturn]] void fail(const char* what, GError* error)
{
    // The GError is freed before throwing, and the message falls back to "?" when there is none.
    std::string message = std::string("uinput simulator: ") + what + ": " + (error ? error->message : "?");
    if (error)
        g_error_free(error);
    throw std::runtime_error(message);
}

} // namespace

struct UinputSimulator::Testbed {
    UMockdevTestbed* bed = nullptr;
    UMockdevIoctlBase* handler = nullptr;

    // The handler is detached from the node before it is released, and the testbed is released
    // last.
    ~Testbed()
    {
        if (handler) {
            umockdev_testbed_detach_ioctl(bed, kNode, nullptr);
            g_object_unref(handler);
        }
        if (bed)
            g_object_unref(bed);
    }
};

// If fail throws, the fully built testbed member is still destroyed, so the handler and testbed
// are released.
UinputSimulator::UinputSimulator()
    : state(std::make_shared<State>()), testbed(std::make_unique<Testbed>())
{
    testbed->bed = umockdev_testbed_new();
    testbed->handler = umockdev_ioctl_base_new();
    // The handlers are connected before the handler is attached, so the first open is already
    // seen.
    connectHandler(testbed->handler, "client-connected", G_CALLBACK(onClientConnected), state);
    connectHandler(testbed->handler, "handle-ioctl", G_CALLBACK(onIoctl), state);
    connectHandler(testbed->handler, "handle-write", G_CALLBACK(onWrite), state);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed->bed, kNode, testbed->handler, &error))
        fail("attaching the ioctl handler", error);
    if (!umockdev_testbed_add_from_string(testbed->bed, kUevent, &error))
        fail("adding /dev/uinput", error);
}

UinputSimulator::~UinputSimulator() = default;

// Failures are only ever added and apply to every client from then on.
void UinputSimulator::failRequest(unsigned long code, unsigned long value, int error)
{
    std::lock_guard lock(state->mutex);
    state->requestFailures.push_back({{code, value, 0}, error});
}

void UinputSimulator::failRecordWrite(int error)
{
    std::lock_guard lock(state->mutex);
    // An error of 0 restores normal answers, and the same holds for failEventWrites.
    state->recordWriteError = error;
}

void UinputSimulator::failEventWrites(int error)
{
    std::lock_guard lock(state->mutex);
    state->eventWriteError = error;
}

std::vector<Client> UinputSimulator::clients() const
{
    std::lock_guard lock(state->mutex);
    // Returns a copy, so the caller can read it without holding the lock.
    return state->clients;
}

Client UinputSimulator::device() const
{
    std::lock_guard lock(state->mutex);
    // The first client in opening order; throws if nobody opened the node.
    if (state->clients.empty())
        throw std::logic_error("uinput simulator: /dev/uinput was never opened");
    return state->clients.front();
}

std::vector<InputEvent> UinputSimulator::events() const
{
    return device().events;
}

bool UinputSimulator::waitUntilClosed(size_t client, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(state->mutex);
    // The predicate is checked again on each notify. The result is false on timeout, including
    // when the client index was never reached.
    return state->changed.wait_for(lock, timeout, [&] {
        return client < state->clients.size() && state->clients[client].closed;
    });
}

int UinputSimulator::liveDevices() const
{
    std::lock_guard lock(state->mutex);
    return static_cast<int>(std::count_if(state->clients.begin(), state->clients.end(),
                                          [](const Client& c) { return c.deviceExists; }));
}

// Creating /dev may fail because it already exists, so its result is ignored. An existing uinput
// entry is accepted as already blocking.
UnopenableUinput::UnopenableUinput()
    : testbed(umockdev_testbed_new())
{
    // umockdev serves a /dev path from the testbed when it exists there and
    // falls back to the real one otherwise: a directory blocks the fallback.
    gchar* root = umockdev_testbed_get_root_dir(static_cast<UMockdevTestbed*>(testbed));
    const std::string dev = std::string(root) + "/dev";
    g_free(root);
    ::mkdir(dev.c_str(), 0755);
    if (::mkdir((dev + "/uinput").c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("uinput simulator: cannot block /dev/uinput");
}

UnopenableUinput::~UnopenableUinput()
{
    g_object_unref(static_cast<UMockdevTestbed*>(testbed));
}

} // namespace uinputsim
