/*
 * Binds the T3 library at run time in the same way as the T2 source, with extra entry points for
 * gain, window and robust mode. getSensorCount probes with a temporary reference. start resolves
 * all ten entry points into members and passes the frame and stopped trampolines to
 * connectAndStart, reusing any reference an earlier start made. Each control method forwards only
 * when both the reference and its pointer are set. Exposure and gain changes print trace lines
 * whether or not they reach the library.
 */
#include "kvsensorlinuxvideosource_v3.h"

#include "librarybinding.h"

#include <cstdint>
#include <cstdio>

using namespace camscope;

namespace {

#if defined(__x86_64__)
constexpr char kLibraryPath[] = "./lib64/libkvsensor3.so";
#else
constexpr char kLibraryPath[] = "./lib32/libkvsensor3.so";
#endif
constexpr char kProbeLoadFailed[] = "could not load the dynamic library T3 2";
constexpr char kLoadFailed[] = "could not load the dynamic library T3";
constexpr char kCounting[] = "T3: Get sensor count";
constexpr char kStarting[] = "actually starting";
// The reference goes into this %d through addressAsInt.
constexpr char kSettingExposure[] = "set exposure exp : %d sensref: %d\n";
constexpr char kExposureDone[] = "done setting exposure";
constexpr char kSettingGain[] = "set gain : %d\n";

// The base class copies 752 * 480 = 360960 bytes per frame.
constexpr int kWidth = 752;
constexpr int kHeight = 480;
constexpr int kStartExposure = 200;
constexpr int kExposureIncrement = 50;

using CreateReferenceFn = void* (*)();
using GetSensorCountFn = int (*)(void*);
using DeleteReferenceFn = void (*)(void*);

// Turns the reference into an int for the %d of the exposure trace.
int addressAsInt(const void* p) { return static_cast<int>(reinterpret_cast<std::intptr_t>(p)); }

}  // namespace

KvSensorLinuxVideoSource_v3::KvSensorLinuxVideoSource_v3()
    : IVideoSource(kWidth, kHeight, kStartExposure, kExposureIncrement) {}

int KvSensorLinuxVideoSource_v3::getSensorCount() {
    std::printf("%s", kBuildMessage);
    void* library = openLibrary(kLibraryPath);
    if (!library) {
        std::printf("%s\n", kProbeLoadFailed);
        return 0;
    }
    CreateReferenceFn createReference;
    GetSensorCountFn count;
    DeleteReferenceFn deleteReference;
    // Only these two are needed for counting; deleteReference is looked up after the count.
    if (!lookUp(library, "createReference", createReference) || !lookUp(library, "getSensorCount", count)) {
        return 0;
    }
    void* probe = createReference();
    std::printf("%s\n", kCounting);
    const int sensors = count(probe);
    // Without deleteReference the count already made is dropped and 0 is returned.
    if (!lookUp(library, "deleteReference", deleteReference)) return 0;
    deleteReference(probe);
    return sensors;
}

bool KvSensorLinuxVideoSource_v3::start(int index) {
    // A negative index is clamped to sensor 0.
    sensorIndex = index < 0 ? 0 : index;
    std::printf("%s", kBuildMessage);
    void* library = openLibrary(kLibraryPath);
    if (!library) {
        std::printf("%s\n", kLoadFailed);
        return false;
    }
    CreateReferenceFn createReference;
    ConnectFn connect;
    StartFn startFn;
    // setGain is searched under that name, but a failure prints "SetGain" after the loader's text.
    if (!lookUp(library, "createReference", createReference) || !lookUp(library, "connect", connect) ||
        !lookUp(library, "start", startFn) || !lookUp(library, "stop", stopFn) ||
        !lookUp(library, "setExposure", setExposureFn) || !lookUp(library, "setGain", setGainFn, "SetGain") ||
        !lookUp(library, "setCallback", setCallbackFn) ||
        !lookUp(library, "setStoppedCallback", setStoppedCallbackFn) ||
        !lookUp(library, "switchFilter", switchFilterFn) || !lookUp(library, "setWindow", setWindowFn) ||
        !lookUp(library, "setRobustMode", setRobustModeFn)) {
        return false;
    }

    std::printf("%s\n", kStarting);
    // A second start connects the same reference again instead of creating another.
    if (!reference) reference = createReference();
    return connectAndStart(connect, startFn, setCallbackFn, &KvSensorLinuxVideoSource_v3::ImageCallback1, setStoppedCallbackFn,
                           &KvSensorLinuxVideoSource_v3::Stopped1);
}

bool KvSensorLinuxVideoSource_v3::stop() { return reference && stopFn && stopFn(reference); }

void KvSensorLinuxVideoSource_v3::setExposure(int exposure) {
    // The trace is printed even when no sensor is started.
    std::printf(kSettingExposure, exposure, addressAsInt(reference));
    if (reference && setExposureFn) {
        setExposureFn(reference, exposure);
        currentExposure = exposure;
    }
    // This is printed whether or not the library was called.
    std::printf("%s\n", kExposureDone);
}

void KvSensorLinuxVideoSource_v3::setGain(int gain) {
    std::printf(kSettingGain, gain);
    // The library's int result is ignored.
    if (reference && setGainFn) setGainFn(reference, gain);
}

void KvSensorLinuxVideoSource_v3::switchFilter(bool on) {
    if (reference && switchFilterFn) switchFilterFn(reference, on);
}

int KvSensorLinuxVideoSource_v3::setWindow(int x, int y, int width, int height) {
    // Returns 0 when unbound, the same as the base class default.
    return reference && setWindowFn ? setWindowFn(reference, x, y, width, height) : 0;
}

void KvSensorLinuxVideoSource_v3::setRobustMode(RobustLevel level) {
    // The level goes through as its enumerator value: 0 for RobustFullSpeed, 2 for RobustLow.
    if (reference && setRobustModeFn) setRobustModeFn(reference, static_cast<int>(level));
}

// Called on the library's thread with the this registered in connectAndStart.
void KvSensorLinuxVideoSource_v3::ImageCallback1(unsigned char* frame, void* obj) {
    static_cast<KvSensorLinuxVideoSource_v3*>(obj)->processData(frame);
}

// Sets the flag that hasStopped reads on the display side.
void KvSensorLinuxVideoSource_v3::Stopped1(void* obj) {
    static_cast<KvSensorLinuxVideoSource_v3*>(obj)->markStopped();
}
