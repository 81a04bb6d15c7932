#pragma once

#include "vintara_export.h"

extern "C" {

// Runs a whole automatic calibration on the calling thread: projects dot
// patterns full screen, takes frames and sets the exposure through the two
// callbacks, and writes the result file "ACSRC<camera>" into savePath.
// Returns 1 when the result file was written, else 0.
VINTARA_EXPORT int start(char* savePath, char* confDir, bool multiCamera, int camWidth, int camHeight,
                         void (*setExposureCB)(int exposure), unsigned char* (*getImageCB)(int cameraIndex),
                         int sensorType, int cameraCount, int fullScreenWidth, int screenHeight);
}
