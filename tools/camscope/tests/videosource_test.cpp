// camscope's video sources against the real sensor libraries, found where
// camscope looks for them, and simulated sensors.

#include "kvsensorlinuxvideosource.h"
#include "kvsensorlinuxvideosource_v3.h"
#include "pipe.h"
#include "sensorrig.h"
#include "t2frames.h"
#include "videosourcefacade.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using toolstest::SensorRig;
using usbsensor::T3Sensor;

constexpr char kT2Library[] = "lib64/libkvsensor.so";
constexpr char kT3Library[] = "lib64/libkvsensor3.so";
constexpr std::uint8_t kExposureRegister = 0x0B;
constexpr int kT3Size = 752 * 480;

// Pixels of a T3 frame that differ from the simulated sensor's picture
// (bytes 0 to 10 carry the statistics record).
int wrongT3Pixels(const unsigned char* frame) {
    int wrong = 0;
    for (int i = 11; i < kT3Size; ++i) wrong += frame[i] != T3Sensor::pixelAt(i % 752, i / 752);
    return wrong;
}

constexpr int kT2Width = 640;
constexpr int kT2Size = kT2Width * 480;

// The simulated T2 sensor sends t2TestPixels(n) as its n-th frame: the n
// (modulo 256) of a frame, read from its first pixel of row 1.
unsigned t2Seed(const unsigned char* frame) {
    return (197u * (frame[kT2Width] + 256u * 4 - 7u * kT2Width - 3u)) & 0xFF;
}

// Pixels of a T2 frame that differ from the frame of its seed (bytes 0 to 10
// carry the statistics record).
int wrongT2Pixels(const unsigned char* frame) {
    const std::vector<std::uint8_t> expected = usbsensor::t2TestPixels(t2Seed(frame));
    int wrong = 0;
    for (int i = 11; i < kT2Size; ++i) wrong += frame[i] != expected[i];
    return wrong;
}

// A facade that lives until the process ends, as camscope's does: its
// source and the library's buffers stay reachable.
VideoSourceFacade& keptFacade(int type) {
    static VideoSourceFacade* volatile kept = nullptr;  // one per test process; never destroyed
    kept = new VideoSourceFacade(type);
    return *kept;
}

// A source that lives until the process ends: a reference that its start
// created stays reachable.
template <typename Source>
Source& keptSource() {
    static Source* volatile kept = nullptr;
    kept = new Source();
    return *kept;
}

// Each of `lines` occurs in `out`, in this order.
void expectInOrder(const std::string& out, const std::vector<std::string>& lines) {
    std::size_t at = 0;
    for (const std::string& line : lines) {
        const std::size_t found = out.find(line, at);
        EXPECT_NE(found, std::string::npos) << "\"" << line << "\" missing or out of order in:\n" << out;
        if (found == std::string::npos) return;
        at = found + line.size();
    }
}

void waitUntilStopped(IVideoSource& source) {
    for (int i = 0; i < 100 && !source.hasStopped(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(source.hasStopped());
}

class T3Source : public testing::Test {
protected:
    void SetUp() override {
        rig.plugT3();
        rig.linkT3Library(kT3Library);
    }
    SensorRig rig;
};

TEST_F(T3Source, HandsOverWholeFramesOneAtATime) {
    KvSensorLinuxVideoSource_v3& source = keptSource<KvSensorLinuxVideoSource_v3>();
    EXPECT_EQ(source.getImage(200), nullptr) << "no frame before start";
    ASSERT_TRUE(source.start(0));

    unsigned char* held = source.getImage(3000);
    if (!held) source.stop();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held[0], 11);
    EXPECT_EQ(wrongT3Pixels(held), 0);
    // While a frame is held, the frames that arrive are dropped: it stays as it was.
    const std::vector<unsigned char> copy(held, held + kT3Size);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), held));

    struct Case {
        const char* what;
        int timeoutMs;
        bool expectFrame;
    };
    const Case cases[] = {
        {"no wait only frees the held frame", 0, false},
        {"the next frame after asking", 3000, true},
        {"a negative wait", -5, false},
        {"again after giving one back", 3000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char* f = source.getImage(c.timeoutMs);
        EXPECT_EQ(f != nullptr, c.expectFrame);
        if (f) {
            EXPECT_EQ(wrongT3Pixels(f), 0);
        }
    }

    EXPECT_FALSE(source.hasStopped());
    source.stop();
    waitUntilStopped(source);
}

TEST_F(T3Source, StartReportsEachStepAndTakesANegativeIndexAsSensorZero) {
    KvSensorLinuxVideoSource_v3& source = keptSource<KvSensorLinuxVideoSource_v3>();
    testing::internal::CaptureStdout();
    const bool started = source.start(-3);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(started);
    expectInOrder(out, {"LIB64 defined actually starting\n", "Ref created - 0x", "\nconnecting - 0\n", "\nconnected\n",
                        "\nStarted\n"});
    EXPECT_EQ(out.find("chek"), std::string::npos) << out;
    if (started) {
        source.stop();
        waitUntilStopped(source);
    }
}

TEST_F(T3Source, ASensorThatIsNotThereFailsAfterConnecting) {
    KvSensorLinuxVideoSource_v3& source = keptSource<KvSensorLinuxVideoSource_v3>();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(source.start(1));
    const std::string out = testing::internal::GetCapturedStdout();
    expectInOrder(out, {"actually starting\n", "\nconnecting - 1\n", "\nCould not initialize sensor\n"});
    EXPECT_EQ(out.find("\nconnected\n"), std::string::npos) << out;
    EXPECT_FALSE(rig.t3[0]->started());
}

TEST_F(T3Source, ControlsReachTheSensor) {
    KvSensorLinuxVideoSource_v3& source = keptSource<KvSensorLinuxVideoSource_v3>();
    ASSERT_TRUE(source.start(0));
    testing::internal::CaptureStdout();
    source.setExposure(321);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("set exposure exp : 321 sensref: "), std::string::npos) << out;
    EXPECT_NE(out.find("done setting exposure\n"), std::string::npos) << out;
    EXPECT_EQ(rig.t3[0]->registerValue(kExposureRegister), 321);
    EXPECT_EQ(source.getCurrentExposure(), 321);
    // A window while streaming: the library answers 1.
    EXPECT_EQ(source.setWindow(0, 0, 752, 480), 1);
    source.stop();
    waitUntilStopped(source);
}

// The T2 sensor sends a different picture in every frame: a held frame that
// the library's later frames overwrote would show it.
TEST(T2Source, AHeldFrameStaysAsItWasWhileLaterFramesAreDropped) {
    SensorRig rig;
    rig.plugT2();
    rig.linkT2Library(kT2Library);
    usbsensor::T2Sensor& sensor = *rig.t2[0];
    KvSensorLinuxVideoSource& source = keptSource<KvSensorLinuxVideoSource>();
    ASSERT_TRUE(source.start(0));

    unsigned char* held = source.getImage(3000);
    if (!held) source.stop();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(wrongT2Pixels(held), 0);
    const std::vector<unsigned char> copy(held, held + kT2Size);

    const int sent = sensor.framesSent();
    for (int i = 0; i < 200 && sensor.framesSent() < sent + 3; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_GE(sensor.framesSent(), sent + 3);
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), held));

    // The next hand-over is a later frame, whole.
    unsigned char* next = source.getImage(3000);
    ASSERT_NE(next, nullptr);
    EXPECT_NE(t2Seed(next), t2Seed(copy.data()));
    EXPECT_EQ(wrongT2Pixels(next), 0);

    source.stop();
    waitUntilStopped(source);
}

TEST(T2Source, StartReportsEachStep) {
    SensorRig rig;
    rig.plugT2();
    rig.linkT2Library(kT2Library);
    KvSensorLinuxVideoSource& source = keptSource<KvSensorLinuxVideoSource>();
    testing::internal::CaptureStdout();
    const bool started = source.start(0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(started);
    expectInOrder(out, {"chek lib64 defined LIB64 defined actually starting\n", "Ref created - 0x",
                        "\nconnecting - 0\n", "\nconnected\n", "\nStarted\n"});
    if (started) {
        source.stop();
        waitUntilStopped(source);
    }
}

TEST(VideoSourceBinding, ALibraryWithoutAFunctionIsReportedByName) {
    // The T2 library lacks the T3-only functions; setGain is looked up first.
    SensorRig rig;
    rig.plugT2();
    rig.linkT2Library(kT3Library);
    KvSensorLinuxVideoSource_v3 source;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(source.start(0));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("undefined symbol: setGainSetGain\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("actually starting"), std::string::npos);
}

TEST(VideoSourceBinding, MissingLibrariesCountAsNoSensor) {
    SensorRig rig;
    rig.plugT3();
    struct Case {
        const char* what;
        int type;
        const char* message;
        const char* startMessage;
    };
    const Case cases[] = {
        {"T2", VideoSourceFacade::kT2, "could not load the dynamic library T2 2\n",
         "could not load the dynamic library T2\n"},
        {"T3", VideoSourceFacade::kT3, "could not load the dynamic library T3 2\n",
         "could not load the dynamic library T3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VideoSourceFacade facade(c.type);
        testing::internal::CaptureStdout();
        EXPECT_EQ(facade.getSensorCount(-1), 0);
        EXPECT_FALSE(facade.start(0));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(std::string("LIB64 defined ") + c.message), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("LIB64 defined ") + c.startMessage), std::string::npos) << out;
        // Without a source the facade answers as stopped and hands out nothing.
        EXPECT_TRUE(facade.hasStopped());
        EXPECT_EQ(facade.getImage(10), nullptr);
        EXPECT_EQ(facade.setWindow(0, 0, 10, 10), 0);
    }
    VideoSourceFacade unknown(7);
    EXPECT_EQ(unknown.getSensorCount(-1), -1);
    EXPECT_FALSE(unknown.start(0));
}

TEST(FacadeChoice, WithoutT3SensorsTheT2LibraryIsUsed) {
    SensorRig rig;
    rig.plugT2();
    rig.linkT2Library(kT2Library);
    rig.linkT3Library(kT3Library);
    VideoSourceFacade& facade = keptFacade(VideoSourceFacade::kAutomatic);
    EXPECT_EQ(facade.getSensorType(), VideoSourceFacade::kT2);
    EXPECT_EQ(facade.getSensorCount(-1), 1);
    ASSERT_TRUE(facade.start(0));
    EXPECT_EQ(facade.frameWidth(), 640);
    EXPECT_EQ(facade.getCurrentExposure(), 100000);
    unsigned char* f = facade.getImage(3000);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f[0], 11);
    EXPECT_TRUE(facade.stop());
    EXPECT_TRUE(facade.hasStopped());
}

TEST(FacadeChoice, AnAttachedT3SensorIsPreferredAndExposureStepsThroughThePipe) {
    SensorRig rig;
    rig.plugT2();
    rig.plugT3();
    rig.linkT2Library(kT2Library);
    rig.linkT3Library(kT3Library);
    VideoSourceFacade& facade = keptFacade(VideoSourceFacade::kAutomatic);
    EXPECT_EQ(facade.getSensorType(), VideoSourceFacade::kT3);
    ASSERT_TRUE(facade.start(0));
    EXPECT_EQ(facade.frameWidth(), 752);
    EXPECT_EQ(facade.frameHeight(), 480);
    EXPECT_EQ(rig.t3[0]->registerValue(kExposureRegister), 200);
    EXPECT_FALSE(rig.t2[0]->streaming());

    Pipe pipe;
    EXPECT_EQ(pipe.incrementExposure(), 0) << "without a source";
    pipe.setSource(&facade);
    struct Step {
        const char* what;
        int (Pipe::*action)();
        int expected;
    };
    const Step steps[] = {
        {"up", &Pipe::incrementExposure, 250},
        {"down", &Pipe::decrementExposure, 200},
        {"down", &Pipe::decrementExposure, 150},
        {"touch signal: three times the start exposure and 50", &Pipe::showTouchSignal, 650},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ((pipe.*s.action)(), s.expected);
        EXPECT_EQ(rig.t3[0]->registerValue(kExposureRegister), s.expected);
    }
    // The touch signal also switched to the infrared filter.
    ASSERT_FALSE(rig.t3[0]->gpioWrites().empty());
    EXPECT_EQ(rig.t3[0]->gpioWrites().back().mask, 0x40);
    // A negative exposure is ignored.
    facade.setExposure(-5);
    EXPECT_EQ(facade.getCurrentExposure(), 650);
    EXPECT_EQ(rig.t3[0]->registerValue(kExposureRegister), 650);
    EXPECT_EQ(pipe.getSensorWidth(), 752);
    EXPECT_TRUE(facade.stop());
}

}  // namespace
