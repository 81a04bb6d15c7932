#pragma once

#include "cexport.h"
#include "devicelink.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace kvsensor2 {

// One bulk transfer slot of the reader thread.
struct xferContext {
    std::unique_ptr<unsigned char[]> pBuf;
    int len = 0;                // bytes every transfer asks for
    int transferred = 0;        // bytes of the last completion, valid once done is seen
    std::atomic<int> done{1};   // 1: completed or failed, 0: in flight
    libusb_transfer* trans = nullptr;
};

// One filled transfer handed from the reader to the processor thread.
struct imageBuffer {
    std::unique_ptr<unsigned char[]> buf;
    int len = 0;                      // written by the reader before it clears isFree
    std::atomic<bool> isFree{true};   // the processor sets it when done with buf
};

// One T2 sensor reference: streaming on a reader and a processor thread,
// register control and EEPROM access.
class Sensor {
public:
    explicit Sensor(bool isDebug);
    ~Sensor() = default;
    Sensor(const Sensor&) = delete;
    Sensor& operator=(const Sensor&) = delete;

    int getSensorCount2() { return link_.getSensorCount(); }
    bool connect2(int index);

    bool start2();
    bool stop2();
    int setExposure2(int exposure);
    int switchFilter2(bool on);
    int saveEEPROM2(unsigned char* data, int length);
    int loadEEPROM2(unsigned char* data, int length);
    // The frame buffer: one per reference, allocated by the first start and
    // reused by every later one; null before the first start.
    unsigned char* getImage() const { return m_pCameraBuf2.get(); }

    void setCallback(image_callback cb, void* obj) { image_grabbed2 = cb; obj2 = obj; }
    void setStoppedCallback(p_callback cb, void* obj) { stopped2 = cb; stoppedObj2 = obj; }

    // Frees the reference (deleteReference). A streaming reference is
    // stopped first and freed once the reader's clean-up, stopped callback
    // included, is over: on another thread the call waits for that; inside
    // one of the reference's own callbacks it returns at once and the reader
    // frees the reference after the stopped callback.
    void release();

private:
    // Streaming.
    bool readerFinished();
    bool onOwnThread() const;
    bool checkTransferLength(int packetSize) const;
    void allocateStreamBuffers();
    bool startThreads();
    void readUsb2();
    void imgTransfer2();
    void handleEvents();
    void handOver(xferContext& slot);
    void beginXfer2(xferContext* slot);
    void cancelXfer2(xferContext* slot);
    bool allTransfersDone() const;
    void cleanUp2();
    bool dumpDataFromUsbBufferWithDummyHeader(unsigned char* data, int length);
    void requestStop() { isStopped2.store(true, std::memory_order_release); }
    static void transferFinishedCB2(libusb_transfer* transfer);

    // Control.
    int usbCtrlWrite2(unsigned char addr, unsigned short value);
    int sendVendorRequest(unsigned char request, unsigned short value);
    int writeSensCtrlInitRegister();
    void writeRegister2();
    int init2();
    void debugLine(const char* text) const;

    DeviceLink link_;
    bool isDebug2;
    std::unique_ptr<unsigned char[]> m_pCameraBuf2;
    int m_imageXSize = 640;
    int m_imageYSize = 480;
    int m_imageSize = 640 * 480;
    unsigned char m_startCodeH = 0xA5;
    unsigned char m_startCodeL = 0xA5;

    image_callback image_grabbed2 = nullptr;
    p_callback stopped2 = nullptr;
    void* obj2 = nullptr;
    void* stoppedObj2 = nullptr;

    // Shared between the caller's thread, the reader and the processor.
    std::atomic<bool> isStopped2{true};
    // From start until the reader's clean-up, stopped callback included, is over.
    std::atomic<bool> readerRunning_{false};
    // deleteReference came inside a callback: the reader frees the reference.
    std::atomic<bool> releasedByReader_{false};
    std::atomic<int> nBuf{0};

    int bufferLength_ = 0;
    std::vector<std::unique_ptr<imageBuffer>> imgBuffer;
    std::vector<std::unique_ptr<xferContext>> xfers_;
    std::thread processor_;
};

}  // namespace kvsensor2
