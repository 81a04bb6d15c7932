#pragma once

// One T3 sensor reference: connection (through DeviceLink), streaming with a
// reader and a processor thread, and the sensor's register control.

#include "cexport.h"
#include "devicelink.h"

#include <pthread.h>

#include <atomic>
#include <mutex>

namespace kvsensor3 {

class Sensor;

// One bulk transfer slot.
struct xferContext {
    unsigned char* pBuf = nullptr;   // fullSize bytes
    std::atomic<int> transferred{0};  // bytes of the last completion
    std::atomic<int> done{1};         // 1: idle or completed, 0: in flight
    libusb_transfer* trans = nullptr;
    int slotIndex = 0;
};

// One filled transfer waiting for the processor.
struct imageBuffer {
    unsigned char* buf = nullptr;  // fullSize bytes
    std::atomic<int> len{0};
    std::atomic<bool> isFree{true};
};

class Sensor {
public:
    Sensor(const char* confPath, const char* ccfPath);
    ~Sensor();
    Sensor(const Sensor&) = delete;
    Sensor& operator=(const Sensor&) = delete;

    int getSensorCount() { return link_.getSensorCount(); }
    bool connect(int index);

    int start(int width, int height);
    int stop();

    void setCallback(image_callback cb, void* obj);
    void setStoppedCallback(p_callback cb, void* obj);

    int usbCtrlWrite(unsigned char reg, unsigned short value);
    int setGPIO(unsigned char mask, unsigned char level);
    int setExposure(int exposure);
    int getExposure() const { return exposure.load(); }
    int setGain(int gain);
    int setWindow(int x, int y, int width, int height);
    void setRobustMode(int level);
    int switchFilter(bool on);
    int resetCmos();

    // Frees the reference; see deleteReference in cexport.cpp.
    void release();

private:
    friend void* readUsbAsync(void* arg);
    friend void* imgTransfer(void* arg);
    friend void transferFinishedCB(libusb_transfer* transfer);

    // Register writes and the register file.
    // One control write on the connected device (inside DeviceLink::whileLive).
    int writeControl(libusb_device_handle* handle, unsigned char request, unsigned short value,
                     const unsigned char* data, int length);
    int writeControlAsync(libusb_device_handle* handle, unsigned char request, unsigned short value,
                          const unsigned char* data, int length);
    void loadCcf();
    void init();
    // Live, or reports the failed write once (for the host's writes).
    bool canWrite() const;

    // Streaming.
    void allocateBuffers();
    void freeBuffers();
    bool startThreads();
    void readLoop();
    void processLoop();
    void cleanUpAfterStreaming();
    void updateStatistics(long long& t0, int& completeCount, int& shortCount, int& cleanSeconds);
    void handleCompletedSlot(xferContext* slot, int& completeCount, int& shortCount, bool& shortArmed);
    bool allSlotsIdle() const;
    void beginXfer(xferContext* slot);
    void stopFromReader();
    void cancelXfer(xferContext* slot);
    void SetXferSize(int x, int y, int width, int height);
    void copyIntoFrame(const imageBuffer& image);
    void embedImageDetails(unsigned char* frame, int fps, int dfps, int blanking, int length);
    void setHorizontalBlanking(int value);
    bool waitForParking(unsigned epoch);
    void sleep(int ms);
    bool onOwnThread() const;
    bool readerFinished();

    DeviceLink link_;
    const char* ccfPath;

    // Geometry: written by start and by setWindow while both threads are parked.
    int windowWidth = 0, windowHeight = 0;
    int expectedBytes = 0;
    int fullWidth = 0, fullHeight = 0, fullSize = 0;
    int windowX = 0, windowY = 0;
    int windowOffset = 0;
    int xferLength = 0;

    image_callback imageCallback = nullptr;
    p_callback stoppedCallback = nullptr;
    void* imageObj = nullptr;
    void* stoppedObj = nullptr;

    static constexpr int xferCount = 4;
    static constexpr int imageBufferCount = 6;
    imageBuffer imageBuffers[imageBufferCount];
    xferContext xfers[xferCount];
    unsigned char* frame = nullptr;

    static constexpr int baseBlanking = 61;

    // Shared between the caller's thread, the reader and the processor.
    std::atomic<bool> isStopped{true};
    std::atomic<bool> asyncControl{false};
    std::atomic<bool> windowChanging{false};
    // Parking: setWindow numbers each window change; a thread that holds off
    // for change n stores n, so a flag left from an earlier change never counts.
    std::atomic<unsigned> windowEpoch{0};
    std::atomic<unsigned> readerParked{0};
    std::atomic<unsigned> processorParked{0};
    std::atomic<int> horizontalBlanking{baseBlanking};
    std::atomic<int> minBlanking{baseBlanking};
    std::atomic<int> fps{0}, dfps{0};
    std::atomic<int> pendingBlanking{-1};
    std::atomic<int> robustLevel{0};
    // Orders queueing a blanking value (reader), writing a queued value
    // (processor) and the blanking writes of setRobustMode and setWindow.
    std::mutex blankingMutex;
    std::atomic<int> exposure{0};

    // Thread life.
    enum class Release { none, byOwnThread, byOtherThread };
    std::atomic<bool> readerActive{false};
    std::atomic<bool> processorLeftLoop{false};
    std::atomic<Release> releaseMode{Release::none};
    pthread_t processorThread{};
};

}  // namespace kvsensor3
