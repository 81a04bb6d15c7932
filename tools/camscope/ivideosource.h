#pragma once

// camscope's view of a camera sensor: start, control, and a one-frame
// mailbox that the sensor library fills on its own thread and the display
// thread empties.

#include <atomic>

enum RobustLevel { RobustFullSpeed = 0, RobustLow = 2 };

class IVideoSource {
public:
    virtual ~IVideoSource();
    virtual bool start(int index) = 0;
    virtual bool stop() = 0;
    virtual void setExposure(int exposure) = 0;
    virtual void setGain(int gain) = 0;
    // true selects the IR filter.
    virtual void switchFilter(bool on) = 0;
    virtual int setWindow(int x, int y, int width, int height);
    virtual void setRobustMode(RobustLevel level);
    // Frees the frame of the previous hand-over and waits up to timeoutMs
    // for the next one; the frame stays valid until the next call.
    virtual unsigned char* getImage(int timeoutMs);
    // Copies a frame into the empty mailbox; drops it when one is waiting.
    virtual void processData(unsigned char* data);
    virtual int getStartExposure();
    virtual int getCurrentExposure();
    virtual int getExposureIncrement();
    virtual bool hasStopped();

    int frameWidth() const { return width; }
    int frameHeight() const { return height; }
    void markStopped() { stopped.store(true, std::memory_order_release); }

protected:
    using FrameCallback = void (*)(unsigned char*, void*);
    using StoppedCallback = void (*)(void*);
    using ConnectFn = bool (*)(void*, int);
    using StartFn = bool (*)(void*);
    using SetCallbackFn = void (*)(void*, FrameCallback, void*);
    using SetStoppedCallbackFn = void (*)(void*, StoppedCallback, void*);

    IVideoSource(int width, int height, int startExposure, int exposureIncrement);

    // The steps every sensor library takes once its reference is created:
    // reports the reference, connects it to sensorIndex, registers the
    // callbacks with this source and starts the stream.
    bool connectAndStart(ConnectFn connect, StartFn start, SetCallbackFn setCallback, FrameCallback onFrame,
                         SetStoppedCallbackFn setStoppedCallback, StoppedCallback onStopped);
    IVideoSource(const IVideoSource&) = delete;
    IVideoSource& operator=(const IVideoSource&) = delete;

    // The single point of exchange with the library's thread: written by it
    // only while null, cleared by the consumer only after freeing its frame.
    std::atomic<unsigned char*> frame{nullptr};
    int width;
    int height;
    int size;
    std::atomic<bool> stopped{false};
    int sensorIndex = 0;
    void* reference = nullptr;
    int startExposure;
    int currentExposure = 0;
    int exposureIncrement;
};
