/*
 * Exports the T2 sensor as C functions that treat the opaque reference as a Sensor and forward
 * each call to the matching member. Every function that takes a reference accepts null, answering
 * false, 0, -1 or null, or doing nothing. start2 runs inside a handler that prints any
 * std::exception and answers false.
 */
#include "cexport.h"
#include "sensor.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>

using kvsensor2::Sensor;

namespace {

constexpr char kCreatedMessage[] = "T2: Reference Created in library %d \n";
constexpr char kCallbackMessage[] = "setting callback %d\n";
constexpr char kLoadEepromMessage[] = "T2: cexport load EEprom %d \n";
constexpr char kFreeingMessage[] = "Freeing previous reference";
constexpr char kStartFailedMessage[] = "T2: cannot start: %s\n";

int addressAsInt(const void* p) { return static_cast<int>(reinterpret_cast<std::intptr_t>(p)); }

Sensor* sensorOf(void* r) { return static_cast<Sensor*>(r); }

}  // namespace

extern "C" {

// With nothrow, a failed allocation returns null instead of throwing, and every other export
// accepts that null.
void* createReference(bool isDebug) {
    Sensor* sensor = new (std::nothrow) Sensor(isDebug);
    std::printf(kCreatedMessage, addressAsInt(sensor));
    return sensor;
}

void setCallback(void* r, image_callback cb, void* obj) {
    std::printf(kCallbackMessage, addressAsInt(reinterpret_cast<const void*>(cb)));
    if (r) sensorOf(r)->setCallback(cb, obj);
}

void setStoppedCallback(void* r, p_callback cb, void* obj) {
    if (r) sensorOf(r)->setStoppedCallback(cb, obj);
}

// A null reference gives 0, the same answer as when no sensor is listed.
int getSensorCount(void* r) { return r ? sensorOf(r)->getSensorCount2() : 0; }

// Counts through the reference itself, not through the exported name: the
// other sensor library exports the same name and may stand first in the process.
bool isConnected(void* r) { return r && sensorOf(r)->getSensorCount2() > 0; }

bool connect(void* r, int index) { return r && sensorOf(r)->connect2(index); }

bool start(void* r) {
    if (!r) return false;
    try {
        return sensorOf(r)->start2();
    } catch (const std::exception& e) {
        std::printf(kStartFailedMessage, e.what());
        return false;
    }
}

// stop2 itself always answers true, so false here means only a null reference.
bool stop(void* r) { return r && sensorOf(r)->stop2(); }

void setExposure(void* r, int exposure) {
    if (r) sensorOf(r)->setExposure2(exposure);
}

void switchFilter(void* r, bool on) {
    if (r) sensorOf(r)->switchFilter2(on);
}

int saveEEPROM(void* r, unsigned char* data, int length) {
    return r ? sensorOf(r)->saveEEPROM2(data, length) : -1;
}

int loadEEPROM(void* r, unsigned char* data, int length) {
    std::printf(kLoadEepromMessage, addressAsInt(r));
    return r ? sensorOf(r)->loadEEPROM2(data, length) : -1;
}

unsigned char* getImage(void* r) { return r ? sensorOf(r)->getImage() : nullptr; }

// The reference goes through release rather than delete: a running stream is stopped first, and a
// call from the stream's own threads leaves the freeing to the reader's clean-up, so the reference
// may outlive this call.
void deleteReference(void* r) {
    if (!r) return;
    std::printf("%s\n", kFreeingMessage);
    sensorOf(r)->release();
}

}
