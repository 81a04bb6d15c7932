#pragma once

// The T3 sensor (752 x 480) through libkvsensor3, bound at run time.

#include "ivideosource.h"

class KvSensorLinuxVideoSource_v3 : public IVideoSource {
public:
    KvSensorLinuxVideoSource_v3();

    // How many T3 sensors are attached; 0 when the library cannot be used.
    static int getSensorCount();

    bool start(int index) override;
    bool stop() override;
    void setExposure(int exposure) override;
    void setGain(int gain) override;
    void switchFilter(bool on) override;
    int setWindow(int x, int y, int width, int height) override;
    void setRobustMode(RobustLevel level) override;

private:
    static void ImageCallback1(unsigned char* frame, void* obj);
    static void Stopped1(void* obj);


    bool (*stopFn)(void*) = nullptr;
    void (*setExposureFn)(void*, int) = nullptr;
    int (*setGainFn)(void*, int) = nullptr;
    SetCallbackFn setCallbackFn = nullptr;
    SetStoppedCallbackFn setStoppedCallbackFn = nullptr;
    void (*switchFilterFn)(void*, bool) = nullptr;
    int (*setWindowFn)(void*, int, int, int, int) = nullptr;
    void (*setRobustModeFn)(void*, int) = nullptr;
};
