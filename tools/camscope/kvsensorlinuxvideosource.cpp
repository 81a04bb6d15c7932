/*
 * Binds the T2 library's entry points at run time and drives the sensor through them.
 * getSensorCount opens the library, makes a probe reference, counts the sensors and deletes the
 * probe. start resolves every entry point it needs and keeps stop, exposure, callback and filter
 * pointers in members. It then creates the reference and hands over to connectAndStart, with
 * static trampolines that send the library's frame and stopped callbacks back to this object
 * through its void* argument. The control methods do nothing until both the reference and their
 * pointer are set, and setGain does nothing at all.
 */
#include "kvsensorlinuxvideosource.h"

#include "librarybinding.h"

#include <cstdio>

using namespace camscope;

namespace {

#if defined(__x86_64__)
// The path is relative to the working directory and is chosen by the build's architecture.
constexpr char kLibraryPath[] = "./lib64/libkvsensor.so";
#else
constexpr char kLibraryPath[] = "./lib32/libkvsensor.so";
#endif
constexpr char kCheckMessage[] = "chek lib64 defined ";
constexpr char kProbeLoadFailed[] = "could not load the dynamic library T2 2";
constexpr char kLoadFailed[] = "could not load the dynamic library T2";
constexpr char kStarting[] = "actually starting";

// These go to the base class, which copies 640 * 480 = 307200 bytes per frame.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kStartExposure = 100000;
constexpr int kExposureIncrement = 10000;

using CreateReferenceFn = void* (*)(bool isDebug);
using GetSensorCountFn = int (*)(void*);
using DeleteReferenceFn = void (*)(void*);

}  // namespace

KvSensorLinuxVideoSource::KvSensorLinuxVideoSource()
    : IVideoSource(kWidth, kHeight, kStartExposure, kExposureIncrement) {}

int KvSensorLinuxVideoSource::getSensorCount() {
    std::printf("%s", kBuildMessage);
    void* library = openLibrary(kLibraryPath);
    if (!library) {
        std::printf("%s\n", kProbeLoadFailed);
        return 0;
    }
    CreateReferenceFn createReference;
    GetSensorCountFn count;
    DeleteReferenceFn deleteReference;
    // Any missing symbol means 0 sensors; lookUp has already printed which one.
    if (!lookUp(library, "createReference", createReference) || !lookUp(library, "getSensorCount", count) ||
        !lookUp(library, "deleteReference", deleteReference)) {
        return 0;
    }
    // The probe's reference only counts: it is freed again.
    void* probe = createReference(false);
    const int sensors = count(probe);
    deleteReference(probe);
    return sensors;
}

bool KvSensorLinuxVideoSource::start(int index) {
    // A negative index is clamped, so start(-3) connects sensor 0.
    sensorIndex = index < 0 ? 0 : index;
    std::printf("%s%s", kCheckMessage, kBuildMessage);
    void* library = openLibrary(kLibraryPath);
    if (!library) {
        std::printf("%s\n", kLoadFailed);
        return false;
    }
    CreateReferenceFn createReference;
    ConnectFn connect;
    StartFn startFn;
    // Pointers resolved before a failing lookup stay stored, but the control methods also need a
    // reference.
    if (!lookUp(library, "createReference", createReference) || !lookUp(library, "connect", connect) ||
        !lookUp(library, "start", startFn) || !lookUp(library, "stop", stopFn) ||
        !lookUp(library, "setExposure", setExposureFn) || !lookUp(library, "setCallback", setCallbackFn) ||
        !lookUp(library, "setStoppedCallback", setStoppedCallbackFn) ||
        !lookUp(library, "switchFilter", switchFilterFn)) {
        return false;
    }

    std::printf("%s\n", kStarting);
    // A new reference is made on every start; a null one is refused by connectAndStart.
    reference = createReference(false);
    return connectAndStart(connect, startFn, setCallbackFn, &KvSensorLinuxVideoSource::ImageCallback, setStoppedCallbackFn,
                           &KvSensorLinuxVideoSource::Stopped);
}

// Returns false when not started or when stop is not bound; otherwise it returns the library's
// answer.
bool KvSensorLinuxVideoSource::stop() { return reference && stopFn && stopFn(reference); }

void KvSensorLinuxVideoSource::setExposure(int exposure) {
    if (!reference || !setExposureFn) return;
    setExposureFn(reference, exposure);
    // Recorded only after the library call, so getCurrentExposure keeps its old value when nothing
    // was bound.
    currentExposure = exposure;
}

void KvSensorLinuxVideoSource::setGain(int) {}

void KvSensorLinuxVideoSource::switchFilter(bool on) {
    if (reference && switchFilterFn) switchFilterFn(reference, on);
}

// Runs on the library's thread; obj is the this that connectAndStart registered.
void KvSensorLinuxVideoSource::ImageCallback(unsigned char* frame, void* obj) {
    static_cast<KvSensorLinuxVideoSource*>(obj)->processData(frame);
}

void KvSensorLinuxVideoSource::Stopped(void* obj) { static_cast<KvSensorLinuxVideoSource*>(obj)->markStopped(); }
