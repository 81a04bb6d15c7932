#pragma once

#include "cexport.h"
#include "devicelink.h"

namespace kvsensor2 {

// One T2 sensor reference.
class Sensor {
public:
    explicit Sensor(bool isDebug);

    int getSensorCount2() { return link_.getSensorCount(); }
    bool connect2(int index) { return link_.connect(index); }

    bool start2();
    bool stop2();
    int setExposure2(int exposure);
    int switchFilter2(bool on);
    int saveEEPROM2(unsigned char* data, int length);
    int loadEEPROM2(unsigned char* data, int length);
    unsigned char* getImage() const { return m_pCameraBuf2; }

    void setCallback(image_callback cb, void* obj) { image_grabbed2 = cb; obj2 = obj; }
    void setStoppedCallback(p_callback cb, void* obj) { stopped2 = cb; stoppedObj2 = obj; }

private:
    DeviceLink link_;
    bool isDebug2;
    unsigned char* m_pCameraBuf2 = nullptr;
    image_callback image_grabbed2 = nullptr;
    p_callback stopped2 = nullptr;
    void* obj2 = nullptr;
    void* stoppedObj2 = nullptr;
};

}  // namespace kvsensor2
