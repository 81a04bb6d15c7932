/*
 * Binds grabtest's Sensor to a sensor library at run time. The constructor opens the library at
 * the model's path, resolves each function into a member pointer, records itself in a file-level
 * pointer and creates the reference that every later call passes. start stores the preview target
 * under the lock, then connects, registers the two static callbacks and starts streaming. The
 * frame callback copies each frame into the target under the same lock that copyPreview takes, and
 * the stopped callback raises isStopped.
 */
#include "sensor.h"

#include "model.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace grabtest {

namespace {

// The sensor the library's callbacks write to (they get no user pointer).
Sensor* sens = nullptr;

// Prints the loader's message, or an empty line, and ends with code 1.
[[noreturn]] void failLoading() {
    const char* error = dlerror();
    std::fprintf(stderr, "%s\n", error ? error : "");
    std::exit(1);
}

template <typename F>
void lookUp(void* library, const char* name, F& function) {
    // Clears any earlier error, so the printed message belongs to this lookup.
    dlerror();
    function = reinterpret_cast<F>(dlsym(library, name));
    // A null symbol counts as missing.
    if (!function) failLoading();
}

}  // namespace

Sensor::Sensor() {
    void* library = dlopen(kLibraryPath, RTLD_LAZY);
    // Printed before the open is checked, so the T3 build names itself even when its library is
    // absent.
    if (kConstructionMessage) std::printf("%s\n", kConstructionMessage);
    if (!library) failLoading();
    lookUp(library, "createReference", createReference);
    lookUp(library, "connect", connect);
    lookUp(library, "switchFilter", switchFilter2);
    lookUp(library, "setCallback", setCallback);
    lookUp(library, "setStoppedCallback", setStopped);
    lookUp(library, "start", start2);
    lookUp(library, "setExposure", setExposure2);
    lookUp(library, "stop", stop2);
    lookUp(library, "getSensorCount", getSensorCount);
    // Set before any callback is registered, since the callbacks find the Sensor only through it.
    sens = this;
#if GRABTEST_MODEL == 3
    // The T3 function takes no arguments; the T2 one takes isDebug, passed as false.
    r = createReference();
#else
    r = createReference(false);
#endif
}

void Sensor::start(int index, const cv::Mat& target) {
    {
        std::lock_guard<std::mutex> lock(targetLock);
        // cv::Mat assignment shares the caller's buffer, so frames land in the caller's image.
        targetImg = target;
    }
    connect(r, index);
    // obj is null because the callbacks reach the Sensor through sens.
    setCallback(r, &Sensor::imageGrabbedCB, nullptr);
    setStopped(r, &Sensor::stopped, nullptr);
    start2(r);
}

void Sensor::switchFilter(bool on) { switchFilter2(r, on); }

void Sensor::setExposure(int exposure) { setExposure2(r, exposure); }

void Sensor::stop() { stop2(r); }

int Sensor::sensorNum() { return getSensorCount(r); }

void Sensor::copyPreview(cv::Mat& out) {
    std::lock_guard<std::mutex> lock(targetLock);
    // copyTo gives out its own buffer, so the caller reads an image that no callback is writing.
    targetImg.copyTo(out);
}

void Sensor::imageGrabbedCB(unsigned char* frame, void*) {
    if (!frame || !sens) return;
    std::lock_guard<std::mutex> lock(sens->targetLock);
    cv::Mat& target = sens->targetImg;
    if (target.empty()) return;
    // The frame is the library's buffer, valid only during this call.
    std::memcpy(target.data, frame, target.total());
}

void Sensor::stopped(void*) {
    // The release store pairs with the acquire load in main's loop.
    if (sens) sens->isStopped.store(true, std::memory_order_release);
}

}  // namespace grabtest
