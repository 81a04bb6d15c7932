// The first laser-curtain engine on synthetic frames: stylus tips by a fixed
// threshold, finger spots by edge contours and the classifier, the auto-sense
// switching and the host callbacks.

#include "engine_test_support.h"
#include "synthetic_frames.h"

#include "Blob.h"
#include "TPolygon.h"
#include "blobclassifier.h"
#include "lasercurtaintrackingengine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using enginetest::Blobs;
using enginetest::Calibration;
using enginetest::callbackLog;
using enginetest::take;
using synthetic::Frame;
using synthetic::Scene;

namespace {

const int kWidth = synthetic::kT3Width;
const int kHeight = synthetic::kSensorHeight;
const int kScreenWidth = 1920;
const int kScreenHeight = 1080;
const int kFingerExposure = 100000;

using Log = std::vector<std::pair<char, int>>;

struct Spot
{
    double x;
    double y;
};

// Finger spots on a dark curtain: Gaussians of sigma 2.
Frame fingerFrame(const std::vector<Spot>& spots, double peak = 180.0)
{
    Scene scene(kWidth, kHeight);
    for (const Spot& s : spots)
        scene.addGaussian(s.x, s.y, 2.0, peak);
    return scene.render();
}

Frame uniformFrame(uint8_t level)
{
    return Frame(kWidth, kHeight, level);
}

// An engine set up the way a host drives it: callbacks, calibration, a scan
// polygon over the whole frame, Init.
class FirstEngine : public ::testing::Test
{
protected:
    FirstEngine()
        : calibration(enginetest::uprightView(), kScreenWidth, kScreenHeight),
          scan({{0, 0}, {(double)kWidth, 0}, {(double)kWidth, (double)kHeight}, {0, (double)kHeight}}),
          engine(kWidth, kHeight)
    {
        engine.SetExposureCallback(enginetest::logExposure);
        engine.SetModeChangedCallback(enginetest::logMode);
        engine.setCalibration(calibration.grid.get());
        engine.scanPolygon = &scan;
        engine.Init(calibration.camera, calibration.screen, calibration.columns, kScreenWidth, kScreenHeight);
        callbackLog().clear();
    }

    // The engine takes the host's frame as a writable buffer; it reads it only.
    Blobs detect(Frame frame) { return take(engine.ProcessImage(frame.data())); }
    Blobs pass(Frame frame, int mode) { return take(engine.InnerProcessImage(frame.data(), mode)); }

    // Camera position of a screen point.
    Spot atScreen(double sx, double sy) const
    {
        const TVector c = calibration.toCamera(sx, sy);
        return {c.x, c.y};
    }

    Calibration calibration;
    TPolygon scan;
    LaserCurtainTrackingEngine engine;
};

} // namespace

// ---------------------------------------------------------------------------
// Lifecycle

TEST(FirstEngineLifecycle, BeforeInitNothingIsFoundAndNoCallbackRuns)
{
    Calibration calibration(enginetest::uprightView(), kScreenWidth, kScreenHeight);
    TPolygon scan({{0, 0}, {(double)kWidth, 0}, {(double)kWidth, (double)kHeight}, {0, (double)kHeight}});
    LaserCurtainTrackingEngine engine(kWidth, kHeight);
    enginetest::callbackLog().clear();
    engine.SetExposureCallback(enginetest::logExposure);
    engine.SetModeChangedCallback(enginetest::logMode);
    engine.setCalibration(calibration.grid.get());
    engine.scanPolygon = &scan;
    // A tip on a frame too bright for the curtain.
    Frame bright = synthetic::stylusFrame(kWidth, kHeight, {{300.5, 200.5}});
    for (uint8_t& p : bright.pixels)
        p = std::max<uint8_t>(p, 150);
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        engine.setUserMode(mode);
        callbackLog().clear();
        EXPECT_EQ(engine.ProcessImage(bright.data()).size(), 0u);
        EXPECT_TRUE(callbackLog().empty());
    }
}

// A grid the engine cannot build cells from is refused with one line, as the
// pen's calibration refuses it: a fresh engine stays uninitialised and finds
// nothing, an initialised one keeps its geometry and samples.
TEST(FirstEngineLifecycle, AnUnusableGridIsRefusedWithOneLineAndChangesNothing)
{
    const Calibration good(enginetest::uprightView(), kScreenWidth, kScreenHeight);
    const Calibration fourColumns(enginetest::uprightView(), kScreenWidth, kScreenHeight, 4);
    auto firstPoints = [](const std::vector<TVector>& points, size_t n) {
        return std::vector<TVector>(points.begin(), points.begin() + (long)n);
    };
    struct Case
    {
        const char* what;
        std::vector<TVector> camera, screen;
        int columns;
    };
    const Case cases[] = {
        {"one column", firstPoints(good.camera, 1), firstPoints(good.screen, 1), 1},
        {"4 x 3 points", firstPoints(fourColumns.camera, 12), firstPoints(fourColumns.screen, 12), 4},
        {"no columns", good.camera, good.screen, 0},
        {"negative columns", good.camera, good.screen, -5},
        {"a point short", firstPoints(good.camera, 24), firstPoints(good.screen, 24), 5},
        {"fewer screen points than camera points", good.camera, firstPoints(good.screen, 24), 5},
        {"no points", {}, {}, 5},
    };
    TPolygon scan({{0, 0}, {(double)kWidth, 0}, {(double)kWidth, (double)kHeight}, {0, (double)kHeight}});
    const Frame tip = synthetic::stylusFrame(kWidth, kHeight, {{300.5, 200.5}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LaserCurtainTrackingEngine fresh(kWidth, kHeight);
        fresh.SetExposureCallback(enginetest::logExposure);
        fresh.SetModeChangedCallback(enginetest::logMode);
        fresh.setCalibration(good.grid.get());
        fresh.scanPolygon = &scan;
        fresh.setUserMode(0);
        testing::internal::CaptureStdout();
        fresh.Init(c.camera, c.screen, c.columns, kScreenWidth, kScreenHeight);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
        EXPECT_FALSE(fresh.isInitialised());
        EXPECT_TRUE(fresh.getBrightnessSamples().empty());
        callbackLog().clear();
        Frame frame = tip;
        EXPECT_EQ(take(fresh.ProcessImage(frame.data())).size(), 0u);
        EXPECT_TRUE(callbackLog().empty());

        LaserCurtainTrackingEngine initialised(kWidth, kHeight);
        initialised.Init(good.camera, good.screen, good.columns, kScreenWidth, kScreenHeight);
        const std::vector<TVector> samples = initialised.getBrightnessSamples();
        testing::internal::CaptureStdout();
        initialised.Init(c.camera, c.screen, c.columns, 1280, 720);
        printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
        EXPECT_TRUE(initialised.isInitialised());
        EXPECT_EQ(initialised.getBrightnessSamples().size(), samples.size());
        EXPECT_DOUBLE_EQ(initialised.getLaserOrigin().x, kScreenWidth / 2);
        EXPECT_DOUBLE_EQ(initialised.getOriginDistance(), std::hypot(kScreenWidth / 2, kScreenHeight));
    }
}

TEST_F(FirstEngine, WithoutAScanPolygonNothingIsFound)
{
    engine.scanPolygon = nullptr;
    Frame frame = synthetic::stylusFrame(kWidth, kHeight, {{300.5, 200.5}});
    Scene fingers(kWidth, kHeight);
    fingers.addGaussian(500.3, 300.2, 2.0, 180.0);
    Frame fingerOnly = fingers.render();
    for (int mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(pass(frame, mode).size(), 0u);
        EXPECT_EQ(pass(fingerOnly, mode).size(), 0u);
        engine.setUserMode(mode);
        EXPECT_EQ(detect(frame).size(), 0u);
        EXPECT_EQ(detect(fingerOnly).size(), 0u);
    }
}

TEST_F(FirstEngine, ANullFrameGivesNoBlobs)
{
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        engine.setUserMode(mode);
        EXPECT_EQ(engine.ProcessImage(nullptr).size(), 0u);
    }
}

// ---------------------------------------------------------------------------
// Settings and callbacks

TEST_F(FirstEngine, SettersTellTheHostTheFingerExposureAndTheMode)
{
    struct Case
    {
        const char* what;
        void (*call)(LaserCurtainTrackingEngine&);
        Log log;
        int userMode;
        int subMode;
    };
    const Case cases[] = {
        {"stylus mode", [](LaserCurtainTrackingEngine& e) { e.setUserMode(0); }, {{'E', kFingerExposure}, {'M', 0}}, 0,
         1},
        {"finger mode", [](LaserCurtainTrackingEngine& e) { e.setUserMode(1); }, {{'E', kFingerExposure}, {'M', 1}}, 1,
         1},
        {"auto-sense starts in finger detection",
         [](LaserCurtainTrackingEngine& e) {
             e.setAutoSenseMode(0);
             callbackLog().clear();
             e.setUserMode(2);
         },
         {{'E', kFingerExposure}, {'M', 2}},
         2,
         1},
        {"auto-sense with stylus detection",
         [](LaserCurtainTrackingEngine& e) { e.setAutoSenseMode(0); },
         {{'E', kFingerExposure}, {'M', 2}},
         2,
         0},
        {"an unknown mode is passed on", [](LaserCurtainTrackingEngine& e) { e.setUserMode(7); },
         {{'E', kFingerExposure}, {'M', 7}}, 7, 1},
        {"parameters set the finger exposure for every mode",
         [](LaserCurtainTrackingEngine& e) {
             e.setUserMode(0);
             e.setParams(80, 200, 8, 8, 3, 60, 1234, 5555, 100, 200, 1.0, 25);
             e.setUserMode(0);
         },
         {{'E', kFingerExposure}, {'M', 0}, {'E', 5555}, {'E', 5555}, {'M', 0}},
         0,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LaserCurtainTrackingEngine fresh(kWidth, kHeight);
        fresh.SetExposureCallback(enginetest::logExposure);
        fresh.SetModeChangedCallback(enginetest::logMode);
        callbackLog().clear();
        c.call(fresh);
        EXPECT_EQ(callbackLog(), c.log);
        EXPECT_EQ(fresh.getUserMode(), c.userMode);
        EXPECT_EQ(fresh.getAutoSenseSubMode(), c.subMode);
    }
}

// A host that registered no callbacks still gets its blobs; the engine
// calls nothing it was not given.
TEST(FirstEngineCallbacks, UnregisteredCallbacksAreSkipped)
{
    Calibration calibration(enginetest::uprightView(), kScreenWidth, kScreenHeight);
    TPolygon scan({{0, 0}, {(double)kWidth, 0}, {(double)kWidth, (double)kHeight}, {0, (double)kHeight}});
    LaserCurtainTrackingEngine engine(kWidth, kHeight);
    engine.setCalibration(calibration.grid.get());
    engine.scanPolygon = &scan;
    engine.setParams(80, 200, 8, 8, 3, 60, 0, 100000, 100, 200, 1.0, 25);
    engine.setAutoSenseMode(0);
    engine.setUserMode(0);
    engine.Init(calibration.camera, calibration.screen, calibration.columns, kScreenWidth, kScreenHeight);
    // A tip on a frame too bright for the curtain.
    Frame tip = synthetic::stylusFrame(kWidth, kHeight, {{300.5, 200.5}});
    for (uint8_t& p : tip.pixels)
        p = std::max<uint8_t>(p, 150);
    EXPECT_EQ(take(engine.ProcessImage(tip.data())).size(), 1u);
    engine.setUserMode(2);
    take(engine.ProcessImage(tip.data()));
}

// ---------------------------------------------------------------------------
// Geometry and brightness

TEST_F(FirstEngine, InitSetsTheLaserGeometryAndMapsBrightnessSamples)
{
    EXPECT_DOUBLE_EQ(engine.getLaserOrigin().x, 960.0);
    EXPECT_DOUBLE_EQ(engine.getLaserOrigin().y, 0.0);
    EXPECT_DOUBLE_EQ(engine.getOriginDistance(), std::hypot(960.0, 1080.0));

    // The samples are a 50 x 50 grid of screen points 30 pixels inside the
    // edges, seen through the calibration.
    const std::vector<TVector>& samples = engine.getBrightnessSamples();
    ASSERT_EQ(samples.size(), 2500u);
    const std::vector<TVector> screen = GridHelper::CalcVertices(50, 50, 30.0, 30.0, kScreenWidth, kScreenHeight);
    for (size_t i = 0; i < samples.size(); i += 97) {
        const TVector expected = calibration.toCamera(screen[i].x, screen[i].y);
        EXPECT_NEAR(samples[i].x, expected.x, 1e-6);
        EXPECT_NEAR(samples[i].y, expected.y, 1e-6);
    }

    // A second Init keeps the earlier samples; an odd width halves downwards.
    engine.Init(calibration.camera, calibration.screen, calibration.columns, 1921, kScreenHeight);
    EXPECT_EQ(engine.getBrightnessSamples().size(), 5000u);
    EXPECT_DOUBLE_EQ(engine.getLaserOrigin().x, 960.0);
}

TEST_F(FirstEngine, SamplesOfACalibrationThatReachesOutOfTheFrameAreSkipped)
{
    // The screen seen larger than the frame: part of it lies outside.
    const cv::Matx33d wide(1000.0 / 1920.0, 0, -100, 0, 600.0 / 1080.0, -60, 0, 0, 1);
    Calibration outside(wide, kScreenWidth, kScreenHeight);
    LaserCurtainTrackingEngine wideEngine(kWidth, kHeight);
    wideEngine.Init(outside.camera, outside.screen, outside.columns, kScreenWidth, kScreenHeight);
    Frame frame = uniformFrame(90);
    frame.at(0, 0) = 0;
    EXPECT_DOUBLE_EQ(wideEngine.CalcAvg(frame.data()), 90.0);
}

// Screen points that no calibration cell covers have no camera position and
// give no brightness sample; the grid would put them on the camera's corner
// pixel, which says nothing about the screen.
TEST(FirstEngineGeometry, ScreenPointsOutsideTheCalibrationGiveNoSamples)
{
    // A calibration of the screen's top left corner only.
    Calibration corner(enginetest::uprightView(), 200.0, 200.0, 3);
    LaserCurtainTrackingEngine engine(kWidth, kHeight);
    engine.Init(corner.camera, corner.screen, corner.columns, kScreenWidth, kScreenHeight);

    const std::vector<TVector>& samples = engine.getBrightnessSamples();
    ASSERT_GT(samples.size(), 0u);
    EXPECT_LT(samples.size(), 2500u);
    // Every sample is the camera image of one of the screen's sample points.
    const std::vector<TVector> screen = GridHelper::CalcVertices(50, 50, 30.0, 30.0, kScreenWidth, kScreenHeight);
    for (const TVector& s : samples) {
        const TVector onScreen = corner.toScreen(s.x, s.y);
        const bool isSamplePoint = std::any_of(screen.begin(), screen.end(), [&](const TVector& p) {
            return std::hypot(p.x - onScreen.x, p.y - onScreen.y) < 1e-6;
        });
        ASSERT_TRUE(isSamplePoint) << "sample at camera " << s.x << ", " << s.y;
    }

    Frame frame = uniformFrame(90);
    frame.at(0, 0) = 255;
    EXPECT_DOUBLE_EQ(engine.CalcAvg(frame.data()), 90.0);
}

TEST_F(FirstEngine, ABrightFrameIsReportedInEveryPass)
{
    struct Case
    {
        const char* what;
        uint8_t level;
        void (*mode)(LaserCurtainTrackingEngine&);
        Log log;
    };
    const Case cases[] = {
        {"stylus mode", 150, [](LaserCurtainTrackingEngine& e) { e.setUserMode(0); }, {{'M', 3}}},
        {"finger mode", 150, [](LaserCurtainTrackingEngine& e) { e.setUserMode(1); }, {{'M', 3}}},
        {"auto-sense stylus detection checks again for fingers", 150,
         [](LaserCurtainTrackingEngine& e) { e.setAutoSenseMode(0); }, {{'M', 3}, {'M', 3}}},
        {"at the limit nothing is reported", 100, [](LaserCurtainTrackingEngine& e) { e.setAutoSenseMode(0); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.mode(engine);
        callbackLog().clear();
        Frame frame = uniformFrame(c.level);
        EXPECT_DOUBLE_EQ(engine.CalcAvg(frame.data()), c.level);
        detect(frame);
        EXPECT_EQ(callbackLog(), c.log);
    }
}

TEST(FirstEngineMeasuring, ExpandAndClampKeepsTheSize)
{
    LaserCurtainTrackingEngine engine(kWidth, kHeight);
    struct Case
    {
        cv::Rect in;
        cv::Rect out;
    };
    const Case cases[] = {
        {{0, 0, 10, 10}, {0, 0, 18, 18}},
        {{745, 0, 10, 10}, {734, 0, 18, 18}},
        {{100, 470, 10, 10}, {96, 462, 18, 18}},
        {{300, 200, 10, 10}, {296, 196, 18, 18}},
        // Wider than the frame: shifted left past the border, not cut.
        {{0, 100, 750, 10}, {-6, 96, 758, 18}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.in);
        cv::Rect r = c.in;
        engine.ExpandAndClamp(&r, 4);
        EXPECT_EQ(r, c.out);
    }
}

TEST(FirstEngineMeasuring, GetSubPixWeighsTheNonZeroPixelsInsideTheFrame)
{
    LaserCurtainTrackingEngine engine(kWidth, kHeight);
    Frame frame(kWidth, kHeight);
    frame.at(10, 20) = 255;
    frame.at(12, 20) = 51;
    frame.at(0, 0) = 100;
    frame.at(kWidth - 1, kHeight - 1) = 100;
    struct Case
    {
        const char* what;
        cv::Rect rect;
        double x, y, mean;
    };
    const Case cases[] = {
        {"two pixels", {5, 15, 10, 10}, (10 * 255.0 + 12 * 51.0) / 306.0, 20.0, 153.0},
        {"nothing lit", {100, 100, 10, 10}, -1.0, -1.0, 0.0},
        {"partly outside the top left", {-6, -6, 10, 10}, 0.0, 0.0, 100.0},
        {"partly outside the bottom right", {kWidth - 3, kHeight - 3, 10, 10}, kWidth - 1.0, kHeight - 1.0, 100.0},
        {"wider than the frame", {-6, 15, kWidth + 20, 10}, (10 * 255.0 + 12 * 51.0) / 306.0, 20.0, 153.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TVector p = engine.GetSubPix(c.rect, frame.data());
        EXPECT_NEAR(p.x, c.x, 1e-9);
        EXPECT_NEAR(p.y, c.y, 1e-9);
        EXPECT_NEAR(p.meanIntensity, c.mean, 1e-9);
    }
}

// ---------------------------------------------------------------------------
// Stylus detection

TEST_F(FirstEngine, StylusTipsGiveStylusBlobsAtTheirCentres)
{
    engine.setUserMode(0);
    callbackLog().clear();
    const std::vector<synthetic::Tip> tips{{100.3, 80.6}, {300.5, 200.25}, {520.81, 390.4, 3.5}, {700.1, 60.9, 1.8}};
    Frame frame = synthetic::stylusFrame(kWidth, kHeight, tips);
    Blobs blobs = detect(frame);
    ASSERT_EQ(blobs.size(), tips.size());
    for (const synthetic::Tip& t : tips) {
        SCOPED_TRACE(::testing::Message() << "tip at " << t.x << ", " << t.y);
        const auto near = std::find_if(blobs.begin(), blobs.end(), [&](const auto& b) {
            return std::hypot(b->x - t.x, b->y - t.y) < 1.0;
        });
        ASSERT_NE(near, blobs.end());
        const Blob& b = **near;
        EXPECT_NEAR(b.x, t.x, 0.05);
        EXPECT_NEAR(b.y, t.y, 0.05);
        EXPECT_EQ(b.kind, StylusBlob);
        EXPECT_DOUBLE_EQ(b.size, 0.0);
        EXPECT_GT(b.meanIntensity, 30.0);
        EXPECT_EQ(b.state, BlobUnset);
    }
    EXPECT_TRUE(callbackLog().empty());
}

// Spots that touch the frame's border are found (their contours keep the
// border pixels); the measuring rectangle is moved inside the frame.
TEST_F(FirstEngine, StylusTipsOnTheBorderAreFound)
{
    engine.setUserMode(0);
    const std::vector<synthetic::Tip> tips{{1.0, 1.0}, {kWidth - 1.5, kHeight - 1.5}, {kWidth / 2.0, 0.5}};
    Blobs blobs = detect(synthetic::stylusFrame(kWidth, kHeight, tips));
    ASSERT_EQ(blobs.size(), tips.size());
    // Only the part of a spot inside the frame is measured.
    for (const synthetic::Tip& t : tips) {
        SCOPED_TRACE(::testing::Message() << "tip at " << t.x << ", " << t.y);
        const auto near = std::find_if(blobs.begin(), blobs.end(), [&](const auto& b) {
            return std::hypot(b->x - t.x, b->y - t.y) < 1.5;
        });
        ASSERT_NE(near, blobs.end());
        EXPECT_GE((*near)->x, 0.0);
        EXPECT_GE((*near)->y, 0.0);
        EXPECT_LT((*near)->x, kWidth);
        EXPECT_LT((*near)->y, kHeight);
    }
}

// A 2 x 2 saturated core (above 230) in a measuring square of 10 x 10 whose
// other lit pixels bring the mean of the lit pixels to the wanted value.
Frame stylusWithMean(int litPixels, double mean)
{
    Frame frame(kWidth, kHeight);
    const int x0 = 300;
    const int y0 = 200;
    for (int y = y0; y < y0 + 2; ++y)
        for (int x = x0; x < x0 + 2; ++x)
            frame.at(x, y) = 255;
    const int dim = litPixels - 4;
    const int dimTotal = (int)std::lround(mean * litPixels) - 4 * 255;
    int placed = 0;
    for (int y = y0 - 4; y < y0 + 6 && placed < dim; ++y)
        for (int x = x0 - 4; x < x0 + 6 && placed < dim; ++x) {
            if (frame.at(x, y))
                continue;
            frame.at(x, y) = (uint8_t)(dimTotal / dim + (placed < dimTotal % dim ? 1 : 0));
            ++placed;
        }
    return frame;
}

TEST_F(FirstEngine, AStylusBlobNeedsAMeanIntensityAbove30)
{
    engine.setUserMode(0);
    struct Case
    {
        int lit;
        double mean;
        size_t blobs;
    };
    const Case cases[] = {{94, 30.0, 0}, {96, 30.5, 1}, {60, 40.0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mean " << c.mean);
        Frame frame = stylusWithMean(c.lit, c.mean);
        const TVector measured = engine.GetSubPix({296, 196, 10, 10}, frame.data());
        ASSERT_DOUBLE_EQ(measured.meanIntensity, c.mean);
        Blobs blobs = detect(frame);
        ASSERT_EQ(blobs.size(), c.blobs);
        if (c.blobs) {
            EXPECT_DOUBLE_EQ(blobs[0]->meanIntensity, c.mean);
        }
    }
}

// ---------------------------------------------------------------------------
// Finger detection

TEST_F(FirstEngine, FingerSpotsGiveFingerBlobsOnThem)
{
    engine.setUserMode(1);
    const std::vector<Spot> spots{{100.3, 80.6}, {300.5, 200.2}, {500.1, 300.7}, {650.8, 420.4}, {420.0, 150.0}};
    for (const Spot& s : spots) {
        SCOPED_TRACE(::testing::Message() << "spot at " << s.x << ", " << s.y);
        Blobs blobs = detect(fingerFrame({s}));
        ASSERT_EQ(blobs.size(), 1u);
        const Blob& b = *blobs[0];
        EXPECT_EQ(b.kind, FingerBlob);
        EXPECT_GT(b.size, 0.0);
        // The blob sits one pixel below the measured centre; its box was
        // placed before the shift.
        EXPECT_NEAR(b.x, s.x, 0.5);
        EXPECT_NEAR(b.y, s.y + 1.0, 0.5);
        EXPECT_DOUBLE_EQ(b.top, b.y - 1.0 - b.height * 0.5);
        EXPECT_DOUBLE_EQ(b.left, b.x - b.width * 0.5);
    }
}

// Each finger spot gives several candidates (its edge ring has an outer and
// an inner contour); the classifier keeps one per spot and merges spots that
// lie closer than 50 screen pixels.
TEST_F(FirstEngine, TheClassifierMergesCandidatesCloseOnTheScreen)
{
    struct Case
    {
        const char* what;
        double cameraDistance;
        size_t fingerBlobs;
    };
    // The upright view shows 1920 screen pixels on 650 camera pixels.
    const Case cases[] = {
        {"30 camera pixels, 89 on the screen", 30.0, 2},
        {"14 camera pixels, 41 on the screen", 14.0, 1},
        {"8 camera pixels, 24 on the screen", 8.0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Frame frame = fingerFrame({{300.0, 200.0}, {300.0 + c.cameraDistance, 200.5}});
        Blobs fingers = pass(frame, 1);
        EXPECT_EQ(fingers.size(), c.fingerBlobs);
        EXPECT_EQ(engine.getClassifier()->previousCandidates.size(), c.fingerBlobs);
        // Finger detection without the classifier keeps every candidate.
        Blobs unfiltered = pass(frame, 3);
        EXPECT_GT(unfiltered.size(), 2u);
        for (const auto& b : unfiltered)
            EXPECT_EQ(b->kind, FingerBlob);
    }
}

// A candidate's mean intensity is weighted by its own height on the screen:
// near the laser at the top a spot must be bright, in the bottom tenth any
// spot passes and reports 9999.
TEST_F(FirstEngine, FingerIntensityIsWeightedByTheHeightOnTheScreen)
{
    engine.setUserMode(1);
    engine.setParams(80, 200, 8, 8, 3, 60, 0, kFingerExposure, 100, 200, 1.0, 1000);
    const Spot high = atScreen(1000, 100);
    const Spot low = atScreen(300, 1040);
    Blobs blobs = detect(fingerFrame({high, low}));
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_NEAR(blobs[0]->x, low.x, 0.5);
    EXPECT_DOUBLE_EQ(blobs[0]->meanIntensity, 9999.0);

    // With the usual minimum both pass; the higher one keeps a weighted
    // intensity of 0.35 times its mean.
    engine.setParams(80, 200, 8, 8, 3, 60, 0, kFingerExposure, 100, 200, 1.0, 25);
    blobs = detect(fingerFrame({high, low}));
    ASSERT_EQ(blobs.size(), 2u);
    const Blob& upper = blobs[0]->y < blobs[1]->y ? *blobs[0] : *blobs[1];
    EXPECT_LT(upper.meanIntensity, 0.35 * 180.0);
    EXPECT_GT(upper.meanIntensity, 25.0);
}

TEST_F(FirstEngine, FingerDetectionNeedsTheCalibrationGrid)
{
    engine.setCalibration(nullptr);
    Frame frame = fingerFrame({{300.5, 200.2}});
    EXPECT_EQ(pass(frame, 1).size(), 0u);
    EXPECT_EQ(pass(frame, 3).size(), 0u);
    EXPECT_EQ(pass(synthetic::stylusFrame(kWidth, kHeight, {{300.5, 200.5}}), 0).size(), 1u);
}

// Outer contours whose bounding box covers more than 350 pixels are not
// re-examined.
TEST_F(FirstEngine, OnlySmallRegionsAreReexamined)
{
    Frame frame = fingerFrame({{300.0, 200.0}});
    struct Case
    {
        cv::Rect region;
        size_t candidates;
    };
    const Case cases[] = {{{293, 188, 14, 25}, 1}, {{287, 194, 27, 13}, 0}, {{286, 193, 27, 13}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.region);
        std::vector<TVector> candidates;
        const cv::Mat image(kHeight, kWidth, CV_8UC1, frame.data());
        engine.ProcessROI(nullptr, frame.data(), image, c.region, &candidates, &scan);
        EXPECT_EQ(candidates.size() > 0, c.candidates > 0);
        for (const TVector& q : candidates) {
            EXPECT_NEAR(q.x, 300.0, 0.5);
            EXPECT_NEAR(q.y, 200.0, 0.5);
            EXPECT_GT(q.blobSize, 0.0);
        }
    }
}

// Inside a re-examined region an edge contour counts when its box covers
// less than 350 pixels and it has more than four points. A filled rectangle's
// edge ring is one pixel larger than the rectangle and has cut corners: two
// contours (outer and inner) of more than four points each. A diamond's ring
// has an outer contour of four points and an inner one of eight.
// Without a laser distance (no Init yet, as a host may call ProcessROI
// directly) the distance ratio counts as 0, so the region's edge threshold is
// the base itself: a faint spot has no edges at a base of 200 and clear ones
// at a base of 0.
TEST(FirstEngineMeasuring, WithoutALaserDistanceTheRegionEdgeThresholdIsTheBase)
{
    struct Case
    {
        int roiCannyBase;
        bool found;
    };
    const Case cases[] = {{0, true}, {20, true}, {200, false}};
    TPolygon scan({{0, 0}, {(double)kWidth, 0}, {(double)kWidth, (double)kHeight}, {0, (double)kHeight}});
    Frame frame = fingerFrame({{300.0, 200.0}}, 40.0);
    const cv::Mat image(kHeight, kWidth, CV_8UC1, frame.data());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.roiCannyBase);
        LaserCurtainTrackingEngine engine(kWidth, kHeight);
        ASSERT_EQ(engine.getOriginDistance(), 0.0);
        engine.setParams(80, 200, 8, 8, 3, 60, 0, kFingerExposure, 100, c.roiCannyBase, 1.0, 0);
        std::vector<TVector> candidates;
        engine.ProcessROI(nullptr, frame.data(), image, cv::Rect(293, 193, 14, 14), &candidates, &scan);
        EXPECT_EQ(!candidates.empty(), c.found);
    }
}

TEST_F(FirstEngine, InnerContoursNeedABoxBelow350PixelsAndMoreThanFourPoints)
{
    engine.setClassifierActive(false);
    const auto diamond = [](int cx, int cy, int r) {
        return std::vector<cv::Point>{{cx - r, cy}, {cx, cy - r}, {cx + r, cy}, {cx, cy + r}};
    };
    const auto rectangle = [](int x, int y, int w, int h) {
        return std::vector<cv::Point>{{x, y}, {x + w - 1, y}, {x + w - 1, y + h - 1}, {x, y + h - 1}};
    };
    struct Case
    {
        const char* what;
        std::vector<cv::Point> shape;
        size_t candidates;
    };
    const Case cases[] = {
        {"rings with boxes of 14 x 24 pixels", rectangle(294, 190, 13, 23), 2},
        {"rings with boxes of 14 x 25 = 350 pixels", rectangle(294, 190, 13, 24), 0},
        {"a ring of four and eight points", diamond(300, 200, 6), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Frame frame(kWidth, kHeight);
        cv::Mat image(kHeight, kWidth, CV_8UC1, frame.data());
        cv::fillConvexPoly(image, c.shape, cv::Scalar(200));
        const cv::Rect region = cv::boundingRect(c.shape);
        ASSERT_LE(region.area(), 350);
        std::vector<TVector> candidates;
        engine.ProcessROI(nullptr, frame.data(), image, region, &candidates, &scan);
        EXPECT_EQ(candidates.size(), c.candidates);
        for (const TVector& q : candidates) {
            EXPECT_NEAR(q.x, region.x + (region.width - 1) / 2.0, 0.5);
            EXPECT_NEAR(q.y, region.y + (region.height - 1) / 2.0, 0.5);
        }
    }
}

// Each candidate's mean intensity is weighted by the height of its own
// position on the screen (r = screen y / screen height): by 0.35 up to
// r = 0.35, by r up to 0.9, and replaced by 9999 in the bottom tenth.
TEST_F(FirstEngine, EachFingerCandidateIsWeightedByItsOwnScreenHeight)
{
    engine.setParams(80, 200, 8, 8, 3, 60, 0, kFingerExposure, 100, 200, 1.0, 0);
    enum Weight { Low, Own, Bottom };
    struct Case
    {
        const char* what;
        double screenX, screenY;
        Weight weight;
    };
    const Case cases[] = {
        {"near the laser", 800, 100, Low},
        {"just above a third", 1500, 330, Low},
        {"half way down", 400, 540, Own},
        {"low on the screen", 1200, 950, Own},
        {"in the bottom tenth", 700, 1040, Bottom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Spot spot = atScreen(c.screenX, c.screenY);
        Frame frame = fingerFrame({spot}, 220.0);
        const cv::Mat image(kHeight, kWidth, CV_8UC1, frame.data());
        const cv::Rect region((int)spot.x - 6, (int)spot.y - 6, 13, 13);
        std::vector<TVector> candidates;
        engine.ProcessROI(nullptr, frame.data(), image, region, &candidates, &scan);
        ASSERT_FALSE(candidates.empty());
        for (const TVector& q : candidates) {
            const double r = calibration.toScreen(q.x, q.y).y / kScreenHeight;
            const double mean = engine.GetSubPix(q.rect, frame.data()).meanIntensity;
            switch (c.weight) {
            case Low:
                ASSERT_LT(r, 0.35);
                EXPECT_NEAR(q.meanIntensity, 0.35 * mean, 1e-9);
                break;
            case Own:
                ASSERT_GE(r, 0.35);
                ASSERT_LE(r, 0.9);
                EXPECT_NEAR(q.meanIntensity, r * mean, 1e-6);
                break;
            case Bottom:
                ASSERT_GT(r, 0.9);
                EXPECT_EQ(q.meanIntensity, 9999.0);
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Auto-sense

TEST_F(FirstEngine, AutoSenseSwitchesToFingersAfterNineFramesOfFingerCandidates)
{
    engine.setAutoSenseMode(0);
    callbackLog().clear();
    const Frame finger = fingerFrame({{300.5, 200.2}});
    const Frame dark = uniformFrame(0);
    // Eight frames, a frame without anything, then nine more.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(detect(finger).size(), 0u) << "the re-check's blobs are not returned";
    detect(dark);
    for (int i = 0; i < 8; ++i)
        detect(finger);
    EXPECT_TRUE(callbackLog().empty());
    EXPECT_EQ(engine.getAutoSenseSubMode(), 0);
    detect(finger);
    EXPECT_EQ(callbackLog(), (Log{{'M', 1}}));
    EXPECT_EQ(engine.getAutoSenseSubMode(), 1);
    EXPECT_EQ(engine.getUserMode(), 2);

    // Now fingers are returned.
    Blobs blobs = detect(finger);
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_EQ(blobs[0]->kind, FingerBlob);
}

TEST_F(FirstEngine, AStylusBlobKeepsAutoSenseOnTheStylus)
{
    engine.setAutoSenseMode(0);
    callbackLog().clear();
    Frame both = fingerFrame({{300.5, 200.2}});
    Frame tip = synthetic::stylusFrame(kWidth, kHeight, {{500.5, 300.5}});
    for (size_t i = 0; i < both.pixels.size(); ++i)
        both.pixels[i] = std::max(both.pixels[i], tip.pixels[i]);
    for (int i = 0; i < 20; ++i) {
        Blobs blobs = detect(both);
        ASSERT_EQ(blobs.size(), 1u);
        EXPECT_EQ(blobs[0]->kind, StylusBlob);
    }
    EXPECT_TRUE(callbackLog().empty());
    EXPECT_EQ(engine.getAutoSenseSubMode(), 0);
}

TEST_F(FirstEngine, AutoSenseSwitchesToTheStylusAfterNineLargeBlobFrames)
{
    // Every finger blob counts as large.
    engine.setParams(80, 200, 8, 8, 3, 5, 0, kFingerExposure, 100, 200, 1.0, 25);
    engine.setUserMode(2);
    callbackLog().clear();
    const Frame finger = fingerFrame({{300.5, 200.2}});
    const Frame dark = uniformFrame(0);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(detect(finger).size(), 1u);
    detect(dark); // an empty frame restarts the count
    for (int i = 0; i < 8; ++i)
        detect(finger);
    EXPECT_TRUE(callbackLog().empty());
    detect(finger);
    EXPECT_EQ(callbackLog(), (Log{{'M', 0}}));
    EXPECT_EQ(engine.getAutoSenseSubMode(), 0);
}

// In the finger sub-mode a frame counts toward the stylus when a large blob
// comes before any small one in the result (blobs lower in the frame come
// first); more than three small blobs seen first restart the count.
TEST_F(FirstEngine, SmallBlobsBeforeTheLargeOneRestartTheCount)
{
    struct Case
    {
        const char* what;
        double largeY;
        double smallY;
        bool switches;
    };
    const Case cases[] = {
        {"the large blob first", 350.0, 100.0, true},
        {"four small blobs first", 100.0, 350.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine.setUserMode(2);
        callbackLog().clear();
        Scene scene(kWidth, kHeight);
        scene.addDisc(400.3, c.largeY, 5.0, 200.0);
        for (int i = 0; i < 4; ++i)
            scene.addGaussian(100.0 + 100.0 * i, c.smallY, 2.0, 180.0);
        const Frame frame = scene.render();
        Blobs blobs = detect(frame);
        ASSERT_EQ(blobs.size(), 5u);
        for (int i = 1; i < 20 && engine.getAutoSenseSubMode() == 1; ++i)
            detect(frame);
        EXPECT_EQ(engine.getAutoSenseSubMode(), c.switches ? 0 : 1);
        EXPECT_EQ(callbackLog(), (c.switches ? Log{{'M', 0}} : Log{}));
    }
}

// ---------------------------------------------------------------------------
// Debug views without a display

TEST_F(FirstEngine, DebugViewsNeedNoDisplay)
{
    unsetenv("DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    engine.setDebug(true);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        engine.setUserMode(mode);
        Frame frame = mode == 0 ? synthetic::stylusFrame(kWidth, kHeight, {{300.5, 200.5}})
                                : fingerFrame({{300.5, 200.2}});
        EXPECT_EQ(detect(frame).size(), 1u);
    }
    engine.setDebug(false);
    const cv::Mat a = cv::Mat::zeros(50, 50, CV_8UC1);
    engine.matchContours(a, a);
}
