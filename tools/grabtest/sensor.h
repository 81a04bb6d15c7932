#pragma once

// grabtest's wrapper of one sensor library, bound at run time by path: it
// starts one sensor and copies every frame into the preview image.

#include <opencv2/core.hpp>

#include <atomic>
#include <mutex>

namespace grabtest {

class Sensor {
public:
    // Loads the library and creates a reference; ends the program with exit
    // code 1 when the library or one of its functions is missing.
    Sensor();
    Sensor(const Sensor&) = delete;
    Sensor& operator=(const Sensor&) = delete;

    // Connects sensor `index`, registers the callbacks and starts streaming
    // into `target` (8-bit, one channel, 480 rows of the library's width).
    void start(int index, const cv::Mat& target);
    void switchFilter(bool on);
    void setExposure(int exposure);
    void stop();
    int sensorNum();

    // Copies the preview image as the callback left it, never half-written.
    void copyPreview(cv::Mat& out);

    // Set by the stopped callback on the library's thread, read by the loop.
    std::atomic<bool> isStopped{false};

private:
    using FrameCallback = void (*)(unsigned char* frame, void* obj);
    using StoppedCallback = void (*)(void* obj);
#if GRABTEST_MODEL == 3
    using CreateReferenceFn = void* (*)();
#else
    using CreateReferenceFn = void* (*)(bool isDebug);
#endif

    static void imageGrabbedCB(unsigned char* frame, void* obj);
    static void stopped(void* obj);

    cv::Mat targetImg;
    std::mutex targetLock;

    CreateReferenceFn createReference = nullptr;
    bool (*connect)(void* r, int index) = nullptr;
    void (*switchFilter2)(void* r, bool on) = nullptr;
    void (*setCallback)(void* r, FrameCallback cb, void* obj) = nullptr;
    void (*setStopped)(void* r, StoppedCallback cb, void* obj) = nullptr;
    bool (*start2)(void* r) = nullptr;
    bool (*stop2)(void* r) = nullptr;
    void (*setExposure2)(void* r, int exposure) = nullptr;
    int (*getSensorCount)(void* r) = nullptr;
    void* r = nullptr;
};

}  // namespace grabtest
