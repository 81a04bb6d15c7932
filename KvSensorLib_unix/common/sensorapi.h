#pragma once

// The C interface both sensor libraries export under the same names. The
// model-specific calls are declared in t2/cexport.h and t3/cexport.h.

#include "vintara_export.h"

extern "C" {

// Called on the library's processor thread once per frame; the frame is the
// library's buffer and is valid only during the call.
typedef void (*image_callback)(unsigned char* frame, void* obj);
// Called once streaming has ended and the device has been released.
typedef void (*p_callback)(void* obj);

VINTARA_EXPORT void setCallback(void* r, image_callback cb, void* obj);
VINTARA_EXPORT void setStoppedCallback(void* r, p_callback cb, void* obj);
VINTARA_EXPORT int getSensorCount(void* r);
VINTARA_EXPORT bool isConnected(void* r);
VINTARA_EXPORT bool connect(void* r, int index);
VINTARA_EXPORT bool start(void* r);
VINTARA_EXPORT bool stop(void* r);
VINTARA_EXPORT void setExposure(void* r, int exposure);
VINTARA_EXPORT void switchFilter(void* r, bool on);
VINTARA_EXPORT int saveEEPROM(void* r, unsigned char* data, int length);
VINTARA_EXPORT int loadEEPROM(void* r, unsigned char* data, int length);
VINTARA_EXPORT void deleteReference(void* r);

}
