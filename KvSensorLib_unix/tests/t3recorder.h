#pragma once

// Receives the T3 library's frame and stopped callbacks in a test: the
// statistics record of every frame, a copy of the latest frame, and the
// stopped callbacks, with waits that end on a condition or a time-out.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

struct FrameRecord {
    std::chrono::steady_clock::time_point time;
    int marker = 0;
    int fps = 0;
    int dfps = 0;
    int blanking = 0;
    std::uint32_t length = 0;
    int stoppedBefore = 0;  // stopped callbacks seen before this frame
};

class Recorder {
public:
    static constexpr int frameSize = 752 * 480;

    static void onFrame(unsigned char* frame, void* obj) { static_cast<Recorder*>(obj)->frame(frame); }
    static void onStopped(void* obj) { static_cast<Recorder*>(obj)->stopped(); }

    // Runs on the processor thread inside the frame callback, after recording.
    std::function<void(unsigned char*)> extra;
    // Runs on the stopped callback's thread, before the callback is counted.
    std::function<void()> extraOnStop;

    template <typename Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return pred(*this); });
    }

    // Waits for count more frames than now.
    bool waitForMoreFrames(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::size_t target = frameCount() + count;
        return waitFor([&](const Recorder& r) { return r.frames_.size() >= target; }, timeout);
    }

    std::size_t frameCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.size();
    }
    std::vector<FrameRecord> frames() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    std::vector<std::uint8_t> latest() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return latest_;
    }
    int stoppedCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopped_;
    }

    // Unlocked views for waitFor predicates.
    const std::vector<FrameRecord>& framesUnlocked() const { return frames_; }
    int stoppedUnlocked() const { return stopped_; }

private:
    static int get16(const unsigned char* p) { return p[0] | (p[1] << 8); }

    void frame(unsigned char* data) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            FrameRecord record;
            record.time = std::chrono::steady_clock::now();
            record.marker = data[0];
            record.fps = get16(data + 1);
            record.dfps = get16(data + 3);
            record.blanking = get16(data + 5);
            record.length = static_cast<std::uint32_t>(get16(data + 7)) |
                            (static_cast<std::uint32_t>(get16(data + 9)) << 16);
            record.stoppedBefore = stopped_;
            frames_.push_back(record);
            latest_.assign(data, data + frameSize);
            changed_.notify_all();
        }
        if (extra) {
            extra(data);
        }
    }

    void stopped() {
        if (extraOnStop) {
            extraOnStop();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++stopped_;
            // Under the lock: once a waiter sees the count, this thread no
            // longer touches the recorder.
            changed_.notify_all();
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<FrameRecord> frames_;
    std::vector<std::uint8_t> latest_;
    int stopped_ = 0;
};
