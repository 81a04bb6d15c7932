#pragma once

// Exports of libkvsensor beyond the shared sensor interface.

#include "sensorapi.h"

extern "C" {

VINTARA_EXPORT void* createReference(bool isDebug);
VINTARA_EXPORT unsigned char* getImage(void* r);

}
