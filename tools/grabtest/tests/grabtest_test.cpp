// grabtest and grabtest3 as their users run them: a child process in a
// working directory holding the sensor library, against simulated sensors.

#include "childprocess.h"
#include "sensorrig.h"
#include "t2frames.h"
#include "xserver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using toolstest::ChildProcess;
using toolstest::SensorRig;
using xserver::WindowManager;
using xserver::XServer;

constexpr char kWindow[] = "Preview";
// The arrow keys of the X server's own keyboard map.
constexpr char kRaiseKey[] = "Up";
constexpr char kLowerKey[] = "Down";
constexpr int kHeight = 480;
constexpr std::uint8_t kExposureRegisterT3 = 0x0B;

ChildProcess runTool(const char* program, const SensorRig& rig) {
    return ChildProcess(program, {}, rig.childEnvironment());
}

void withoutDisplay() {
    unsetenv("DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
}

TEST(GrabtestStartup, FailsClearlyWithoutItsLibrary) {
    struct Case {
        const char* what;
        const char* program;
        const char* linkName;  // where the test puts a library without the sensor functions, or null
        const char* expectedError;
    };
    const Case cases[] = {
        {"grabtest, no library", GRABTEST_PATH, nullptr, "libkvsensor.so"},
        {"grabtest3, no library", GRABTEST3_PATH, nullptr, "libkvsensor3.so"},
        {"grabtest, library without the functions", GRABTEST_PATH, "libkvsensor.so", "createReference"},
    };
    withoutDisplay();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SensorRig rig;
        rig.plugT2();
        if (c.linkName) {
            std::filesystem::create_symlink("/lib/x86_64-linux-gnu/libdl.so.2",
                                            std::filesystem::path(rig.dir()) / c.linkName);
        }
        ChildProcess tool = runTool(c.program, rig);
        const std::optional<int> code = tool.waitForExit(20s);
        EXPECT_EQ(code, 1);
        EXPECT_NE(tool.err().find(c.expectedError), std::string::npos) << tool.err();
        EXPECT_EQ(tool.out().find("device started!"), std::string::npos);
    }
}

TEST(GrabtestStartup, EndsWithoutDevicesOrWithoutADisplay) {
    withoutDisplay();
    {
        SCOPED_TRACE("no sensor attached");
        SensorRig rig;
        rig.linkT3Library("libkvsensor3.so");
        ChildProcess tool = runTool(GRABTEST3_PATH, rig);
        EXPECT_EQ(tool.waitForExit(20s), 0);
        EXPECT_NE(tool.out().find("\n0\nNo device connected!\n"), std::string::npos) << tool.out();
    }
    {
        SCOPED_TRACE("a sensor but no display");
        SensorRig rig;
        rig.plugT3();
        rig.linkT3Library("libkvsensor3.so");
        ChildProcess tool = runTool(GRABTEST3_PATH, rig);
        EXPECT_EQ(tool.waitForExit(20s), 1);
        EXPECT_NE(tool.out().find("\n1\n"), std::string::npos) << tool.out();
        EXPECT_NE(tool.err().find("no display"), std::string::npos) << tool.err();
        EXPECT_EQ(tool.out().find("device started!"), std::string::npos);
        EXPECT_FALSE(rig.t3[0]->started());
    }
}

// The rows of the preview below row 0 (whose first bytes carry the
// statistics record) as the sensor sent them: how many pixels differ.
template <typename Expected>
int wrongPreviewPixels(const xserver::Image& shown, Expected expected) {
    int wrong = 0;
    for (int y = 1; y < shown.height; ++y) {
        for (int x = 0; x < shown.width; ++x) {
            wrong += shown.red(x, y) != expected(x, y);
        }
    }
    return wrong;
}

// How many pixels of the preview differ from a frame of the T3 sensor.
int wrongT3Pixels(const xserver::Image& shown) {
    return wrongPreviewPixels(shown, [](int px, int py) { return usbsensor::T3Sensor::pixelAt(px, py); });
}

// How many differ from a frame of the T2 sensor: every frame it sends is
// t2TestPixels(n) for some n.
int wrongT2Pixels(const xserver::Image& shown) {
    const unsigned seed = (197u * (shown.red(0, 1) + 256u * 4 - 7u * 640 - 3u)) & 0xFF;
    const std::vector<std::uint8_t> pixels = usbsensor::t2TestPixels(seed);
    return wrongPreviewPixels(shown, [&](int px, int py) { return pixels[std::size_t(py) * 640 + px]; });
}

// Waits until the window shows a whole frame for which `wrongPixels` is 0.
template <typename Check>
bool waitForPreview(XServer& x, unsigned long window, int width, Check wrongPixels) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        const xserver::Image shown = x.capture(window, width, kHeight);
        if (!shown.pixels.empty() && wrongPixels(shown) == 0) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// Types `key` until the tool prints `line`: a window that has not yet taken
// the focus drops the key. A key that arrives is not typed again (the tests
// check every printed value), so each wait leaves a loaded machine time.
bool typeUntilPrinted(XServer& x, ChildProcess& tool, const char* key, const std::string& line) {
    const std::size_t before = tool.out().size();
    for (int attempt = 0; attempt < 3; ++attempt) {
        x.sendKey(key);
        if (tool.waitForOutput(line, 8s, before)) return true;
    }
    ADD_FAILURE() << "printed instead: " << tool.out().substr(before);
    return false;
}

TEST(Grabtest3Session, PreviewsSensorZeroStepsExposureTogglesFilterAndStopsOnEsc) {
    XServer x(WindowManager::openbox);
    ASSERT_TRUE(x.running()) << "Xvfb with openbox could not be started";
    SensorRig rig;
    rig.plugT3(2);
    rig.linkT3Library("libkvsensor3.so");
    ChildProcess tool = runTool(GRABTEST3_PATH, rig);
    ASSERT_TRUE(tool.waitForOutput("running loop\n", 20s)) << tool.out() << tool.err();
    EXPECT_NE(tool.out().find("\n2\n"), std::string::npos) << tool.out();
    // Sensor 0 is the first that libusb lists; exactly one of the two streams.
    ASSERT_NE(rig.t3[0]->started(), rig.t3[1]->started());
    usbsensor::T3Sensor& sensor = rig.t3[0]->started() ? *rig.t3[0] : *rig.t3[1];
    EXPECT_EQ(sensor.registerValue(kExposureRegisterT3), 300);

    const unsigned long window = x.waitForWindow(kWindow, 10s);
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(waitForPreview(x, window, 752, wrongT3Pixels));

    // Start-up switched the infrared filter on: the first click switches to
    // the other filter, the second back. The clicks land apart, so that the
    // second is a press of its own, not the end of a double click. A switch
    // writes its filter's mask several times over some 300 ms: each click
    // waits until the sensor's last write carries the filter it asked for.
    ASSERT_FALSE(sensor.gpioWrites().empty());
    const std::uint16_t infrared = sensor.gpioWrites().back().mask;
    for (const bool backToInfrared : {false, true}) {
        SCOPED_TRACE(backToInfrared ? "second click" : "first click");
        x.click(window, backToInfrared ? 200 : 100, 100);
        bool switched = false;
        for (int i = 0; i < 200 && !switched; ++i) {
            std::this_thread::sleep_for(50ms);
            switched = (sensor.gpioWrites().back().mask == infrared) == backToInfrared;
        }
        EXPECT_TRUE(switched);
    }

    struct KeyCase {
        const char* key;
        int exposure;
    };
    const KeyCase keys[] = {{kRaiseKey, 400}, {kRaiseKey, 500}, {kRaiseKey, 600}, {kLowerKey, 500}};
    for (const KeyCase& k : keys) {
        SCOPED_TRACE(k.exposure);
        EXPECT_TRUE(typeUntilPrinted(x, tool, k.key, "Exposure is now: " + std::to_string(k.exposure) + "\n"));
        EXPECT_EQ(sensor.registerValue(kExposureRegisterT3), k.exposure);
    }

    x.sendKey("Escape");
    EXPECT_EQ(tool.waitForExit(20s), 0) << tool.err();
    EXPECT_NE(tool.out().find("sensor stopped normally.\n"), std::string::npos) << tool.out();
    EXPECT_EQ(sensor.bulkInFlight(), 0);
    // The filter switches and exposure steps went through beside the streaming reader.
    EXPECT_EQ(tool.out().find("Writing to the device failed!"), std::string::npos) << tool.out();
}

TEST(GrabtestSession, PreviewsTheT2SensorAndStepsItsExposure) {
    XServer x;
    ASSERT_TRUE(x.running()) << "Xvfb could not be started";
    SensorRig rig;
    rig.plugT2();
    rig.linkT2Library("libkvsensor.so");
    ChildProcess tool = runTool(GRABTEST_PATH, rig);
    ASSERT_TRUE(tool.waitForOutput("running loop\n", 20s)) << tool.out() << tool.err();
    EXPECT_NE(tool.out().find("\n1\n"), std::string::npos);

    const unsigned long window = x.waitForWindow(kWindow, 10s);
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(waitForPreview(x, window, 640, wrongT2Pixels));

    // Without a window manager the keyboard goes to the window under the pointer.
    x.movePointer(window, 320, 240);
    EXPECT_TRUE(typeUntilPrinted(x, tool, kLowerKey, "Exposure is now: 55000\n"));
    x.sendKey("Escape");
    EXPECT_EQ(tool.waitForExit(20s), 0) << tool.out();
    EXPECT_NE(tool.out().find("sensor stopped normally.\n"), std::string::npos);
}

// Closing the preview through the window manager ends the tool as Esc does:
// the sensor is stopped, and the tool ends with status 0 once it has.
TEST(GrabtestWindow, ClosingItStopsTheSensorAndEndsTheTool) {
    XServer x(WindowManager::openbox);
    ASSERT_TRUE(x.running()) << "Xvfb with openbox could not be started";
    enum class Close { titleBarButton, taskBar };
    struct Case {
        const char* what;
        const char* program;
        int model;
        Close close;
    };
    const Case cases[] = {
        {"grabtest, title bar's close button", GRABTEST_PATH, 2, Close::titleBarButton},
        {"grabtest3, title bar's close button", GRABTEST3_PATH, 3, Close::titleBarButton},
        {"grabtest3, closed from a task bar", GRABTEST3_PATH, 3, Close::taskBar},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SensorRig rig;
        if (c.model == 2) {
            rig.plugT2();
            rig.linkT2Library("libkvsensor.so");
        } else {
            rig.plugT3();
            rig.linkT3Library("libkvsensor3.so");
        }
        usbsensor::SimulatedSensor& sensor = c.model == 2 ? static_cast<usbsensor::SimulatedSensor&>(*rig.t2[0])
                                                          : static_cast<usbsensor::SimulatedSensor&>(*rig.t3[0]);
        ChildProcess tool = runTool(c.program, rig);
        ASSERT_TRUE(tool.waitForOutput("running loop\n", 20s)) << tool.out() << tool.err();
        const unsigned long window = x.waitForWindow(kWindow, 10s);
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(c.model == 2 ? waitForPreview(x, window, 640, wrongT2Pixels)
                                 : waitForPreview(x, window, 752, wrongT3Pixels));

        if (c.close == Close::titleBarButton) {
            const std::optional<xserver::Point> button = x.closeButtonOf(window);
            ASSERT_TRUE(button.has_value()) << "the window has no title bar";
            x.clickOnScreen(*button);
        } else {
            x.closeThroughWindowManager(window);
        }
        EXPECT_EQ(tool.waitForExit(20s), 0) << tool.out() << tool.err();
        EXPECT_NE(tool.out().find("sensor stopped normally.\n"), std::string::npos) << tool.out();
        EXPECT_EQ(sensor.bulkInFlight(), 0);
        EXPECT_EQ(x.waitForWindow(kWindow, 0s), 0u) << "a preview window is left";
    }
}

}  // namespace
