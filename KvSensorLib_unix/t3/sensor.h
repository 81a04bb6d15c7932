#pragma once

#include "cexport.h"
#include "devicelink.h"

namespace kvsensor3 {

class Sensor {
public:
    Sensor(const char* confPath, const char* ccfPath);

    int getSensorCount() { return link_.getSensorCount(); }
    bool connect(int index) { return link_.connect(index); }
    int start(int width, int height);
    int stop();

    void setCallback(image_callback cb, void* obj) { imageCallback = cb; imageObj = obj; }
    void setStoppedCallback(p_callback cb, void* obj) { stoppedCallback = cb; stoppedObj = obj; }

    int setExposure(int exposure);
    int setGain(int gain);
    int setWindow(int x, int y, int width, int height);
    void setRobustMode(int level);
    int switchFilter(bool on);

    void release();

private:
    DeviceLink link_;
    const char* ccfPath;
    image_callback imageCallback = nullptr;
    p_callback stoppedCallback = nullptr;
    void* imageObj = nullptr;
    void* stoppedObj = nullptr;
};

}  // namespace kvsensor3
