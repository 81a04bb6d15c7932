/*
 * Opens libkvsensor at run time and resolves each exported function by name into a T2Library
 * table. The table is cached in a function-local static, so the library is loaded once per
 * process. Host receives frame and stopped callbacks on whatever thread the library calls from. It
 * records them in shared state under one mutex and wakes its waiters through a condition variable.
 * The wait and accessor methods read that state under the same mutex. T2Fixture::SetUp writes a
 * device list naming the simulated sensor's IDs before plugging the sensor in. seedOfFrame inverts
 * the t2TestPixels formula to tell which test frame a delivered buffer holds.
 */
#include "t2_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace t2test {

namespace {

// F is deduced from the T2Library member, so the dlsym result is cast to that member's exact
// pointer type. A missing symbol throws with its name instead of leaving a null entry.
template <typename F>
void lookUp(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(dlsym(library, name));
    if (!function) throw std::runtime_error(std::string("libkvsensor lacks ") + name);
}

T2Library load() {
    // RTLD_NOW resolves all of the library's symbols at open time, so unresolved dependencies fail
    // here. RTLD_LOCAL keeps its symbols out of the global namespace.
    void* library = dlopen(KVSENSOR_T2_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) throw std::runtime_error(dlerror());
    T2Library api{};
    lookUp(library, "createReference", api.createReference);
    lookUp(library, "setCallback", api.setCallback);
    lookUp(library, "setStoppedCallback", api.setStoppedCallback);
    lookUp(library, "getSensorCount", api.getSensorCount);
    lookUp(library, "isConnected", api.isConnected);
    lookUp(library, "connect", api.connect);
    lookUp(library, "start", api.start);
    lookUp(library, "stop", api.stop);
    lookUp(library, "setExposure", api.setExposure);
    lookUp(library, "switchFilter", api.switchFilter);
    lookUp(library, "saveEEPROM", api.saveEEPROM);
    lookUp(library, "loadEEPROM", api.loadEEPROM);
    lookUp(library, "getImage", api.getImage);
    lookUp(library, "deleteReference", api.deleteReference);
    return api;
}

}  // namespace

// If load throws, the static is left uninitialised and the next call tries the load again.
const T2Library& T2Library::get() {
    static const T2Library api = load();
    return api;
}

// Both callbacks receive this as their object pointer, which the static handlers cast back to a
// Host.
void Host::attach(void* r) {
    T2Library::get().setCallback(r, &Host::onFrame, this);
    T2Library::get().setStoppedCallback(r, &Host::onStopped, this);
}

// The first 11 bytes are copied as the header. The whole frame is kept only for the first
// keptWholeFrames (8) deliveries; later ones record just the header and the pointer.
void Host::onFrame(unsigned char* frame, void* self) {
    auto* host = static_cast<Host*>(self);
    {
        std::lock_guard<std::mutex> lock(host->mutex_);
        DeliveredFrame delivered;
        std::copy(frame, frame + delivered.header.size(), delivered.header.begin());
        delivered.pointer = frame;
        // The size is checked before push_back, so frames 0 to 7 get their bytes.
        if (host->frames_.size() < keptWholeFrames) {
            delivered.bytes.assign(frame, frame + usbsensor::t2FrameSize);
        }
        host->frames_.push_back(std::move(delivered));
        host->changed_.notify_all();
    }
    // duringFrame runs after the lock is released, so it may call this Host's accessors without
    // deadlocking on the non-recursive mutex.
    if (host->duringFrame) host->duringFrame();
}

void Host::onStopped(void* self) {
    auto* host = static_cast<Host*>(self);
    // The hook runs before the count rises, so waitForStopped cannot return while the hook is
    // still running.
    if (host->duringStopped) host->duringStopped();
    std::lock_guard<std::mutex> lock(host->mutex_);
    ++host->stopped_;
    // Records the thread of the latest stopped callback. Tests compare it with their own thread to
    // tell whether stop answered inline or from the reader.
    host->stoppedThread_ = std::this_thread::get_id();
    host->changed_.notify_all();
}

bool Host::waitForFrames(int count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns true at once if count frames have already arrived. Otherwise it returns the
    // predicate's value when the timeout expires.
    return changed_.wait_for(lock, timeout, [&] { return int(frames_.size()) >= count; });
}

bool Host::waitForStopped(int count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return stopped_ >= count; });
}

int Host::frameCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(frames_.size());
}

int Host::stoppedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

std::thread::id Host::stoppedThread() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stoppedThread_;
}

// Returns a copy, so the caller can inspect it while callbacks keep appending.
std::vector<DeliveredFrame> Host::frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

void T2Fixture::SetUp() {
    const usbsensor::DeviceConfig config = sensorConfig();
    char line[64];
    // Writes the IDs as four lower-case hex digits each, for example vendor 0x4b4 becomes "04b4".
    // The list is in place before plug, so the sensor is listed when it appears.
    std::snprintf(line, sizeof line, "%04x %04x T2Sensor\n", config.vendorId, config.productId);
    dir.write("cyusb.conf", std::string("# T2 sensors\n<VPD>\n") + line + "</VPD>\n");
    sensor = std::make_unique<usbsensor::T2Sensor>(testbed, config);
    sensor->plug();
}

int seedOfFrame(const std::vector<std::uint8_t>& frame) {
    constexpr std::size_t first = 11;
    if (frame.size() != usbsensor::t2FrameSize) return -1;
    // t2TestPixels: pixel i = 7 i + 13 seed + 3 (mod 256); 197 is 13's inverse mod 256.
    const unsigned seed = (197u * (frame[first] + 256u * 4 - 7u * first - 3u)) & 0xFF;
    const std::vector<std::uint8_t> pixels = usbsensor::t2TestPixels(seed);
    // Bytes before 11 are not compared because they are where onFrame reads the header. The size
    // check above keeps this range inside both vectors.
    return std::equal(frame.begin() + first, frame.end(), pixels.begin() + first) ? int(seed) : -1;
}

}  // namespace t2test

