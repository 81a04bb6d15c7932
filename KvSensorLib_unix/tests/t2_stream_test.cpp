// Streaming from the simulated T2 sensor through the exported functions.

#include "framehold.h"
#include "t2_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

namespace {

using namespace t2test;
using usbsensor::t2StartCode;
using usbsensor::t2TestPixels;
using usbsensor::t2Transfer;

constexpr int markerByte = 11;

unsigned read16(const std::uint8_t* at) { return at[0] | (at[1] << 8); }
unsigned long read32(const std::uint8_t* at) { return read16(at) | (static_cast<unsigned long>(read16(at + 2)) << 16); }

class T2Stream : public T2Fixture {
protected:
    // Connects, registers the host and starts streaming.
    void startStreaming() {
        if (!r) r = newReference();
        ASSERT_TRUE(lib.connect(r, 0));
        host.attach(r);
        ASSERT_TRUE(lib.start(r));
    }

    void* r = nullptr;
};

TEST_F(T2Stream, DeliversFramesWithTheirHeaderAndStopsWithOneCallback) {
    sensor->setBulkInterval(std::chrono::milliseconds(10));
    startStreaming();
    ASSERT_TRUE(host.waitForFrames(Host::keptWholeFrames));
    EXPECT_FALSE(lib.start(r)) << "a second start while streaming is refused";
    EXPECT_FALSE(lib.connect(r, 0)) << "so is a connect, which would replace the streaming handle";
    EXPECT_TRUE(lib.stop(r));
    ASSERT_TRUE(host.waitForStopped());
    EXPECT_NE(host.stoppedThread(), std::this_thread::get_id());

    const unsigned long transferLength = t2Transfer(t2TestPixels(0)).size();
    const std::vector<DeliveredFrame> frames = host.frames();
    EXPECT_EQ(read16(frames.front().header.data() + 1), 0u) << "no full second has passed";
    std::vector<int> seeds;
    for (const DeliveredFrame& frame : frames) {
        if (frame.bytes.empty()) break;
        SCOPED_TRACE(&frame - frames.data());
        EXPECT_EQ(frame.header[0], markerByte);
        EXPECT_EQ(read16(frame.header.data() + 3), 0u) << "dfps";
        EXPECT_EQ(read16(frame.header.data() + 5), 0u) << "blanking";
        EXPECT_EQ(read32(frame.header.data() + 7), transferLength);
        const int seed = seedOfFrame(frame.bytes);
        EXPECT_GE(seed, 0) << "the pixels of one of the sent frames";
        EXPECT_EQ(std::count(seeds.begin(), seeds.end(), seed), 0) << "each sent frame once";
        seeds.push_back(seed);
        EXPECT_EQ(frame.pointer, lib.getImage(r)) << "frames are delivered in the buffer getImage returns";
    }

    // Nothing more comes after the stopped callback.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(host.stoppedCount(), 1);
    const int framesAfterStop = host.frameCount();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(host.frameCount(), framesAfterStop);
    EXPECT_NE(lib.getImage(r), nullptr) << "the last frame buffer stays";
    EXPECT_EQ(sensor->bulkInFlight(), 0);
}

TEST_F(T2Stream, AStopWhileStoppingAnswersAtOnceAndTheCleanUpStillReports) {
    sensor->setBulkInterval(std::chrono::milliseconds(10));
    startStreaming();
    ASSERT_TRUE(host.waitForFrames(1));
    // The sensor is slow to give back the cancelled transfers: the reader's
    // clean-up waits for them.
    sensor->holdCancelledTransfers(true);
    EXPECT_TRUE(lib.stop(r));
    EXPECT_TRUE(lib.stop(r));
    EXPECT_EQ(host.stoppedCount(), 1);
    EXPECT_EQ(host.stoppedThread(), std::this_thread::get_id());
    sensor->holdCancelledTransfers(false);
    ASSERT_TRUE(host.waitForStopped(2));
    EXPECT_NE(host.stoppedThread(), std::this_thread::get_id());
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(host.stoppedCount(), 2);
}

TEST_F(T2Stream, CountsFramesPerSecondFromTheSecondSecond) {
    sensor->setBulkInterval(std::chrono::milliseconds(20));
    startStreaming();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    unsigned fps = 0;
    while (fps == 0 && std::chrono::steady_clock::now() < deadline) {
        host.waitForFrames(host.frameCount() + 1, 1s);
        const auto frames = host.frames();
        if (!frames.empty()) fps = read16(frames.back().header.data() + 1);
    }
    lib.stop(r);
    ASSERT_TRUE(host.waitForStopped());
    EXPECT_GT(fps, 0u) << "frames of the last full second";
    EXPECT_EQ(read16(host.frames().front().header.data() + 1), 0u);
}

std::vector<std::uint8_t> withStartCodeRun(std::vector<std::uint8_t> pixels, std::size_t at, std::size_t run) {
    std::fill_n(pixels.begin() + at, run, t2StartCode);
    return pixels;
}

TEST_F(T2Stream, DamagedTransfersYieldNoFrameAndFreeTheirBuffer) {
    constexpr unsigned good = 200, brokenRun = 201, shortPreamble = 202, cut = 203;
    constexpr int imageBuffers = 6;
    // Fewer damaged transfers than image buffers ahead of the good one, which
    // therefore always finds a free buffer; nothing else is sent until it has come.
    sensor->pauseFrames(true);
    const std::vector<std::uint8_t> whole = t2Transfer(t2TestPixels(cut), 162);
    sensor->queueBulk(std::vector<std::uint8_t>(whole.begin(), whole.end() - 1));
    sensor->queueBulk(t2Transfer(t2TestPixels(shortPreamble), 161));
    sensor->queueBulkStall();
    sensor->queueBulk(t2Transfer(withStartCodeRun(t2TestPixels(brokenRun), 5000, 24), 162));
    sensor->queueBulk(t2Transfer(t2TestPixels(good), 162));
    sensor->setBulkInterval(std::chrono::milliseconds(10));

    startStreaming();
    ASSERT_TRUE(host.waitForFrames(1));
    EXPECT_EQ(seedOfFrame(host.frames()[0].bytes), int(good)) << "the first frame is the first complete one";

    // As many damaged transfers as image buffers: had the damaged ones kept
    // their buffers, no frame could follow them.
    for (int i = 0; i < imageBuffers; ++i) sensor->queueBulk(std::vector<std::uint8_t>(1000, 0x42));
    sensor->pauseFrames(false);
    ASSERT_TRUE(host.waitForFrames(3));
    lib.stop(r);
    ASSERT_TRUE(host.waitForStopped());

    for (const DeliveredFrame& frame : host.frames()) {
        if (frame.bytes.empty()) break;
        const int seed = seedOfFrame(frame.bytes);
        EXPECT_TRUE(seed == int(good) || (seed >= 0 && seed < int(good))) << "damaged frame delivered: " << seed;
    }
}

TEST_F(T2Stream, UnplugMidStreamStopsWithOneCallback) {
    sensor->setBulkInterval(std::chrono::milliseconds(10));
    startStreaming();
    ASSERT_TRUE(host.waitForFrames(3));
    testing::internal::CaptureStdout();
    sensor->unplug();
    const bool stopped = host.waitForStopped();
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(stopped);
    // The reader finds the device gone when it submits, and stops the stream itself.
    EXPECT_LT(out.find("Device disconnected\n"), out.find("outside readusb2 loop\n")) << out;
    EXPECT_NE(out.find("outside readusb2 loop\n"), std::string::npos) << out;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(host.stoppedCount(), 1);
    EXPECT_NE(host.stoppedThread(), std::this_thread::get_id());

    // The device is gone: calls fail instead of touching it.
    unsigned char data[8] = {};
    EXPECT_EQ(lib.saveEEPROM(r, data, 8), -1);
    EXPECT_EQ(lib.loadEEPROM(r, data, 8), -1);
    EXPECT_FALSE(lib.start(r));
    lib.setExposure(r, 100);
    lib.switchFilter(r, true);
}

TEST_F(T2Stream, RepeatedStartsReuseOneFrameBuffer) {
    sensor->setBulkInterval(std::chrono::milliseconds(10));
    unsigned char* buffer = nullptr;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        startStreaming();
        ASSERT_TRUE(host.waitForFrames(host.frameCount() + 2));
        ASSERT_TRUE(lib.stop(r));
        ASSERT_TRUE(host.waitForStopped(round));
        if (round == 1) buffer = lib.getImage(r);
        EXPECT_EQ(lib.getImage(r), buffer);
        EXPECT_EQ(host.frames().back().pointer, buffer);
    }
    EXPECT_EQ(host.stoppedCount(), 3);
}

// A full-speed endpoint: 64-byte packets give transfers of 40960 bytes.
class T2FullSpeed : public T2Stream {
protected:
    usbsensor::DeviceConfig sensorConfig() const override {
        usbsensor::DeviceConfig config = usbsensor::T2Sensor::defaultConfig();
        config.endpoints = {usbsensor::Endpoint{0x82, 0x02, 64}};
        return config;
    }
};

TEST_F(T2FullSpeed, StartRefusesTransfersThatCannotHoldAFrame) {
    r = newReference();
    ASSERT_TRUE(lib.connect(r, 0));
    host.attach(r);
    sensor->clearWrites();

    EXPECT_FALSE(lib.start(r));
    EXPECT_TRUE(sensor->controlLog().empty()) << "nothing is sent to the sensor";
    EXPECT_EQ(sensor->bulkInFlight(), 0);
    EXPECT_EQ(lib.getImage(r), nullptr);
    // Still stopped: stop answers at once on this thread.
    EXPECT_TRUE(lib.stop(r));
    EXPECT_EQ(host.stoppedCount(), 1);
    EXPECT_EQ(host.stoppedThread(), std::this_thread::get_id());
}

TEST_F(T2Stream, DeletingAStreamingReferenceEndsTheStreamFirst) {
    sensor->setBulkInterval(std::chrono::milliseconds(10));
    startStreaming();
    ASSERT_TRUE(host.waitForFrames(2));
    deleteReference(r);
    r = nullptr;
    EXPECT_EQ(sensor->bulkInFlight(), 0) << "the clean-up has ended when deleteReference returns";
    // The stopped callback has come, once and from the reader, before the call returned.
    EXPECT_EQ(host.stoppedCount(), 1);
    EXPECT_NE(host.stoppedThread(), std::this_thread::get_id());
    const int frames = host.frameCount();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(host.frameCount(), frames);
    EXPECT_EQ(host.stoppedCount(), 1);
}

// A host that starts a new reference while the stopped one still cleans up,
// instead of waiting for its stopped callback: the first clean-up leaves the
// device and the library's table to the second stream, and the table closes
// with the last reference.
TEST_F(T2Stream, ASecondReferenceStartedWhileTheFirstCleansUpStreamsOn) {
    sensor->setBulkInterval(std::chrono::milliseconds(10));
    Host second;
    FrameHold hold;
    const auto endStreams = references.deleteAllOnExit();
    const auto letGo = hold.letGoOnExit();
    host.duringFrame = [&] { hold.inFrameCallback(); };
    startStreaming();
    ASSERT_TRUE(host.waitForFrames(2));
    hold.arm();
    ASSERT_TRUE(hold.waitUntilHolding());
    EXPECT_TRUE(lib.stop(r));

    void* next = newReference();
    ASSERT_TRUE(lib.connect(next, 0));
    second.attach(next);
    ASSERT_TRUE(lib.start(next));
    ASSERT_TRUE(second.waitForFrames(2));
    EXPECT_EQ(host.stoppedCount(), 0) << "the first clean-up was still waiting";

    hold.letGo();
    ASSERT_TRUE(host.waitForStopped(1));
    EXPECT_TRUE(second.waitForFrames(second.frameCount() + 10)) << "the second stream goes on";
    EXPECT_TRUE(lib.stop(next));
    ASSERT_TRUE(second.waitForStopped(1));

    // The last stream's clean-up closed the table: a sensor plugged now is
    // opened by the next connect.
    usbsensor::T2Sensor later(testbed, usbsensor::T2Sensor::defaultConfig(3));
    later.plug();
    void* third = newReference();
    EXPECT_TRUE(lib.connect(third, 1));
    deleteReference(third);
}

// deleteReference inside the frame callback (true) or the stopped callback.
class T2DeleteInsideCallback : public T2Stream, public testing::WithParamInterface<bool> {};

TEST_P(T2DeleteInsideCallback, TheReaderFreesTheReferenceAndReleasesTheDevice) {
    const bool inFrameCallback = GetParam();
    sensor->setBulkInterval(std::chrono::milliseconds(10));
    void* ref = newReference();
    ASSERT_TRUE(lib.connect(ref, 0));
    host.attach(ref);
    std::atomic<bool> deleted{false};
    std::atomic<int> framesAfterDeletion{0};
    if (inFrameCallback) {
        host.duringFrame = [&] {
            if (deleted.exchange(true)) {
                ++framesAfterDeletion;
                return;
            }
            // Frames arrive meanwhile and wait in image buffers that the
            // processor meets later in this pass.
            sensor->waitForBulkCompletions(sensor->bulkCompletions() + 3);
            deleteReference(ref);
        };
    } else {
        host.duringStopped = [&] {
            deleted = true;
            deleteReference(ref);
        };
    }
    const auto endStreams = references.deleteAllOnExit();
    ASSERT_TRUE(lib.start(ref));
    ASSERT_TRUE(host.waitForFrames(1));
    if (!inFrameCallback) {
        EXPECT_TRUE(lib.stop(ref));
    }
    // The reader ends the stream, calls back once and frees the reference.
    ASSERT_TRUE(host.waitForStopped(1));
    EXPECT_TRUE(deleted.load());
    EXPECT_EQ(framesAfterDeletion.load(), 0);
    const int framesAtStop = host.frameCount();
    bool reconnected = false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!reconnected && std::chrono::steady_clock::now() < deadline) {
        void* next = newReference();
        reconnected = lib.connect(next, 0);
        deleteReference(next);
        if (!reconnected) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(reconnected) << "the device was released";
    EXPECT_EQ(sensor->bulkInFlight(), 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(host.stoppedCount(), 1);
    EXPECT_EQ(host.frameCount(), framesAtStop) << "no frame after the stopped callback";
}

INSTANTIATE_TEST_SUITE_P(DeleteReference, T2DeleteInsideCallback, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "InsideTheFrameCallback" : "InsideTheStoppedCallback";
                         });

}  // namespace
