#pragma once

// The T2 sensor (640 x 480) through libkvsensor, bound at run time.

#include "ivideosource.h"

class KvSensorLinuxVideoSource : public IVideoSource {
public:
    KvSensorLinuxVideoSource();

    // How many T2 sensors are attached; 0 when the library cannot be used.
    static int getSensorCount();

    bool start(int index) override;
    bool stop() override;
    void setExposure(int exposure) override;
    void setGain(int gain) override;
    void switchFilter(bool on) override;

private:
    static void ImageCallback(unsigned char* frame, void* obj);
    static void Stopped(void* obj);


    bool (*stopFn)(void*) = nullptr;
    void (*setExposureFn)(void*, int) = nullptr;
    SetCallbackFn setCallbackFn = nullptr;
    SetStoppedCallbackFn setStoppedCallbackFn = nullptr;
    void (*switchFilterFn)(void*, bool) = nullptr;
};
