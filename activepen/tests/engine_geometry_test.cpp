// Geometry of the laser-curtain engine: laser origin and far corner from a
// calibration, the per-pixel tables, and the brightness samples.

#include "engine_test_support.h"
#include "synthetic_frames.h"

#include "blobfilter.h"
#include "lasercurtaintrackingengine2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using enginetest::Calibration;

namespace {

// Tests LaserCurtainTrackingEngine2 geometry by building a Calibration from a fixed camera view
// and applying it to an engine, or by calling Init directly, then reading back the laser origin,
// far corner and per-pixel tables. The tables are checked against expectedAt, which is an
// independent oracle, and isTruncationOf tolerates rounding. Noise threshold and margin are set
// through setNoiseMargin before the calibration is applied, because the tables are built from the
// parameters present at that moment. Later parameter changes only reach the tables at the next
// laser mode change.
const int W = synthetic::kT3Width;
const int H = synthetic::kSensorHeight;

// The table value a real-valued formula gives after truncation. Where the
// true value is an integer up to rounding noise of the grid mapping, either
// neighbour is a correct truncation.
::testing::AssertionResult isTruncationOf(int actual, double exact)
{
    // Checks the cast first, then accepts an off-by-one just below a near-integer. For example,
    // exact 21.9999999 truncates to 21, but 22 is also accepted, since grid noise could have put
    // the engine's value at 22.0000001.
    const double nearest = std::round(exact);
    if (actual == (int)exact)
        return ::testing::AssertionSuccess();
    if (std::fabs(exact - nearest) < 1e-6 && (actual == (int)nearest || actual == (int)nearest - 1))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " is not the truncation of " << exact;
}

// What the tables must hold at pixel p for the true laser geometry, before
// truncation.
struct Tables
{
    // f is kept so a caller can tell pixels beyond the laser's reach, where every weighting is 0
    // and the tables sit at their floors.
    double side, saturatedSide, threshold, margin, f;
};

// f falls linearly from 1 at the origin to 0 at the far-corner distance and is clamped below. g
// does the same on the vertical offset alone. Model 0 weights by f * g and every other model by f
// * f. Model 1 alone has the larger side maxima 24 and 36, and every other model uses 22 and 28.
// For example, at f = 0.6 and g = 1, model 0 gives side 6 + 16 * 0.6 = 15.6.
Tables expectedAt(TVector p, TVector origin, TVector far, int model, double maxThreshold, double margin)
{
    const double reach = (far - origin).length();
    const double f = std::max(0.0, 1.0 - (origin - p).length() / reach);
    const double g = std::max(0.0, 1.0 - std::fabs(p.y - origin.y) / std::fabs(far.y - origin.y));
    const double w = model == 0 ? f * g : f * f;
    const double sideMax = model == 1 ? 24 : 22;
    const double saturatedMax = model == 1 ? 36 : 28;
    // Model 0 interpolates from margin at w = 0 to maxThreshold at w = 1. Other models scale by g
    // once more, so at f = 0.6 and g = 1 the squared threshold with margin 0 is 245 * 0.36 = 88.2.
    const double threshold = model == 0 ? (maxThreshold - margin) * w + margin : g * w * (maxThreshold - margin) + margin;
    // Floors are side 6, saturated side 10, threshold margin and margin table margin. These are
    // reached wherever w is 0.
    return {6 + (sideMax - 6) * w, 10 + (saturatedMax - 10) * w, threshold, 40.0 * w + margin, f};
}

// Every other setParams argument is zero, null, false or the fixed 40000 and 200000. Between
// tests, only the threshold and margin vary.
void setNoiseMargin(LaserCurtainTrackingEngine2& engine, double threshold, double margin)
{
    engine.setParams(0, 0, 40000, 200000, 0, 0, nullptr, 0, 0, nullptr, 0, 0, threshold, margin, nullptr, 0, 0,
                     nullptr, 0, 0, false, false, 0);
}

TEST(EngineGeometry, TablesFollowTheDistanceFromTheLaserForEachDeviceModel)
{
    Calibration upright(enginetest::uprightView(), 1920, 1080);
    // Upright view: the laser sits at the screen's top centre and the far corner at its
    // bottom-left. Both are mapped into camera coordinates through the calibration's homography.
    const TVector origin = upright.toCamera(960, 0);
    const TVector far = upright.toCamera(0, 1080);
    const double maxThreshold = 244.3;
    const double margin = 12.7;

    for (int model : {0, 1, 2}) {
        SCOPED_TRACE("device model " + std::to_string(model));
        LaserCurtainTrackingEngine2 engine(W, H, model);
        setNoiseMargin(engine, maxThreshold, margin); // margin below 5 would take the threshold
        // The engine's maximum comes from the margin, not the threshold argument: 257 - 12.7 =
        // 244.3, the same value passed here.
        ASSERT_DOUBLE_EQ(engine.getMaxThreshold(), 257.0 - margin);
        // applyTo returns whether the laser was placed at the bottom, which is false for the
        // upright view.
        EXPECT_FALSE(upright.applyTo(engine));

        EXPECT_NEAR(engine.getLaserOrigin().x, origin.x, 1e-6);
        EXPECT_NEAR(engine.getLaserOrigin().y, origin.y, 1e-6);
        EXPECT_NEAR(engine.getFarCorner().x, far.x, 1e-6);
        EXPECT_NEAR(engine.getFarCorner().y, far.y, 1e-6);
        EXPECT_NEAR(engine.getOriginDistance(), (far - origin).length(), 1e-6);

        struct Pixel { const char* what; int x, y; };
        // The pixels cover w = 1 at the origin, f = 0 at and past the far corner, and g = 1 level
        // with the origin, where f is about 0.6. They also cover an interior point and a frame
        // corner.
        const Pixel pixels[] = {
            {"laser origin", (int)std::lround(origin.x), (int)std::lround(origin.y)},
            {"far corner", (int)std::lround(far.x), (int)std::lround(far.y)},
            {"beyond the far corner", 0, H - 1},
            {"level with the origin", (int)origin.x - 206, (int)std::lround(origin.y)},
            {"below the origin", (int)origin.x + 30, 200},
            {"middle", 300, 260},
            {"top-left pixel", 0, 0},
        };
        for (const Pixel& p : pixels) {
            SCOPED_TRACE(p.what);
            const Tables e = expectedAt(TVector(p.x, p.y), origin, far, model, 257.0 - margin, margin);
            EXPECT_TRUE(isTruncationOf(engine.sideAt(p.x, p.y), e.side));
            EXPECT_TRUE(isTruncationOf(engine.saturatedSideAt(p.x, p.y), e.saturatedSide));
            EXPECT_TRUE(isTruncationOf(engine.thresholdAt(p.x, p.y), e.threshold));
            EXPECT_TRUE(isTruncationOf(engine.marginAt(p.x, p.y), e.margin));
            // With f = 0 every weighting is 0, so the tables hold exactly their floors. The margin
            // 12.7 truncates to 12.
            if (e.f == 0.0) {
                EXPECT_EQ(engine.sideAt(p.x, p.y), 6);
                EXPECT_EQ(engine.saturatedSideAt(p.x, p.y), 10);
                EXPECT_EQ(engine.thresholdAt(p.x, p.y), 12);
                EXPECT_EQ(engine.marginAt(p.x, p.y), 12);
            }
        }
        // At the origin w is 1 with every weighting.
        const int ox = (int)std::lround(origin.x), oy = (int)std::lround(origin.y);
        EXPECT_TRUE(isTruncationOf(engine.sideAt(ox, oy), model == 1 ? 24 : 22));
        EXPECT_TRUE(isTruncationOf(engine.saturatedSideAt(ox, oy), model == 1 ? 36 : 28));
        // Threshold 244.3 truncates to 244, and the margin table 40 + 12.7 = 52.7 truncates to 52.
        EXPECT_TRUE(isTruncationOf(engine.thresholdAt(ox, oy), 257.0 - margin));
        EXPECT_TRUE(isTruncationOf(engine.marginAt(ox, oy), 40.0 + margin));
        // The blob filter's minimum sizes come from the same geometry.
        EXPECT_GE(engine.getBlobFilter()->fingerMinSizeAt(ox, oy), 34);
        EXPECT_EQ(engine.getBlobFilter()->fingerMinSizeAt(0, H - 1), 1);
    }
}

// Every pixel of the four tables, the last row and column and the corners
// included, for both frame widths, every weighting and a laser at the top or
// at the bottom. The oracle takes the engine's origin and far corner (checked
// against the true geometry first), so only the per-pixel formulas are on
// trial.
TEST(EngineGeometry, EveryPixelOfEveryTableFollowsTheFormulas)
{
    // origin and far carry the true camera-space geometry from the homography. The engine's own
    // values are compared against them before they feed the oracle.
    struct View { const char* what; cv::Matx33d homography; TVector origin; TVector far; };
    Calibration upright(enginetest::uprightView(), 1920, 1080);
    Calibration trapezoid(enginetest::trapezoidView(), 1920, 1080);
    // The trapezoid view puts the laser at the screen's bottom centre, so the far corner becomes
    // the top-left.
    const View views[] = {
        {"laser at the top", upright.homography, upright.toCamera(960, 0), upright.toCamera(0, 1080)},
        {"laser at the bottom", trapezoid.homography, trapezoid.toCamera(960, 1080), trapezoid.toCamera(0, 0)},
    };
    const double margin = 7.6;
    for (int width : {synthetic::kT3Width, synthetic::kT2Width}) {
        for (const View& view : views) {
            Calibration calibration(view.homography, 1920, 1080);
            // Model 5 lies outside 0 to 2. The oracle treats it like model 2: squared weighting
            // with maxima 22 and 28.
            for (int model : {0, 1, 5}) {
                SCOPED_TRACE(std::string(view.what) + ", width " + std::to_string(width) + ", model " +
                             std::to_string(model));
                LaserCurtainTrackingEngine2 engine(width, H, model);
                // Threshold 0 is passed, yet the oracle uses 257 - margin, because the maximum
                // follows from the margin alone.
                setNoiseMargin(engine, 0, margin);
                calibration.applyTo(engine);
                // Taking the engine's geometry means a small origin error cannot fail every pixel.
                // The asserts below bound that error to 1e-6 first.
                const TVector origin = engine.getLaserOrigin();
                const TVector far = engine.getFarCorner();
                ASSERT_NEAR(origin.x, view.origin.x, 1e-6);
                ASSERT_NEAR(origin.y, view.origin.y, 1e-6);
                ASSERT_NEAR(far.x, view.far.x, 1e-6);
                ASSERT_NEAR(far.y, view.far.y, 1e-6);

                int wrong = 0;
                for (int y = 0; y < H; ++y) {
                    for (int x = 0; x < width; ++x) {
                        const Tables e = expectedAt(TVector(x, y), origin, far, model, 257.0 - margin, margin);
                        const bool right = isTruncationOf(engine.sideAt(x, y), e.side) &&
                                           isTruncationOf(engine.saturatedSideAt(x, y), e.saturatedSide) &&
                                           isTruncationOf(engine.thresholdAt(x, y), e.threshold) &&
                                           isTruncationOf(engine.marginAt(x, y), e.margin);
                        // Only the first five bad pixels are reported, but wrong keeps counting so
                        // the final check shows the total.
                        if (!right && wrong++ < 5) {
                            ADD_FAILURE() << "pixel " << x << ", " << y << ": side " << engine.sideAt(x, y) << "/"
                                          << e.side << " saturated " << engine.saturatedSideAt(x, y) << "/"
                                          << e.saturatedSide << " threshold " << engine.thresholdAt(x, y) << "/"
                                          << e.threshold << " margin " << engine.marginAt(x, y) << "/" << e.margin;
                        }
                    }
                }
                EXPECT_EQ(wrong, 0);
            }
        }
    }
}

// The screen's edges are compared as whole pixels: edges that differ by less
// than a pixel within the same whole number count as equal.
TEST(EngineGeometry, LaserAtBottomComparesTheEdgeLengthsTruncated)
{
    // top and bottom are the camera-space lengths of the screen's top and bottom edges. The left
    // edge stays at x = 100.
    struct Case { const char* what; float top; float bottom; bool laserAtBottom; };
    // Truncated lengths decide the outcome: 300 against 301 puts the laser at the bottom, while
    // 300 against 300 and 301 against 301 do not.
    const Case cases[] = {
        {"300.9 over 300.2", 300.9f, 300.2f, false},
        {"300.2 over 300.9: both 300", 300.2f, 300.9f, false},
        {"300.2 over 301.1", 300.2f, 301.1f, true},
        {"301.9 over 301.0", 301.9f, 301.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<cv::Point2f> screen{{0, 0}, {1920, 0}, {1920, 1080}, {0, 1080}};
        const std::vector<cv::Point2f> camera{{100, 60}, {100 + c.top, 60}, {100 + c.bottom, 400}, {100, 400}};
        // getPerspectiveTransform yields a 3x3 CV_64F matrix, whose nine row-major doubles fill
        // the Matx33d below.
        cv::Mat h = cv::getPerspectiveTransform(screen, camera);
        Calibration calibration(cv::Matx33d((double*)h.ptr<double>()), 1920, 1080);
        LaserCurtainTrackingEngine2 engine(W, H, 0);
        EXPECT_EQ(calibration.applyTo(engine), c.laserAtBottom);
    }
}

// Level with the origin the product weighting (model 0) gives w = f, the
// squared weighting w = f * f: at 0.6 of the way the sides differ clearly.
TEST(EngineGeometry, TheProductWeightingDiffersFromTheSquaredOne)
{
    Calibration upright(enginetest::uprightView(), 1920, 1080);
    LaserCurtainTrackingEngine2 product(W, H, 0);
    LaserCurtainTrackingEngine2 squared(W, H, 2);
    upright.applyTo(product);
    upright.applyTo(squared);
    const int x = 375 - 206, y = 40; // f = 1 - 206 / 515.39 = 0.600
    EXPECT_EQ(product.sideAt(x, y), 15);  // 6 + 16 * 0.600
    EXPECT_EQ(squared.sideAt(x, y), 11);  // 6 + 16 * 0.360
    // Saturated side: 10 + 18 * 0.6 = 20.8 truncates to 20, and 10 + 18 * 0.36 = 16.48 truncates
    // to 16.
    EXPECT_EQ(product.saturatedSideAt(x, y), 20);
    EXPECT_EQ(squared.saturatedSideAt(x, y), 16);
    // Default margin 0 and threshold 245.
    EXPECT_EQ(product.thresholdAt(x, y), 147); // 245 * 0.600
    EXPECT_EQ(squared.thresholdAt(x, y), 88);  // 245 * 1 * 0.360
}

TEST(EngineGeometry, OrientationFlagsComeFromTheScreenEdgesInTheCamera)
{
    struct Case { const char* what; cv::Matx33d view; bool laserAtBottom; bool invertShifts; TVector origin; TVector far; };
    // Upright keeps the origin at the top with the far corner bottom-left. A shorter top edge
    // moves the laser to the bottom. Upside down leaves the laser flag false but inverts shifts,
    // putting the origin at the bottom and the far corner at the top-right.
    const Case cases[] = {
        {"upright", enginetest::uprightView(), false, false, {375, 40}, {50, 440}},
        {"top edge shorter", enginetest::trapezoidView(), true, false, {375, 430}, {150, 60}},
        {"upside down", enginetest::upsideDownView(), false, true, {375, 440}, {700, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Calibration calibration(c.view, 1920, 1080);
        LaserCurtainTrackingEngine2 engine(W, H, 0);
        EXPECT_EQ(calibration.applyTo(engine), c.laserAtBottom);
        EXPECT_EQ(engine.getLaserAtBottom(), c.laserAtBottom);
        EXPECT_EQ(engine.getInvertShifts(), c.invertShifts);
        EXPECT_NEAR(engine.getLaserOrigin().x, c.origin.x, 1e-6);
        EXPECT_NEAR(engine.getLaserOrigin().y, c.origin.y, 1e-6);
        EXPECT_NEAR(engine.getFarCorner().x, c.far.x, 1e-6);
        EXPECT_NEAR(engine.getFarCorner().y, c.far.y, 1e-6);
    }
}

TEST(EngineGeometry, ASegmentOffsetMovesTheLaserGeometry)
{
    // The camera sees the second of two side-by-side screens.
    const cv::Matx33d view(650.0 / 1920.0, 0, 50 - 650.0, 0, 400.0 / 1080.0, 40, 0, 0, 1);
    Calibration calibration(view, 1920, 1080);
    // Screen points of the second segment run from x = 1920 to 3840.
    for (TVector& s : calibration.screen)
        s.x += 1920;
    calibration.camera.clear();
    for (const TVector& s : calibration.screen)
        calibration.camera.push_back(calibration.toCamera(s.x, s.y));
    LaserCurtainTrackingEngine2 engine(W, H, 0);
    // Init is called directly so that the shifted screen points reach the engine.
    engine.Init(calibration.camera, calibration.camera, calibration.screen, 5, 1920, 1080, 1.0);
    // The segment's top centre is screen x 2880, which maps to 2880 * 650 / 1920 - 600 = 375. Its
    // left edge, 1920, maps to 50.
    EXPECT_NEAR(engine.getLaserOrigin().x, 375, 1e-6);
    EXPECT_NEAR(engine.getFarCorner().x, 50, 1e-6);
}

TEST(EngineGeometry, DemoModeMovesTheLaserOnlyWhenTheCalibrationPutItAtTheBottom)
{
    struct Case { const char* what; cv::Matx33d view; bool demo; double originY; };
    // Once a laser mode is set, the upright calibration's origin lies at the bottom, y 440,
    // whatever the flag. Only the laser-at-bottom calibration follows the flag, giving y 60 when
    // off and y 430 when on.
    const Case cases[] = {
        {"upright, demo off: bottom", enginetest::uprightView(), false, 440},
        {"upright, demo on: bottom", enginetest::uprightView(), true, 440},
        {"laser at bottom, demo off: top", enginetest::trapezoidView(), false, 60},
        {"laser at bottom, demo on: bottom", enginetest::trapezoidView(), true, 430},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Calibration calibration(c.view, 1920, 1080);
        LaserCurtainTrackingEngine2 engine(W, H, 0);
        calibration.applyTo(engine);
        engine.setLaserDemoMode(c.demo);
        EXPECT_NEAR(engine.getLaserOrigin().y, c.originY, 1e-6);
        EXPECT_NEAR(engine.getLaserOrigin().x, 375, 1e-6);
    }
}

TEST(EngineGeometry, NewThresholdsReachTheTablesAtTheNextLaserMode)
{
    Calibration upright(enginetest::uprightView(), 1920, 1080);
    LaserCurtainTrackingEngine2 engine(W, H, 0);
    upright.applyTo(engine);
    // The default margin is 0, and this pixel lies beyond the laser's reach, so both tables read 0
    // there.
    EXPECT_EQ(engine.thresholdAt(0, H - 1), 0);
    EXPECT_EQ(engine.marginAt(0, H - 1), 0);

    setNoiseMargin(engine, 245, 20);
    // setParams alone leaves the tables as built. The origin still holds the default 245 rather
    // than 257 - 20.
    EXPECT_EQ(engine.thresholdAt(0, H - 1), 0);
    EXPECT_EQ(engine.thresholdAt(375, 40), 245);

    engine.setLaserDemoMode(false); // origin now at the bottom centre, far corner top-left
    // With the far corner at the top-left, f is 0 there, so both tables fall to the new margin 20.
    EXPECT_EQ(engine.thresholdAt(0, 0), 20);
    EXPECT_EQ(engine.marginAt(0, 0), 20);
    // At the origin w is 1, so the threshold is 257 - 20 = 237.
    EXPECT_EQ(engine.thresholdAt(375, 440), 237);
}

TEST(EngineGeometry, LaserModeBeforeAnyCalibrationDoesNothing)
{
    LaserCurtainTrackingEngine2 engine(W, H, 0);
    // Without a calibration there is no screen-to-camera grid, so neither call moves the origin or
    // sets a distance.
    engine.setLaserMode(true);
    engine.setLaserDemoMode(true);
    EXPECT_EQ(engine.getLaserOrigin().x, 0.0);
    EXPECT_EQ(engine.getOriginDistance(), 0.0);
    EXPECT_EQ(engine.getScreenToCameraGrid(), nullptr);
}

// Degenerate geometries divide by zero: the factor is then 0, the far-corner
// values (the sanitizer run catches any not-a-number cast to int).
TEST(EngineGeometry, DegenerateGeometriesGiveTheFarCornerValues)
{
    {
        SCOPED_TRACE("no cells: every point maps to (0, 0)");
        LaserCurtainTrackingEngine2 engine(W, H, 0);
        setNoiseMargin(engine, 245, 12);
        Calibration upright(enginetest::uprightView(), 1920, 1080);
        // Origin and far corner coincide, so the distance is 0 and every pixel gets the floors
        // with margin 12.
        engine.Init(upright.camera, upright.camera, upright.screen, 1, 1920, 1080, 0.0);
        EXPECT_EQ(engine.getOriginDistance(), 0.0);
        for (cv::Point p : {cv::Point(0, 0), cv::Point(375, 40), cv::Point(W - 1, H - 1)}) {
            EXPECT_EQ(engine.sideAt(p.x, p.y), 6);
            EXPECT_EQ(engine.saturatedSideAt(p.x, p.y), 10);
            EXPECT_EQ(engine.thresholdAt(p.x, p.y), 12);
            EXPECT_EQ(engine.marginAt(p.x, p.y), 12);
        }
    }
    {
        SCOPED_TRACE("origin and far corner on one camera row");
        // Screen (960, 0) and (0, 1080) both land on camera row 232.
        const cv::Matx33d shear(650.0 / 1920.0, 0, 50, 0.2, 0.2 * 960.0 / 1080.0, 40, 0, 0, 1);
        Calibration sheared(shear, 1920, 1080);
        LaserCurtainTrackingEngine2 product(W, H, 0);
        LaserCurtainTrackingEngine2 squared(W, H, 2);
        sheared.applyTo(product);
        sheared.applyTo(squared);
        ASSERT_NEAR(product.getLaserOrigin().y, product.getFarCorner().y, 1e-6);
        const TVector o = product.getLaserOrigin();
        EXPECT_EQ(product.sideAt((int)o.x, (int)o.y), 6);          // g = 0
        EXPECT_GT(squared.sideAt((int)o.x, (int)o.y), 20);         // f * f only
        EXPECT_EQ(squared.thresholdAt((int)o.x, (int)o.y), 0);     // the threshold carries g
    }
}

TEST(EngineGeometry, BrightnessSamplesAreTheRawPointsAndTheirMidpoints)
{
    Calibration upright(enginetest::uprightView(), 1920, 1080);
    struct Case { const char* what; std::vector<TVector> raw; std::vector<TVector> samples; };
    // Two raw points yield no midpoint. Three yield the midpoints of each consecutive pair, listed
    // after the raw points.
    const Case cases[] = {
        {"two points", {{10, 10}, {30, 10}}, {{10, 10}, {30, 10}}},
        {"three points", {{10, 10}, {30, 10}, {30, 30}}, {{10, 10}, {30, 10}, {30, 30}, {20, 10}, {30, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LaserCurtainTrackingEngine2 engine(W, H, 0);
        engine.Init(c.raw, upright.camera, upright.screen, 5, 1920, 1080, 0.0);
        const auto& samples = engine.getBrightnessSamples();
        ASSERT_EQ(samples.size(), c.samples.size());
        for (size_t i = 0; i < samples.size(); ++i) {
            EXPECT_EQ(samples[i].x, c.samples[i].x);
            EXPECT_EQ(samples[i].y, c.samples[i].y);
        }
    }
}

TEST(EngineGeometry, CalcAvgMeansTheSamplesNearACentre)
{
    Calibration upright(enginetest::uprightView(), 1920, 1080);
    LaserCurtainTrackingEngine2 engine(W, H, 0);
    engine.Init({{10, 10}, {30, 10}, {30, 30}}, upright.camera, upright.screen, 5, 1920, 1080, 0.0);
    synthetic::Frame frame(W, H, 0);
    frame.at(10, 10) = 10;
    frame.at(30, 10) = 20;
    frame.at(30, 30) = 30;
    frame.at(20, 10) = 40;
    frame.at(30, 20) = 50;

    struct Case { const char* what; TVector centre; double mean; };
    // A negative centre y selects every sample, so the mean is (10 + 20 + 30 + 40 + 50) / 5 = 30.
    // Near (10, 50) only (30, 30) and (30, 20) lie strictly within 40. The sample (10, 10) sits at
    // exactly 40 and is left out, giving (30 + 50) / 2 = 40.
    const Case cases[] = {
        {"all samples", {-1, -1}, 30.0},
        {"all samples whatever x", {500, -1}, 30.0},
        {"within 40 px of (10, 50)", {10, 50}, 40.0},
        {"none near", {700, 400}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DOUBLE_EQ(engine.CalcAvg(frame.data(), nullptr, c.centre), c.mean);
    }
    cv::Mat canvas(H, W, CV_8UC3, cv::Scalar(0, 0, 0));
    engine.CalcAvg(frame.data(), &canvas, TVector(-1, -1));
    EXPECT_EQ(canvas.at<cv::Vec3b>(10, 12), cv::Vec3b(0, 0, 255)); // a red ring of radius 2 about (10, 10)
}

// Samples whose byte would lie outside the frame, or in another row, are
// left out of the mean.
TEST(EngineGeometry, CalcAvgSkipsSamplesOutsideTheFrame)
{
    Calibration upright(enginetest::uprightView(), 1920, 1080);
    LaserCurtainTrackingEngine2 engine(W, H, 0);
    // The frame is addressed flat as y * W + x. So (-5, 10) would read the end of row 9, and (W +
    // 3, 10) would read the start of row 11.
    const std::vector<TVector> raw{{-5, 10}, {W + 3.0, 10}, {500, H - 0.5}, {10, 10}};
    engine.Init(raw, upright.camera, upright.screen, 5, 1920, 1080, 0.0);
    synthetic::Frame frame(W, H, 0);
    frame.at(W - 5, 9) = 200; // where (-5, 10) would read
    frame.at(3, 11) = 200;    // where (W + 3, 10) would read
    frame.at(10, 10) = 8;
    frame.at(W / 2 - 1, 10) = 16;                  // midpoint of the first two
    // A fractional midpoint addresses the byte at its truncated flat index. The expected bytes are
    // placed there.
    frame.pixels[(size_t)(244.75 * W + 627.5)] = 24; // midpoint of the second and third
    frame.pixels[(size_t)(244.75 * W + 255)] = 32;   // midpoint of the last two
    // Only the raw (10, 10) and the three midpoints count, giving (8 + 16 + 24 + 32) / 4 = 20. The
    // 200 values at the wrapped positions must stay out.
    EXPECT_DOUBLE_EQ(engine.CalcAvg(frame.data(), nullptr, TVector(-1, -1)), (8 + 16 + 24 + 32) / 4.0);
}

} // namespace
