// Debug views of the laser-curtain engine: the debug window, the
// undistortion preview and the snapshot, on a machine without a display
// (and, where the offscreen platform is at hand, with one).

#include "engine_test_support.h"
#include "synthetic_frames.h"
#include "tempdir.h"

#include "OcvUndistortion.h"
#include "TPolygon.h"
#include "lasercurtaintrackingengine2.h"

#include <gtest/gtest.h>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>

using enginetest::Calibration;
using enginetest::callbackLog;
using enginetest::take;

namespace {

const int W = synthetic::kT3Width;
const int H = synthetic::kSensorHeight;

// Each test gets an engine for 752-wide sensor frames and a frame holding two stylus tips.
class EngineDebug : public ::testing::Test
{
protected:
    EngineDebug() : engine(W, H, 0), frame(synthetic::stylusFrame(W, H, {{300.4, 200.7}, {500.2, 100.9}}))
    {
        // Clearing both variables before any frame is processed leaves highgui with no display to
        // open a window on.
        unsetenv("DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        enginetest::registerCallbacks(engine);
        engine.setUserMode(Stylus);
        // registerCallbacks may log entries of its own, so the log is emptied and each test sees
        // only the callbacks it causes.
        callbackLog().clear();
    }

    std::string scratch(const std::string& name) const { return scratchDir.file(name); }

    ::scratch::TempDir scratchDir;
    LaserCurtainTrackingEngine2 engine;
    synthetic::Frame frame;
};

TEST_F(EngineDebug, SetDebugNamesTheWindowAfterTheId)
{
    // The arguments are the debug-window switch, the preview switch and the id that names the
    // window.
    engine.setDebug(true, false, 3);
    EXPECT_EQ(engine.getDebugWindowName(), "Debug_simple - 3");
    EXPECT_TRUE(engine.getShowDebug());
    EXPECT_FALSE(engine.getUndistortionPreview());
    engine.setDebug(false, true, 12);
    EXPECT_EQ(engine.getDebugWindowName(), "Debug_simple - 12");
    EXPECT_FALSE(engine.getShowDebug());
    EXPECT_TRUE(engine.getUndistortionPreview());
}

// Without a display the debug views are drawn but never shown: detection
// goes on as without them, and nothing aborts.
TEST_F(EngineDebug, TheDebugWindowWithoutADisplayChangesNoResult)
{
    Calibration calibration(enginetest::uprightView(), 1920, 1080);
    calibration.applyTo(engine);
    TPolygon scan({{10, 10}, {740, 10}, {740, 470}, {10, 470}});
    engine.setScanPolygon(&scan);
    // Setting the whole crop mask to 255 lets every pixel take part in detection.
    engine.getCropMask().setTo(255);
    const auto plain = take(engine.ProcessImage(frame.data()));

    engine.setDebug(true, false, 1);
    const auto debugged = take(engine.ProcessImage(frame.data()));
    ASSERT_EQ(debugged.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        // Positions must match exactly, not just within a tolerance, so the debug drawing must not
        // touch the pixels detection reads.
        EXPECT_EQ(debugged[i]->x, plain[i]->x);
        EXPECT_EQ(debugged[i]->y, plain[i]->y);
    }
    engine.setDebug(false, false, 1); // destroys nothing that was never shown
    EXPECT_EQ(take(engine.ProcessImage(frame.data())).size(), plain.size());
}

TEST_F(EngineDebug, TheDebugWindowOfAFingerFrameWithoutADisplay)
{
    OcvUndistortion lens;
    engine.setUndistortion(&lens);
    Calibration calibration(enginetest::uprightView(), 1920, 1080);
    calibration.applyTo(engine);
    engine.setUserMode(Finger);
    engine.setDebug(true, false, 2);
    // The first frame of flat level 30 builds the finger background. Only the Gaussian added
    // afterwards stands out from it.
    synthetic::Frame glow(W, H, 30);
    take(engine.ProcessImage(glow.data()));
    synthetic::addGaussian(glow, 400.6, 280.3, 2.0, 120.0);
    EXPECT_EQ(take(engine.ProcessImage(glow.data())).size(), 1u);
}

TEST_F(EngineDebug, ThePreviewReplacesDetectionAndCallsNoCallback)
{
    OcvUndistortion lens;
    double camera[] = {600, 0, 376, 0, 610, 240, 0, 0, 1};
    double coefficients[] = {-0.25, 0.08, 0.001, -0.0005, 0.0};
    lens.init(camera, coefficients);
    engine.setUndistortion(&lens);
    // In auto-sense mode the test also checks that the preview leaves the sub-mode at 0.
    engine.setAutoSenseMode(0);
    callbackLog().clear();

    engine.setDebug(false, true, 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(take(engine.ProcessImage(frame.data())).empty());
    // The preview frames call back nothing, not even a mode change.
    EXPECT_TRUE(callbackLog().empty());
    EXPECT_EQ(engine.getAutoSenseSubMode(), 0);

    // A null frame skips the preview and reaches the normal road.
    EXPECT_TRUE(take(engine.ProcessImage(nullptr)).empty());
    // Without a lens correction there is no preview either.
    LaserCurtainTrackingEngine2 bare(W, H, 0);
    enginetest::registerCallbacks(bare);
    bare.setUserMode(Stylus);
    bare.setDebug(false, true, 1);
    // Without a lens correction the preview flag is ignored, and both stylus tips are found.
    EXPECT_EQ(take(bare.ProcessImage(frame.data())).size(), 2u);
}

TEST_F(EngineDebug, SnapshotsWriteTheFrameAndLoseWhatCannotBeWritten)
{
    const std::string path = scratch("snapshot.png");
    engine.makeDebugSnapshot(path.c_str(), frame.data());
    const cv::Mat written = cv::imread(path, cv::IMREAD_UNCHANGED);
    // The file is removed straight away, so the existence check further down shows that the call
    // with a null frame wrote nothing.
    std::filesystem::remove(path);
    ASSERT_EQ(written.rows, H);
    ASSERT_EQ(written.cols, W);
    ASSERT_EQ(written.type(), CV_8UC1);
    const cv::Mat original(H, W, CV_8UC1, frame.data());
    // An infinity norm of 0 means that no pixel differs.
    EXPECT_EQ(cv::norm(written, original, cv::NORM_INF), 0.0);

    // Missing directory, unknown extension, null arguments: nothing written,
    // nothing thrown.
    engine.makeDebugSnapshot(scratch("missing/dir/snapshot.png").c_str(), frame.data());
    const std::string unknown = scratch("snapshot.unknown");
    engine.makeDebugSnapshot(unknown.c_str(), frame.data());
    EXPECT_FALSE(std::filesystem::exists(unknown));
    engine.makeDebugSnapshot(nullptr, frame.data());
    engine.makeDebugSnapshot(path.c_str(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// With the offscreen platform highgui has a display to show windows on.
bool windowShown(const std::string& name)
{
    try {
        return cv::getWindowProperty(name, cv::WND_PROP_AUTOSIZE) >= 0.0;
    } catch (const cv::Exception&) {
        return false;
    }
}

TEST(EngineDebugWindows, WindowsAreShownAndDestroyedByName)
{
    // Setting the platform before the engine exists gives highgui a display for this test only.
    // The third argument overwrites any earlier value.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    LaserCurtainTrackingEngine2 engine(W, H, 0);
    enginetest::registerCallbacks(engine);
    engine.setUserMode(Stylus);
    const synthetic::Frame frame = synthetic::stylusFrame(W, H, {{300.4, 200.7}});

    engine.setDebug(true, false, 3);
    // setDebug alone shows nothing. The window appears once a frame is processed.
    EXPECT_FALSE(windowShown("Debug_simple - 3"));
    EXPECT_EQ(take(engine.ProcessImage(frame.data())).size(), 1u);
    EXPECT_TRUE(windowShown("Debug_simple - 3"));

    // Switching off under another id destroys the window of that id only.
    engine.setDebug(false, false, 4);
    // waitKey(1) runs the window event loop so that a destroy request takes effect before the
    // check.
    cv::waitKey(1);
    EXPECT_TRUE(windowShown("Debug_simple - 3"));
    engine.setDebug(false, false, 3);
    cv::waitKey(1);
    EXPECT_FALSE(windowShown("Debug_simple - 3"));

    OcvUndistortion lens;
    double camera[] = {600, 0, 376, 0, 610, 240, 0, 0, 1};
    double coefficients[] = {-0.25, 0.08, 0.001, -0.0005, 0.0};
    lens.init(camera, coefficients);
    engine.setUndistortion(&lens);
    engine.setDebug(false, true, 3);
    EXPECT_TRUE(take(engine.ProcessImage(frame.data())).empty());
    // The preview shows its own window under a fixed name, separate from the debug window.
    EXPECT_TRUE(windowShown("undistortion"));
}

} // namespace
