/*
 * DeviceLink ties one reference to one sensor through the shared device table. openTable opens the
 * table, or refreshes it when this link already holds it, and records the table's generation.
 * connect then takes a held handle at an index, checks the kernel driver, claims interface 0 and
 * finds the first IN endpoint. beginUse and endUse count calls in progress under mutex_.
 * endConnection clears connected_, waits for that count to reach zero and ends the hold, while
 * dropDevice only gives the hold up. A handle stays usable only while cyusb_is_current accepts the
 * stored generation.
 */
#include "devicelink.h"

#include <cstdint>
#include <cstdio>
#include <utility>

namespace KVSENSOR_NAMESPACE {

namespace {

constexpr int kStreamingInterface = 0;
constexpr unsigned char kDirectionIn = 0x80;
constexpr int kWarningLogLevel = 2;

constexpr char kOpenFailedMessageT3[] = "Error opening device";
constexpr char kOpenFailedMessageT2[] = "Error opening library";
constexpr char kKernelDriverActiveMessage[] = "kernel driver active. Exitting";
constexpr char kKernelDriverInactiveMessage[] = "Kernel driver not active.";
constexpr char kClaimFailedMessage[] = "Error in claiming interface";
constexpr char kClaimedMessage[] = "Interface claimed.";
constexpr char kNoConfigMessage[] = "Could not get Config descriptor ";
constexpr char kConfigLoadedMessage[] = "Config descriptor loaded.";
constexpr char kEndpointCountMessage[] = "Number of endpoints: %d\n";
constexpr char kNoInEndpointMessage[] = "No IN endpoint in the device ... Cannot do bulk write";
constexpr char kHandleMessage[] = "h1: %d\n";
constexpr char kNoSensorAtIndexMessage[] = "%s: cannot connect, no sensor at index %d (%d found)\n";

void printLine(const char* text) { std::printf("%s\n", text); }

void setWarningLogLevel() {
    if (libusb_context* context = cyusb_context()) {
        libusb_set_option(context, LIBUSB_OPTION_LOG_LEVEL, kWarningLogLevel);
    }
}

// Address of the first IN endpoint of interface 0, alternate setting 0, or 0.
unsigned char firstInEndpoint(const libusb_config_descriptor* config, int* endpointCount) {
    *endpointCount = 0;
    // A descriptor with no interface or no alternate setting would make the indexing below read
    // past its arrays, so the function returns 0 with endpointCount left at 0.
    if (config->bNumInterfaces < 1 || config->interface[0].num_altsetting < 1) {
        return 0;
    }
    const libusb_interface_descriptor& setting = config->interface[0].altsetting[0];
    *endpointCount = setting.bNumEndpoints;
    for (int i = 0; i < setting.bNumEndpoints; ++i) {
        // Bit 7 of the address marks an IN endpoint: 0x81 has it set and 0x01 does not, so the
        // first address with the bit set is returned.
        if (setting.endpoint[i].bEndpointAddress & kDirectionIn) {
            return setting.endpoint[i].bEndpointAddress;
        }
    }
    return 0;
}

}  // namespace

// opened_ alone does not prove the handle is valid, because a close and reopen of the table raises
// its generation and leaves handle_ stale.
bool DeviceLink::holdsOpenTable() const { return opened_ && cyusb_is_current(generation_); }

DeviceLink::~DeviceLink() { dropDevice(); }

// The handle is swapped out under mutex_ and released after the lock ends, so cyusb_drop_handle
// takes the table's mutex without mutex_ held.
void DeviceLink::dropDevice() {
    libusb_device_handle* dropped = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped = std::exchange(handle_, nullptr);
        connected_ = false;
    }
    if (dropped) {
        cyusb_drop_handle(dropped);
    }
}

int DeviceLink::initLibusb() { return openTable(false); }

int DeviceLink::openTable(bool refresh) {
    // A link that does not hold a current table drops any earlier hold and opens the table afresh;
    // a link that does hold one keeps lastOpenResult_ unless refresh is asked.
    if (!holdsOpenTable()) {
        opened_ = false;
        dropDevice();
        lastOpenResult_ = cyusb_open(confPath_, &generation_);
    } else if (refresh) {
        lastOpenResult_ = cyusb_refresh(&generation_);
    }
    if (lastOpenResult_ < 0) {
        printLine(kT2Model ? kOpenFailedMessageT2 : kOpenFailedMessageT3);
        // cyusb_close closes nothing while any reference holds the table, so this failure leaves
        // other references' devices open.
        cyusb_close();
        return -1;
    }
    opened_ = true;
    if (kT2Model) {
        setWarningLogLevel();
    }
    return 1;
}

int DeviceLink::getSensorCount() {
    if (initLibusb() < 0) {
        // An unreadable device list counts as zero sensors, and the other negative codes pass
        // through unchanged.
        return lastOpenResult_ == cyusbListUnreadable ? 0 : lastOpenResult_;
    }
    return cyusb_count_present();
}

bool DeviceLink::isLive() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_ && holdsOpenTable();
}

libusb_device_handle* DeviceLink::handle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handle_;
}

libusb_device_handle* DeviceLink::beginUse() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connected_ || !holdsOpenTable()) {
        return nullptr;
    }
    // Each beginUse that returns a handle must be paired with endUse, or endConnection waits
    // forever.
    ++usesInProgress_;
    return handle_;
}

void DeviceLink::endUse() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--usesInProgress_ == 0) {
        usesEnded_.notify_all();
    }
}

void DeviceLink::failConnect(const char* message) {
    printLine(message);
    dropDevice();
    cyusb_close();
}

bool DeviceLink::connect(int index) {
    dropDevice();  // a new connect gives up the device of an earlier one
    // A sensor plugged since the table was opened is found: unless a
    // reference uses its devices, the table is enumerated again.
    if (openTable(true) < 0) {
        return false;
    }
    // The handle is null when index is outside the table, its place was freed, or the table
    // changed since openTable.
    libusb_device_handle* const h = cyusb_take_handle(index, generation_);
    if (!h) {
        std::printf(kNoSensorAtIndexMessage, kT2Model ? "T2" : "T3", index, lastOpenResult_);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handle_ = h;  // held from here on; a failed step gives it up
    }
    if (kT2Model) {
        std::printf(kHandleMessage, static_cast<int>(reinterpret_cast<std::intptr_t>(h)));
    }
    if (cyusb_kernel_driver_active(h, kStreamingInterface) != 0) {
        failConnect(kKernelDriverActiveMessage);
        return false;
    }
    if (kT2Model) {
        printLine(kKernelDriverInactiveMessage);
    }
    if (cyusb_claim_interface(h, kStreamingInterface) != 0) {
        failConnect(kClaimFailedMessage);
        return false;
    }
    if (kT2Model) {
        printLine(kClaimedMessage);
    }
    libusb_config_descriptor* config = nullptr;
    if (cyusb_get_config_descriptor(h, 0, &config) != 0) {
        failConnect(kNoConfigMessage);
        return false;
    }
    int endpointCount = 0;
    epIn_ = firstInEndpoint(config, &endpointCount);
    if (kT2Model) {
        printLine(kConfigLoadedMessage);
        std::printf(kEndpointCountMessage, endpointCount);
    }
    cyusb_free_config_descriptor(config);
    // Address 0 means that firstInEndpoint found no IN endpoint.
    if (epIn_ == 0) {
        failConnect(kNoInEndpointMessage);
        return false;
    }
    if (!kT2Model) {
        setWarningLogLevel();
    }
    // connected_ is set only after every check has passed, so beginUse refuses the handle until
    // then.
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = true;
    return true;
}

void DeviceLink::endConnection(const std::function<void(libusb_device_handle*)>& releaseDevice) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Clearing connected_ first stops new uses, and the wait lets uses already running finish
    // before the handle can be released or closed.
    connected_ = false;
    usesEnded_.wait(lock, [this] { return usesInProgress_ == 0; });
    if (handle_) {
        // releaseDevice runs only when no other reference holds this handle, and the table closes
        // once no hold is left.
        cyusb_end_hold(handle_, releaseDevice);
        handle_ = nullptr;
    }
}

}  // namespace KVSENSOR_NAMESPACE
