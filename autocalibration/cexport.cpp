/*
 * Implements the exported C entry point. It checks the two directory paths, builds one
 * AutoCalibration from the camera and screen sizes, runs it with the callbacks, and turns every
 * outcome into an int. No C++ exception crosses the C boundary.
 */
#include "cexport.h"

#include "autocalibration.h"
#include "utility.h"

#include <exception>
#include <memory>

namespace {
const char kMissingDirectory[] = "[AC] save directory and configuration directory must be given";
const char kRunAborted[] = "[AC] calibration aborted: %s\n";
}

extern "C" int start(char* savePath, char* confDir, bool multiCamera, int camWidth, int camHeight,
                     void (*setExposureCB)(int), unsigned char* (*getImageCB)(int), int sensorType,
                     int cameraCount, int fullScreenWidth, int screenHeight)
{
    using kvac::utility;
    // Any exception is logged with its message and reported as 0. The unique_ptr frees the run
    // whether start returns or throws.
    try {
        if (!savePath || !confDir) {
            utility::log("%s\n", kMissingDirectory);
            return 0;
        }
        std::unique_ptr<kvac::AutoCalibration> run(new kvac::AutoCalibration(
            savePath, confDir, multiCamera, camWidth, camHeight, fullScreenWidth, screenHeight));
        return run->start(setExposureCB, getImageCB, sensorType, cameraCount);
    } catch (const std::exception& e) {
        utility::log(kRunAborted, e.what());
    } catch (...) {
        utility::log(kRunAborted, "unknown error");
    }
    return 0;
}
