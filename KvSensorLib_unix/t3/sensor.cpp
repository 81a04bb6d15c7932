#include "sensor.h"

namespace kvsensor3 {

Sensor::Sensor(const char* confPath, const char* ccfPath) : link_(confPath), ccfPath(ccfPath) {}

int Sensor::start(int, int) { return 0; }

int Sensor::stop() {
    if (stoppedCallback) {
        stoppedCallback(stoppedObj);
    }
    return 1;
}

int Sensor::setExposure(int) { return -1; }
int Sensor::setGain(int) { return -1; }
int Sensor::setWindow(int, int, int, int) { return -1; }
void Sensor::setRobustMode(int) {}
int Sensor::switchFilter(bool) { return -1; }
void Sensor::release() { delete this; }

}  // namespace kvsensor3
