// Stylus detection of the laser-curtain engine on synthetic frames.

#include "engine_test_support.h"
#include "synthetic_frames.h"

#include "ICorrection.h"
#include "TPolygon.h"
#include "lasercurtaintrackingengine2.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>

using enginetest::Blobs;
using enginetest::take;
using synthetic::Frame;
using synthetic::Tip;

namespace {

struct Spot
{
    cv::Rect box;  // bounding box of its pixels above the threshold
    double area;   // contour area
};

// The bright regions of a frame, found the way the engine's documentation
// describes them: pixels above 245, outer contours.
std::vector<Spot> brightSpots(const Frame& frame)
{
    cv::Mat image(frame.height, frame.width, CV_8UC1, const_cast<uint8_t*>(frame.data()));
    cv::Mat bright;
    cv::threshold(image, bright, 245.0, 255, cv::THRESH_BINARY);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(bright, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    std::vector<Spot> spots;
    for (const auto& c : contours)
        spots.push_back({cv::boundingRect(c), cv::contourArea(c)});
    return spots;
}

// The box grown by 4 and shifted back into the frame so that it ends one
// pixel before the right and bottom borders.
cv::Rect measuringRect(cv::Rect box, int width, int height)
{
    cv::Rect r(box.x - 4, box.y - 4, box.width + 8, box.height + 8);
    r.x = std::max(r.x, 0);
    r.y = std::max(r.y, 0);
    if (r.x + r.width >= width)
        r.x = width - r.width - 1;
    if (r.y + r.height >= height)
        r.y = height - r.height - 1;
    return r;
}

cv::Mat measuringMask(const Frame& frame)
{
    cv::Mat image(frame.height, frame.width, CV_8UC1, const_cast<uint8_t*>(frame.data()));
    cv::Mat mask;
    cv::dilate(image, mask, cv::getStructuringElement(cv::MORPH_RECT, {5, 5}));
    return mask;
}

class StylusDetection : public ::testing::TestWithParam<int>
{
protected:
    StylusDetection() : engine(GetParam(), synthetic::kSensorHeight, 0)
    {
        enginetest::registerCallbacks(engine);
        engine.setUserMode(Stylus);
    }

    Blobs detect(const Frame& frame) { return take(engine.ProcessImage(frame.data())); }

    int width() const { return GetParam(); }
    int height() const { return synthetic::kSensorHeight; }

    LaserCurtainTrackingEngine2 engine;
};

TEST_P(StylusDetection, IsolatedTipsAreMeasuredToATenthOfAPixel)
{
    struct Case { const char* what; Tip tip; };
    const Case cases[] = {
        {"middle", {301.37, 203.81}},
        {"middle, other phase", {377.5, 240.5}},
        {"small tip", {120.12, 380.64, 1.6}},
        {"large tip", {500.91, 100.23, 4.0}},
        {"near the left border", {8.3, 150.4}},
        {"near the bottom border", {222.7, 470.4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Frame frame = synthetic::stylusFrame(width(), height(), {c.tip});
        const Blobs blobs = detect(frame);
        ASSERT_EQ(blobs.size(), 1u);
        const Blob& b = *blobs[0];
        EXPECT_NEAR(b.x, c.tip.x, 0.1);
        EXPECT_NEAR(b.y, c.tip.y, 0.1);
        EXPECT_EQ(b.kind, StylusBlob);

        const std::vector<Spot> spots = brightSpots(frame);
        ASSERT_EQ(spots.size(), 1u);
        const cv::Rect rect = measuringRect(spots[0].box, width(), height());
        EXPECT_EQ(b.width, rect.width);
        EXPECT_EQ(b.height, rect.height);
        EXPECT_DOUBLE_EQ(b.size, spots[0].area);
        EXPECT_GT(b.meanIntensity, 0.0);
    }
}

// Where the grown rectangle is shifted by the border, or takes in a second
// tip, the centre is the weighted centre over exactly that rectangle.
TEST_P(StylusDetection, BorderTipsAndClosePairsAreMeasuredOverTheGrownRectangle)
{
    const int w = width();
    const int h = height();
    struct Case { const char* what; std::vector<Tip> tips; };
    const Case cases[] = {
        {"tip at x = 2", {{2.0, 100.6}}},
        {"tip at the right edge", {{w - 2.4, 250.2}}},
        {"tip at the bottom edge", {{300.3, h - 1.7}}},
        {"tip in the top-left corner", {{1.8, 2.2}}},
        {"tip in the bottom-right corner", {{w - 1.5, h - 2.5}}},
        {"two tips 6 px apart", {{400.3, 300.5, 1.5}, {406.3, 300.5, 1.5}}},
        {"two tips 6 px apart vertically", {{200.6, 150.2, 1.5}, {200.6, 156.2, 1.5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Frame frame = synthetic::stylusFrame(w, h, c.tips);
        const Blobs blobs = detect(frame);
        const std::vector<Spot> spots = brightSpots(frame);
        ASSERT_EQ(spots.size(), c.tips.size());
        ASSERT_EQ(blobs.size(), c.tips.size());
        const cv::Mat mask = measuringMask(frame);
        for (const auto& blob : blobs) {
            // Some spot's grown rectangle gives exactly this blob.
            const bool measured = std::any_of(spots.begin(), spots.end(), [&](const Spot& s) {
                const cv::Rect rect = measuringRect(s.box, w, h);
                const TVector expected = engine.GetSubPix(rect, frame.data(), mask, 0);
                return rect.x >= 0 && rect.y >= 0 && std::fabs(blob->x - expected.x) < 1e-9 &&
                       std::fabs(blob->y - expected.y) < 1e-9 &&
                       std::fabs(blob->meanIntensity - expected.meanIntensity) < 1e-9 && blob->width == rect.width &&
                       blob->height == rect.height;
            });
            EXPECT_TRUE(measured) << "blob at " << blob->x << ", " << blob->y;
        }
    }
}

// The measuring mask is the whole frame dilated: light just outside the
// rectangle still marks the dark pixels inside next to it, which then count
// for the mean.
TEST_P(StylusDetection, TheMaskSeesLightJustOutsideTheRectangle)
{
    synthetic::Frame frame = synthetic::stylusFrame(width(), height(), {{100.4, 100.3}});
    const std::vector<Spot> spots = brightSpots(frame);
    ASSERT_EQ(spots.size(), 1u);
    const cv::Rect rect = measuringRect(spots[0].box, width(), height());
    frame.at(rect.x, rect.y - 2) = 100; // faint, outside, two rows above the dark corner
    const Blobs blobs = detect(frame);
    ASSERT_EQ(blobs.size(), 1u);
    const TVector expected = engine.GetSubPix(rect, frame.data(), measuringMask(frame), 0);
    EXPECT_DOUBLE_EQ(blobs[0]->meanIntensity, expected.meanIntensity);
}

// Many tips, each with faint light just outside its rectangle: every one is
// measured over the whole dilated frame, however many rectangles the frame
// holds.
TEST_P(StylusDetection, ManyTipsAreMeasuredWithTheWholeFramesMask)
{
    std::vector<Tip> tips;
    for (int row = 0; row < 6; ++row)
        for (int column = 0; column < 10; ++column)
            tips.push_back({30.3 + column * (width() - 60) / 10.0, 40.6 + row * 70.0});
    Frame frame = synthetic::stylusFrame(width(), height(), tips);
    const std::vector<Spot> spots = brightSpots(frame);
    ASSERT_EQ(spots.size(), tips.size());
    for (const Spot& s : spots) {
        const cv::Rect rect = measuringRect(s.box, width(), height());
        frame.at(rect.x, rect.y - 2) = 100;
    }
    const Blobs blobs = detect(frame);
    ASSERT_EQ(blobs.size(), tips.size());
    const cv::Mat mask = measuringMask(frame);
    for (const auto& blob : blobs) {
        const bool measured = std::any_of(spots.begin(), spots.end(), [&](const Spot& s) {
            const TVector expected = engine.GetSubPix(measuringRect(s.box, width(), height()), frame.data(), mask, 0);
            return blob->x == expected.x && blob->y == expected.y && blob->meanIntensity == expected.meanIntensity;
        });
        EXPECT_TRUE(measured) << "blob at " << blob->x << ", " << blob->y;
    }
}

TEST_P(StylusDetection, ARectangleTouchingTheRightBorderEndsOnePixelBeforeIt)
{
    const Frame frame = synthetic::stylusFrame(width(), height(), {{width() - 2.4, 250.2}});
    const std::vector<Spot> spots = brightSpots(frame);
    ASSERT_EQ(spots.size(), 1u);
    cv::Rect rect = spots[0].box;
    engine.ExpandAndClamp(&rect, 4);
    EXPECT_EQ(rect.x + rect.width, width() - 1);
    EXPECT_EQ(rect.width, spots[0].box.width + 8);
}

TEST_P(StylusDetection, SpotsWithoutAreaAreDropped)
{
    struct Case { const char* what; cv::Rect bright; };
    const Case cases[] = {
        {"1-pixel spot", {300, 200, 1, 1}},
        {"1-row line", {100, 300, 40, 1}},
        {"1-column line", {500, 100, 1, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        synthetic::Scene scene(width(), height());
        scene.addRect(c.bright.x, c.bright.y, c.bright.width, c.bright.height, 255.0);
        const Frame frame = scene.render();
        EXPECT_TRUE(detect(frame).empty());
    }
}

// The default threshold is 245: a spot peaking at 245 is dark, one at 246
// is found.
TEST_P(StylusDetection, TheDefaultThresholdSeparates245From246)
{
    struct Case { const char* what; uint8_t peak; size_t found; };
    const Case cases[] = {
        {"peak 245", 245, 0},
        {"peak 246", 246, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        synthetic::Scene scene(width(), height(), 30.0);
        scene.addRect(300, 200, 3, 3, c.peak - 30.0);
        EXPECT_EQ(detect(scene.render()).size(), c.found);
    }
}

TEST_P(StylusDetection, NothingAboveTheThresholdFindsNothing)
{
    synthetic::Scene scene(width(), height(), 30.0);
    scene.addDisc(300.0, 200.0, 3.0, 245.0 - 30.0); // peaks at exactly 245: not above
    Frame frame = scene.render();
    synthetic::writeImageDetails(frame);
    EXPECT_TRUE(detect(frame).empty());
    EXPECT_TRUE(detect(Frame(width(), height(), 0)).empty());
}

// A threshold level above every byte leaves every pixel dark: no region at
// all.
TEST_P(StylusDetection, ThresholdsAboveTheByteRangeFindNothing)
{
    const Frame frame = synthetic::stylusFrame(width(), height(), {{300.4, 200.7}});
    struct Case { const char* what; double threshold; double margin; size_t found; };
    const Case cases[] = {
        {"threshold 244 finds the tip", 244.0, 0.0, 1},
        {"threshold 255", 255.0, 0.0, 0},
        {"threshold 300", 300.0, 4.0, 0},
        {"threshold at the int maximum", 2147483647.0, 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine.setParams(0, 0, 40000, 200000, 0, 0, nullptr, 0, 0, nullptr, 0, 0, c.threshold, c.margin, nullptr, 0,
                         0, nullptr, 0, 0, false, false, 0);
        EXPECT_EQ(detect(frame).size(), c.found);
    }
}

// Regions come out in the reverse of the order in which a row-by-row scan
// meets them; session ids follow that order.
TEST_P(StylusDetection, CandidateOrderIsTheReverseOfTheScanOrder)
{
    const Frame frame = synthetic::stylusFrame(width(), height(), {{100.2, 60.3}, {400.7, 200.1}, {250.4, 330.9}});
    const Blobs blobs = detect(frame);
    ASSERT_EQ(blobs.size(), 3u);
    EXPECT_NEAR(blobs[0]->y, 330.9, 0.1);
    EXPECT_NEAR(blobs[1]->y, 200.1, 0.1);
    EXPECT_NEAR(blobs[2]->y, 60.3, 0.1);
}

// Pixels on the frame border belong to the region: a 6 x 6 square in the
// corner has contour area 25 and a box from (0, 0).
TEST_P(StylusDetection, BorderPixelsCountForTheContour)
{
    synthetic::Scene scene(width(), height());
    scene.addRect(0, 0, 6, 6, 255.0);
    const Blobs blobs = detect(scene.render());
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_DOUBLE_EQ(blobs[0]->size, 25.0);
    EXPECT_EQ(blobs[0]->width, 14.0);
    EXPECT_EQ(blobs[0]->height, 14.0);
    EXPECT_DOUBLE_EQ(blobs[0]->x, 2.5);
    EXPECT_DOUBLE_EQ(blobs[0]->y, 2.5);
}

TEST_P(StylusDetection, CentresOutsideTheScanPolygonAreDropped)
{
    const double half = width() / 2.0;
    TPolygon leftHalf({{0, 0}, {half, 0}, {half, (double)height()}, {0, (double)height()}});
    engine.setScanPolygon(&leftHalf);
    engine.getCropMask().setTo(255); // crop nothing: only the polygon test decides

    const Frame frame = synthetic::stylusFrame(width(), height(), {{half - 40.3, 100.2}, {half + 40.6, 300.8}});
    const Blobs blobs = detect(frame);
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_NEAR(blobs[0]->x, half - 40.3, 0.1);

    // A tip across the polygon's edge is judged by its centre alone.
    struct Straddling { const char* what; double x; size_t found; };
    const Straddling straddling[] = {
        {"centre just outside", half + 1.6, 0},
        {"centre just inside", half - 1.6, 1},
    };
    for (const Straddling& c : straddling) {
        SCOPED_TRACE(c.what);
        const Blobs across = detect(synthetic::stylusFrame(width(), height(), {{c.x, 200.4}}));
        ASSERT_EQ(across.size(), c.found);
        if (c.found) {
            EXPECT_NEAR(across[0]->x, c.x, 0.1);
        }
    }

    // A polygon of two vertices lets everything through.
    TPolygon line({{0, 0}, {1, 1}});
    engine.setScanPolygon(&line);
    EXPECT_EQ(detect(frame).size(), 2u);
}

// A lens correction that moves every point 60 pixels to the right.
class ShiftingLens : public ICorrection
{
public:
    void correctIntrinsicFileCenter(double*, int) override {}
    TVector filter(TVector point, bool) override { return TVector(point.x + 60.0, point.y); }
    void init(double*, int, int, int, int, int) override {}
    void init(const char*) override {}
    bool init(const char*, const char*) override { return false; }
    void init(double*, double*) override {}
    bool init(const char*, int, const char*, const char*, double) override { return false; }
    bool init(cv::Point2f*, int, int, int, int, int, const char*, const char*, double) override { return false; }
};

// The scan polygon is in lens-corrected coordinates: a tip inside it in the
// raw frame whose corrected centre lies outside is dropped, and the blob
// keeps its raw centre.
TEST_P(StylusDetection, TheScanPolygonTestsTheLensCorrectedCentre)
{
    const double half = width() / 2.0;
    TPolygon leftHalf({{0, 0}, {half, 0}, {half, (double)height()}, {0, (double)height()}});
    ShiftingLens lens;
    engine.setUndistortion(&lens);
    engine.setScanPolygon(&leftHalf);
    engine.getCropMask().setTo(255);

    const Frame frame = synthetic::stylusFrame(width(), height(), {{half - 40.3, 100.2}, {half - 100.6, 300.8}});
    const Blobs blobs = detect(frame);
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_NEAR(blobs[0]->x, half - 100.6, 0.1);
    EXPECT_NEAR(blobs[0]->y, 300.8, 0.1);
    engine.setUndistortion(nullptr);
}

TEST_P(StylusDetection, TheCropMaskHidesTipsButTheCentreIsMeasuredOnTheWholeFrame)
{
    TPolygon all({{0, 0}, {(double)width(), 0}, {(double)width(), (double)height()}, {0, (double)height()}});
    engine.setScanPolygon(&all);
    cv::Mat& mask = engine.getCropMask();
    mask.setTo(0);
    mask(cv::Rect(0, 0, 200, height())).setTo(255);

    // The right tip lies wholly outside the mask; the left one straddles its
    // edge, so only its inside part is thresholded while the centre still
    // weighs its pixels beyond the edge.
    const Frame frame = synthetic::stylusFrame(width(), height(), {{199.2, 100.4, 3.0}, {400.0, 100.0}});
    const Blobs blobs = detect(frame);
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_LT(blobs[0]->x, 200.0);
    EXPECT_GT(blobs[0]->x, 198.0);
}

INSTANTIATE_TEST_SUITE_P(SensorWidths, StylusDetection, ::testing::Values(synthetic::kT3Width, synthetic::kT2Width),
                         [](const ::testing::TestParamInfo<int>& info) { return "W" + std::to_string(info.param); });

// ---------------------------------------------------------------------------
// The measuring operations on their own.

TEST(ExpandAndClamp, GrowsAndShiftsIntoTheFrame)
{
    LaserCurtainTrackingEngine2 engine(752, 480, 0);
    struct Case { const char* what; cv::Rect in; int n; cv::Rect out; };
    const Case cases[] = {
        {"inside", {100, 100, 6, 5}, 4, {96, 96, 14, 13}},
        {"left and top border", {1, 2, 6, 6}, 4, {0, 0, 14, 14}},
        {"right border ends at W - 2", {746, 100, 6, 6}, 4, {737, 96, 14, 14}},
        {"bottom border ends at H - 2", {100, 476, 6, 4}, 3, {97, 469, 12, 10}},
        {"as wide as the frame is clipped", {0, 100, 752, 6}, 4, {0, 96, 751, 14}},
        {"wider and taller than the frame is clipped", {-20, 0, 800, 480}, 4, {0, 0, 751, 479}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cv::Rect r = c.in;
        engine.ExpandAndClamp(&r, c.n);
        EXPECT_EQ(r, c.out);
    }
}

TEST(GetSubPix, WeighsMaskedPixelsByBrightness)
{
    const int w = 64, h = 48;
    LaserCurtainTrackingEngine2 engine(w, h, 0);
    Frame frame(w, h, 0);
    frame.at(10, 10) = 255;
    frame.at(12, 10) = 85;
    cv::Mat mask(h, w, CV_8UC1, cv::Scalar(0));
    mask(cv::Rect(8, 8, 6, 5)).setTo(50);

    const TVector c = engine.GetSubPix(cv::Rect(8, 8, 6, 5), frame.data(), mask, 0);
    EXPECT_DOUBLE_EQ(c.x, (10 * 1.0 + 12 * (85 / 255.0)) / (1.0 + 85 / 255.0));
    EXPECT_DOUBLE_EQ(c.y, 10.0);
    EXPECT_DOUBLE_EQ(c.peakIntensity, 255.0);
    EXPECT_DOUBLE_EQ(c.meanIntensity, 340.0 / 30.0); // zero pixels count for the mean

    // The mask threshold is strict; a dark rectangle has no centre.
    EXPECT_EQ(engine.GetSubPix(cv::Rect(8, 8, 6, 5), frame.data(), mask, 50).x, -1.0);
    EXPECT_EQ(engine.GetSubPix(cv::Rect(30, 30, 5, 5), frame.data(), mask, 0).x, -1.0);
    // A rectangle reaching out of the frame reads only the frame.
    const TVector clipped = engine.GetSubPix(cv::Rect(-5, -5, 80, 60), frame.data(), mask, 0);
    EXPECT_DOUBLE_EQ(clipped.x, c.x);
}

} // namespace
