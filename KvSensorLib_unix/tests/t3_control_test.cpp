// Register file, register and GPIO control, window, blanking and robustness
// of the T3 library, read from the simulated sensor's request log.

#include "framehold.h"
#include "t3fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace {

using namespace std::chrono_literals;
using usbsensor::T3Sensor;
using Writes = std::vector<std::pair<int, int>>;  // (register, value)

constexpr int kFullWidth = 752;
constexpr int kFullHeight = 480;
constexpr int kFullFrame = kFullWidth * kFullHeight;

Writes twice(Writes writes) {
    Writes out;
    for (const auto& w : writes) {
        out.push_back(w);
        out.push_back(w);
    }
    return out;
}

const Writes kResetWrites = twice({{0x0C, 1}, {0x0C, 0}, {0x72, 1}, {0x72, 0}});

Writes concat(Writes a, const Writes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class T3Control : public T3Fixture {
protected:
    void startStreaming(void* r) {
        ASSERT_TRUE(api.start(r));
        ASSERT_TRUE(recorder.waitForMoreFrames(2));
        sensor.clearWrites();
    }

    // Waits, on a stream that has delivered frames, until it is past its
    // start: the reader keeps one transfer in flight and handles each one
    // that completes. At the start its four transfers may complete together,
    // and a completed slot may be submitted again before it is handled, its
    // data lost. (Its first frames mean that the four have been submitted.)
    bool waitPastTheStart() {
        return sensor.waitForLoneBulkSubmissions(sensor.loneBulkSubmissions() + 1);
    }

    Writes writes(std::initializer_list<int> only = {}) const {
        Writes out;
        for (const auto& w : sensor.registerWrites()) {
            if (only.size() == 0 || std::find(only.begin(), only.end(), w.reg) != only.end()) {
                out.emplace_back(w.reg, w.value);
            }
        }
        return out;
    }

    // The next frames carry the window's pixels at their place in an
    // otherwise zero frame, from transfers of the window's size.
    void expectWindowStreamed(int wx, int wy, int ww, int wh) {
        ASSERT_TRUE(recorder.waitForMoreFrames(2));
        const int windowBytes = ww * wh;
        EXPECT_EQ(sensor.lastBulkRequestLength(), (windowBytes + 511) / 512 * 512);
        const std::vector<std::uint8_t> frame = recorder.latest();
        EXPECT_EQ(recorder.frames().back().length, static_cast<std::uint32_t>(windowBytes));
        int wrong = 0;
        for (int i = 11; i < kFullFrame; ++i) {
            const int px = i % kFullWidth, py = i / kFullWidth;
            const bool inside = px >= wx && px < wx + ww && py >= wy && py < wy + wh;
            if (frame[i] != (inside ? T3Sensor::pixelAt(px, py) : 0)) {
                ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
    }

    static void beginCapture() { testing::internal::CaptureStdout(); }
    static std::string endCapture() {
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(T3Control, RegisterFileIsWrittenAfterTheStartRequest) {
    struct Case {
        const char* what;
        bool present;
        std::string content;
        Writes expected;
        std::string message;
    };
    const Case cases[] = {
        {"well-formed, malformed and short lines", true,
         "# set-up\n"
         "REG= 0x0B  150\n"   // register with 0x prefix
         "REG= 0035  16\n"    // without prefix
         "REG=0x0B 999\n"     // not the line prefix
         "reg= 0x0B  15\n"    // lower case
         "REG= 0x0B\n"        // too short for the value
         "REG= 0x0B  \n"      // value field cut short: nothing to read
         "REG= zzzz  12\n"    // register not hexadecimal
         "REG= 0x72  7000\n"  // the value field holds three digits
         "REG= 0x01  1\n",
         twice({{0x0B, 150}, {0x35, 16}, {0x72, 700}, {0x01, 1}}), ""},
        {"missing file", false, "", {}, "Could not read configuration file.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.present) {
            dir.write("config_t3.ccf", c.content);
        } else {
            dir.remove("config_t3.ccf");
        }
        sensor.clearWrites();
        void* r = connected();
        beginCapture();
        ASSERT_TRUE(api.start(r));
        std::string out = endCapture();
        EXPECT_TRUE(recorder.waitForMoreFrames(1));
        const auto log = sensor.controlLog();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log[0].request, T3Sensor::startRequest);
        EXPECT_EQ(log[0].requestType, 0x40);
        EXPECT_EQ(log[0].length, 0);
        for (std::size_t i = 1; i < log.size(); ++i) {
            EXPECT_EQ(log[i].request, T3Sensor::registerRequest);
            EXPECT_EQ(log[i].requestType, 0x40);
            EXPECT_EQ(log[i].value, 0);
            EXPECT_EQ(log[i].index, 0);
            EXPECT_EQ(log[i].length, 3);
        }
        EXPECT_EQ(writes(), c.expected);
        if (!c.message.empty()) {
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
        }
        stopAndWait(r);
        deleteReference(r);
    }
}

TEST_F(T3Control, ExposureGainAndFilterBeforeAndWhileStreaming) {
    for (bool streaming : {false, true}) {
        SCOPED_TRACE(streaming ? "while streaming (asynchronous writes)" : "before start (synchronous writes)");
        void* r = connected();
        if (streaming) {
            startStreaming(r);
        }
        sensor.clearWrites();
        api.setExposure(r, 300);
        EXPECT_EQ(writes(), twice({{0x0B, 300}}));

        sensor.clearWrites();
        EXPECT_EQ(api.setGain(r, 16), 1);
        EXPECT_EQ(writes(), twice({{0x35, 16}}));

        for (bool infrared : {true, false}) {
            sensor.clearWrites();
            api.switchFilter(r, infrared);
            const std::uint16_t mask = infrared ? 0x40 : 0x80;
            const auto gpio = sensor.gpioWrites();
            ASSERT_EQ(gpio.size(), 4u);
            for (std::size_t i = 0; i < gpio.size(); ++i) {
                const std::uint8_t level = i < 2 ? 1 : 0;
                EXPECT_EQ(gpio[i].mask, mask);
                const std::vector<std::uint8_t> levels(streaming ? 3 : 1, level);
                EXPECT_EQ(gpio[i].levels, levels) << i;
            }
            EXPECT_EQ(writes(), kResetWrites);
        }
        if (streaming) {
            stopAndWait(r);
        }
        deleteReference(r);
    }
}

TEST_F(T3Control, AFailedRegisterWriteIsReported) {
    void* r = connected();
    sensor.stallControlRequest(T3Sensor::registerRequest);
    EXPECT_EQ(api.setGain(r, 16), -1);
    startStreaming(r);  // the register file's writes fail too; streaming goes on
    beginCapture();
    EXPECT_EQ(api.setGain(r, 17), -1);
    EXPECT_NE(endCapture().find("Writing to the device failed!\n"), std::string::npos);
    stopAndWait(r);
    deleteReference(r);
}

TEST_F(T3Control, WindowsClampsAndStopStartAgain) {
    struct Case {
        int x, y, width, height;  // asked for
        int wx, wy, ww, wh;       // applied
        int minBlanking;
        int blankingWrite;  // register 0x05, or -1 when not written
    };
    // Rows run in order: whether register 0x05 is written depends on the
    // blanking that the rows before left.
    const Case cases[] = {
        {100, 50, 400, 300, 100, 50, 400, 300, 352, 382},
        {-5, -5, 5, 5, 0, 0, 10, 10, 742, 772},
        {700, 0, 100, 480, 700, 0, 52, 480, 700, -1},
        {0, 0, 752, 480, 0, 0, 752, 480, 61, -1},
    };
    void* r = connected();
    startStreaming(r);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "window " << c.x << ", " << c.y << ", " << c.width << ", " << c.height);
        sensor.clearWrites();
        beginCapture();
        ASSERT_EQ(api.setWindow(r, c.x, c.y, c.width, c.height), 1);
        std::string out = endCapture();
        char line[128];
        std::snprintf(line, sizeof line, "Setting window size: %d, %d, %d, %d hor. blanking: %d\n", c.wx, c.wy,
                      c.ww, c.wh, c.minBlanking);
        EXPECT_NE(out.find(line), std::string::npos) << out;

        Writes expected = twice({{0x01, c.wx + 1}, {0x02, c.wy + 4}, {0x03, c.wh}, {0x04, c.ww}});
        EXPECT_EQ(writes({0x01, 0x02, 0x03, 0x04, 0x0C, 0x72}), concat(expected, kResetWrites));
        if (c.blankingWrite >= 0) {
            // The processor's blanking adaptation may write between the rows.
            const Writes blanking = writes({0x05});
            const Writes pair = twice({{0x05, c.blankingWrite}});
            EXPECT_NE(std::search(blanking.begin(), blanking.end(), pair.begin(), pair.end()), blanking.end());
            // The blanking for the window goes out before the window's registers.
            const Writes all = writes();
            const auto blankingAt = std::search(all.begin(), all.end(), pair.begin(), pair.end());
            const auto windowAt = std::find(all.begin(), all.end(), std::make_pair(0x01, c.wx + 1));
            EXPECT_LT(blankingAt - all.begin(), windowAt - all.begin());
        } else {
            for (const auto& w : writes({0x05})) {
                EXPECT_NE(w.second, c.minBlanking + 30);
            }
        }

        expectWindowStreamed(c.wx, c.wy, c.ww, c.wh);
    }

    // A window set before stop does not carry over: the same reference
    // connects and streams full frames again.
    ASSERT_EQ(api.setWindow(r, 100, 50, 400, 300), 1);
    stopAndWait(r);
    ASSERT_TRUE(api.connect(r, 0));
    ASSERT_TRUE(api.start(r));
    ASSERT_TRUE(recorder.waitForMoreFrames(1));
    expectWindowStreamed(0, 0, kFullWidth, kFullHeight);
    stopAndWait(r);
    deleteReference(r);
}

TEST_F(T3Control, ExtremeWindowsAreClampedWithoutOverflowOrRefusedOutsideTheSensor) {
    constexpr int kMax = INT_MAX, kMin = INT_MIN;
    struct Case {
        const char* what;
        int x, y, width, height;  // asked for
        bool applied;
        int wx, wy, ww, wh;  // applied
    };
    // Refused rows come between applied ones: the window before stays.
    const Case cases[] = {
        {"x + width overflows", 100, 0, 2147483600, 100, true, 100, 0, 652, 100},
        {"origin just right of the sensor", 752, 0, 10, 10, false, 0, 0, 0, 0},
        {"largest sizes from the lowest origin", kMin, kMin, kMax, kMax, true, 0, 0, 752, 480},
        {"largest origin", kMax, 0, 10, 10, false, 0, 0, 0, 0},
        {"largest sizes from (1, 1)", 1, 1, kMax, kMax, true, 1, 1, 751, 479},
        {"origin just below the sensor", 0, 480, 10, 10, false, 0, 0, 0, 0},
        {"zero sizes", 10, 20, 0, 0, true, 10, 20, 10, 10},
        {"lowest and negative sizes", 30, 40, kMin, -1, true, 30, 40, 10, 10},
        {"origin beyond both edges", 760, 500, 20, 20, false, 0, 0, 0, 0},
        {"the last pixel", 751, 479, kMax, kMax, true, 751, 479, 1, 1},
        {"largest origin and sizes", kMax, kMax, kMax, kMax, false, 0, 0, 0, 0},
        {"exactly fitting the corner", 742, 470, 10, 10, true, 742, 470, 10, 10},
        {"y + height overflows", 0, 479, 752, kMax, true, 0, 479, 752, 1},
        {"exactly the sensor", 0, 0, 752, 480, true, 0, 0, 752, 480},
    };
    void* r = connected();
    startStreaming(r);
    // At the highest level the blanking stays at its cap: no register is
    // written but those of the window.
    api.setRobustMode(r, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << ": " << c.x << ", " << c.y << ", " << c.width << ", "
                                        << c.height);
        sensor.clearWrites();
        beginCapture();
        const int result = api.setWindow(r, c.x, c.y, c.width, c.height);
        const std::string out = endCapture();
        if (c.applied) {
            ASSERT_EQ(result, 1) << out;
            const Writes expected = twice({{0x01, c.wx + 1}, {0x02, c.wy + 4}, {0x03, c.wh}, {0x04, c.ww}});
            EXPECT_EQ(writes(), concat(expected, kResetWrites));
            expectWindowStreamed(c.wx, c.wy, c.ww, c.wh);
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_NE(out.find("T3: the window lies outside the sensor\n"), std::string::npos) << out;
            EXPECT_EQ(out.find("Setting window size"), std::string::npos) << out;
            EXPECT_TRUE(sensor.controlLog().empty());
            // The stream goes on in the window before.
            const Case* before = &c;
            while (!before->applied) --before;
            expectWindowStreamed(before->wx, before->wy, before->ww, before->wh);
        }
    }
    stopAndWait(r);
    deleteReference(r);
}

TEST_F(T3Control, SetWindowNeedsAStreamingSensor) {
    void* r = connected();
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(api.setWindow(r, 10, 10, 100, 100), -1);
    // Nothing parks the threads: a call that waits for them would never end.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
    EXPECT_TRUE(sensor.controlLog().empty());
    deleteReference(r);
}

TEST_F(T3Control, BlankingRisesWithShortTransfersAndFallsAfterCleanSeconds) {
    void* r = connected();
    startStreaming(r);
    ASSERT_TRUE(waitPastTheStart());
    const std::vector<std::uint8_t> shortFrame(kFullFrame - 1, 1);
    beginCapture();
    sensor.queueBulk(shortFrame);
    sensor.queueBulk(shortFrame);
    // Two short transfers queue blanking + 10; two clean seconds take it back.
    const bool written = recorder.waitFor([&](const Recorder&) { return writes({0x05}).size() >= 4; }, 20s);
    const std::string out = endCapture();
    // The library's lines tell, second by second, what the reader counted.
    ASSERT_TRUE(written) << "blanking writes " << testing::PrintToString(writes({0x05})) << "; the library said:\n"
                         << out;
    EXPECT_EQ(writes({0x05}), twice({{0x05, 71}, {0x05, 61}}));
    // The processor writes each queued value; lowering is announced first.
    std::size_t at = 0;
    for (const char* line : {"In normal mode, setting horizontal blanking:\n", "Horizontal blanking will be: 71\n",
                             "D-FPS looks good, decreasing the blanking to get higher FPS.\n",
                             "In normal mode, setting horizontal blanking:\n", "Horizontal blanking will be: 61\n"}) {
        const std::size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " in\n" << out;
        at = found + 1;
    }
    bool sawShort = false, sawRaised = false;
    for (const FrameRecord& f : recorder.frames()) {
        sawShort = sawShort || f.dfps > 0;
        sawRaised = sawRaised || f.blanking == 71;
    }
    EXPECT_TRUE(sawShort);
    EXPECT_TRUE(sawRaised);
    stopAndWait(r);
    deleteReference(r);
}

TEST_F(T3Control, RobustLevels) {
    struct Case {
        bool windowed;  // after setWindow(100, 50, 400, 300): smallest blanking 352
        int level;
        int blanking;
        const char* line;
    };
    // At the full frame the smallest blanking is 61, the base 61 + 61; in
    // the window the base is 352 + 61, and three or six times it is capped.
    // The window is set at level 3, and level 0 comes only where the blanking
    // is already the smallest: no adaptation writes between the rows.
    const Case cases[] = {
        {false, 2, 732, "Very robust and quite slow\n"},
        {false, 1, 366, "Medium Speed / Medium robust\n"},
        {false, 0, 61, "Full Speed, not so robust\n"},
        {false, 7, 1000, "Make it super robust and slow\n"},
        {true, 1, 1000, "Medium Speed / Medium robust\n"},
        {true, 2, 1000, "Very robust and quite slow\n"},
        {true, 0, 352, "Full Speed, not so robust\n"},
    };
    void* r = connected();
    startStreaming(r);
    bool windowSet = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.line << (c.windowed ? " in the window" : ""));
        if (c.windowed && !windowSet) {
            ASSERT_EQ(api.setWindow(r, 100, 50, 400, 300), 1);
            windowSet = true;
        }
        sensor.clearWrites();
        beginCapture();
        api.setRobustMode(r, c.level);
        std::string out = endCapture();
        EXPECT_EQ(writes(), twice({{0x05, c.blanking}}));
        const std::size_t named = out.find(c.line);
        const std::size_t set = out.find("Set robust level: " + std::to_string(c.level) + "\n");
        EXPECT_NE(named, std::string::npos) << out;
        EXPECT_NE(set, std::string::npos) << out;
        EXPECT_LT(named, set);
    }
    // Above level 0 queued blanking values are dropped.
    api.setRobustMode(r, 1);
    sensor.clearWrites();
    const std::vector<std::uint8_t> shortFrame(400 * 300 - 1, 1);
    sensor.queueBulk(shortFrame);
    sensor.queueBulk(shortFrame);
    ASSERT_TRUE(recorder.waitForMoreFrames(10));
    EXPECT_TRUE(writes().empty());
    stopAndWait(r);
    deleteReference(r);
}

TEST_F(T3Control, ABlankingQueuedBeforeALevelChangeIsNeverWrittenAfterIt) {
    // The processor is held in a frame callback while the reader queues a
    // blanking value at level 1. The host changes to level 0, whose writes
    // the sensor is slow to answer, and the processor, let go meanwhile,
    // comes to the queued value: it belongs to level 1 and is dropped.
    FrameHold hold;
    recorder.extra = [&](unsigned char*) { hold.inFrameCallback(); };
    const auto endStreams = references.deleteAllOnExit();
    const auto letGo = hold.letGoOnExit();
    void* r = connected();
    startStreaming(r);
    ASSERT_TRUE(waitPastTheStart());
    api.setRobustMode(r, 1);
    hold.arm();
    ASSERT_TRUE(hold.waitUntilHolding());
    // Two short transfers queue a value; the transfer after them is
    // submitted only once the reader has handled them.
    const std::vector<std::uint8_t> shortFrame(kFullFrame - 1, 1);
    sensor.queueBulk(shortFrame);
    sensor.queueBulk(shortFrame);
    ASSERT_TRUE(sensor.waitForQueuedBulkSent());
    ASSERT_TRUE(sensor.waitForBulkCompletions(sensor.bulkCompletions() + 1));

    sensor.clearWrites();
    sensor.setControlLatency(200ms);
    std::thread host([&] { api.setRobustMode(r, 0); });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (writes({0x05}).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    hold.letGo();
    host.join();
    sensor.setControlLatency(0ms);
    ASSERT_TRUE(recorder.waitForMoreFrames(5));
    EXPECT_EQ(writes({0x05}), twice({{0x05, 61}}));
    stopAndWait(r);
    deleteReference(r);
}

TEST_F(T3Control, AfterItsStreamEndedEachWriteFailsWithALineUntilTheNextConnect) {
    using Gpio = std::vector<std::pair<int, std::vector<std::uint8_t>>>;  // (mask, levels)
    const std::vector<std::uint8_t> high(3, 1), low(3, 0);  // the form of a reference that has streamed
    struct Write {
        const char* what;
        bool hasResult;  // -1 when it fails, 1 when it went out
        std::function<int(void* r)> call;
        Writes registers;  // what it writes once connected
        Gpio gpio;
    };
    const Write hostWrites[] = {
        {"setExposure", false, [&](void* r) { api.setExposure(r, 300); return 0; }, twice({{0x0B, 300}}), {}},
        {"setGain", true, [&](void* r) { return api.setGain(r, 16); }, twice({{0x35, 16}}), {}},
        {"switchFilter", false, [&](void* r) { api.switchFilter(r, true); return 0; }, kResetWrites,
         {{0x40, high}, {0x40, high}, {0x40, low}, {0x40, low}}},
        // Level 1 at the full frame: three times (61 + 61).
        {"setRobustMode", false, [&](void* r) { api.setRobustMode(r, 1); return 0; }, twice({{0x05, 366}}), {}},
    };
    const auto gpio = [&] {
        Gpio out;
        for (const auto& g : sensor.gpioWrites()) out.emplace_back(g.mask, g.levels);
        return out;
    };
    const std::string failed = "Writing to the device failed!\n";

    for (bool unplugged : {false, true}) {
        SCOPED_TRACE(unplugged ? "ended by an unplug, plugged back" : "stopped");
        void* r = connected();
        startStreaming(r);
        if (unplugged) {
            const int stopped = recorder.stoppedCount();
            sensor.unplug();
            ASSERT_TRUE(recorder.waitFor([&](const Recorder& rec) { return rec.stoppedUnlocked() > stopped; }));
            sensor.plug();
        } else {
            stopAndWait(r);
        }
        for (const Write& w : hostWrites) {
            SCOPED_TRACE(std::string(w.what) + " before the next connect");
            sensor.clearWrites();
            beginCapture();
            const int result = w.call(r);
            EXPECT_EQ(endCapture(), failed);
            if (w.hasResult) {
                EXPECT_EQ(result, -1);
            }
            EXPECT_TRUE(sensor.controlLog().empty());
        }
        ASSERT_TRUE(api.connect(r, 0));
        for (const Write& w : hostWrites) {
            SCOPED_TRACE(std::string(w.what) + " after the next connect");
            sensor.clearWrites();
            beginCapture();
            const int result = w.call(r);
            const std::string out = endCapture();
            EXPECT_EQ(out.find(failed), std::string::npos) << out;
            if (w.hasResult) {
                EXPECT_EQ(result, 1);
            }
            EXPECT_EQ(writes(), w.registers);
            EXPECT_EQ(gpio(), w.gpio);
        }
        deleteReference(r);
    }
}

TEST_F(T3Control, AWriteDuringTheCleanUpAfterStopGoesOutAndLaterWritesFail) {
    void* r = connected();
    startStreaming(r);
    // The sensor is slow to give back the cancelled transfers: the reader's
    // clean-up waits for them, with the device still open.
    sensor.holdCancelledTransfers(true);
    EXPECT_TRUE(api.stop(r));
    sensor.clearWrites();
    EXPECT_EQ(api.setGain(r, 5), 1);
    EXPECT_EQ(writes(), twice({{0x35, 5}}));
    EXPECT_EQ(recorder.stoppedCount(), 0) << "the clean-up was still waiting";
    sensor.holdCancelledTransfers(false);
    ASSERT_TRUE(recorder.waitFor([](const Recorder& rec) { return rec.stoppedUnlocked() == 1; }));
    sensor.clearWrites();
    EXPECT_EQ(api.setGain(r, 6), -1);
    api.setExposure(r, 10);
    api.setRobustMode(r, 1);
    EXPECT_TRUE(sensor.controlLog().empty());
    deleteReference(r);
}

}  // namespace
