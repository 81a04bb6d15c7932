// Modes, settings, host callbacks and auto-sense switching of the
// laser-curtain engine, seen as the host's callback log.

#include "engine_test_support.h"
#include "synthetic_frames.h"

#include "OcvUndistortion.h"
#include "TransformGrid.h"
#include "lasercurtaintrackingengine2.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using enginetest::callbackLog;
using enginetest::take;
using Log = std::vector<std::pair<char, int>>;

namespace {

const int W = synthetic::kT3Width;
const int H = synthetic::kSensorHeight;

class EngineModes : public ::testing::Test
{
protected:
    EngineModes()
        : engine(W, H, 0), tipFrame(synthetic::stylusFrame(W, H, {{300.4, 200.7}})), emptyFrame(W, H, 0)
    {
        synthetic::writeImageDetails(emptyFrame);
        callbackLog().clear();
    }

    size_t process(const synthetic::Frame& frame) { return take(engine.ProcessImage(frame.data())).size(); }

    // Runs `count` frames and returns what the host saw meanwhile.
    Log run(const synthetic::Frame& frame, int count)
    {
        callbackLog().clear();
        for (int i = 0; i < count; ++i)
            process(frame);
        return callbackLog();
    }

    LaserCurtainTrackingEngine2 engine;
    synthetic::Frame tipFrame;
    synthetic::Frame emptyFrame;
};

// A new engine senses automatically and starts in the finger sub-mode with
// the finger exposure: without a calibration it finds nothing and switches
// nothing, an unknown mode keeps the exposure of 200000, and new settings
// send the finger exposure.
TEST_F(EngineModes, AFreshEngineStartsInAutoSenseWithTheFingerSubMode)
{
    EXPECT_EQ(engine.getUserMode(), AutoSense);
    EXPECT_EQ(engine.getAutoSenseSubMode(), Finger);
    enginetest::registerCallbacks(engine);
    EXPECT_EQ(process(tipFrame), 0u);
    EXPECT_TRUE(run(emptyFrame, 150).empty());
    EXPECT_EQ(engine.getAutoSenseSubMode(), Finger);

    LaserCurtainTrackingEngine2 unknownMode(W, H, 0);
    enginetest::registerCallbacks(unknownMode);
    unknownMode.setUserMode(9);
    EXPECT_EQ(callbackLog(), (Log{{'E', 200000}, {'M', 9}}));

    LaserCurtainTrackingEngine2 newSettings(W, H, 0);
    enginetest::registerCallbacks(newSettings);
    newSettings.setParams(0, 0, 111, 222, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 245, 12, nullptr, 0, 0, nullptr, 0, 0,
                          false, false, 0);
    EXPECT_EQ(callbackLog(), (Log{{'E', 222}}));
}

TEST_F(EngineModes, WithoutBothCallbacksNoFrameYieldsBlobs)
{
    engine.setUserMode(Stylus); // no callback registered: nothing is called
    EXPECT_EQ(process(tipFrame), 0u);
    engine.SetExposureCallback(enginetest::logExposure);
    EXPECT_EQ(process(tipFrame), 0u);
    engine.SetModeChangedCallback(enginetest::logMode);
    EXPECT_EQ(process(tipFrame), 1u);
    EXPECT_TRUE(callbackLog().empty());
}

TEST_F(EngineModes, SettersSkipAnUnsetCallback)
{
    engine.SetExposureCallback(enginetest::logExposure);
    engine.setUserMode(Stylus);
    engine.setAutoSenseMode(0);
    EXPECT_EQ(callbackLog(), (Log{{'E', 40000}, {'E', 200000}}));

    LaserCurtainTrackingEngine2 other(W, H, 0);
    other.SetModeChangedCallback(enginetest::logMode);
    callbackLog().clear();
    other.setUserMode(Finger);
    other.setParams(0, 0, 1000, 2000, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 245, 0, nullptr, 0, 0, nullptr, 0, 0,
                    false, false, 0);
    EXPECT_EQ(callbackLog(), (Log{{'M', 1}}));
}

TEST_F(EngineModes, ModeSettersSendExposureThenMode)
{
    enginetest::registerCallbacks(engine);
    struct Step { const char* what; bool autoSense; int value; Log expected; int userMode; int subMode; };
    const Step steps[] = {
        {"stylus", false, 0, {{'E', 40000}, {'M', 0}}, 0, 1},
        {"finger", false, 1, {{'E', 200000}, {'M', 1}}, 1, 1},
        {"finger again", false, 1, {{'E', 200000}, {'M', 1}}, 1, 1},
        {"auto-sense starts in finger", false, 2, {{'E', 200000}, {'M', 2}}, 2, 1},
        {"auto-sense with stylus", true, 0, {{'E', 200000}, {'M', 2}}, 2, 0},
        {"unknown mode keeps the exposure", false, 7, {{'E', 200000}, {'M', 7}}, 7, 0},
        {"stylus after unknown", false, 0, {{'E', 40000}, {'M', 0}}, 0, 0},
        {"unknown mode keeps the stylus exposure", false, -3, {{'E', 40000}, {'M', -3}}, -3, 0},
        {"auto-sense sub-mode is stored as given", true, 5, {{'E', 200000}, {'M', 2}}, 2, 5},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        callbackLog().clear();
        if (s.autoSense)
            engine.setAutoSenseMode(s.value);
        else
            engine.setUserMode(s.value);
        EXPECT_EQ(callbackLog(), s.expected);
        EXPECT_EQ(engine.getUserMode(), s.userMode);
        EXPECT_EQ(engine.getAutoSenseSubMode(), s.subMode);
    }
}

TEST_F(EngineModes, SetParamsStoresSettingsAndSendsTheExposureOfTheMode)
{
    enginetest::registerCallbacks(engine);
    const double table1[] = {1, 2, 3, 4, 5, 6};
    const double table2[] = {7, 8, 9, 10};

    struct Case { const char* what; int mode; double threshold; double margin; int exposure; double maxThreshold; };
    const Case cases[] = {
        {"finger, margin below 5 takes the threshold", 1, 230.0, 4.0, 222, 230.0},
        {"stylus, margin 5 gives 252", 0, 230.0, 5.0, 111, 252.0},
        {"auto-sense, margin 12 gives 245", 2, 230.0, 12.0, 222, 245.0},
        {"unknown mode keeps the exposure", 9, 230.0, 20.0, 222, 237.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine.setUserMode(c.mode);
        callbackLog().clear();
        // As the pen interface passes them: each table with values per row,
        // then rows.
        engine.setParams(0.5, 1, 111, 222, 3, 4, table1, 3, 2, table2, 1, 4, c.threshold, c.margin, nullptr, 0, 0,
                         nullptr, 0, 0, true, true, 1.5);
        EXPECT_EQ(callbackLog(), (Log{{'E', c.exposure}}));
        EXPECT_DOUBLE_EQ(engine.getMaxThreshold(), c.maxThreshold);
        EXPECT_DOUBLE_EQ(engine.getNoiseMargin(), c.margin);
    }
    EXPECT_TRUE(engine.getNoInertia());
    EXPECT_EQ(engine.getStylusExposure(), 111);
    EXPECT_EQ(engine.getFingerExposure(), 222);
    EXPECT_EQ(engine.getShiftTableY(), (LaserCurtainTrackingEngine2::ShiftTable{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(engine.getShiftTableX(), (LaserCurtainTrackingEngine2::ShiftTable{{7}, {8}, {9}, {10}}));

    struct Shape { const char* what; const double* values; int perRow; int rows; LaserCurtainTrackingEngine2::ShiftTable table; };
    const Shape shapes[] = {
        {"no rows", table1, 3, 0, {}},
        {"negative rows", table1, 3, -2, {}},
        {"empty rows", table1, 0, 2, {{}, {}}},
        {"null values give empty rows", nullptr, 3, 2, {{}, {}}},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.what);
        engine.setParams(0, 0, 1, 2, 0, 0, s.values, s.perRow, s.rows, nullptr, 0, 0, 245, 12, nullptr, 0, 0,
                         nullptr, 0, 0, false, false, 0);
        EXPECT_EQ(engine.getShiftTableY(), s.table);
    }
}

TEST_F(EngineModes, AutoSenseStylusSwitchesToFingerOnThe101stEmptyFrame)
{
    enginetest::registerCallbacks(engine);
    engine.setAutoSenseMode(0);

    EXPECT_TRUE(run(emptyFrame, 100).empty());
    EXPECT_EQ(engine.getAutoSenseSubMode(), 0);
    // The exposure already is the finger exposure: only the mode is sent.
    EXPECT_EQ(run(emptyFrame, 1), (Log{{'M', 1}}));
    EXPECT_EQ(engine.getAutoSenseSubMode(), 1);
    EXPECT_EQ(engine.getUserMode(), AutoSense);
}

TEST_F(EngineModes, AFrameWithABlobRestartsTheEmptyFrameCount)
{
    enginetest::registerCallbacks(engine);
    engine.setAutoSenseMode(0);

    EXPECT_TRUE(run(emptyFrame, 60).empty());
    EXPECT_TRUE(run(tipFrame, 1).empty());
    EXPECT_TRUE(run(emptyFrame, 100).empty());
    EXPECT_EQ(run(emptyFrame, 1), (Log{{'M', 1}}));
}

// Every frame that yields no blob counts toward the switch: a dark frame, a
// missing frame, a frame whose bright dots have no area.
TEST_F(EngineModes, EveryKindOfEmptyFrameCountsTowardTheSwitch)
{
    synthetic::Frame dots(W, H, 0);
    dots.at(100, 100) = 255;
    for (int x = 200; x < 240; ++x)
        dots.at(x, 300) = 255;
    struct Case { const char* what; const unsigned char* frame; };
    const Case cases[] = {
        {"dark frame", emptyFrame.data()},
        {"no frame", nullptr},
        {"dots without area", dots.data()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        enginetest::registerCallbacks(engine);
        engine.setAutoSenseMode(0);
        callbackLog().clear();
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(take(engine.ProcessImage(c.frame)).size(), 0u);
        EXPECT_TRUE(callbackLog().empty());
        take(engine.ProcessImage(c.frame));
        EXPECT_EQ(callbackLog(), (Log{{'M', 1}}));
    }
}

// The empty-frame count starts again after a switch, runs on across a new
// setAutoSenseMode, and stands still while a callback is missing (no
// detection runs then).
TEST_F(EngineModes, TheEmptyFrameCountStandsStillWithoutCallbacksAndRestartsAfterASwitch)
{
    enginetest::registerCallbacks(engine);
    engine.setAutoSenseMode(0);
    EXPECT_TRUE(run(emptyFrame, 60).empty());
    engine.SetModeChangedCallback(nullptr);
    EXPECT_TRUE(run(emptyFrame, 50).empty());
    engine.SetModeChangedCallback(enginetest::logMode);
    engine.setAutoSenseMode(0);
    EXPECT_EQ(callbackLog(), (Log{{'E', 200000}, {'M', 2}}));
    EXPECT_TRUE(run(emptyFrame, 40).empty());
    EXPECT_EQ(run(emptyFrame, 1), (Log{{'M', 1}}));

    // Back in the stylus sub-mode the count starts from zero.
    engine.setAutoSenseMode(0);
    EXPECT_TRUE(run(emptyFrame, 100).empty());
    EXPECT_EQ(run(emptyFrame, 1), (Log{{'M', 1}}));
    // The finger sub-mode does not count empty frames.
    EXPECT_TRUE(run(emptyFrame, 150).empty());
}

// While the undistortion preview is on, a frame shows the preview and
// leaves the auto-sense count alone; a missing frame skips the preview and
// takes the normal road, where it counts as empty.
TEST_F(EngineModes, PreviewFramesAreNotCountedButMissingFramesAre)
{
    OcvUndistortion lens;
    double camera[] = {600, 0, 376, 0, 610, 240, 0, 0, 1};
    double coefficients[] = {-0.25, 0.08, 0.001, -0.0005, 0.0};
    lens.init(camera, coefficients);
    engine.setUndistortion(&lens);
    enginetest::registerCallbacks(engine);
    engine.setAutoSenseMode(0);
    engine.setDebug(false, true, 1);
    callbackLog().clear();

    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(take(engine.ProcessImage(nullptr)).size(), 0u);
    EXPECT_EQ(process(emptyFrame), 0u); // the preview: neither the 101st empty frame nor a reset of the count
    EXPECT_TRUE(callbackLog().empty());
    EXPECT_EQ(take(engine.ProcessImage(nullptr)).size(), 0u);
    EXPECT_EQ(callbackLog(), (Log{{'M', 1}}));
    engine.setDebug(false, false, 1);
    engine.setUndistortion(nullptr);
}

// The background counter runs 1 .. 21, 0 with every detected frame, in any
// mode; a missing frame or a missing callback leaves it alone.
TEST_F(EngineModes, TheBackgroundCounterAdvancesWithEveryDetectedFrame)
{
    engine.setUserMode(Stylus);
    EXPECT_TRUE(run(tipFrame, 3).empty());
    EXPECT_EQ(engine.getBackgroundFrameCounter(), 0);

    enginetest::registerCallbacks(engine);
    run(tipFrame, 21);
    EXPECT_EQ(engine.getBackgroundFrameCounter(), 21);
    run(emptyFrame, 1);
    EXPECT_EQ(engine.getBackgroundFrameCounter(), 0);
    engine.setUserMode(7); // no detection, the counter still runs
    run(emptyFrame, 1);
    EXPECT_EQ(engine.getBackgroundFrameCounter(), 1);
    EXPECT_EQ(engine.ProcessImage(nullptr).size(), 0u);
    EXPECT_EQ(engine.getBackgroundFrameCounter(), 1);
}

// Whether a change asks for a background reset shows in the next finger
// frame: a reset takes the frame as the background; otherwise the
// background at the laser origin, where the threshold is far above the
// frame, keeps its value.
TEST(EngineResetRequests, EnteringFingerFromAnotherModeOrANewCalibrationResetsTheBackground)
{
    using Change = void (*)(LaserCurtainTrackingEngine2&, TransformGrid*);
    struct Case { const char* what; Change change; bool reset; };
    const Case cases[] = {
        {"finger again", [](LaserCurtainTrackingEngine2& e, TransformGrid*) { e.setUserMode(Finger); }, false},
        {"from stylus",
         [](LaserCurtainTrackingEngine2& e, TransformGrid*) {
             e.setUserMode(Stylus);
             e.setUserMode(Finger);
         },
         true},
        {"from auto-sense",
         [](LaserCurtainTrackingEngine2& e, TransformGrid*) {
             e.setUserMode(AutoSense);
             e.setUserMode(Finger);
         },
         true},
        {"from an unknown mode",
         [](LaserCurtainTrackingEngine2& e, TransformGrid*) {
             e.setUserMode(7);
             e.setUserMode(Finger);
         },
         true},
        {"auto-sense in the finger sub-mode",
         [](LaserCurtainTrackingEngine2& e, TransformGrid*) { e.setAutoSenseMode(Finger); }, false},
        {"reset asked for", [](LaserCurtainTrackingEngine2& e, TransformGrid*) { e.resetBackgroundTable(); }, true},
        {"new calibration", [](LaserCurtainTrackingEngine2& e, TransformGrid* g) { e.setCalibration(g); }, true},
        {"new settings",
         [](LaserCurtainTrackingEngine2& e, TransformGrid*) {
             e.setParams(0, 0, 40000, 200000, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 245, 12, nullptr, 0, 0, nullptr,
                         0, 0, false, false, 0);
         },
         false},
        {"laser demo mode", [](LaserCurtainTrackingEngine2& e, TransformGrid*) { e.setLaserDemoMode(false); },
         false},
    };
    enginetest::Calibration calibration(enginetest::uprightView(), 1920, 1080);
    OcvUndistortion lens; // no model: corrects nothing
    const synthetic::Frame dark(W, H, 40);
    const synthetic::Frame lighter(W, H, 41);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LaserCurtainTrackingEngine2 engine(W, H, 0);
        enginetest::registerCallbacks(engine);
        engine.setParams(0, 0, 40000, 200000, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 245, 12, nullptr, 0, 0, nullptr, 0,
                         0, false, false, 0);
        engine.setUndistortion(&lens);
        calibration.applyTo(engine);
        engine.setUserMode(Finger);
        EXPECT_EQ(take(engine.ProcessImage(dark.data())).size(), 0u); // background := 40
        const size_t origin = (size_t)40 * W + 375;
        ASSERT_EQ(engine.getBackground()[origin], 40);
        ASSERT_GT(engine.thresholdAt(375, 40), 41);

        c.change(engine, calibration.grid.get());
        EXPECT_EQ(take(engine.ProcessImage(lighter.data())).size(), 0u);
        ASSERT_EQ(engine.getBackgroundFrameCounter(), 2); // not the update frame
        EXPECT_EQ(engine.getBackground()[origin], c.reset ? 41 : 40);
    }
}

TEST_F(EngineModes, AutoSenseFingerWithoutCalibrationFindsNothingAndStays)
{
    enginetest::registerCallbacks(engine);
    engine.setUserMode(AutoSense);
    callbackLog().clear();
    EXPECT_TRUE(run(tipFrame, 20).empty());
    EXPECT_EQ(engine.getAutoSenseSubMode(), 1);
}

TEST_F(EngineModes, UnknownModesDetectNothing)
{
    enginetest::registerCallbacks(engine);
    engine.setUserMode(4);
    EXPECT_EQ(process(tipFrame), 0u);
    engine.setAutoSenseMode(3);
    EXPECT_EQ(process(tipFrame), 0u);
}

TEST_F(EngineModes, ReturnedBlobsOutliveTheNextFrame)
{
    enginetest::registerCallbacks(engine);
    engine.setUserMode(Stylus);
    auto first = take(engine.ProcessImage(tipFrame.data()));
    auto second = take(engine.ProcessImage(synthetic::stylusFrame(W, H, {{100.5, 100.5}}).data()));
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(first[0].get(), second[0].get());
    EXPECT_NEAR(first[0]->x, 300.4, 0.1);
    EXPECT_EQ(first[0]->state, BlobUnset);
    EXPECT_EQ(engine.ProcessImage(nullptr).size(), 0u);
}

// More candidates than a list holds: blobs beyond its capacity are never
// created (the sanitizer run would report any that leaked).
TEST_F(EngineModes, AFrameWithMoreThan1000TipsGivesAFullList)
{
    enginetest::registerCallbacks(engine);
    engine.setUserMode(Stylus);
    synthetic::Frame frame(W, H, 0);
    int tips = 0;
    for (int y = 3; y + 3 < H; y += 5)
        for (int x = 3; x + 3 < W; x += 5, ++tips)
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    frame.at(x + dx, y + dy) = 255;
    ASSERT_GT(tips, 1000);
    EXPECT_EQ(process(frame), (size_t)BlobList::kCapacity);
}

} // namespace
