/*
 * Implements the parts every sensor source shares: the connect-and-start sequence, do-nothing
 * defaults for window and robust mode, and the one-frame mailbox. The library's thread calls
 * processData, which copies a frame into a new buffer and publishes it only while the mailbox is
 * empty. The display thread calls getImage, which frees the frame it got last, empties the mailbox
 * and polls for the next one. hasStopped reads the flag that markStopped sets from the library's
 * stopped callback.
 */
#include "ivideosource.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {
constexpr int kPollIntervalMs = 2;
constexpr char kRefCreated[] = "Ref created - ";
constexpr char kNoReference[] = "could not create a reference to the sensor";
constexpr char kConnecting[] = "connecting - ";
constexpr char kConnectFailed[] = "Could not initialize sensor";
constexpr char kConnected[] = "connected";
constexpr char kStarted[] = "Started";
}  // namespace

IVideoSource::IVideoSource(int width, int height, int startExposure, int exposureIncrement)
    : width(width), height(height), size(width * height), startExposure(startExposure),
      exposureIncrement(exposureIncrement) {}

// A frame still waiting in the mailbox is freed here; one already handed out is the same pointer,
// so it is freed only once.
IVideoSource::~IVideoSource() { delete[] frame.exchange(nullptr); }

bool IVideoSource::connectAndStart(ConnectFn connect, StartFn start, SetCallbackFn setCallback,
                                   FrameCallback onFrame, SetStoppedCallbackFn setStoppedCallback,
                                   StoppedCallback onStopped) {
    // The reference is printed even when it is null, before being refused.
    std::printf("%s%p\n", kRefCreated, reference);
    if (!reference) {
        std::printf("%s\n", kNoReference);
        return false;
    }
    std::printf("%s%d\n", kConnecting, sensorIndex);
    if (!connect(reference, sensorIndex)) {
        std::printf("%s\n", kConnectFailed);
        return false;
    }
    std::printf("%s\n", kConnected);
    // Both callbacks are registered before the stream starts, so frames from its very start reach
    // processData.
    setCallback(reference, onFrame, this);
    setStoppedCallback(reference, onStopped, this);
    if (!start(reference)) return false;
    std::printf("%s\n", kStarted);
    return true;
}

// No library call; only the T3 source overrides this.
int IVideoSource::setWindow(int, int, int, int) { return 0; }

void IVideoSource::setRobustMode(RobustLevel) {}

unsigned char* IVideoSource::getImage(int timeoutMs) {
    if (!reference) return nullptr;
    // The previous hand-over is done with: free it and let the library fill
    // the mailbox again.
    delete[] frame.exchange(nullptr, std::memory_order_acq_rel);
    // A zero or negative timeout still frees the previous frame, but then returns without waiting.
    if (timeoutMs <= 0) return nullptr;
    // Rounds up. For example, timeoutMs 5 gives (5 + 1) / 2 = 3 polls, and timeoutMs 1 gives 1
    // poll.
    const int polls = (timeoutMs + kPollIntervalMs - 1) / kPollIntervalMs;
    for (int i = 0; i < polls; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollIntervalMs));
        if (unsigned char* f = frame.load(std::memory_order_acquire)) return f;
    }
    return nullptr;
}

void IVideoSource::processData(unsigned char* data) {
    // The mailbox holds at most one frame, so frames arriving while one waits are lost.
    if (!data || frame.load(std::memory_order_acquire)) return;
    // Copies size = width * height bytes. For the T2's 640 x 480 that is 307200.
    auto* copy = new unsigned char[size];
    std::memcpy(copy, data, size);
    // The release pairs with the acquire in getImage, so the reader sees the copied bytes.
    frame.store(copy, std::memory_order_release);
}

int IVideoSource::getStartExposure() { return startExposure; }

int IVideoSource::getCurrentExposure() { return currentExposure; }

int IVideoSource::getExposureIncrement() { return exposureIncrement; }

bool IVideoSource::hasStopped() { return stopped.load(std::memory_order_acquire); }
