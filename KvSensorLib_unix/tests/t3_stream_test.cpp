// Streaming of the T3 library against the simulated T3 sensor.

#include "framehold.h"
#include "t3fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using usbsensor::T3Sensor;

constexpr int kFullWidth = 752;
constexpr int kFullHeight = 480;

class T3Stream : public T3Fixture {
protected:
    void* streamingReference() {
        void* r = connected();
        EXPECT_TRUE(api.start(r));
        EXPECT_TRUE(recorder.waitForMoreFrames(2));
        return r;
    }
};

// Frame pixels where the window (x, y, width, height) shows the sensor's
// picture and every other byte is 0, except the statistics record.
void expectWindowPixels(const std::vector<std::uint8_t>& frame, int x, int y, int width, int height) {
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(kFullWidth * kFullHeight));
    int wrong = 0;
    for (int i = 11; i < kFullWidth * kFullHeight; ++i) {
        const int px = i % kFullWidth, py = i / kFullWidth;
        const bool inside = px >= x && px < x + width && py >= y && py < y + height;
        const std::uint8_t expected = inside ? T3Sensor::pixelAt(px, py) : 0;
        if (frame[i] != expected && ++wrong <= 3) {
            ADD_FAILURE() << "pixel (" << px << ", " << py << ") is " << int(frame[i]) << ", expected "
                          << int(expected);
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(T3Stream, FramesCarryTheStatisticsRecordAndTheSensorsPixels) {
    void* r = connected();
    ASSERT_TRUE(api.start(r));
    EXPECT_TRUE(sensor.started());
    // Once a second has been counted the record carries the frame rate (the
    // first count may cover part of a second only, and a loaded machine may
    // hand over no frame in it).
    ASSERT_TRUE(recorder.waitFor(
        [](const Recorder& rec) { return !rec.framesUnlocked().empty() && rec.framesUnlocked().back().fps >= 1; },
        15s));
    const std::vector<FrameRecord> frames = recorder.frames();
    for (const FrameRecord& f : frames) {
        EXPECT_EQ(f.marker, 11);
        EXPECT_EQ(f.length, 360960u);
        EXPECT_EQ(f.dfps, 0);
        EXPECT_EQ(f.blanking, 61);  // no write of register 0x05 yet
    }
    // Counted, and never more than the sensor sent (rates depend on the machine).
    EXPECT_GE(frames.back().fps, 1);
    EXPECT_LE(frames.back().fps, kFrameRate + 1);
    expectWindowPixels(recorder.latest(), 0, 0, kFullWidth, kFullHeight);
    EXPECT_EQ(sensor.lastBulkRequestLength(), 360960);
    // A second start, or a connect that would replace the streaming handle,
    // is refused while streaming.
    EXPECT_FALSE(api.start(r));
    EXPECT_FALSE(api.connect(r, 0));
    const std::vector<usbsensor::ControlRequest> log = sensor.controlLog();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const usbsensor::ControlRequest& c) { return c.request == T3Sensor::startRequest; }),
              1);

    testing::internal::CaptureStdout();
    stopAndWait(r);
    std::this_thread::sleep_for(200ms);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(recorder.stoppedCount(), 1);
    for (const FrameRecord& f : recorder.frames()) {
        EXPECT_EQ(f.stoppedBefore, 0) << "a frame came after the stopped callback";
    }
    // The caller's lines, and the reader's clean-up, each in order.
    for (const std::vector<const char*>& sequence :
         {std::vector<const char*>{"Stop called in sensor\n", "Not immediately returning\n"},
          std::vector<const char*>{"outside readusb loop\n", "Wait for all transfers to finish\n",
                                   "All transfers are finished. CLeaning up\n", "cancelling ingtransfer : ",
                                   "[libusb] Sensor stopping done, all cleaned up!\n"}}) {
        std::size_t at = 0;
        for (const char* line : sequence) {
            const std::size_t found = out.find(line, at);
            EXPECT_NE(found, std::string::npos) << line << " in\n" << out;
            at = found == std::string::npos ? at : found;
        }
    }
    EXPECT_EQ(sensor.bulkInFlight(), 0);
    deleteReference(r);
}

TEST_F(T3Stream, AfterTheFirstFourCompletionsOneTransferStaysInFlight) {
    void* r = connected();
    ASSERT_TRUE(api.start(r));
    // The reader submits its four slots at once...
    ASSERT_TRUE(sensor.waitForBulkCompletions(6));
    EXPECT_EQ(sensor.bulkInFlightPeak(), 4);
    // ...and from then on submits the next slot only when the current one has
    // completed and been handled.
    sensor.resetBulkInFlightPeak();
    const int steady = sensor.bulkCompletions();
    ASSERT_TRUE(sensor.waitForBulkCompletions(steady + kFrameRate));
    EXPECT_EQ(sensor.bulkInFlightPeak(), 1);
    stopAndWait(r);
    deleteReference(r);
}

TEST_F(T3Stream, StartReportsEachThreadInOrder) {
    void* r = connected();
    testing::internal::CaptureStdout();
    const bool started = api.start(r);
    const bool framesCame = recorder.waitForMoreFrames(2);
    const int before = recorder.stoppedCount();
    api.stop(r);
    const bool stopped = recorder.waitFor([&](const Recorder& rec) { return rec.stoppedUnlocked() > before; });
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(started);
    EXPECT_TRUE(framesCame);
    EXPECT_TRUE(stopped);
    // Each thread's lines in order; the threads' lines interleave freely, even
    // between the reader's refusal and its next line. The tests run without
    // real-time rights: the refusal has no line end of its own.
    const std::vector<std::vector<const char*>> sequences = {
        {"sensor start thread id: ", "Thread created, all ready!.\n", "Stop called in sensor\n"},
        {"[KvSensor] Error while setting thread priority to 99", "sensor readusbasync thread id: ",
         "outside readusb loop\n"},
        {"[imgTransfer] TID = ", "sensor imgtransfer thread id: "},
    };
    EXPECT_EQ(out.find("thread priority to 99\n"), std::string::npos) << out;
    for (const auto& sequence : sequences) {
        std::size_t at = 0;
        for (const char* line : sequence) {
            const std::size_t found = out.find(line, at);
            EXPECT_NE(found, std::string::npos) << line << " in\n" << out;
            at = found == std::string::npos ? at : found;
        }
    }
    deleteReference(r);
}

TEST_F(T3Stream, WithEveryImageBufferTakenFramesAreDroppedAndNotCounted) {
    // The first frame callback holds the processor while the sensor goes on
    // sending: the six image buffers fill and every later transfer is dropped.
    void* r = connected();
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    recorder.extra = [&](unsigned char*) {
        if (!holding.exchange(true)) {
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (!release.load() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(5ms);
            }
        }
    };
    const auto endStreams = references.deleteAllOnExit();
    testing::internal::CaptureStdout();
    const bool started = api.start(r);
    const bool held = started && recorder.waitFor([&](const Recorder&) { return holding.load(); }, 15s);
    // Enough transfers to fill the buffers, then two whole seconds in which
    // none can be handed over.
    const int atHold = sensor.bulkCompletions();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (held && sensor.bulkCompletions() < atHold + 8 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    const bool filled = sensor.bulkCompletions() >= atHold + 8;
    std::this_thread::sleep_for(2500ms);
    const int sentWhileHeld = sensor.bulkCompletions() - atHold;
    release = true;
    const bool more = held && recorder.waitForMoreFrames(2);
    const int before = recorder.stoppedCount();
    api.stop(r);
    recorder.waitFor([&](const Recorder& rec) { return rec.stoppedUnlocked() > before; });
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(started);
    ASSERT_TRUE(held);
    ASSERT_TRUE(filled);
    ASSERT_TRUE(more);

    const std::vector<FrameRecord> frames = recorder.frames();
    ASSERT_GE(frames.size(), 2u);
    // The frame after the held one reports the last counted second: the
    // transfers dropped in it are not counted. While held, six transfers at
    // most are handed over, and one more in the moment after the release.
    EXPECT_LE(frames[1].fps, 7) << sentWhileHeld << " transfers were sent while the processor was held";
    EXPECT_NE(out.find("FPS: 0, DFPS: 0\n"), std::string::npos) << out;
    deleteReference(r);
}

TEST_F(T3Stream, StopWhileTheFrameCallbackIsSlowFreesNothingUnderIt) {
    // The first frame callback stays inside until stop has been called and
    // the reader, cleaning up, has cancelled its transfers; only then does it
    // read the frame, which must still be there.
    void* r = connected();
    std::atomic<bool> inside{false};
    std::atomic<bool> stopCalled{false};
    std::atomic<bool> stopLandedInside{false};
    recorder.extra = [&](unsigned char* frame) {
        if (inside.exchange(true)) return;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!(stopCalled.load() && sensor.bulkInFlight() == 0) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
        }
        stopLandedInside = stopCalled.load() && sensor.bulkInFlight() == 0;
        // Time for a reader that would not wait for this callback to take
        // back its transfers and free the frame.
        std::this_thread::sleep_for(300ms);
        volatile unsigned sum = 0;
        for (int i = 0; i < Recorder::frameSize; i += 997) {
            sum = sum + frame[i];
        }
    };
    const auto endStreams = references.deleteAllOnExit();
    ASSERT_TRUE(api.start(r));
    ASSERT_TRUE(recorder.waitFor([&](const Recorder&) { return inside.load(); }));
    EXPECT_TRUE(api.stop(r));
    stopCalled = true;
    ASSERT_TRUE(recorder.waitFor([](const Recorder& rec) { return rec.stoppedUnlocked() == 1; }, 30s));
    EXPECT_TRUE(stopLandedInside.load());
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(recorder.stoppedCount(), 1);
    for (const FrameRecord& f : recorder.frames()) {
        EXPECT_EQ(f.stoppedBefore, 0);
    }
    deleteReference(r);
}

TEST_F(T3Stream, StreamsAndStopsWithoutCallbacks) {
    void* r = newReference();
    ASSERT_TRUE(api.connect(r, 0));
    ASSERT_TRUE(api.start(r));
    const int before = sensor.bulkCompletions();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (sensor.bulkCompletions() < before + 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GE(sensor.bulkCompletions(), before + 5);
    EXPECT_TRUE(api.stop(r));
    deleteReference(r);  // waits for the reader's clean-up
    void* next = newReference();
    EXPECT_TRUE(api.connect(next, 0));
    deleteReference(next);
}

TEST_F(T3Stream, StopOnAFreshReferenceCallsBackAtOnceOnTheCaller) {
    void* r = newReference();
    api.setStoppedCallback(r, &Recorder::onStopped, &recorder);
    std::thread::id caller;
    recorder.extraOnStop = [&] { caller = std::this_thread::get_id(); };
    testing::internal::CaptureStdout();
    EXPECT_TRUE(api.stop(r));
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Stop called in sensor\nImmediately returning\n");
    EXPECT_EQ(recorder.stoppedCount(), 1);
    EXPECT_EQ(caller, std::this_thread::get_id());
    deleteReference(r);
}

TEST_F(T3Stream, UnplugEndsTheStreamAndANewReferenceConnectsAfterReplug) {
    void* r = streamingReference();
    testing::internal::CaptureStdout();
    sensor.unplug();
    const bool stopped = recorder.waitFor([](const Recorder& rec) { return rec.stoppedUnlocked() == 1; });
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(stopped);
    // The reader finds the device gone when it submits, and stops the sensor itself.
    std::size_t at = 0;
    for (const char* line : {"Stopping sensor from beginXfer\n", "Stop called in sensor\n", "Not immediately returning\n",
                             "outside readusb loop\n", "[libusb] Sensor stopping done, all cleaned up!\n"}) {
        const std::size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " in\n" << out;
        at = found;
    }
    EXPECT_FALSE(api.start(r));
    EXPECT_EQ(api.setGain(r, 3), -1);
    EXPECT_EQ(api.setWindow(r, 0, 0, 100, 100), -1);
    deleteReference(r);

    sensor.plug();
    void* again = connected();
    ASSERT_TRUE(api.start(again));
    EXPECT_TRUE(recorder.waitForMoreFrames(3));
    stopAndWait(again);
    deleteReference(again);
}

TEST_F(T3Stream, UnplugRightAfterAStopCallsBackOncePerThread) {
    // The host stops while the device vanishes: the reader finds the device
    // gone after the stop. It must leave the callback to its clean-up rather
    // than call back at once as well (a host freeing its state in the first
    // callback would get a second one on the same thread).
    void* r = connected();
    std::mutex mutex;
    std::vector<std::thread::id> callers;
    std::atomic<bool> done{false};
    recorder.extra = [&](unsigned char*) {
        if (!done.exchange(true)) {
            sensor.unplug();
            api.stop(r);
        }
    };
    recorder.extraOnStop = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        callers.push_back(std::this_thread::get_id());
    };
    const auto endStreams = references.deleteAllOnExit();
    ASSERT_TRUE(api.start(r));
    ASSERT_TRUE(recorder.waitFor([](const Recorder& rec) { return rec.stoppedUnlocked() >= 1; }));
    deleteReference(r);  // returns once the reader's clean-up has called back
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(callers.empty());
    for (std::size_t i = 0; i < callers.size(); ++i) {
        EXPECT_EQ(std::count(callers.begin(), callers.end(), callers[i]), 1) << "callback " << i;
    }
}

TEST_F(T3Stream, DeleteReferenceOfAStreamingReferenceStopsItFirst) {
    void* r = streamingReference();
    deleteReference(r);
    // The stopped callback has come, from the reader, before the call returned.
    EXPECT_EQ(recorder.stoppedCount(), 1);
    const std::size_t frames = recorder.frameCount();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(recorder.frameCount(), frames);
}

// A host that starts a new reference while the stopped one still cleans up,
// instead of waiting for its stopped callback: the first clean-up leaves the
// device and the library's table to the second stream, and the table closes
// with the last reference.
TEST_F(T3Stream, ASecondReferenceStartedWhileTheFirstCleansUpStreamsOn) {
    Recorder second;
    FrameHold hold;
    const auto endStreams = references.deleteAllOnExit();
    const auto letGo = hold.letGoOnExit();
    recorder.extra = [&](unsigned char*) { hold.inFrameCallback(); };
    void* first = streamingReference();
    hold.arm();
    ASSERT_TRUE(hold.waitUntilHolding());
    EXPECT_TRUE(api.stop(first));

    void* next = newReference();
    ASSERT_TRUE(api.connect(next, 0));
    api.setCallback(next, &Recorder::onFrame, &second);
    api.setStoppedCallback(next, &Recorder::onStopped, &second);
    ASSERT_TRUE(api.start(next));
    ASSERT_TRUE(second.waitForMoreFrames(2));
    EXPECT_EQ(recorder.stoppedCount(), 0) << "the first clean-up was still waiting";

    hold.letGo();
    ASSERT_TRUE(recorder.waitFor([](const Recorder& rec) { return rec.stoppedUnlocked() == 1; }));
    EXPECT_TRUE(second.waitForMoreFrames(10)) << "the second stream goes on";
    EXPECT_EQ(api.setGain(next, 9), 1);
    EXPECT_EQ(sensor.registerValue(0x35), 9);
    EXPECT_TRUE(api.stop(next));
    ASSERT_TRUE(second.waitFor([](const Recorder& rec) { return rec.stoppedUnlocked() == 1; }));

    // The last stream's clean-up closed the table: a sensor plugged now is
    // opened by the next connect.
    T3Sensor later(testbed, T3Sensor::defaultConfig(3));
    later.plug();
    void* third = newReference();
    EXPECT_TRUE(api.connect(third, 1));
    deleteReference(third);
}

// deleteReference inside the frame callback (true) or the stopped callback.
class T3DeleteInsideCallback : public T3Stream, public testing::WithParamInterface<bool> {};

TEST_P(T3DeleteInsideCallback, TheReaderFreesTheReferenceAndReleasesTheDevice) {
    const bool inFrameCallback = GetParam();
    void* r = connected();
    std::atomic<bool> deleted{false};
    std::atomic<int> framesAfterDeletion{0};
    if (inFrameCallback) {
        recorder.extra = [&](unsigned char*) {
            if (deleted.exchange(true)) {
                ++framesAfterDeletion;
                return;
            }
            // Frames arrive meanwhile and wait in image buffers that the
            // processor meets later in this pass.
            sensor.waitForBulkCompletions(sensor.bulkCompletions() + 3);
            deleteReference(r);
        };
    } else {
        recorder.extraOnStop = [&] {
            deleted = true;
            deleteReference(r);
        };
    }
    const auto endStreams = references.deleteAllOnExit();
    ASSERT_TRUE(api.start(r));
    ASSERT_TRUE(recorder.waitForMoreFrames(1));
    if (!inFrameCallback) {
        EXPECT_TRUE(api.stop(r));
    }
    ASSERT_TRUE(recorder.waitFor([](const Recorder& rec) { return rec.stoppedUnlocked() == 1; }));
    EXPECT_TRUE(deleted.load());
    EXPECT_EQ(framesAfterDeletion.load(), 0);
    // The reader frees the reference and releases the device: a new
    // reference connects.
    bool reconnected = false;
    for (int attempt = 0; attempt < 50 && !reconnected; ++attempt) {
        std::this_thread::sleep_for(100ms);
        void* next = newReference();
        reconnected = api.connect(next, 0);
        deleteReference(next);
    }
    EXPECT_TRUE(reconnected);
}

INSTANTIATE_TEST_SUITE_P(DeleteReference, T3DeleteInsideCallback, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "InsideTheFrameCallback" : "InsideTheStoppedCallback";
                         });

}  // namespace
