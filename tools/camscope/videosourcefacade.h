#pragma once

// Picks the sensor library that has sensors attached (or the one asked
// for) and forwards every operation to the source it created.

#include "ivideosource.h"

class VideoSourceFacade : public IVideoSource {
public:
    static constexpr int kT2 = 1;
    static constexpr int kT3 = 2;
    static constexpr int kAutomatic = 3;

    // kAutomatic: T3 when the T3 library counts a sensor, else T2.
    explicit VideoSourceFacade(int type);

    // -1: the facade's type; kT2 or kT3: that library's count; else -1.
    int getSensorCount(int type);
    int getSensorType() const { return sensorType; }

    bool start(int index) override;
    bool stop() override;
    void setExposure(int exposure) override;
    void setGain(int gain) override;
    void switchFilter(bool on) override;
    int setWindow(int x, int y, int width, int height) override;
    void setRobustMode(RobustLevel level) override;
    unsigned char* getImage(int timeoutMs) override;
    bool hasStopped() override;

private:
    int sensorType;
    IVideoSource* source = nullptr;  // never freed: the library may call back into it until it stops
};
