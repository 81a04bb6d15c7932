// Touch detection of the laser-curtain engine over a background model, on
// synthetic laser-curtain frames: Gaussian spots over a glow gradient with
// noise.

#include "engine_test_support.h"
#include "synthetic_frames.h"

#include "OcvUndistortion.h"
#include "blobfilter.h"
#include "lasercurtaintrackingengine2.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <string>

using enginetest::Blobs;
using enginetest::Calibration;
using enginetest::take;
using synthetic::Frame;

namespace {

const int W = synthetic::kT3Width;
const int H = synthetic::kSensorHeight;
const double kNoiseMargin = 12.0;

struct Touch
{
    double x;
    double y;
    double sigma = 2.0;
    double peak = 120.0;
};

class FingerDetection : public ::testing::Test
{
protected:
    explicit FingerDetection(cv::Matx33d view = enginetest::uprightView())
        : engine(W, H, 0), calibration(view, 1920, 1080),
          backgrounds(W, H, 6, 1.5, 1234, [](synthetic::Scene& s) { s.addGlow(30.0, 60.0, 0.01); })
    {
        enginetest::registerCallbacks(engine);
        setParams();
        engine.setUndistortion(&lens);
        calibration.applyTo(engine);
        engine.setUserMode(Finger);
    }

    void setParams(const double* shiftY = nullptr, int perRowY = 0, int rowsY = 0, const double* shiftX = nullptr,
                   int perRowX = 0, int rowsX = 0)
    {
        engine.setParams(0, 0, 40000, 200000, 0, 0, shiftY, perRowY, rowsY, shiftX, perRowX, rowsX, 245.0,
                         kNoiseMargin, nullptr, 0, 0, nullptr, 0, 0, false, false, 0);
    }

    // The curtain's glow with sensor noise, `drift` grey levels brighter.
    Frame frame(const std::vector<Touch>& fingers, double drift = 0.0)
    {
        Frame result = backgrounds.next(drift);
        for (const Touch& f : fingers)
            synthetic::addGaussian(result, f.x, f.y, f.sigma, f.peak);
        return result;
    }

    Blobs process(const Frame& f) { return take(engine.ProcessImage(f.data())); }

    void settle(int frames = 5)
    {
        for (int i = 0; i < frames; ++i)
            process(frame({}));
    }

    // Side lengths the tables give within a pixel of p (the maximum that
    // found the spot is the brightest pixel near the centre).
    bool sideFromTables(int side, const Touch& p) const
    {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (side == 2 * (engine.sideAt((int)std::lround(p.x) + dx, (int)std::lround(p.y) + dy) / 2))
                    return true;
        return false;
    }
    bool thresholdFromTables(int threshold, const Touch& p) const
    {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (threshold == engine.thresholdAt((int)std::lround(p.x) + dx, (int)std::lround(p.y) + dy))
                    return true;
        return false;
    }

    OcvUndistortion lens; // no model: corrects nothing
    LaserCurtainTrackingEngine2 engine;
    Calibration calibration;
    synthetic::BackgroundBank backgrounds;
};

const std::vector<Touch> kTenFingers{
    {120.3, 260.7}, {180.8, 300.2}, {250.5, 270.4}, {320.1, 330.9}, {400.6, 280.3},
    {470.2, 350.5}, {540.7, 300.8}, {610.4, 260.1}, {200.9, 400.6}, {500.3, 410.2},
};

TEST_F(FingerDetection, EachFingerOnASettledBackgroundGivesOneCandidate)
{
    settle();
    for (size_t k : {1u, 5u, 10u}) {
        SCOPED_TRACE(std::to_string(k) + " fingers");
        const std::vector<Touch> fingers(kTenFingers.begin(), kTenFingers.begin() + k);
        const Blobs blobs = process(frame(fingers));
        ASSERT_EQ(blobs.size(), k);
        const auto& candidates = engine.getLastCandidates();
        ASSERT_EQ(candidates.size(), k);
        for (const Touch& f : fingers) {
            SCOPED_TRACE("finger at " + std::to_string(f.x) + ", " + std::to_string(f.y));
            const auto c = std::find_if(candidates.begin(), candidates.end(),
                                        [&](const TVector& v) { return (v - TVector(f.x, f.y)).length() < 3.0; });
            ASSERT_NE(c, candidates.end());
            EXPECT_NEAR(c->x, f.x, 0.3);
            EXPECT_NEAR(c->y, f.y, 0.3);
            EXPECT_TRUE(sideFromTables(c->sideLength, f)) << "side " << c->sideLength;
            EXPECT_TRUE(thresholdFromTables(c->thresholdUsed, f)) << "threshold " << c->thresholdUsed;
            EXPECT_EQ(c->rect.width, c->sideLength + 6);
            EXPECT_EQ(c->rect.height, c->sideLength + 6);
            EXPECT_GT(c->blobSize, 10.0);
            EXPECT_FALSE(c->isStylus);
        }
        for (const auto& b : blobs)
            EXPECT_EQ(b->kind, FingerBlob);
    }
}

TEST_F(FingerDetection, ASaturatedPlateauGivesOneCandidate)
{
    settle();
    synthetic::Scene scene(W, H);
    scene.addGlow(30.0, 60.0, 0.01);
    scene.addRect(300, 300, 6, 6, 400.0);
    Frame f = scene.render();
    const Blobs blobs = process(f);
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_NEAR(blobs[0]->x, 302.5, 0.3);
    EXPECT_NEAR(blobs[0]->y, 302.5, 0.3);
    EXPECT_EQ(engine.getLastCandidates()[0].peakIntensity, 255.0);
}

TEST_F(FingerDetection, MaximaOnTheScanBorderGiveNone)
{
    settle();
    struct Case { const char* what; Touch finger; };
    const Case cases[] = {
        {"left column", {0.0, 300.0}},
        {"top row", {400.0, 0.0}},
        {"in the unscanned right columns", {W - 3.0, 300.0}},
        {"in the unscanned bottom rows", {400.0, H - 2.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(process(frame({c.finger})).empty());
    }
}

TEST_F(FingerDetection, NormalisedScreenPositionAndShiftsComeFromTheCalibration)
{
    // Shifts grow linearly across the screen: x shift 20 u + 10 v, y shift 4 v.
    const double shiftX[] = {0, 10, 20, 30};
    const double shiftY[] = {0, 4, 0, 4};
    setParams(shiftY, 2, 2, shiftX, 2, 2);
    settle();
    const Touch finger{320.1, 330.9};
    const Blobs blobs = process(frame({finger}));
    ASSERT_EQ(blobs.size(), 1u);
    const TVector& c = engine.getLastCandidates()[0];
    const TVector screen = calibration.toScreen(finger.x, finger.y);
    // The square's centre is within a camera pixel of the finger.
    EXPECT_NEAR(c.normScreenX, screen.x / 1920.0, 3.0 / 650.0);
    EXPECT_NEAR(c.normScreenY, screen.y / 1080.0, 3.0 / 400.0);
    EXPECT_NEAR(c.shiftX, 20 * c.normScreenX + 10 * c.normScreenY, 1e-9);
    EXPECT_NEAR(c.shiftY, 4 * c.normScreenY, 1e-9);
    EXPECT_DOUBLE_EQ(blobs[0]->shiftX, c.shiftX);
    EXPECT_DOUBLE_EQ(blobs[0]->shiftY, c.shiftY);
    EXPECT_DOUBLE_EQ(blobs[0]->meanIntensity, c.meanIntensity);
    EXPECT_DOUBLE_EQ(blobs[0]->size, c.blobSize);
}

class UpsideDownFingerDetection : public FingerDetection
{
protected:
    UpsideDownFingerDetection() : FingerDetection(enginetest::upsideDownView()) {}
};

TEST_F(UpsideDownFingerDetection, ShiftsAreNegatedWhenTheCameraSeesTheScreenUpsideDown)
{
    const double shiftX[] = {0, 10, 20, 30};
    setParams(nullptr, 0, 0, shiftX, 2, 2);
    settle();
    ASSERT_TRUE(engine.getInvertShifts());
    const Blobs blobs = process(frame({{320.1, 130.9}}));
    ASSERT_EQ(blobs.size(), 1u);
    const TVector& c = engine.getLastCandidates()[0];
    EXPECT_NEAR(c.shiftX, -(20 * c.normScreenX + 10 * c.normScreenY), 1e-9);
    EXPECT_EQ(c.shiftY, 0.0);
}

// Near the laser a spot must be large; a small one counts only where the
// previous finger frame had a blob close by.
TEST_F(FingerDetection, ASmallSpotNeedsABlobNearbyInThePreviousFrame)
{
    settle();
    const Touch small{375.0, 120.0, 0.8, 150.0};
    const Touch large{355.3, 120.4, 2.5, 200.0};
    ASSERT_GT(engine.getBlobFilter()->fingerMinSizeAt(375, 120), 15);

    EXPECT_TRUE(process(frame({small})).empty()) << "first frame: no history";
    EXPECT_EQ(process(frame({large})).size(), 1u);
    const Blobs kept = process(frame({small}));
    ASSERT_EQ(kept.size(), 1u) << "the large spot 20 px away is the history";
    EXPECT_LT(kept[0]->size, engine.getBlobFilter()->fingerMinSizeAt(375, 120));
    EXPECT_EQ(process(frame({})).size(), 0u);
    EXPECT_TRUE(process(frame({small})).empty()) << "an empty frame cleared the history";
}

// With no noise margin, where the margins are 0 far from the laser, a faint
// flat field is a maximum whose ring is as bright as its square: no pixel
// stands above the local threshold, so the square has no centre and gives no
// candidate (the sanitizer run catches any table read at a negative index).
TEST_F(FingerDetection, SquaresWithoutACentreGiveNoCandidate)
{
    engine.setParams(0, 0, 40000, 200000, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 245.0, 0.0, nullptr, 0, 0, nullptr, 0,
                     0, false, false, 0);
    engine.setLaserDemoMode(false); // tables with the new margin
    process(Frame(W, H, 0));
    EXPECT_TRUE(process(Frame(W, H, 5)).empty());
    for (const TVector& c : engine.getLastCandidates())
        EXPECT_NE(c.x, -1.0);
}

// Settings far outside the byte range but within what the int tables hold
// are taken: a threshold above 255 or a margin up to the int maximum must
// not make detection undefined (the sanitizer run reports any such cast).
TEST_F(FingerDetection, ExtremeSettingsKeepDetectionDefined)
{
    struct Case { const char* what; double threshold; double margin; bool fingerFound; };
    const Case cases[] = {
        {"threshold above 255", 300.0, 4.0, true},
        {"huge margin", 245.0, 1e9, false},
        {"margin at the int maximum", 245.0, 2147483647.0, false},
    };
    const Touch finger{400.6, 280.3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine.setParams(0, 0, 40000, 200000, 0, 0, nullptr, 0, 0, nullptr, 0, 0, c.threshold, c.margin, nullptr, 0,
                         0, nullptr, 0, 0, false, false, 0);
        engine.setLaserDemoMode(false);
        engine.resetBackgroundTable();
        settle(2);
        const Blobs blobs = process(frame({finger}));
        const bool found = std::any_of(blobs.begin(), blobs.end(), [&](const auto& b) {
            return std::fabs(b->x - finger.x) < 1.0 && std::fabs(b->y - finger.y) < 1.0;
        });
        EXPECT_EQ(found, c.fingerFound);
        engine.setUserMode(Stylus);
        process(synthetic::stylusFrame(W, H, {{300.4, 200.7}}));
        engine.setUserMode(Finger);
    }
}

// A host's noise margin far below zero drives the margin table toward the
// int minimum: every ring then passes, as its limit lies far above any
// pixel, and the finger is still covered by a blob, with no overflow on the
// way.
TEST_F(FingerDetection, NoiseMarginsAtTheIntMinimumPassEveryRing)
{
    const double margins[] = {-1e9, -2147483648.0};
    const Touch finger{400.6, 280.3};
    for (double margin : margins) {
        SCOPED_TRACE(margin);
        engine.setParams(0, 0, 40000, 200000, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 245.0, margin, nullptr, 0, 0,
                         nullptr, 0, 0, false, false, 0);
        engine.setLaserDemoMode(false);
        engine.resetBackgroundTable();
        Frame dark(W, H);
        synthetic::addGaussian(dark, finger.x, finger.y, finger.sigma, finger.peak);
        const Blobs blobs = process(dark);
        const bool covered = std::any_of(blobs.begin(), blobs.end(), [&](const auto& b) {
            return b->left <= finger.x && finger.x <= b->left + b->width && b->top <= finger.y &&
                   finger.y <= b->top + b->height;
        });
        EXPECT_TRUE(covered);
    }
}

// ---------------------------------------------------------------------------
// Background dynamics over many frames

TEST_F(FingerDetection, SlowDriftGivesNoFalseTouches)
{
    settle();
    int touches = 0;
    for (int i = 0; i < 400; ++i)
        touches += (int)process(frame({}, 0.075 * i)).size(); // 30 grey levels over the run
    EXPECT_EQ(touches, 0);
}

TEST_F(FingerDetection, AHeldFingerStaysAndLeavesNoGhost)
{
    settle();
    const Touch finger{400.6, 280.3};
    for (int i = 0; i < 100; ++i) {
        const Blobs blobs = process(frame({finger}));
        ASSERT_EQ(blobs.size(), 1u) << "frame " << i;
        EXPECT_NEAR(blobs[0]->x, finger.x, 0.3);
    }
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(process(frame({})).empty()) << "frame " << i << " after the finger left";
}

TEST_F(FingerDetection, TheBackgroundRecoversFromAResetTakenUnderAFinger)
{
    settle();
    const Touch finger{400.6, 280.3};
    ASSERT_EQ(process(frame({finger})).size(), 1u);
    engine.resetBackgroundTable();
    // The finger is now part of the background.
    EXPECT_TRUE(process(frame({finger})).empty());
    // Once it has left, the periodic update forgets it.
    // The update halves the finger's trace one frame in 22: after six the
    // trace is below the noise margin.
    for (int i = 0; i < 22 * 6; ++i)
        ASSERT_TRUE(process(frame({})).empty()) << "frame " << i;
    EXPECT_EQ(process(frame({finger})).size(), 1u);
}

TEST_F(FingerDetection, TheBackgroundIsUpdatedOnOneFrameIn22)
{
    // A flat field without noise: every pixel reaches the update.
    synthetic::Frame dark(W, H, 40);
    synthetic::Frame bright(W, H, 60);
    process(dark); // first finger frame: background := frame
    ASSERT_TRUE(engine.hasBackground());
    ASSERT_EQ(engine.getBackgroundFrameCounter(), 1);
    const size_t probe = (size_t)200 * W + 300;
    ASSERT_EQ(engine.getBackground()[probe], 40);

    std::vector<int> updates;
    int level = 40;
    for (int i = 0; i < 70; ++i) {
        process(bright);
        const int now = engine.getBackground()[probe];
        if (now != level) {
            updates.push_back(i);
            EXPECT_EQ(engine.getBackgroundFrameCounter(), 0);
            EXPECT_EQ(now, (int)(0.5 * 60 + 0.5 * level));
            level = now;
        }
    }
    EXPECT_EQ(updates, (std::vector<int>{20, 42, 64}));
}

// A pixel at the paint value (maxThreshold - 1) counts as painted even when
// the frame really has that value: the update frame passes it by. Below it
// runs a saturated line, brighter than it, that no ring can enclose, so no
// spot is found whose rectangle would restore the background there.
TEST_F(FingerDetection, APixelAtThePaintValueIsLeftOutOfTheUpdate)
{
    process(Frame(W, H, 40)); // first finger frame: background := frame
    Frame bright(W, H, 60);
    for (int x = 60; x < 140; ++x)
        bright.at(x, 101) = 250;
    bright.at(100, 100) = 244;
    bright.at(120, 100) = 243;
    while (engine.getBackgroundFrameCounter() != 0)
        EXPECT_TRUE(process(bright).empty());
    const auto& background = engine.getBackground();
    EXPECT_EQ(background[(size_t)100 * W + 100], 40);
    EXPECT_EQ(background[(size_t)100 * W + 120], (243 + 40) / 2);
    EXPECT_EQ(background[(size_t)100 * W + 99], 50);
}

// The ring test of a maximum: a bright pixel on the first ring fails it; a
// saturated peak (above maxThreshold) then gets a second, wider ring from the
// saturated side table, a peak of exactly maxThreshold does not.
TEST_F(FingerDetection, OnlyASaturatedPeakGetsASecondRing)
{
    process(Frame(W, H, 40)); // background 40 everywhere
    const int x = 300, y = 300;
    const int half = engine.sideAt(x, y) / 2;
    const int wide = engine.saturatedSideAt(x, y) / 2;
    ASSERT_GT(wide, half + 1);
    ASSERT_LT(240, 245 - engine.marginAt(x, y) + 20); // the bright ring pixel fails both limits

    // count: pixels of the square above the ring's mean plus half the margin.
    struct Case { const char* what; int peak; bool brightOnWideRing; int result; int halfAfter; int count; };
    const Case cases[] = {
        {"dark first ring", 200, false, LaserCurtainTrackingEngine2::SpotFound, half, 1},
        {"saturated: the wide ring passes", 246, false, LaserCurtainTrackingEngine2::SpotFound, wide, 2},
        {"saturated, both rings bright", 246, true, LaserCurtainTrackingEngine2::NoSpot, wide, 0},
        {"peak at maxThreshold: no second ring", 245, false, LaserCurtainTrackingEngine2::NoSpot, half, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Frame image(W, H, 40);
        image.at(x, y) = (uint8_t)c.peak;
        if (c.peak != 200)
            image.at(x - half, y) = 240; // on the left side of the first ring
        if (c.brightOnWideRing)
            image.at(x - wide, y) = 240;
        int h = half, count = 0, ringMax = 0, localThreshold = 0;
        EXPECT_EQ(engine.blobAt(image.data(), cv::Mat(), x, y, h, &count, &ringMax, &localThreshold), c.result);
        EXPECT_EQ(h, c.halfAfter);
        EXPECT_EQ(count, c.count);
        if (c.result == LaserCurtainTrackingEngine2::SpotFound) {
            EXPECT_EQ(localThreshold, (int)(40 + 0.5 * kNoiseMargin));
        }
    }
}

TEST_F(FingerDetection, TheUnscannedBorderOfTheBackgroundIsZero)
{
    process(frame({}));
    ASSERT_TRUE(engine.hasBackground());
    const auto& background = engine.getBackground();
    for (int y = 0; y < H; ++y)
        for (int x = W - 5; x < W; ++x)
            ASSERT_EQ(background[(size_t)y * W + x], 0) << x << ", " << y;
    for (int y = H - 5; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(background[(size_t)y * W + x], 0) << x << ", " << y;
    EXPECT_GT(background[(size_t)100 * W + 100], 20);
}

TEST_F(FingerDetection, AResetRequestedInStylusModeIsUsedUp)
{
    settle();
    const Touch finger{400.6, 280.3};
    ASSERT_EQ(process(frame({finger})).size(), 1u);
    engine.setUserMode(Stylus); // leaving finger mode
    engine.resetBackgroundTable();
    process(frame({finger}));
    engine.setUserMode(AutoSense); // finger sub-mode, no reset requested
    EXPECT_EQ(process(frame({finger})).size(), 1u);
}

TEST(FingerDetectionPreconditions, WithoutGridOrLensNothingIsFoundAndNoBackgroundMade)
{
    LaserCurtainTrackingEngine2 engine(W, H, 0);
    enginetest::registerCallbacks(engine);
    engine.setUserMode(Finger);
    synthetic::Scene scene(W, H, 40);
    scene.addGaussian(300.3, 300.3, 2.0, 150);
    const Frame f = scene.render();
    EXPECT_TRUE(take(engine.ProcessImage(f.data())).empty());
    EXPECT_FALSE(engine.hasBackground());

    Calibration calibration(enginetest::uprightView(), 1920, 1080);
    calibration.applyTo(engine);
    EXPECT_TRUE(take(engine.ProcessImage(f.data())).empty()); // still no lens correction
    EXPECT_FALSE(engine.hasBackground());
}

// ---------------------------------------------------------------------------
// Auto-sense end to end

TEST_F(FingerDetection, AutoSenseSwitchesFromStylusToFingerAfter101EmptyFrames)
{
    const Frame tip = synthetic::stylusFrame(W, H, {{300.4, 200.7}});
    engine.setAutoSenseMode(0);
    enginetest::callbackLog().clear();
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(process(tip).size(), 1u);
    const Frame empty = frame({});
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(process(empty).empty());
    EXPECT_TRUE(enginetest::callbackLog().empty());
    process(empty);
    EXPECT_EQ(enginetest::callbackLog(), (std::vector<std::pair<char, int>>{{'M', 1}}));
    // Now fingers are found, and the first finger frame built the background.
    process(frame({}));
    const Blobs blobs = process(frame({{400.6, 280.3}}));
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_EQ(blobs[0]->kind, FingerBlob);
}

// ---------------------------------------------------------------------------
// Confirming candidates: satellites and isolated spots

TEST_F(FingerDetection, ConfirmBlobRemovesSatellitesAndUnconfirmedSpots)
{
    const int margin = engine.marginAt(300, 300);
    auto candidate = [](double x, double y, int side, double peak) {
        TVector c(x, y);
        c.sideLength = side;
        c.peakIntensity = peak;
        return c;
    };
    Frame flat(W, H, 40);
    Frame painted(W, H, 40);
    for (int y = 330; y < 340; ++y)
        for (int x = 300; x < 310; ++x)
            painted.at(x, y) = 244; // another candidate's painted square

    struct Case { const char* what; const Frame* image; std::vector<TVector> in; std::vector<double> keptX; };
    const Case cases[] = {
        {"isolated on a dark ring stays", &flat, {candidate(300, 300, 8, 120)}, {300}},
        {"isolated but its ring is not darker by the margin", &flat, {candidate(300, 300, 8, 40.0 + margin - 1)}, {}},
        {"dimmer satellite within four sides goes", &flat,
         {candidate(300, 300, 8, 120 - 3.0 * margin - 1), candidate(320, 300, 8, 120)}, {320}},
        {"peaks within three margins: both stay unconfirmed", &flat,
         {candidate(300, 300, 8, 50), candidate(320, 300, 8, 50 + 3.0 * margin)}, {300, 320}},
        {"farther than four sides: each is confirmed alone", &flat,
         {candidate(300, 300, 8, 50), candidate(340, 300, 8, 120)}, {340}},
        {"a painted square in the wide ring fails the spot", &painted, {candidate(300, 320, 8, 240)}, {}},
        {"the same spot with a clean ring stays", &flat, {candidate(300, 320, 8, 240)}, {300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TVector> list = c.in;
        engine.ConfirmBlob(&list, c.image->data());
        ASSERT_EQ(list.size(), c.keptX.size());
        for (size_t i = 0; i < list.size(); ++i)
            EXPECT_EQ(list[i].x, c.keptX[i]);
    }
}

// ConfirmBlob compares each candidate with its neighbours only and takes the
// removed ones out at the end; the rule read pairwise, removing as it goes,
// must give the same lists on crowded frames (speckle, fingers of several
// brightnesses, candidates on one spot).
TEST_F(FingerDetection, ConfirmBlobOnCrowdedListsMatchesThePairwiseRule)
{
    auto pairwise = [&](std::vector<TVector> list, const Frame& image) {
        for (size_t k = 0; k < list.size();) {
            const TVector c = list[k];
            const double margin = engine.marginAt((int)c.x, (int)c.y);
            bool isolated = true;
            bool removed = false;
            for (size_t j = 0; j < list.size() && !removed; ++j) {
                if (j == k || !((list[j] - c).length() < 4.0 * c.sideLength))
                    continue;
                removed = list[j].peakIntensity - c.peakIntensity > 3.0 * margin;
                isolated = false;
            }
            if (!removed && isolated) {
                int average = 0, maximum = 0;
                removed = !engine.brightAtCenter(image.data(), (int)c.x, (int)c.y, 2 * c.sideLength,
                                                 (int)c.peakIntensity, &average, &maximum);
            }
            if (removed)
                list.erase(list.begin() + (long)k);
            else
                ++k;
        }
        return list;
    };
    std::mt19937 rng(31);
    std::uniform_int_distribution<int> side(0, 16);
    const double peaks[] = {40, 60, 90, 120, 200, 255};
    std::uniform_int_distribution<size_t> peak(0, 5);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Frame image(W, H, 40);
        std::uniform_real_distribution<double> x(5.0, W - 6.0), y(5.0, H - 6.0);
        for (int square = 0; square < 40; ++square) {
            const int x0 = (int)x(rng), y0 = (int)y(rng);
            for (int yy = y0; yy < std::min(y0 + 6, H); ++yy)
                for (int xx = x0; xx < std::min(x0 + 6, W); ++xx)
                    image.at(xx, yy) = 244;
        }
        std::vector<TVector> list;
        for (int i = 0; i < 300 + 100 * round; ++i) {
            TVector c = i % 9 == 0 && i > 0 ? list.back() : TVector(x(rng), y(rng));
            c.sideLength = 2 * side(rng);
            c.peakIntensity = peaks[peak(rng)];
            list.push_back(c);
        }
        const std::vector<TVector> expected = pairwise(list, image);
        engine.ConfirmBlob(&list, image.data());
        ASSERT_EQ(list.size(), expected.size());
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].x, expected[i].x) << i;
            EXPECT_EQ(list[i].y, expected[i].y) << i;
            EXPECT_EQ(list[i].peakIntensity, expected[i].peakIntensity) << i;
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------
// The scan against a plain per-pixel reading of it
//
// The engine sifts many pixels at once and undoes work when painting
// overtakes it; this reading takes one pixel at a time, in scan order, with
// nothing skipped ahead. Over a run of frames (moving, touching, saturated
// and border spots; periodic updates; a reset under a finger) both must
// leave the same background and find the same spots.

namespace {

class LiteralScan
{
public:
    LiteralScan(const LaserCurtainTrackingEngine2& engine, double margin)
        : engine(engine), margin(margin), maxThreshold(engine.getMaxThreshold()),
          background((size_t)W * H, 0), backup((size_t)W * H, 0)
    {
    }

    // One finger frame; `counter` is the background counter of that frame.
    std::vector<TVector> scan(const Frame& frame, bool reset, int counter)
    {
        work = frame.pixels;
        const cv::Mat image(H, W, CV_8UC1, work.data());
        cv::dilate(image, mask, cv::Mat(), cv::Point(-1, -1), 2);
        update = counter == 0;
        const int paint = (int)(maxThreshold - 1);
        std::vector<TVector> found;
        for (int y = 0; y <= H - 6; ++y) {
            for (int x = 0; x <= W - 6; ++x) {
                const int i = y * W + x;
                if (reset)
                    background[i] = backup[i] = frame.pixels[i];
                const int p = work[i];
                if (p == paint)
                    continue;
                if (p <= engine.thresholdAt(x, y) || p < work[i + 1] || p < work[i + W] || p < work[i + W + 1]) {
                    periodicUpdate(i, p);
                    continue;
                }
                int half = engine.sideAt(x, y) / 2;
                int count = 0;
                int localThreshold = 0;
                if (!blobAt(x, y, half, count, localThreshold)) {
                    periodicUpdate(i, work[i]);
                    continue;
                }
                cv::Rect square(x - half, y - half, 2 * half, 2 * half);
                engine.ExpandAndClamp(&square, 3);
                TVector c = engine.GetSubPix(square, frame.data(), mask, localThreshold);
                if (c.x == -1.0 || c.y == -1.0)
                    continue;
                c.rect = square;
                c.sideLength = 2 * half;
                c.thresholdUsed = engine.thresholdAt(x, y);
                c.blobSize = count;
                found.push_back(c);
            }
        }
        return found;
    }

    // Under each candidate that survived, the update is undone.
    void restoreUnder(const std::vector<TVector>& candidates)
    {
        for (const TVector& c : candidates) {
            const cv::Rect r = c.rect & cv::Rect(0, 0, W, H);
            for (int y = r.y; y < r.y + r.height; ++y)
                for (int x = r.x; x < r.x + r.width; ++x)
                    background[y * W + x] = backup[y * W + x];
        }
    }

    const std::vector<uint8_t>& backgroundNow() const { return background; }

private:
    void periodicUpdate(int i, int p)
    {
        if (!update)
            return;
        backup[i] = background[i];
        background[i] = (uint8_t)(int)(0.5 * p + 0.5 * background[i]);
    }

    bool blobAt(int x, int y, int& half, int& count, int& localThreshold)
    {
        if (x <= 0 || y <= 0 || x >= W - 1 || y >= H - 1)
            return false;
        const int i = y * W + x;
        const int p = work[i];
        const int b = background[i];
        if ((double)b + margin > (double)p) {
            background[i] = (uint8_t)(int)(0.01 * p + 0.99 * b);
            return false;
        }
        const int peak = std::max({p, (int)work[i - 1], (int)work[i + 1], (int)work[i - W], (int)work[i + W]});
        int average = 0;
        if (!ring(x, y, half, peak, average)) {
            if (!(peak > maxThreshold))
                return false;
            half = engine.saturatedSideAt(x, y) / 2;
            if (!ring(x, y, half, peak, average))
                return false;
        }
        localThreshold = (int)(average + 0.5 * margin);
        const int x0 = std::max(x - half, 0);
        const int y0 = std::max(y - half, 0);
        if (y + half > H)
            half = H - y - 1;
        if (x + half > W)
            half = W - x - 1;
        for (int yy = y0; yy < y + half; ++yy) {
            for (int xx = x0; xx < x + half; ++xx) {
                if (work[yy * W + xx] > localThreshold)
                    ++count;
                work[yy * W + xx] = (uint8_t)(int)(maxThreshold - 1);
            }
        }
        return true;
    }

    bool ring(int x, int y, int half, int peak, int& average) const
    {
        const double limit = peak > maxThreshold ? peak - 20.0 : (double)(peak - engine.marginAt(x, y));
        const int x0 = std::max(x - half, 0);
        const int y0 = std::max(y - half, 0);
        int h = half;
        if (y + h > H - 1)
            h = H - 1 - y;
        if (x + h > W - 1)
            h = W - 1 - x;
        const int x1 = x + h;
        const int y1 = y + h;
        int sum = 0;
        int visited = 0;
        auto dark = [&](int xx, int yy) {
            const int v = work[yy * W + xx];
            sum += v;
            ++visited;
            return v <= limit;
        };
        for (int yy = y0; yy < y1; ++yy)
            if (!dark(x0, yy) || !dark(x1, yy))
                return false;
        for (int xx = x0; xx < x1; ++xx)
            if (!dark(xx, y0) || !dark(xx, y1))
                return false;
        if (visited == 0)
            return false;
        average = sum / visited;
        return true;
    }

    const LaserCurtainTrackingEngine2& engine;
    double margin;
    double maxThreshold;
    std::vector<uint8_t> background;
    std::vector<uint8_t> backup;
    std::vector<uint8_t> work;
    cv::Mat mask;
    bool update = false;
};

bool sameMeasurement(const TVector& a, const TVector& b)
{
    return a.x == b.x && a.y == b.y && a.rect == b.rect && a.sideLength == b.sideLength &&
           a.blobSize == b.blobSize && a.thresholdUsed == b.thresholdUsed && a.meanIntensity == b.meanIntensity &&
           a.peakIntensity == b.peakIntensity;
}

// Spots of frame k: two that drift across sift boundaries, a pair close
// enough for one's painted square to reach the other, a saturated plateau,
// one near the unscanned right border and a faint one near the threshold.
Frame scanRunFrame(synthetic::BackgroundBank& backgrounds, int k, bool withFingers)
{
    Frame f = backgrounds.next(0.05 * k);
    if (!withFingers)
        return f;
    synthetic::addGaussian(f, 200.3 + 0.7 * k, 250.6, 2.0, 120.0);
    synthetic::addGaussian(f, 431.9 - 0.45 * k, 300.2 + 0.3 * k, 3.0, 160.0);
    synthetic::addGaussian(f, 520.4, 330.5 + 0.2 * k, 2.0, 110.0);
    synthetic::addGaussian(f, 531.6, 336.1 + 0.2 * k, 2.0, 90.0);
    for (int y = 280; y < 287; ++y)
        for (int x = 600 + k % 5; x < 607 + k % 5; ++x)
            f.at(x, y) = 255;
    synthetic::addGaussian(f, W - 9.4, 200.5 + k, 1.5, 100.0);
    synthetic::addGaussian(f, 300.5, 420.2, 1.2, 30.0 + k % 7);
    return f;
}

} // namespace

TEST(FingerScan, MatchesAPlainPerPixelReadingOverARunOfFrames)
{
    for (double margin : {12.0, 3.5, 0.0}) {
        SCOPED_TRACE("noise margin " + std::to_string(margin));
        LaserCurtainTrackingEngine2 engine(W, H, 0);
        enginetest::registerCallbacks(engine);
        engine.setParams(0, 0, 40000, 200000, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 245.0, margin, nullptr, 0, 0,
                         nullptr, 0, 0, false, false, 0);
        OcvUndistortion lens;
        engine.setUndistortion(&lens);
        Calibration calibration(enginetest::uprightView(), 1920, 1080);
        calibration.applyTo(engine);
        engine.setUserMode(Finger);
        synthetic::BackgroundBank backgrounds(W, H, 4, 1.5, 99, [](synthetic::Scene& s) { s.addGlow(30.0, 60.0, 0.01); });
        LiteralScan literal(engine, margin);

        bool reset = true; // the first finger frame takes the frame as its background
        int updateFrames = 0;
        for (int k = 0; k < 45; ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            if (k == 30) {
                engine.resetBackgroundTable(); // taken with the fingers present
                reset = true;
            }
            const Frame f = scanRunFrame(backgrounds, k, k >= 3);
            const auto blobs = take(engine.ProcessImage(f.data()));
            const int counter = engine.getBackgroundFrameCounter();
            updateFrames += counter == 0;
            const std::vector<TVector> found = literal.scan(f, reset, counter);
            reset = false;

            const std::vector<TVector>& kept = engine.getLastCandidates();
            for (const TVector& c : kept) {
                EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const TVector& r) { return sameMeasurement(c, r); }))
                    << "candidate at " << c.x << ", " << c.y << " not found by the plain reading";
            }
            if (margin == 12.0 && k >= 3 && k < 30) {
                EXPECT_GE(kept.size(), 4u); // the spots themselves are found (until the reset takes them in)
            }
            literal.restoreUnder(kept);
            ASSERT_TRUE(engine.getBackground() == literal.backgroundNow());
        }
        EXPECT_GE(updateFrames, 2);
    }
}
