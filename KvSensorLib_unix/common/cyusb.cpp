#include "cyusb.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <locale>
#include <map>
#include <mutex>
#include <utility>

namespace KVSENSOR_NAMESPACE {

// ---------------------------------------------------------------- device list

namespace {

constexpr char kLogFileKey[] = "LogFile";
constexpr char kPidFileKey[] = "PIDFile";
constexpr char kBlockStart[] = "<VPD>";
constexpr char kBlockEnd[] = "</VPD>";
constexpr std::size_t kMaxFileNameLength = 255;
constexpr std::size_t kMaxDescriptionLength = 29;

constexpr char kConfigErrorMessage[] = "Error in config file cyusb.conf. %s \n";
constexpr char kListMissingMessageT3[] = "cyusb.conf file not found, path: %s. Exiting\n";
constexpr char kListMissingMessageT2[] = "cyusb.conf file not found. Exiting";

bool isSkippedLine(const std::string& line) {
    return line.empty() || line[0] == '#' || line.find_first_not_of(" \t") == std::string::npos;
}

// The token that starts at the first character of line[pos..] not in
// delimiters and ends before the next delimiter; pos moves past it.
std::string nextToken(const std::string& line, std::size_t& pos, const char* delimiters) {
    std::size_t begin = line.find_first_not_of(delimiters, pos);
    if (begin == std::string::npos) {
        pos = line.size();
        return {};
    }
    std::size_t end = line.find_first_of(delimiters, begin);
    if (end == std::string::npos) {
        end = line.size();
    }
    pos = end;
    return line.substr(begin, end - begin);
}

// Hexadecimal with an optional "0x" prefix; the whole token must be digits.
bool parseHex16(const std::string& token, std::uint16_t& value) {
    const char* first = token.data();
    const char* last = first + token.size();
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
        first += 2;
    }
    unsigned long parsed = 0;
    auto [end, error] = std::from_chars(first, last, parsed, 16);
    if (error != std::errc() || end != last) {
        return false;
    }
    value = static_cast<std::uint16_t>(parsed & 0xFFFF);
    return true;
}

// A device line: vendor id, product id, description. Lines with fewer than
// three tokens or ids that are not hexadecimal are skipped.
void addDeviceLine(const std::string& line, DeviceList& list) {
    std::size_t pos = 0;
    const char* blanks = " \t";
    std::string vid = nextToken(line, pos, blanks);
    std::string pid = nextToken(line, pos, blanks);
    std::string desc = nextToken(line, pos, blanks);
    VPD entry;
    if (desc.empty() || !parseHex16(vid, entry.vid) || !parseHex16(pid, entry.pid)) {
        return;
    }
    std::strncpy(entry.desc, desc.c_str(), kMaxDescriptionLength);
    list.devices.push_back(entry);
}

void reportMissingList(const char* path) {
    if (kT2Model) {
        std::printf("%s\n", kListMissingMessageT2);
    } else {
        std::printf(kListMissingMessageT3, path);
    }
}

}  // namespace

DeviceListStatus readDeviceList(const char* path, DeviceList& list) {
    list = DeviceList();
    std::ifstream in(path);
    if (!in) {
        reportMissingList(path);
        return DeviceListStatus::missing;
    }
    in.imbue(std::locale::classic());
    bool inBlock = false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (static_cast<int>(list.devices.size()) >= maxListedDevices || isSkippedLine(line)) {
            continue;
        }
        std::size_t pos = 0;
        std::string key = nextToken(line, pos, " =\t");
        if (inBlock) {
            if (key == kBlockEnd) {
                inBlock = false;
            } else {
                addDeviceLine(line, list);
            }
        } else if (key == kLogFileKey) {
            list.logFile = nextToken(line, pos, " =\t").substr(0, kMaxFileNameLength);
        } else if (key == kPidFileKey) {
            list.pidFile = nextToken(line, pos, " =\t").substr(0, kMaxFileNameLength);
        } else if (key == kBlockStart) {
            inBlock = true;
        } else {
            std::printf(kConfigErrorMessage, key.c_str());
            list = DeviceList();
            return DeviceListStatus::invalid;
        }
    }
    return DeviceListStatus::read;
}

// ---------------------------------------------------------------- device table

namespace {

constexpr char kOpeningMessage[] = "Opening and reading: '%s'\n";
constexpr char kUsbInitFailedMessage[] = "Error in initializing libusb library...\n";
constexpr char kUsbInitDoneMessage[] = "Successfully initialized libusb library...\n";
constexpr char kEnumerationFailedMessage[] = "Library: Error in enumerating devices...\n";
constexpr char kOpenFailedMessage[] = "Error in opening device, code: %d, name: %s\n";

// An entry of the table; an entry without a handle is a free place, left by
// a device that has gone.
struct OpenedDevice {
    libusb_device* dev = nullptr;
    libusb_device_handle* handle = nullptr;
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::uint8_t busnum = 0;
    std::uint8_t devaddr = 0;
};

struct DeviceTable {
    std::mutex mutex;
    bool open = false;
    unsigned generation = 1;
    std::map<libusb_device_handle*, int> holds;  // references holding each handle
    libusb_context* context = nullptr;
    libusb_device** list = nullptr;
    std::vector<VPD> vpd;
    std::vector<OpenedDevice> opened;
    // Handles of gone devices that references still hold: closed when the
    // last hold ends.
    std::vector<libusb_device_handle*> retired;
};

DeviceTable& table() {
    static DeviceTable instance;
    return instance;
}

bool isListed(const DeviceTable& t, const libusb_device_descriptor& desc) {
    for (const VPD& entry : t.vpd) {
        if (entry.vid == desc.idVendor && entry.pid == desc.idProduct) {
            return true;
        }
    }
    return false;
}

bool isOpened(const DeviceTable& t, const libusb_device* dev) {
    for (const OpenedDevice& entry : t.opened) {
        if (entry.handle && entry.dev == dev) {
            return true;
        }
    }
    return false;
}

bool isHeld(const DeviceTable& t, libusb_device_handle* h) { return t.holds.count(h) != 0; }

bool isInList(libusb_device* const* list, ssize_t count, const libusb_device* dev) {
    for (ssize_t i = 0; i < count; ++i) {
        if (list[i] == dev) {
            return true;
        }
    }
    return false;
}

// Frees the places of the devices that have left the bus. A handle that a
// reference holds stays open until the hold ends: its calls fail as for a
// device that has gone, and touch nothing closed.
void dropGoneDevices(DeviceTable& t, libusb_device* const* list, ssize_t count) {
    for (OpenedDevice& entry : t.opened) {
        if (!entry.handle || isInList(list, count, entry.dev)) {
            continue;
        }
        if (isHeld(t, entry.handle)) {
            t.retired.push_back(entry.handle);
        } else {
            libusb_close(entry.handle);
        }
        entry = OpenedDevice();
    }
}

// The first free place: a gone device's, else a new one at the end; -1 when
// the table is full.
int freePlace(const DeviceTable& t) {
    for (std::size_t i = 0; i < t.opened.size(); ++i) {
        if (!t.opened[i].handle) {
            return static_cast<int>(i);
        }
    }
    return static_cast<int>(t.opened.size()) < maxOpenDevices ? static_cast<int>(t.opened.size()) : -1;
}

// Closes the free places that are left: devices that no reference holds move
// down into them from the end of the table, and free places at its end go.
// A held device keeps its index, so a place below it may stay free.
void closeFreePlaces(DeviceTable& t) {
    std::size_t last = t.opened.size();
    for (std::size_t i = 0; i < last; ++i) {
        if (t.opened[i].handle) {
            continue;
        }
        while (last > i + 1 && (!t.opened[last - 1].handle || isHeld(t, t.opened[last - 1].handle))) {
            --last;
        }
        if (last > i + 1) {
            std::swap(t.opened[i], t.opened[last - 1]);
        }
    }
    while (!t.opened.empty() && !t.opened.back().handle) {
        t.opened.pop_back();
    }
}

int presentEntries(const DeviceTable& t) {
    int present = 0;
    for (const OpenedDevice& entry : t.opened) {
        present += entry.handle ? 1 : 0;
    }
    return present;
}

// Brings the table up to date with the bus: the places of devices that have
// gone are freed, and every listed device present that the table has not
// opened yet is opened, in enumeration order, into the first free place. The
// devices that references hold keep their places.
int enumerateAndOpen(DeviceTable& t) {
    libusb_device** list = nullptr;
    ssize_t count = libusb_get_device_list(t.context, &list);
    if (count < 0) {
        std::printf("%s", kEnumerationFailedMessage);
        return cyusbEnumerationFailed;
    }
    dropGoneDevices(t, list, count);
    // An open handle keeps its device: the list of an earlier enumeration
    // may go.
    if (t.list) {
        libusb_free_device_list(t.list, 1);
    }
    t.list = list;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(t.list[i], &desc) != 0 || !isListed(t, desc) || isOpened(t, t.list[i])) {
            continue;
        }
        const int place = freePlace(t);
        if (place < 0) {
            break;
        }
        OpenedDevice entry;
        entry.dev = t.list[i];
        int result = libusb_open(entry.dev, &entry.handle);
        if (result != 0) {
            std::printf(kOpenFailedMessage, result, libusb_error_name(result));
            closeFreePlaces(t);
            return cyusbOpenFailed;
        }
        entry.vid = desc.idVendor;
        entry.pid = desc.idProduct;
        entry.busnum = libusb_get_bus_number(entry.dev);
        entry.devaddr = libusb_get_device_address(entry.dev);
        if (place == static_cast<int>(t.opened.size())) {
            t.opened.push_back(entry);
        } else {
            t.opened[static_cast<std::size_t>(place)] = entry;
        }
    }
    closeFreePlaces(t);
    return presentEntries(t);
}

void closeLocked(DeviceTable& t) {
    if (!t.open) {
        return;
    }
    for (OpenedDevice& entry : t.opened) {
        if (entry.handle) {
            libusb_close(entry.handle);
        }
    }
    t.opened.clear();
    for (libusb_device_handle* h : t.retired) {
        libusb_close(h);
    }
    t.retired.clear();
    if (t.list) {
        libusb_free_device_list(t.list, 1);
        t.list = nullptr;
    }
    libusb_exit(t.context);
    t.context = nullptr;
    t.vpd.clear();
    t.open = false;
    t.holds.clear();
    ++t.generation;
}

// Creates the table's libusb context; reported on failure.
bool initContext(DeviceTable& t) {
    if (libusb_init(&t.context) != 0) {
        t.context = nullptr;
        std::printf("%s", kUsbInitFailedMessage);
        return false;
    }
    return true;
}

// The context is new: opens every listed device present now.
int openListed(DeviceTable& t, std::vector<VPD> vpd, unsigned* generation) {
    t.open = true;
    t.vpd = std::move(vpd);
    *generation = t.generation;
    return enumerateAndOpen(t);
}

// The table is in use: its devices stay open where they are, and listed
// devices plugged since are opened after them.
int openPluggedSince(DeviceTable& t, unsigned* generation) {
    *generation = t.generation;
    return enumerateAndOpen(t);
}

}  // namespace

int cyusb_open(const char* path, unsigned* generation) {
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.open && !t.holds.empty()) {
        return openPluggedSince(t, generation);
    }
    // Nobody uses the devices of an open table: it is enumerated afresh, so
    // that a sensor plugged since it was opened is found.
    closeLocked(t);
    if (!kT2Model) {
        std::printf(kOpeningMessage, path);
    }
    DeviceList list;
    if (readDeviceList(path, list) != DeviceListStatus::read) {
        return cyusbListUnreadable;
    }
    if (!initContext(t)) {
        return cyusbUsbInitFailed;
    }
    if (!kT2Model) {
        std::printf("%s", kUsbInitDoneMessage);
    }
    return openListed(t, list.devices, generation);
}

int cyusb_refresh(unsigned* generation) {
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.open && !t.holds.empty()) {
        return openPluggedSince(t, generation);
    }
    std::vector<VPD> vpd = t.vpd;
    closeLocked(t);
    // A libusb context learns of devices added after it began only through
    // hot-plug events: a new one sees what is on the bus now.
    if (!initContext(t)) {
        return cyusbUsbInitFailed;
    }
    return openListed(t, std::move(vpd), generation);
}

int cyusb_count_present() {
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!t.open) {
        return 0;
    }
    libusb_device** list = nullptr;
    ssize_t count = libusb_get_device_list(t.context, &list);
    if (count < 0) {
        std::printf("%s", kEnumerationFailedMessage);
        return cyusbEnumerationFailed;
    }
    int present = 0;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(list[i], &desc) == 0 && isListed(t, desc)) {
            ++present;
        }
    }
    libusb_free_device_list(list, 1);
    return present;
}

void cyusb_close() {
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.holds.empty()) {
        closeLocked(t);
    }
}

bool cyusb_is_current(unsigned generation) {
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.open && t.generation == generation;
}

libusb_device_handle* cyusb_take_handle(int index, unsigned generation) {
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!t.open || t.generation != generation || index < 0 || index >= static_cast<int>(t.opened.size())) {
        return nullptr;
    }
    libusb_device_handle* h = t.opened[static_cast<std::size_t>(index)].handle;
    if (!h) {
        return nullptr;
    }
    ++t.holds[h];
    return h;
}

namespace {

// Ends one hold of h; true when another reference still holds h.
bool dropLocked(DeviceTable& t, libusb_device_handle* h) {
    const auto held = t.holds.find(h);
    if (held == t.holds.end()) {
        return false;
    }
    if (--held->second > 0) {
        return true;
    }
    t.holds.erase(held);
    return false;
}

// Closes h if its device had gone while it was held.
void closeIfRetired(DeviceTable& t, libusb_device_handle* h) {
    const auto retired = std::find(t.retired.begin(), t.retired.end(), h);
    if (retired != t.retired.end()) {
        t.retired.erase(retired);
        libusb_close(h);
    }
}

}  // namespace

void cyusb_drop_handle(libusb_device_handle* h) {
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!dropLocked(t, h)) {
        closeIfRetired(t, h);
    }
}

void cyusb_end_hold(libusb_device_handle* h, const std::function<void(libusb_device_handle*)>& releaseDevice) {
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!t.open) {
        return;
    }
    if (!dropLocked(t, h)) {
        releaseDevice(h);
        closeIfRetired(t, h);
    }
    if (t.holds.empty()) {
        closeLocked(t);
    }
}

libusb_context* cyusb_context() {
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.context;
}

int cyusb_kernel_driver_active(libusb_device_handle* h, int interface) {
    return libusb_kernel_driver_active(h, interface);
}

int cyusb_detach_kernel_driver(libusb_device_handle* h, int interface) {
    return libusb_detach_kernel_driver(h, interface);
}

int cyusb_claim_interface(libusb_device_handle* h, int interface) {
    return libusb_claim_interface(h, interface);
}

int cyusb_release_interface(libusb_device_handle* h, int interface) {
    return libusb_release_interface(h, interface);
}

int cyusb_get_config_descriptor(libusb_device_handle* h, std::uint8_t index,
                                libusb_config_descriptor** config) {
    return libusb_get_config_descriptor(libusb_get_device(h), index, config);
}

void cyusb_free_config_descriptor(libusb_config_descriptor* config) {
    libusb_free_config_descriptor(config);
}

int cyusb_control_transfer(libusb_device_handle* h, std::uint8_t requestType,
                           std::uint8_t request, std::uint16_t value, std::uint16_t index,
                           unsigned char* data, std::uint16_t length, unsigned timeoutMs) {
    return libusb_control_transfer(h, requestType, request, value, index, data, length, timeoutMs);
}

int cyusb_get_max_packet_size(libusb_device_handle* h, unsigned char endpoint) {
    return libusb_get_max_packet_size(libusb_get_device(h), endpoint);
}

int cyusb_clear_halt(libusb_device_handle* h, unsigned char endpoint) {
    return libusb_clear_halt(h, endpoint);
}

void cyusb_error(int code) {
    std::fprintf(stderr, "%s\n", libusb_strerror(code));
}

}  // namespace KVSENSOR_NAMESPACE
