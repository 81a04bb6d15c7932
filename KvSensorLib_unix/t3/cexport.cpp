/*
 * C entry points of the T3 library: each takes the opaque handle that createReference returned,
 * treats it as a kvsensor3::Sensor and forwards the call, doing nothing or giving a failure value
 * when the handle is null. Streaming always starts at the full 752 x 480 size; a smaller window is
 * set later through setWindow. Both EEPROM calls give -1 without reaching the sensor.
 * deleteReference hands the object to Sensor::release, which may free it later on the reader
 * thread, so a handle must not be used after it is passed there.
 */
#include "cexport.h"
#include "sensor.h"

#include <cstdint>
#include <cstdio>
#include <new>

using kvsensor3::Sensor;

namespace {

constexpr char kDeviceListFile[] = "cyusb3.conf";
constexpr char kRegisterFile[] = "config_t3.ccf";
constexpr int kFullWidth = 752;
constexpr int kFullHeight = 480;

constexpr char kCreatedMessage[] = "Reference for T3 Created in library \n";
constexpr char kCallbackMessage[] = "setting callback %d\n";
constexpr char kLoadEepromMessage[] = "T3: Load eeprom \n";
constexpr char kFreeingMessage[] = "Freeing previous reference\n";

// Used only to print the callback's address through the %d of the callback message; the pointer is
// narrowed to int on the way.
int addressAsInt(const void* p) { return static_cast<int>(reinterpret_cast<std::intptr_t>(p)); }

Sensor* sensorOf(void* r) { return static_cast<Sensor*>(r); }

}  // namespace

extern "C" {

void* createReference() {
    // With nothrow a failed allocation gives null rather than throwing; the creation message is
    // printed either way, and every other export checks the handle for null.
    Sensor* sensor = new (std::nothrow) Sensor(kDeviceListFile, kRegisterFile);
    std::printf("%s", kCreatedMessage);
    return sensor;
}

void setCallback(void* r, image_callback cb, void* obj) {
    std::printf(kCallbackMessage, addressAsInt(reinterpret_cast<const void*>(cb)));
    if (r) {
        sensorOf(r)->setCallback(cb, obj);
    }
}

void setStoppedCallback(void* r, p_callback cb, void* obj) {
    if (r) {
        sensorOf(r)->setStoppedCallback(cb, obj);
    }
}

int getSensorCount(void* r) { return r ? sensorOf(r)->getSensorCount() : 0; }

// Counts through the reference itself, not through the exported name: the
// other sensor library exports the same name and may stand first in the process.
bool isConnected(void* r) { return r && sensorOf(r)->getSensorCount() > 0; }

bool connect(void* r, int index) { return r && sensorOf(r)->connect(index); }

// Success means Sensor::start returned exactly 1; any other result, or a null handle, gives false.
bool start(void* r) { return r && sensorOf(r)->start(kFullWidth, kFullHeight) == 1; }

bool stop(void* r) { return r && sensorOf(r)->stop() == 1; }

void setExposure(void* r, int exposure) {
    if (r) {
        sensorOf(r)->setExposure(exposure);
    }
}

void switchFilter(void* r, bool on) {
    if (r) {
        sensorOf(r)->switchFilter(on);
    }
}

int setGain(void* r, int gain) { return r ? sensorOf(r)->setGain(gain) : -1; }

int setWindow(void* r, int x, int y, int width, int height) {
    return r ? sensorOf(r)->setWindow(x, y, width, height) : -1;
}

void setRobustMode(void* r, int level) {
    if (r) {
        sensorOf(r)->setRobustMode(level);
    }
}

// No EEPROM access on this sensor: both calls give -1 whatever the arguments.
int saveEEPROM(void*, unsigned char*, int) { return -1; }

int loadEEPROM(void*, unsigned char*, int) {
    std::printf("%s", kLoadEepromMessage);
    return -1;
}

void deleteReference(void* r) {
    if (!r) {
        return;
    }
    std::printf("%s", kFreeingMessage);
    // release may return before the object is freed, when called inside one of this reference's
    // own callbacks; in either case the handle is dead once this returns.
    sensorOf(r)->release();
}

}
