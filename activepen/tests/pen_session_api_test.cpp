// The pen interface end to end, through the exported functions only: a
// simulated camera sees a stylus tip or a finger move over a calibrated
// screen, and the records must follow it.

#include "pen_api_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using namespace penapi;

namespace {

constexpr double kDetectionTolerance = 0.05; // camera pixels, symmetric stylus tip
constexpr double kMappingTolerance = 1e-6;   // screen pixels, exact up to rounding
constexpr int kHoldFrames = 2;

std::string at(const cv::Point2d& p)
{
    return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
}

void expectNear(const cv::Point2d& actual, const cv::Point2d& expected, double tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << at(actual) << " vs " << at(expected);
    EXPECT_NEAR(actual.y, expected.y, tolerance) << at(actual) << " vs " << at(expected);
}

std::vector<double> cameraPointsOf(const World& world, const std::vector<cv::Point2d>& screen)
{
    std::vector<cv::Point2d> camera;
    for (const cv::Point2d& s : screen)
        camera.push_back(world.camera(s.x, s.y));
    return flatten(camera);
}

// A stroke across the screen: a half sine wave, then a pause at its end.
std::vector<cv::Point2d> strokeOnScreen(int moving, int still)
{
    std::vector<cv::Point2d> path;
    for (int k = 0; k < moving; ++k) {
        const double t = (double)k / (moving - 1);
        path.emplace_back(500 + 900 * t, 400 + 300 * std::sin(M_PI * t));
    }
    path.insert(path.end(), still, path.back());
    return path;
}

// The two-point Bezier smoothing of a tracked centre: unchanged in its first
// two frames, then halfway between the last smoothed and the new centre.
std::vector<cv::Point2d> bezierSmoothed(const std::vector<cv::Point2d>& centres)
{
    std::vector<cv::Point2d> smoothed;
    for (size_t k = 0; k < centres.size(); ++k)
        smoothed.push_back(k < 2 ? centres[k] : (smoothed.back() + centres[k]) / 2.0);
    return smoothed;
}

struct Hold
{
    int frames;   // frames the lost touch is reported held
    int released; // frame (after the loss) with the released record
};

// After the touch leaves: held at its last place, released once, then gone.
void expectLeaves(APHandle pen, synthetic::Frame& empty, const Record& last, int holdFrames, Hold hold)
{
    for (int k = 1; k <= hold.released + 1; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k) + " after the touch left");
        const std::vector<Record> records = convert(pen, empty, holdFrames);
        if (k > hold.released) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0][Field::SessionId], last[Field::SessionId]);
        EXPECT_EQ(records[0][Field::State], k <= hold.frames ? 2.0 : 1.0);
        expectNear(rawCentre(records[0]), rawCentre(last), 1e-9);
        expectNear(screenPosition(records[0]), screenPosition(last), 1e-9);
    }
}

class StylusSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pen = createStylusPen();
        ASSERT_NE(pen, nullptr);
    }

    // Runs the stroke; the raw centres must follow the Bezier smoothing of
    // the true tip centres, one session id throughout.
    std::vector<Record> runStroke(const World& world, const std::vector<cv::Point2d>& screenPath)
    {
        std::vector<cv::Point2d> truth;
        for (const cv::Point2d& s : screenPath)
            truth.push_back(world.camera(s.x, s.y));
        const std::vector<cv::Point2d> smoothed = bezierSmoothed(truth);

        std::vector<Record> reported;
        for (size_t k = 0; k < truth.size(); ++k) {
            SCOPED_TRACE("frame " + std::to_string(k) + " tip at " + at(truth[k]));
            if (k > 0) {
                EXPECT_LT(cv::norm(truth[k] - truth[k - 1]), 15.0) << "the path moves too fast to be tracked";
            }
            synthetic::Frame frame = stylusAt({truth[k]});
            const std::vector<Record> records = convert(pen, frame, kHoldFrames);
            if (records.size() != 1u) {
                ADD_FAILURE() << records.size() << " records";
                return reported;
            }
            const Record& r = records[0];
            if (!reported.empty()) {
                EXPECT_EQ(r[Field::SessionId], reported[0][Field::SessionId]);
            }
            EXPECT_EQ(r[Field::State], k == 0 ? 0.0 : 2.0);
            expectNear(rawCentre(r), smoothed[k], kDetectionTolerance);
            EXPECT_EQ(r[Field::ShiftX], 0.0);
            EXPECT_EQ(r[Field::ShiftY], 0.0);
            EXPECT_EQ(r[Field::Gesture], -2.0);
            if (k == 0) {
                EXPECT_EQ(r[Field::Speed], 0.0);
            }
            for (int reserved : {13, 14, 15, 16, 17, 24}) {
                EXPECT_EQ(r[reserved], 0.0) << "field " << reserved;
            }
            reported.push_back(r);
        }
        return reported;
    }

    APHandle pen = nullptr;
};

TEST_F(StylusSession, FollowsTheTipAndMapsItThroughTheCalibrationHomography)
{
    const World world;
    const std::vector<cv::Point2d> screen = serpentineScreenGrid(5);
    // Without a lens the camera points are the image of a homography.
    EXPECT_FALSE(calibrate(pen, cameraPointsOf(world, screen), flatten(screen), 5));

    const std::vector<cv::Point2d> path = strokeOnScreen(60, 25);
    const std::vector<Record> reported = runStroke(world, path);
    ASSERT_EQ(reported.size(), path.size());

    const cv::Matx33d cameraToScreen = world.screenToIdeal().inv();
    for (size_t k = 0; k < reported.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        const Record& r = reported[k];
        // No lens correction: the undistorted centre is the raw one.
        EXPECT_EQ(undistortedCentre(r), rawCentre(r));
        const cv::Point2d u = undistortedCentre(r);
        expectNear(screenPosition(r), World::apply(cameraToScreen, u.x, u.y), kMappingTolerance);
        EXPECT_GT(r[Field::Width], 0.0);
        EXPECT_GT(r[Field::Height], 0.0);
    }
    // The pause at the end: the smoothed centre has converged onto the tip,
    // and the screen position onto the true screen point.
    expectNear(rawCentre(reported.back()), world.camera(path.back().x, path.back().y), kDetectionTolerance);
    expectNear(screenPosition(reported.back()), path.back(), 0.2);

    synthetic::Frame empty = stylusAt({});
    expectLeaves(pen, empty, reported.back(), kHoldFrames, {kHoldFrames, kHoldFrames + 1});
}

TEST_F(StylusSession, WithALensCorrectionCalibrationPointsMapExactly)
{
    const World world(cv::Vec<double, 5>(-0.15, 0.05, 0.0, 0.0, 0.0));
    cv::Matx33d k = world.K;
    cv::Vec<double, 5> d = world.coefficients;
    APInitUndistortion(pen, k.val, d.val);

    const std::vector<cv::Point2d> screen = serpentineScreenGrid(5);
    const std::vector<double> camera = detectedCalibrationPoints(pen, world, screen);
    calibrate(pen, camera, flatten(screen), 5);

    synthetic::Frame empty = stylusAt({});
    for (size_t i = 0; i < screen.size(); ++i) {
        SCOPED_TRACE("calibration point " + std::to_string(i) + " " + at(screen[i]));
        synthetic::Frame frame = stylusAt({world.camera(screen[i].x, screen[i].y)});
        for (int still = 0; still < 3; ++still) {
            const std::vector<Record> records = convert(pen, frame, 0);
            ASSERT_EQ(records.size(), 1u);
            expectNear(rawCentre(records[0]), {camera[2 * i], camera[2 * i + 1]}, 1e-9);
            expectNear(screenPosition(records[0]), screen[i], kMappingTolerance);
            // The lens correction moved the centre.
            EXPECT_NE(undistortedCentre(records[0]), rawCentre(records[0]));
        }
        convert(pen, empty, 0);
        convert(pen, empty, 0);
    }

    // Between the calibration points the corrected grid stays close to the
    // truth: the lens correction straightened the distorted view.
    const std::vector<cv::Point2d> path = strokeOnScreen(60, 5);
    const std::vector<Record> reported = runStroke(world, path);
    ASSERT_EQ(reported.size(), path.size());
    expectNear(screenPosition(reported.back()), path.back(), 3.0);
}

// A calibration moves the lens model's principal point to the mean of its
// camera points before it corrects them: the cells hold points corrected
// about that centre, and so do the records of every later frame.
TEST_F(StylusSession, ACalibrationCentresTheLensModelOnItsCameraPoints)
{
    const World world(cv::Vec<double, 5>(-0.15, 0.05, 0.0, 0.0, 0.0));
    cv::Matx33d k = world.K;
    cv::Vec<double, 5> d = world.coefficients;
    APInitUndistortion(pen, k.val, d.val);

    // A calibration of the screen's top left quarter, off the lens centre.
    std::vector<cv::Point2d> screen = serpentineScreenGrid(5);
    for (cv::Point2d& s : screen)
        s *= 0.5;
    const std::vector<double> camera = cameraPointsOf(world, screen);
    cv::Point2d mean(0, 0);
    for (size_t i = 0; i < camera.size(); i += 2)
        mean += cv::Point2d(camera[i], camera[i + 1]) / (camera.size() / 2.0);
    cv::Matx33d centred = k;
    centred(0, 2) = mean.x;
    centred(1, 2) = mean.y;
    auto undistorted = [&](const cv::Matx33d& model, cv::Point2d p) {
        std::vector<cv::Point2d> in{p}, out;
        cv::undistortPoints(in, out, model, d, cv::noArray(), model);
        return out[0];
    };
    const cv::Point2d corner(camera[0], camera[1]);
    ASSERT_GT(cv::norm(undistorted(centred, corner) - undistorted(k, corner)), 1.0)
        << "the mean " << at(mean) << " must lie away from the model's own centre";

    calibrate(pen, camera, flatten(screen), 5);

    for (size_t i = 0; i < screen.size(); ++i) {
        SCOPED_TRACE("calibration point " + std::to_string(i));
        cv::Point2d p = screen[i];
        APDoTransform(pen, &p.x, &p.y, true);
        expectNear(p, undistorted(centred, {camera[2 * i], camera[2 * i + 1]}), 1e-6);
    }
    synthetic::Frame frame = stylusAt({world.camera(500, 300)});
    for (int still = 0; still < 3; ++still) {
        const std::vector<Record> records = convert(pen, frame, 0);
        ASSERT_EQ(records.size(), 1u);
        expectNear(undistortedCentre(records[0]), undistorted(centred, rawCentre(records[0])), 1e-6);
    }
}

TEST_F(StylusSession, TheSecondCorrectionTakesOverUntilAZoomCalibration)
{
    const World world(cv::Vec<double, 5>(-0.15, 0.0, 0.0, 0.0, 0.0));
    std::vector<double> lensGrid = secondCorrectionGrid(world);
    ASSERT_TRUE(APInitUndistortionMC(pen, 0, lensGrid.data(), 7, 7, 1.0));

    const std::vector<cv::Point2d> screen = serpentineScreenGrid(5);
    const std::vector<double> camera = detectedCalibrationPoints(pen, world, screen);

    // Spots on calibration points and one in an edge cell away from both
    // corner cells, where the distortion is strong.
    std::vector<cv::Point2d> spots = screen;
    const cv::Point2d edge((screen[0].x + screen[9].x) / 2, (screen[2].y + screen[3].y) / 2);
    spots.push_back(edge);

    struct Case
    {
        const char* what;
        bool useZoom;
        bool secondCorrectionActive;
    };
    const Case cases[] = {
        {"calibrated with the second correction", false, true},
        {"a zoom calibration switches it off", true, false},
    };
    synthetic::Frame empty = stylusAt({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.useZoom)
            APConfigExtraUndistortion(pen, 376, 240, -1.0, 0, 0, 0, 0); // k1 = -1: the zoom leaves points alone
        calibrate(pen, camera, flatten(screen), 5, c.useZoom);
        for (size_t i = 0; i < spots.size(); ++i) {
            SCOPED_TRACE("spot " + std::to_string(i) + " on screen " + at(spots[i]));
            synthetic::Frame frame = stylusAt({world.camera(spots[i].x, spots[i].y)});
            const std::vector<Record> records = convert(pen, frame, 0);
            ASSERT_EQ(records.size(), 1u);
            const Record& r = records[0];
            if (i < screen.size()) {
                expectNear(screenPosition(r), spots[i], kMappingTolerance);
            } else {
                const double moved = cv::norm(undistortedCentre(r) - rawCentre(r));
                if (c.secondCorrectionActive) {
                    EXPECT_GT(moved, 2.0);
                } else {
                    EXPECT_EQ(moved, 0.0);
                }
                expectNear(screenPosition(r), spots[i], c.secondCorrectionActive ? 3.0 : 15.0);
            }
            convert(pen, empty, 0);
            convert(pen, empty, 0);
        }
    }
}

// A pen with both callbacks, calibrated on a 5 x 5 grid seen through
// `world`, in the given mode.
APHandle calibratedPen(const World& world, int mode)
{
    callbackLog().clear();
    APHandle pen = createPen(0.3, 0.3, 1.0);
    setUpEngine(pen);
    const std::vector<cv::Point2d> screen = serpentineScreenGrid(5);
    calibrate(pen, cameraPointsOf(world, screen), flatten(screen), 5);
    APSetLCMode(pen, mode);
    return pen;
}

TEST(FingerSession, FollowsTheFingerAndHoldsItTwoFramesLonger)
{
    const World world;
    APHandle pen = calibratedPen(world, 1);

    CurtainFrames curtain(77);
    for (int k = 0; k < 5; ++k) {
        synthetic::Frame glow = curtain({});
        EXPECT_TRUE(convert(pen, glow, kHoldFrames).empty()) << "background frame " << k;
    }

    const std::vector<cv::Point2d> path = strokeOnScreen(60, 60);
    const cv::Matx33d cameraToScreen = world.screenToIdeal().inv();
    Record last{};
    for (size_t k = 0; k < path.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        synthetic::Frame frame = curtain({world.camera(path[k].x, path[k].y)});
        const std::vector<Record> records = convert(pen, frame, kHoldFrames);
        ASSERT_EQ(records.size(), 1u);
        const Record& r = records[0];
        if (k > 0) {
            EXPECT_EQ(r[Field::SessionId], last[Field::SessionId]);
        }
        EXPECT_EQ(r[Field::State], k == 0 ? 0.0 : 2.0);
        // The finger's shifts apply before the (absent) lens correction.
        const cv::Point2d shifted = rawCentre(r) + cv::Point2d(r[Field::ShiftX], r[Field::ShiftY]);
        expectNear(undistortedCentre(r), shifted, 1e-9);
        expectNear(screenPosition(r), World::apply(cameraToScreen, shifted.x, shifted.y), kMappingTolerance);
        // How far the smoothing trails the moving finger depends on its speed
        // in pixels per millisecond of wall time, which a loaded machine
        // stretches: no bound here.
        last = r;
    }
    // Smoothed onto the still finger, up to the sensor noise.
    const cv::Point2d end = world.camera(path.back().x, path.back().y);
    expectNear(rawCentre(last), end, 0.3);

    synthetic::Frame glow = curtain({});
    expectLeaves(pen, glow, last, kHoldFrames, {kHoldFrames + 2, kHoldFrames + 3});
}

TEST(FingerSession, WithInertiaSwitchedOffOnlyTheBezierSmoothingRuns)
{
    callbackLog().clear();
    APHandle pen = createPen(0.3, 0.3, 1.0);
    setUpEngine(pen);
    APSetEngineParams(pen, 0, 0, kStylusExposure, kFingerExposure, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 245.0,
                      kNoiseMargin, nullptr, 0, 0, nullptr, 0, 0, false, true, 0);
    const World world;
    const std::vector<cv::Point2d> screen = serpentineScreenGrid(5);
    calibrate(pen, cameraPointsOf(world, screen), flatten(screen), 5);
    APSetLCMode(pen, 1);

    CurtainFrames curtain(78);
    synthetic::Frame glow = curtain({});
    for (int k = 0; k < 5; ++k)
        convert(pen, glow, kHoldFrames);

    std::vector<cv::Point2d> truth;
    for (const cv::Point2d& s : strokeOnScreen(40, 0))
        truth.push_back(world.camera(s.x, s.y));
    const std::vector<cv::Point2d> smoothed = bezierSmoothed(truth);
    for (size_t k = 0; k < truth.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        synthetic::Frame frame = curtain({truth[k]});
        const std::vector<Record> records = convert(pen, frame, kHoldFrames);
        ASSERT_EQ(records.size(), 1u);
        // Up to the sensor noise in the measured finger centres.
        expectNear(rawCentre(records[0]), smoothed[k], 0.5);
    }
}

TEST(FingerSession, ShiftTablesComeAsRowsOfValuesAndMoveTheFinger)
{
    callbackLog().clear();
    APHandle pen = createPen(0.3, 0.3, 1.0);
    setUpEngine(pen);
    // Tables as (values, rows, values per row). Rows run along the screen's
    // x, the values of a row along its y.
    double shiftY[] = {0, 0, 0, 6, 6, 6}; // 2 rows of 3: 0 on the left, 6 on the right
    double shiftX[] = {1, 2, 3};          // 1 row of 3: 1 at the top, 3 at the bottom
    APSetEngineParams(pen, 0, 0, kStylusExposure, kFingerExposure, 0, 0, shiftY, 2, 3, shiftX, 1, 3, 245.0,
                      kNoiseMargin, nullptr, 0, 0, nullptr, 0, 0, false, false, 0);
    const World world;
    const std::vector<cv::Point2d> screen = serpentineScreenGrid(5);
    calibrate(pen, cameraPointsOf(world, screen), flatten(screen), 5);
    APSetLCMode(pen, 1);

    CurtainFrames curtain(79);
    synthetic::Frame glow = curtain({});
    for (int k = 0; k < 5; ++k)
        convert(pen, glow, kHoldFrames);

    const cv::Point2d touch(1440, 270); // 3/4 across, 1/4 down
    synthetic::Frame frame = curtain({world.camera(touch.x, touch.y)});
    const std::vector<Record> records = convert(pen, frame, kHoldFrames);
    ASSERT_EQ(records.size(), 1u);
    const Record& r = records[0];
    EXPECT_NEAR(r[Field::ShiftY], 6 * 0.75, 0.1);
    EXPECT_NEAR(r[Field::ShiftX], 1 + 2 * 0.25, 0.1);
    const cv::Point2d shifted = rawCentre(r) + cv::Point2d(r[Field::ShiftX], r[Field::ShiftY]);
    expectNear(undistortedCentre(r), shifted, 1e-9);
    const cv::Point2d mapped = World::apply(world.screenToIdeal().inv(), shifted.x, shifted.y);
    expectNear(screenPosition(r), mapped, kMappingTolerance);
}

// Auto-sense, calibrated and in its finger sub-mode, sees fingers, a
// saturated tip and a long run of empty frames, and stays in the finger
// sub-mode throughout: no callback, finger blobs held two frames longer. It
// leaves only when the host sets a mode.
TEST(AutoSenseSession, TheFingerSubModeIsLeftOnlyByTheHost)
{
    const World world;
    APHandle pen = calibratedPen(world, 2);
    callbackLog().clear();

    CurtainFrames curtain(91);
    const cv::Point2d finger = world.camera(700, 500);
    const cv::Point2d tip = world.camera(1300, 400);
    struct Phase
    {
        const char* what;
        int frames;
        std::vector<cv::Point2d> fingers;
        bool saturatedTip;
    };
    const Phase phases[] = {
        {"the curtain alone", 5, {}, false},
        {"a finger", 20, {finger}, false},
        {"a saturated tip", 20, {}, true},
        {"a finger and a saturated tip", 20, {finger}, true},
        {"more than 100 empty frames", 110, {}, false},
    };
    for (const Phase& p : phases) {
        SCOPED_TRACE(p.what);
        for (int k = 0; k < p.frames; ++k) {
            synthetic::Frame frame = curtain(p.fingers);
            if (p.saturatedTip)
                synthetic::addGaussian(frame, tip.x, tip.y, 1.5, 600.0);
            const std::vector<Record> records = convert(pen, frame, kHoldFrames);
            // Held touches of the phase before end within a few frames.
            if (k >= kHoldFrames + 3) {
                ASSERT_EQ(records.size(), p.fingers.size() + (p.saturatedTip ? 1 : 0)) << "frame " << k;
            }
        }
        EXPECT_TRUE(callbackLog().empty());
    }

    synthetic::Frame touched = curtain({finger});
    std::vector<Record> records;
    for (int k = 0; k < 5; ++k)
        records = convert(pen, touched, kHoldFrames);
    ASSERT_EQ(records.size(), 1u);
    synthetic::Frame glow = curtain({});
    expectLeaves(pen, glow, records[0], kHoldFrames, {kHoldFrames + 2, kHoldFrames + 3});
    EXPECT_TRUE(callbackLog().empty());

    APSetLCMode(pen, 0);
    EXPECT_EQ(callbackLog(), (CallbackLog{{'E', kStylusExposure}, {'M', 0}}));
}

TEST(PenCallbacks, ModeSettersReportExposureThenMode)
{
    callbackLog().clear();
    APHandle pen = createPen();
    APSetExposureCB(pen, logExposure);
    APSetModeChangedCB(pen, logMode);
    EXPECT_TRUE(callbackLog().empty());

    auto engineParams = [&] {
        APSetEngineParams(pen, 0, 0, 111, 222, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 245.0, kNoiseMargin, nullptr, 0,
                          0, nullptr, 0, 0, false, false, 0);
    };
    synthetic::Frame frame = stylusAt({{300, 200}});
    struct Step
    {
        const char* what;
        std::function<void()> call;
        CallbackLog expected;
    };
    const Step steps[] = {
        {"engine settings in the starting auto-sense mode", engineParams, {{'E', 222}}},
        {"stylus mode", [&] { APSetLCMode(pen, 0); }, {{'E', 111}, {'M', 0}}},
        {"engine settings in stylus mode", engineParams, {{'E', 111}}},
        {"a stylus frame", [&] { convert(pen, frame); }, {}},
        {"finger mode", [&] { APSetLCMode(pen, 1); }, {{'E', 222}, {'M', 1}}},
        {"auto-sense in the stylus sub-mode", [&] { APSetLCAutoSenseMode(pen, 0); }, {{'E', 222}, {'M', 2}}},
        {"auto-sense", [&] { APSetLCMode(pen, 2); }, {{'E', 222}, {'M', 2}}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        callbackLog().clear();
        s.call();
        EXPECT_EQ(callbackLog(), s.expected);
    }
}

TEST(PenCallbacks, FramesGiveRecordsOnlyOnceBothCallbacksAreRegistered)
{
    callbackLog().clear();
    APHandle pen = createPen();
    // Setters before any callback: nothing is called, nothing breaks.
    APSetLCMode(pen, 0);
    synthetic::Frame frame = stylusAt({{300, 200}});
    EXPECT_TRUE(convert(pen, frame).empty());
    APSetExposureCB(pen, logExposure);
    EXPECT_TRUE(convert(pen, frame).empty());
    APSetModeChangedCB(pen, logMode);
    const std::vector<Record> records = convert(pen, frame);
    ASSERT_EQ(records.size(), 1u);
    expectNear(rawCentre(records[0]), {300, 200}, kDetectionTolerance);
    // Not calibrated: every screen position is (0, 0).
    EXPECT_EQ(screenPosition(records[0]), cv::Point2d(0, 0));
    EXPECT_TRUE(callbackLog().empty());
}

} // namespace
