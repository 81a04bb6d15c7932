// The pen object's road of a frame seen from inside: which smoothers run for
// which blobs, the per-blob inertia zone on the screen, the smoother
// histories dropped once their blobs have left the tracked list, and what a
// calibration leaves in the four grids.

#include "ActivePen.h"
#include "Interpolation.h"
#include "OcvUndistortion.h"
#include "TransformGrid.h"
#include "pen_api_support.h"
#include "tempdir.h"
#include "tracking_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <climits>
#include <cmath>
#include <filesystem>
#include <string>

using namespace penapi;

namespace {

constexpr int kStylus = 0;
constexpr int kFinger = 1;
constexpr int kAutoSense = 2;
constexpr int kHoldFrames = 2;

// Points the smoother holds for this id (0: none, the id is unknown to it).
size_t historyLength(Interpolation* smoother, int id)
{
    const int index = smoother->find(&smoother->trackedIds, id);
    return index < 0 ? 0 : smoother->histories[index].size();
}

struct PenOptions
{
    double inertiaZone = 1.0;
    bool forceInertia = false;
    bool noInertia = false;
    double smoothB = 0.3; // inertia floor of the per-blob zone smoothing
    double smoothA = 0.3; // inertia floor of the smoothing over the whole list
};

// A calibrated pen in the given mode (in auto-sense: with the given
// sub-mode), with the finger background learnt.
class Pen
{
public:
    Pen(int mode, PenOptions options, int autoSenseSubMode = kStylus)
        : fingerFrames(mode == kFinger || (mode == kAutoSense && autoSenseSubMode == kFinger)), curtain(31)
    {
        pen = APCreateReference(kFrameWidth, kFrameHeight, options.smoothB, options.smoothA, options.inertiaZone,
                                options.forceInertia, 0, 0, false, 0.0);
        APSetExposureCB(pen, logExposure);
        APSetModeChangedCB(pen, logMode);
        APSetEngineParams(pen, 0, 0, kStylusExposure, kFingerExposure, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 245.0,
                          kNoiseMargin, nullptr, 0, 0, nullptr, 0, 0, false, options.noInertia, 0);
        const std::vector<cv::Point2d> screen = serpentineScreenGrid(5);
        std::vector<cv::Point2d> camera;
        for (const cv::Point2d& s : screen)
            camera.push_back(world.camera(s.x, s.y));
        calibrate(pen, flatten(camera), flatten(screen), 5);
        if (mode == kAutoSense)
            APSetLCAutoSenseMode(pen, autoSenseSubMode);
        else
            APSetLCMode(pen, mode);
        if (fingerFrames) {
            for (int k = 0; k < 5; ++k)
                frame({});
        }
    }

    // One frame with touches at these screen points.
    std::vector<Record> frame(const std::vector<cv::Point2d>& onScreen, int holdFrames = kHoldFrames)
    {
        std::vector<cv::Point2d> camera;
        for (const cv::Point2d& s : onScreen)
            camera.push_back(world.camera(s.x, s.y));
        synthetic::Frame f = fingerFrames ? curtain(camera) : stylusAt(camera);
        return convert(pen, f, holdFrames);
    }

    ActivePen* operator->() { return pen; }

private:
    const World world;
    const bool fingerFrames;
    CurtainFrames curtain;
    APHandle pen = nullptr;
};

} // namespace

// Inertia runs over the tracked list for finger blobs, or always when forced,
// unless the engine switched it off; a frame without found blobs runs it only
// when forced. The Bezier smoothing always runs.
TEST(PenObject, InertiaSmoothingRunsForFingersOrWhenForced)
{
    struct Case
    {
        const char* what;
        int mode;
        PenOptions options;
        size_t afterTouch;      // points of the list smoother after the touch's first frame
        size_t afterEmptyFrame; // and after a frame in which the touch is held
    };
    const Case cases[] = {
        {"stylus", kStylus, {}, 0, 0},
        {"stylus, forced", kStylus, {1.0, true, false}, 1, 2},
        {"finger", kFinger, {}, 1, 1},
        {"finger, forced", kFinger, {1.0, true, false}, 1, 2},
        {"finger, switched off", kFinger, {1.0, false, true}, 0, 0},
        {"stylus, forced but switched off", kStylus, {1.0, true, true}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pen pen(c.mode, c.options);
        const std::vector<Record> touched = pen.frame({{900, 500}});
        ASSERT_EQ(touched.size(), 1u);
        const int id = (int)touched[0][Field::SessionId];
        EXPECT_EQ(historyLength(pen->listSmoother, id), c.afterTouch);
        EXPECT_EQ(historyLength(pen->bezierSmoother, id), 1u);

        const std::vector<Record> held = pen.frame({});
        ASSERT_EQ(held.size(), 1u);
        ASSERT_EQ(held[0][Field::State], BlobTracked);
        EXPECT_EQ(historyLength(pen->listSmoother, id), c.afterEmptyFrame);
        EXPECT_EQ(historyLength(pen->bezierSmoother, id), 2u);
        EXPECT_EQ(historyLength(pen->zoneSmoother, id), 0u) << "the zone is off";
    }
}

// A lost touch is held two frames longer while the engine detects fingers.
TEST(PenObject, HoldFramesByMode)
{
    struct Case
    {
        const char* what;
        int mode;
        int autoSenseSubMode;
        int heldFrames;
    };
    const Case cases[] = {
        {"stylus", kStylus, kStylus, kHoldFrames},
        {"finger", kFinger, kStylus, kHoldFrames + 2},
        {"auto-sense, stylus sub-mode", kAutoSense, kStylus, kHoldFrames},
        {"auto-sense, finger sub-mode", kAutoSense, kFinger, kHoldFrames + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pen pen(c.mode, {}, c.autoSenseSubMode);
        const std::vector<Record> touched = pen.frame({{900, 500}});
        ASSERT_EQ(touched.size(), 1u);
        ASSERT_EQ(touched[0][Field::State], BlobNew);
        int held = 0;
        std::vector<Record> records;
        while ((records = pen.frame({})).size() == 1u && records[0][Field::State] == BlobTracked && held < 10)
            ++held;
        EXPECT_EQ(held, c.heldFrames);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0][Field::State], BlobReleased);
        EXPECT_TRUE(pen.frame({}).empty());
    }

    // A host's hold time at the int limit holds a lost finger for good; the
    // two extra frames do not overflow it into an immediate release.
    Pen pen(kFinger, {});
    ASSERT_EQ(pen.frame({{900, 500}}, INT_MAX).size(), 1u);
    for (int k = 0; k < 12; ++k) {
        const std::vector<Record> records = pen.frame({}, INT_MAX);
        ASSERT_EQ(records.size(), 1u) << "frame " << k;
        EXPECT_EQ(records[0][Field::State], BlobTracked) << "frame " << k;
    }
}

// With time stamps far apart a touch is slow, so each inertia smoother uses
// its own floor as weight: smoothA over the whole list, smoothB in the zone.
// A touch moving in even steps c0, c1, c2 is moved in its third frame.
TEST(PenObject, EachInertiaSmootherUsesItsOwnFactor)
{
    constexpr double kSmoothA = 0.2, kSmoothB = 0.6;
    const World world;
    const auto curve = [](cv::Point2d p0, cv::Point2d p1, cv::Point2d p2, double t) {
        return p1 + (p1 - p0) * t + (p0 + p2 - 2 * p1) * (t * t);
    };
    struct Case
    {
        const char* what;
        double inertiaZone;
    };
    for (const Case& c : {Case{"list smoothing only", 1.0}, Case{"and the zone below 0 %", 0.0}}) {
        SCOPED_TRACE(c.what);
        TestClock clock;
        Pen pen(kStylus, {c.inertiaZone, true, false, kSmoothB, kSmoothA});
        std::vector<cv::Point2d> truth;
        std::vector<Record> records;
        for (int k = 0; k < 3; ++k) {
            clock.advance(1000000);
            const cv::Point2d onScreen(800.0 + 25 * k, 500.0);
            truth.push_back(world.camera(onScreen.x, onScreen.y));
            records = pen.frame({onScreen});
            ASSERT_EQ(records.size(), 1u);
            ASSERT_EQ(records[0][Field::State], k == 0 ? BlobNew : BlobTracked);
            ASSERT_LT(records[0][Field::Speed], 0.01);
        }
        // List inertia, then the two-point Bezier halfway back to the last
        // centre, then (in the zone) inertia over the unsmoothed first two.
        const cv::Point2d listed = curve(truth[0], truth[1], truth[2], kSmoothA);
        cv::Point2d expected = (truth[1] + listed) / 2.0;
        if (c.inertiaZone < 1.0)
            expected = curve(truth[0], truth[1], expected, kSmoothB);
        // Up to the detection of the three tips (0.05 pixels each).
        EXPECT_NEAR(records[0][Field::RawX], expected.x, 0.15);
        EXPECT_NEAR(records[0][Field::RawY], expected.y, 0.15);
    }
}

// Per-blob inertia runs for blobs whose screen y lies below the zone's share
// of the screen height; a blob above it loses its history there.
TEST(PenObject, ZoneSmoothingBelowTheInertiaZone)
{
    struct Case
    {
        const char* what;
        double inertiaZone;
        double screenY;
        bool smoothed;
    };
    const Case cases[] = {
        {"60 % down, zone 0.5", 0.5, 648, true},
        {"40 % down, zone 0.5", 0.5, 432, false},
        {"85 % down, zone 1.0: switched off", 1.0, 918, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pen pen(kFinger, {c.inertiaZone, false, false});
        int id = -1;
        for (int k = 0; k < 3; ++k) {
            const std::vector<Record> records = pen.frame({{900, c.screenY}});
            ASSERT_EQ(records.size(), 1u);
            id = (int)records[0][Field::SessionId];
        }
        EXPECT_EQ(historyLength(pen->zoneSmoother, id) > 0, c.smoothed);
    }

    // A touch that moves up out of the zone is forgotten there.
    Pen pen(kFinger, {0.5, false, false});
    int id = -1;
    for (double y = 700; y >= 380; y -= 20) {
        const std::vector<Record> records = pen.frame({{900, y}});
        ASSERT_EQ(records.size(), 1u);
        if (id == -1) {
            id = (int)records[0][Field::SessionId];
        }
        ASSERT_EQ(records[0][Field::SessionId], id) << "the touch is tracked throughout";
        if (y == 600) {
            EXPECT_GT(historyLength(pen->zoneSmoother, id), 0u);
        }
    }
    EXPECT_EQ(historyLength(pen->zoneSmoother, id), 0u);
}

// Touches seen for a single frame and released at once leave the smoothers
// with one-point histories that no smoothing step finishes; once tracking
// has removed the touches, nothing of them is left.
TEST(PenObject, HistoriesOfTouchesThatLeftAreDropped)
{
    Pen pen(kStylus, {1.0, true, false});
    for (int k = 0; k < 12; ++k) {
        const double x = 200 + 120 * (k % 6);
        const std::vector<Record> records = pen.frame({{x, 300.0 + 400 * (k % 2)}}, 0);
        ASSERT_FALSE(records.empty());
        for (Interpolation* s : {pen->listSmoother, pen->bezierSmoother, pen->zoneSmoother})
            EXPECT_LE(s->trackedIds.size(), records.size());
    }
    pen.frame({}, 0); // the last touch is released
    ASSERT_TRUE(pen.frame({}, 0).empty());
    for (Interpolation* s : {pen->listSmoother, pen->bezierSmoother, pen->zoneSmoother}) {
        EXPECT_TRUE(s->trackedIds.empty());
        EXPECT_TRUE(s->histories.empty());
    }
}

// A calibration replaces the cells of all four grids and gives them its
// screen size; grids 1 and 2 also take its columns and rows.
TEST(PenObject, ACalibrationRebuildsAllFourGrids)
{
    const World world;
    callbackLog().clear();
    APHandle pen = createPen();
    setUpEngine(pen);
    struct Step
    {
        int n;
        int width;
        int height;
    };
    for (const Step& s : {Step{5, 1920, 1080}, Step{3, 1280, 720}}) {
        SCOPED_TRACE(std::to_string(s.n) + " x " + std::to_string(s.n) + " points");
        const std::vector<cv::Point2d> screen = serpentineScreenGrid(s.n);
        std::vector<cv::Point2d> camera;
        for (const cv::Point2d& p : screen)
            camera.push_back(world.camera(p.x, p.y));
        std::vector<double> cameraPoints = flatten(camera), screenPoints = flatten(screen);
        std::vector<double> sizes(cameraPoints.size(), 10.0);
        APSetTransform(pen, cameraPoints.data(), screenPoints.data(), sizes.data(), (unsigned)cameraPoints.size(),
                       s.n, s.n, false, s.width, s.height, 0.0, false);

        const size_t cells = (size_t)(s.n - 1) * (s.n - 1);
        const TransformGrid* grids[] = {pen->cameraToScreen, pen->cameraToScreen2, pen->screenToCamera,
                                        pen->screenToRawCamera};
        for (int g = 0; g < 4; ++g) {
            SCOPED_TRACE("grid " + std::to_string(g + 1));
            EXPECT_EQ(grids[g]->areas.size(), cells);
            EXPECT_EQ(grids[g]->width, s.width);
            EXPECT_EQ(grids[g]->height, s.height);
        }
        for (const TransformGrid* grid : {pen->cameraToScreen, pen->cameraToScreen2}) {
            EXPECT_EQ(grid->columns, s.n);
            EXPECT_EQ(grid->rows, s.n);
        }
    }
}

// With rawPoints set, grid 1 is built from the camera points as given, even
// while a lens correction is ready; otherwise from the corrected points.
TEST(PenObject, RawCalibrationPointsSkipTheLensCorrection)
{
    const World world;
    const std::vector<cv::Point2d> screen = serpentineScreenGrid(5);
    std::vector<cv::Point2d> camera;
    for (const cv::Point2d& p : screen)
        camera.push_back(world.camera(p.x, p.y));
    std::vector<double> cameraPoints = flatten(camera), screenPoints = flatten(screen);
    std::vector<double> sizes(cameraPoints.size(), 10.0);
    const cv::Point2d probe = camera[7];

    for (const bool rawPoints : {true, false}) {
        SCOPED_TRACE(rawPoints ? "raw points" : "corrected points");
        callbackLog().clear();
        APHandle pen = createPen();
        setUpEngine(pen);
        double matrix[9] = {600, 0, 376, 0, 600, 240, 0, 0, 1};
        double coefficients[5] = {-0.2, 0, 0, 0, 0};
        APInitUndistortion(pen, matrix, coefficients);
        APSetTransform(pen, cameraPoints.data(), screenPoints.data(), sizes.data(), (unsigned)cameraPoints.size(), 5,
                       5, rawPoints, kScreenWidth, kScreenHeight, 0.0, false);

        const TVector corrected = pen->undistortion->filter(TVector(probe.x, probe.y), true);
        ASSERT_GT(std::hypot(corrected.x - probe.x, corrected.y - probe.y), 1.0) << "the lens correction moves it";
        const TVector source = rawPoints ? TVector(probe.x, probe.y) : corrected;
        const TVector mapped = pen->Transform(source, false);
        EXPECT_NEAR(mapped.x, screen[7].x, 1e-6);
        EXPECT_NEAR(mapped.y, screen[7].y, 1e-6);
    }
}

// A second lens calibration refused for its grid size, or a refused screen
// calibration that asked for the zoom, leaves the second correction as it
// was, active included; a lens calibration that fails switches it off.
TEST(PenObject, SecondCorrectionKeepsItsStateWhenACallIsRefused)
{
    callbackLog().clear();
    APHandle pen = createPen();
    setUpEngine(pen);
    std::vector<double> lensGrid = secondCorrectionGrid(World(cv::Vec<double, 5>(-0.15, 0.0, 0.0, 0.0, 0.0)));
    ASSERT_TRUE(APInitUndistortionMC(pen, 0, lensGrid.data(), 7, 7, 1.0));
    ASSERT_TRUE(pen->manualUndistortion->ready);
    const TVector probe(150, 100);
    const TVector corrected = pen->manualUndistortion->filter(probe, true);
    ASSERT_GT(std::hypot(corrected.x - probe.x, corrected.y - probe.y), 1.0);

    double twoPoints[4] = {100, 100, 200, 100};
    EXPECT_FALSE(APSetTransform(pen, twoPoints, twoPoints, twoPoints, 4, 2, 1, false, kScreenWidth, kScreenHeight,
                                0.0, true));
    EXPECT_TRUE(pen->manualUndistortion->ready) << "a refused calibration switched it off";

    std::vector<double> samePoint(98, 300.0);
    struct Step
    {
        const char* what;
        double* points;
        int columns;
        int rows;
        bool active;
    };
    const Step steps[] = {
        {"no rows", lensGrid.data(), 7, 0, true},
        {"negative columns", lensGrid.data(), -7, 7, true},
        {"every point the same: the calibration fails", samePoint.data(), 7, 7, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_FALSE(APInitUndistortionMC(pen, 0, s.points, s.columns, s.rows, 1.0));
        EXPECT_EQ(pen->manualUndistortion->ready, s.active);
        if (s.active) {
            const TVector after = pen->manualUndistortion->filter(probe, true);
            EXPECT_EQ(after.x, corrected.x);
            EXPECT_EQ(after.y, corrected.y);
        }
    }
}

// The two debug images land in "debug/" under the working directory, which
// they do not create: the calibration points shifted so that the image
// starts at the smallest coordinate (or the origin), the marks where they
// are; the hit areas on a camera-sized image.
TEST(PenObject, DebugImagesOfTheCalibration)
{
    scratch::TempDir dir;
    dir.enter();

    callbackLog().clear();
    APHandle pen = createPen();
    // 3 x 3 points in the serpentine order, the leftmost column at x = -40.
    std::vector<TVector> points;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 3; ++i)
            points.push_back(TVector(-40.0 + 100 * c, 30.0 + 80 * (c % 2 == 0 ? i : 2 - i)));
    const std::vector<TVector> marks{TVector(50, 50)};
    char name[] = "grid";

    pen->drawCalibration(points, marks, 3, name);
    EXPECT_FALSE(std::filesystem::exists("debug")) << "the directory is not created";

    std::filesystem::create_directory("debug");
    pen->drawCalibration(points, marks, 3, name);
    const cv::Mat image = cv::imread("debug/grid.png", cv::IMREAD_COLOR);
    ASSERT_FALSE(image.empty());
    // x from -40 to 160, y from the origin to 190.
    EXPECT_EQ(image.cols, 200);
    EXPECT_EQ(image.rows, 190);
    const cv::Vec3b green(0, 255, 0), red(0, 0, 255);
    // The vertex at (-40, 30) is drawn at (0, 30): its ring reaches (0, 29),
    // beyond the cell's edges.
    EXPECT_EQ(image.at<cv::Vec3b>(29, 0), green);
    // The mark at (50, 50) is not shifted: its ring of radius 3.
    EXPECT_EQ(image.at<cv::Vec3b>(50, 53), red);
    EXPECT_EQ(image.at<cv::Vec3b>(50, 50), cv::Vec3b(0, 0, 0));

    pen->drawAreas(std::vector<TransformArea>());
    const cv::Mat areas = cv::imread("debug/hitareas.png", cv::IMREAD_COLOR);
    EXPECT_EQ(areas.cols, 752);
    EXPECT_EQ(areas.rows, 480);
}
