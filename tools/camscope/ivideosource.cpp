#include "ivideosource.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {
constexpr int kPollIntervalMs = 2;
}

IVideoSource::IVideoSource(int width, int height, int startExposure, int exposureIncrement)
    : width(width), height(height), size(width * height), startExposure(startExposure),
      exposureIncrement(exposureIncrement) {}

IVideoSource::~IVideoSource() { delete[] frame.exchange(nullptr); }

int IVideoSource::setWindow(int, int, int, int) { return 0; }

void IVideoSource::setRobustMode(RobustLevel) {}

unsigned char* IVideoSource::getImage(int timeoutMs) {
    if (!reference) return nullptr;
    // The previous hand-over is done with: free it and let the library fill
    // the mailbox again.
    delete[] frame.exchange(nullptr, std::memory_order_acq_rel);
    if (timeoutMs <= 0) return nullptr;
    const int polls = (timeoutMs + kPollIntervalMs - 1) / kPollIntervalMs;
    for (int i = 0; i < polls; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollIntervalMs));
        if (unsigned char* f = frame.load(std::memory_order_acquire)) return f;
    }
    return nullptr;
}

void IVideoSource::processData(unsigned char* data) {
    if (!data || frame.load(std::memory_order_acquire)) return;
    auto* copy = new unsigned char[size];
    std::memcpy(copy, data, size);
    frame.store(copy, std::memory_order_release);
}

int IVideoSource::getStartExposure() { return startExposure; }

int IVideoSource::getCurrentExposure() { return currentExposure; }

int IVideoSource::getExposureIncrement() { return exposureIncrement; }

bool IVideoSource::hasStopped() { return stopped.load(std::memory_order_acquire); }
