// The camscope program as its users run it: a child process in a working
// directory that holds the sensor libraries under lib64/, against
// simulated sensors, on Qt's offscreen platform or on an X server with a
// window manager.

#include "childprocess.h"
#include "sensorrig.h"
#include "xserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using toolstest::ChildProcess;
using toolstest::SensorRig;
using xserver::WindowManager;
using xserver::XServer;

constexpr std::uint16_t kInfraredFilter = 0x40;
constexpr std::uint16_t kVisibleFilter = 0x80;

enum class Screen { offscreen, xServer };

// camscope in the rig's working directory, on Qt's offscreen platform or on
// the X server whose DISPLAY the test process has.
ChildProcess runCamscope(const SensorRig& rig, Screen screen = Screen::offscreen) {
    std::vector<std::string> environment;
    for (const std::string& entry : rig.childEnvironment()) {
        // Qt's platforms leave their screen objects behind at exit; camscope's
        // own memory is checked in camscope_videosource_test.
        environment.push_back(entry.rfind("ASAN_OPTIONS=", 0) == 0
                                  ? "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"
                                  : entry);
    }
    if (screen == Screen::offscreen) environment.push_back("QT_QPA_PLATFORM=offscreen");
    environment.push_back("QT_QUICK_BACKEND=software");
    environment.push_back("XDG_RUNTIME_DIR=" + rig.dir());
    return ChildProcess(CAMSCOPE_PATH, {}, environment);
}

TEST(CamscopeProgram, StreamsFromTheT3SensorAndEndsWhenItIsUnplugged) {
    SensorRig rig;
    rig.plugT3();
    rig.linkT2Library("lib64/libkvsensor.so");
    rig.linkT3Library("lib64/libkvsensor3.so");
    ChildProcess camscope = runCamscope(rig);
    ASSERT_TRUE(camscope.waitForOutput("Started\n", 20s)) << camscope.out() << camscope.err();
    const std::string out = camscope.out();
    EXPECT_NE(out.find("T3: Get sensor count\n"), std::string::npos) << out;
    EXPECT_NE(out.find("connecting - 0\n"), std::string::npos) << out;
    EXPECT_TRUE(rig.t3[0]->started());
    // Start-up set the start exposure, switched to the infrared filter and
    // back to the visible one, and then set the full frame as window.
    usbsensor::T3Sensor& sensor = *rig.t3[0];
    auto startedUp = [&] {
        const std::vector<usbsensor::GpioWrite> gpio = sensor.gpioWrites();
        if (gpio.empty() || gpio.back().mask != kVisibleFilter) return false;
        const bool infraredFirst = std::any_of(gpio.begin(), gpio.end(),
                                               [](const usbsensor::GpioWrite& w) { return w.mask == kInfraredFilter; });
        std::map<int, int> window;  // window registers written after the filters
        for (const usbsensor::RegisterWrite& w : sensor.registerWrites()) {
            if (w.time > gpio.back().time && w.reg >= 0x01 && w.reg <= 0x04) window[w.reg] = w.value;
        }
        return infraredFirst && window == std::map<int, int>{{0x01, 1}, {0x02, 4}, {0x03, 480}, {0x04, 752}};
    };
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!startedUp() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(startedUp()) << camscope.out() << camscope.err();
    EXPECT_EQ(sensor.registerValue(0x0B), 200);
    // Every write of the start-up went through, beside the streaming reader.
    EXPECT_EQ(camscope.out().find("Writing to the device failed!"), std::string::npos) << camscope.out();

    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(camscope.running());
    rig.t3[0]->unplug();
    EXPECT_EQ(camscope.waitForExit(20s), 0) << camscope.out() << camscope.err();
}

TEST(CamscopeProgram, ClosingTheWindowAtAnyMomentOfStartUpEndsIt) {
    XServer x(WindowManager::openbox);
    ASSERT_TRUE(x.running()) << "Xvfb with openbox could not be started";
    struct Moment {
        const char* what;
        const char* printed;  // the window is closed once camscope has printed this
    };
    const Moment moments[] = {
        {"as the window shows", ""},
        {"while the sensors are counted", "T3: Get sensor count\n"},
        {"while the sensor is connected and started", "connecting - 0\n"},
        {"while start-up switches the filters", "Started\n"},
        {"once start-up has set the window", "Setting window size: "},
    };
    for (int round = 1; round <= 2; ++round) {
        for (const Moment& m : moments) {
            SCOPED_TRACE(std::string(m.what) + ", round " + std::to_string(round));
            SensorRig rig;
            rig.plugT3();
            rig.linkT2Library("lib64/libkvsensor.so");
            rig.linkT3Library("lib64/libkvsensor3.so");
            ChildProcess camscope = runCamscope(rig, Screen::xServer);
            ASSERT_TRUE(camscope.waitForOutput(m.printed, 30s)) << camscope.out() << camscope.err();
            const unsigned long window = x.waitForWindow("camscope", 30s);
            ASSERT_NE(window, 0u) << camscope.out() << camscope.err();
            x.closeThroughWindowManager(window);
            EXPECT_EQ(camscope.waitForExit(30s), 0) << camscope.out() << camscope.err();
        }
    }
}

TEST(CamscopeProgram, WithoutSensorsItSaysSoAndKeepsItsWindow) {
    SensorRig rig;
    rig.linkT2Library("lib64/libkvsensor.so");
    rig.linkT3Library("lib64/libkvsensor3.so");
    ChildProcess camscope = runCamscope(rig);
    EXPECT_TRUE(camscope.waitForOutput("no device connected\n", 20s)) << camscope.out() << camscope.err();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(camscope.running());
}

}  // namespace
