#pragma once

// Exports of libkvsensor3 beyond the shared sensor interface.

#include "sensorapi.h"

extern "C" {

VINTARA_EXPORT void* createReference();
VINTARA_EXPORT int setGain(void* r, int gain);
VINTARA_EXPORT int setWindow(void* r, int x, int y, int width, int height);
VINTARA_EXPORT void setRobustMode(void* r, int level);

}
