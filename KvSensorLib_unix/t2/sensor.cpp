#include "sensor.h"

namespace kvsensor2 {

namespace {
constexpr char kDeviceListFile[] = "cyusb.conf";
}

Sensor::Sensor(bool isDebug) : link_(kDeviceListFile), isDebug2(isDebug) {}

bool Sensor::start2() { return false; }

bool Sensor::stop2() {
    if (stopped2) {
        stopped2(stoppedObj2);
    }
    return true;
}

int Sensor::setExposure2(int) { return 0; }
int Sensor::switchFilter2(bool) { return 0; }
int Sensor::saveEEPROM2(unsigned char*, int) { return -1; }
int Sensor::loadEEPROM2(unsigned char*, int) { return -1; }

}  // namespace kvsensor2
