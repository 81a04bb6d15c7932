// Dot detection on synthetic camera frames whose dot centres are known, the
// choice of exactly one row of dots among candidates, and the projection
// mask.
#include "classifier.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

using kvac::CalibPoint;
using kvac::Classifier;
using kvac::PointList;

// Frame sizes of the two sensors; classifierFor pairs kT2 with sensor type 0 and kT3 with sensor
// type 1 throughout.
const cv::Size kT2(640, 480);
const cv::Size kT3(752, 480);

// A camera frame: a smooth background with seeded noise and bright (or,
// inverted, dark) discs at sub-pixel centres, with a little optical blur.
struct Scene {
    cv::Size size;
    std::vector<cv::Point2d> dots;
    double radius = 4.5;
    // Grey level at the left edge; render ramps it linearly towards 1.2 times this at the right
    // edge, e.g. from 40 to nearly 48 across the frame.
    double background = 40;
    double dotLevel = 200;
    // Standard deviation of the Gaussian noise added after the blur.
    double noise = 1.5;
    unsigned seed = 1;

    cv::Mat background_frame() const { return render(false); }
    cv::Mat frame() const { return render(true); }

    // Builds the light as floats so that sub-pixel coverage and blur keep their fractions, then
    // rounds and saturates to 8 bits only at the end.
    cv::Mat render(bool withDots) const
    {
        cv::Mat light(size, CV_32FC1);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                light.at<float>(y, x) = static_cast<float>(background * (1.0 + 0.2 * x / size.width));
        if (withDots)
            for (const cv::Point2d& d : dots)
                paintDisc(light, d);
        // The blur comes before the noise, so disc edges soften with sigma 0.8 while the noise
        // stays independent per pixel.
        cv::GaussianBlur(light, light, cv::Size(0, 0), 0.8);
        cv::Mat n(size, CV_32FC1);
        // Background and dot frames use different seeds, so their noise is independent and does
        // not cancel in their difference.
        cv::RNG rng(seed + (withDots ? 1000 : 0));
        rng.fill(n, cv::RNG::NORMAL, 0.0, noise);
        light += n;
        cv::Mat frame;
        light.convertTo(frame, CV_8UC1);
        return frame;
    }

    // Coverage of each pixel by the disc, from 8 x 8 sub-samples.
    void paintDisc(cv::Mat& light, cv::Point2d c) const
    {
        // The scanned square starts one pixel beyond the disc and spans 2·radius + 3 pixels; for
        // radius 4.5 and c.x = 100.37, x runs from 94 to 106, which covers the disc edge at 104.87
        // with a margin.
        const int x0 = static_cast<int>(std::floor(c.x - radius - 1));
        const int y0 = static_cast<int>(std::floor(c.y - radius - 1));
        for (int y = y0; y <= y0 + 2 * radius + 3; ++y)
            for (int x = x0; x <= x0 + 2 * radius + 3; ++x) {
                // Pixels outside the frame are skipped, so a dot near an edge is clipped rather
                // than written out of bounds.
                if (x < 0 || y < 0 || x >= light.cols || y >= light.rows)
                    continue;
                int inside = 0;
                for (int sy = 0; sy < 8; ++sy)
                    for (int sx = 0; sx < 8; ++sx)
                        inside += std::hypot(x - 0.5 + (sx + 0.5) / 8 - c.x, y - 0.5 + (sy + 0.5) / 8 - c.y) <= radius;
                float& p = light.at<float>(y, x);
                // Blends towards dotLevel by the covered share: a pixel of level 40 that is half
                // covered becomes 40 + 160·32/64 = 120. When dotLevel is below the background, the
                // same blend darkens the pixel.
                p = static_cast<float>(p + (dotLevel - p) * inside / 64.0);
            }
    }
};

// A slightly tilted row of dots across the frame.
std::vector<cv::Point2d> rowOfDots(int count, cv::Size size, double y, double tilt = 0.03)
{
    std::vector<cv::Point2d> dots;
    // The row spans from 12% to 88% of the width; with 9 dots on 640 px the step is 486.4 / 8 =
    // 60.8 px. count must be at least 2, as the step divides by count - 1.
    const double left = size.width * 0.12;
    const double step = size.width * 0.76 / (count - 1);
    for (int i = 0; i < count; ++i)
        dots.push_back(cv::Point2d(left + i * step + 0.37, y + tilt * i * step + 0.21 * i));
    return dots;
}

Classifier classifierFor(cv::Size size, int sensorType)
{
    Classifier c;
    c.setParams(size.width, size.height, sensorType);
    c.debugPath = "/nonexistent-kvac-debug/";
    return c;
}

void expectFoundAt(const PointList& found, const std::vector<cv::Point2d>& truth, double tolerance)
{
    // ASSERT ends this helper on a count mismatch, so the loop never indexes past the end of
    // found.
    ASSERT_EQ(found.size(), truth.size());
    for (size_t i = 0; i < truth.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(found[i].x, truth[i].x, tolerance);
        EXPECT_NEAR(found[i].y, truth[i].y, tolerance);
        // A radius-4.5 disc has area π·4.5² ≈ 63.6, about twice this bound.
        EXPECT_GT(found[i].weight, 30.0) << "weight is the dot's contour area";
    }
}

TEST(ACFindPattern, FindsEveryDotAtItsCentre)
{
    struct Case { const char* what; cv::Size size; int sensorType; bool inverted; int count; double y; };
    // Each case fixes frame size, sensor type, polarity, dot count and row height; y = 30 places
    // discs of radius 4.5 close to the top edge.
    const Case cases[] = {
        {"T2, bright dots", kT2, 0, false, 9, 120},
        {"T3, bright dots", kT3, 1, false, 9, 300},
        {"T3, near the top edge", kT3, 1, false, 7, 30},
        {"T2, dark dots on a lit screen", kT2, 0, true, 8, 200},
        {"T3, dark dots on a lit screen", kT3, 1, true, 8, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        scene.size = c.size;
        scene.dots = rowOfDots(c.count, c.size, c.y);
        if (c.inverted) {
            scene.background = 180;
            scene.dotLevel = 30;
        }
        Classifier classifier = classifierFor(c.size, c.sensorType);
        // The fourth argument is the row index, as the row test below shows; the last one tells
        // the classifier the dots are darker than the reference.
        const PointList found =
            classifier.findPattern(scene.frame(), scene.background_frame(), c.count, 0, 0, c.inverted);
        // Dark dots weigh their bright rim more than their centre.
        expectFoundAt(found, scene.dots, c.inverted ? 0.6 : 0.25);
    }
}

TEST(ACFindPattern, WrongNumberOfDotsGivesNone)
{
    Scene scene;
    scene.size = kT3;
    scene.dots = rowOfDots(8, kT3, 200);
    Classifier classifier = classifierFor(kT3, 1);
    // Eight dots cannot give nine, so nothing is returned rather than a partial row.
    EXPECT_TRUE(classifier.findPattern(scene.frame(), scene.background_frame(), 9, 0, 0, false).empty());
    // A fresh classifier is used, since findPattern keeps state between calls, as the row test
    // below shows.
    Classifier again = classifierFor(kT3, 1);
    const PointList seven = again.findPattern(scene.frame(), scene.background_frame(), 7, 0, 0, false);
    EXPECT_EQ(seven.size(), 7u) << "seven of the eight evenly spaced dots still pass the tests";
}

TEST(ACFindPattern, SmallReflectionInAGapIsLeftOut)
{
    Scene scene;
    scene.size = kT2;
    scene.dots = rowOfDots(9, kT2, 240, 0.0);
    std::vector<cv::Point2d> truth = scene.dots;
    // The midpoint between dots 4 and 5, where an evenly spaced row has no dot.
    const cv::Point2d gap = (scene.dots[4] + scene.dots[5]) * 0.5;
    Scene withReflection = scene;
    withReflection.dots.push_back(gap);
    // The reflection is a much smaller spot.
    cv::Mat frame = scene.frame();
    // Drawn straight into the 8-bit frame at level 200 with radius 2 after rendering, so the spot
    // is sharp, unblurred and far smaller than the 4.5 px dots.
    cv::circle(frame, cv::Point(static_cast<int>(gap.x), static_cast<int>(gap.y)), 2, cv::Scalar(200), cv::FILLED);
    Classifier classifier = classifierFor(kT2, 0);
    // What findPattern prints is captured and dropped here; only the returned points are checked.
    testing::internal::CaptureStdout();
    const PointList found = classifier.findPattern(frame, scene.background_frame(), 9, 0, 0, false);
    testing::internal::GetCapturedStdout();
    expectFoundAt(found, truth, 0.25);
}

// Black dots that the camera sees as 0 on a lit screen: their pixels give
// a weighted centre no weight, so they cannot be placed and are no
// candidates; they must not stand in for the dots that can be placed.
TEST(ACFindPattern, DotsWithoutLightToWeighAreNoCandidates)
{
    // A flat reference of 200 with no noise, so each drawn grey circle has an exactly symmetric
    // weighted centre.
    const cv::Mat reference(kT2, CV_8UC1, cv::Scalar(200));
    const std::vector<cv::Point> dots = {{150, 240}, {300, 240}, {450, 240}};
    struct Case { const char* what; std::vector<cv::Point> grey; std::vector<cv::Point> black; };
    const Case cases[] = {
        {"every dot black", {}, dots},
        {"two black spots beside three grey dots", dots, {{40, 100}, {60, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat frame = reference.clone();
        for (const cv::Point& d : c.grey)
            cv::circle(frame, d, 5, cv::Scalar(40), cv::FILLED);
        for (const cv::Point& b : c.black)
            cv::circle(frame, b, 5, cv::Scalar(0), cv::FILLED);
        Classifier classifier = classifierFor(kT2, 0);
        testing::internal::CaptureStdout();
        const PointList found = classifier.findPattern(frame, reference, 3, 0, 0, true);
        testing::internal::GetCapturedStdout();
        // No points in the all-black case; in the other case the three grey dots, with the black
        // spots replacing none of them.
        ASSERT_EQ(found.size(), c.grey.size());
        for (size_t i = 0; i < found.size(); ++i) {
            // Circles drawn at integer centres are symmetric, so a tolerance of 0.01 px is enough.
            EXPECT_NEAR(found[i].x, c.grey[i].x, 0.01) << i;
            EXPECT_NEAR(found[i].y, c.grey[i].y, 0.01) << i;
        }
    }
}

TEST(ACFindPattern, MissingFramesGiveNoneWithAMessage)
{
    Classifier classifier = classifierFor(kT2, 0);
    const cv::Mat frame(kT2, CV_8UC1, cv::Scalar(0));
    testing::internal::CaptureStdout();
    // The three calls pass an empty reference, an empty frame, and a reference of kT3 size beside
    // a kT2 frame; each call returns nothing.
    EXPECT_TRUE(classifier.findPattern(frame, cv::Mat(), 3, 0, 0, false).empty());
    EXPECT_TRUE(classifier.findPattern(cv::Mat(), frame, 3, 0, 0, false).empty());
    EXPECT_TRUE(classifier.findPattern(frame, cv::Mat(kT3, CV_8UC1, cv::Scalar(0)), 3, 0, 0, false).empty());
    const std::string out = testing::internal::GetCapturedStdout();
    // The message is looked for once, in the combined output of all three calls.
    EXPECT_NE(out.find("Returning without doing anything"), std::string::npos);
}

TEST(ACFindPattern, ARowThatStillShowsThePreviousDotsGivesNone)
{
    Scene row0;
    row0.size = kT3;
    row0.dots = rowOfDots(6, kT3, 100, 0.0);
    Scene row1 = row0;
    row1.dots = rowOfDots(6, kT3, 200, 0.0);
    Classifier classifier = classifierFor(kT3, 1);
    // All calls share one reference; only the frame and the row index change.
    const cv::Mat reference = row0.background_frame();

    // Call order matters here: the classifier keeps what it took for the previous row and checks a
    // new row index against it.
    ASSERT_EQ(classifier.findPattern(row0.frame(), reference, 6, 0, 0, false).size(), 6u);
    // Row 1, given row 0's dots at row 0's place, is refused.
    EXPECT_TRUE(classifier.findPattern(row0.frame(), reference, 6, 1, 0, false).empty())
        << "row 1 shows row 0's dots";
    EXPECT_EQ(classifier.findPattern(row1.frame(), reference, 6, 1, 0, false).size(), 6u);
    EXPECT_EQ(classifier.findPattern(row1.frame(), reference, 6, 1, 0, false).size(), 6u)
        << "the same row again is not compared";
    EXPECT_EQ(classifier.findPattern(row0.frame(), reference, 6, 0, 0, false).size(), 6u)
        << "row 0 starts over";
}

CalibPoint weighted(double x, double y, double weight)
{
    CalibPoint p(x, y);
    p.weight = weight;
    return p;
}

TEST(ACSelection, WeightsGapsAndAngles)
{
    Classifier c;
    struct Case { const char* what; PointList points; bool alike; bool straight; };
    // Bounds read off the paired cases: a weight ratio of 2.5 passes and 2.6 fails, a gap ratio of
    // 1.5 passes and 1.75 fails, and a turn of 11 degrees passes while 12.0001 degrees does not.
    const Case cases[] = {
        {"even row", {weighted(0, 0, 100), weighted(40, 0, 110), weighted(80, 0, 95)}, true, true},
        {"weights 100 and 260", {weighted(0, 0, 100), weighted(40, 0, 260)}, false, true},
        {"weights 100 and 250", {weighted(0, 0, 100), weighted(40, 0, 250)}, true, true},
        {"gaps 40, 40, 70", {weighted(0, 0, 1), weighted(40, 0, 1), weighted(80, 0, 1), weighted(150, 0, 1)}, false, true},
        {"gaps 40, 60", {weighted(0, 0, 1), weighted(40, 0, 1), weighted(100, 0, 1)}, true, true},
        {"a zero weight skips the pair and its gap",
         {weighted(0, 0, 1), weighted(40, 0, 0), weighted(120, 0, 1), weighted(160, 0, 1)}, true, true},
        {"turn of 12 degrees (a hair over, as a computed angle may be)",
         {weighted(0, 0, 1), weighted(40, 0, 1), weighted(40 + 40 * std::cos(12.0001 * CV_PI / 180), 40 * std::sin(12.0001 * CV_PI / 180), 1)},
         true, false},
        {"turn of 11 degrees",
         {weighted(0, 0, 1), weighted(40, 0, 1), weighted(40 + 40 * std::cos(11 * CV_PI / 180), 40 * std::sin(11 * CV_PI / 180), 1)},
         true, true},
        {"single point", {weighted(5, 5, 1)}, true, true},
    };
    // Output is gathered over all cases, so the message checked at the end may come from whichever
    // case fails on weight.
    std::string out;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        testing::internal::CaptureStdout();
        const bool alike = c.isWeightAndDistance(k.points);
        out += testing::internal::GetCapturedStdout();
        EXPECT_EQ(alike, k.alike);
        // anglesBelow is checked with a limit of 12 on every case; only the turning cases differ
        // from true.
        EXPECT_EQ(c.anglesBelow(k.points, 12), k.straight);
    }
    EXPECT_NE(out.find("Returning false because weight/size is above max"), std::string::npos);
}

TEST(ACSelection, StrongestCandidatesInXOrder)
{
    Classifier c;
    PointList even;
    // Built in falling x, so the sorted result shows that findPointsOfInterest orders its points
    // by x.
    for (int i = 8; i >= 0; --i)
        even.push_back(weighted(50.0 * i, 100, 80));
    testing::internal::CaptureStdout();
    const PointList all = c.findPointsOfInterest(even, 9);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(all.size(), 9u);
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_DOUBLE_EQ(all[i].x, 50.0 * i);
    // The printed lines show that all nine points were checked as one set before any subset was
    // tried.
    EXPECT_NE(out.find("checking corners.size = 9\nfirst pass!"), std::string::npos) << out;

    // Only the sixteen heaviest candidates take part. A row of seventeen
    // with three heavier strays off the line: among all twenty the row
    // would be there, among the sixteen heaviest it cannot be.
    PointList line17;
    for (int i = 0; i < 17; ++i)
        line17.push_back(weighted(30.0 * i, 100, 80));
    PointList withHeavyStrays = line17;
    // Strays of weight 120 outrank row points of weight 80, so the sixteen points kept are the
    // three strays and thirteen row points, which cannot make seventeen.
    for (int i = 0; i < 3; ++i)
        withHeavyStrays.push_back(weighted(45.0 + 150.0 * i, 400, 120));
    EXPECT_TRUE(c.findPointsOfInterest(withHeavyStrays, 17).empty());
    // Sixteen dots and a faint stray: the sixteen heaviest are the row,
    // which passes at once.
    PointList withFaintStray(line17.begin(), line17.begin() + 16);
    // Weight 1 puts the stray last, so the sixteen heaviest points are exactly the row.
    withFaintStray.push_back(weighted(225, 400, 1));
    testing::internal::CaptureStdout();
    const PointList sixteen = c.findPointsOfInterest(withFaintStray, 16);
    const std::string sixteenOut = testing::internal::GetCapturedStdout();
    ASSERT_EQ(sixteen.size(), 16u);
    for (const CalibPoint& p : sixteen)
        EXPECT_DOUBLE_EQ(p.y, 100.0);
    EXPECT_NE(sixteenOut.find("checking corners.size = 16\nfirst pass!"), std::string::npos) << sixteenOut;

    // Empty input, and a request for more points than exist, both give an empty list.
    EXPECT_TRUE(c.findPointsOfInterest(PointList(), 0).empty());
    EXPECT_TRUE(c.findPointsOfInterest(even, 10).empty());

    // A row of 9 with one stray point far off the line: the first subset in
    // enumeration order that drops it.
    PointList stray = even;
    // The stray has the same weight as the row and x = 225, between the dots at 200 and 250, so
    // only its y, 60 px off the line, sets it apart.
    stray.push_back(weighted(225, 160, 80));
    const PointList nine = c.findPointsOfInterest(stray, 9);
    ASSERT_EQ(nine.size(), 9u);
    for (const CalibPoint& p : nine)
        EXPECT_DOUBLE_EQ(p.y, 100.0);
}

TEST(ACSelection, BitHelpers)
{
    int bits[16];
    // decimal2Binary writes the bits least significant first and returns how many are set: 0b1011
    // gives 1, 1, 0, 1, 0 and returns 3.
    EXPECT_EQ(Classifier::decimal2Binary(0b1011, bits, 5), 3);
    const int expected[5] = {1, 1, 0, 1, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(bits[i], expected[i]);
    EXPECT_EQ(Classifier::binary2Decimal(bits, 5), 0b1011);
    // fillBinary sets all 16 bits, which read back as 2^16 - 1.
    Classifier::fillBinary(bits, 16);
    EXPECT_EQ(Classifier::binary2Decimal(bits, 16), 65535);
}

TEST(ACExpandAndClamp, GrowsAndShiftsIntoTheImage)
{
    struct Case { cv::Rect in; cv::Rect out; };
    // The rect grows by 3 on each side, then shifts to fit inside 752 x 480: {0,0,10,10} grows to
    // (-3,-3,16,16) and moves to the origin. {745,470,5,5} grows to {742,467,11,11}; its right
    // edge at 753 passes 752, so it moves left by one to x = 741.
    const Case cases[] = {
        {{0, 0, 10, 10}, {0, 0, 16, 16}},
        {{745, 470, 5, 5}, {741, 467, 11, 11}},
        {{100, 100, 20, 30}, {97, 97, 26, 36}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        cv::Rect r = c.in;
        Classifier::ExpandAndClamp(&r, 3, 752, 480);
        EXPECT_EQ(r, c.out);
    }
}

TEST(ACSubPix, WeightedCentreInsideTheMask)
{
    Classifier c;
    cv::Mat img(20, 20, CV_8UC1, cv::Scalar(0));
    img.at<unsigned char>(5, 5) = 255;
    // Row 5 holds 255 at x = 5 and 85 at x = 7, so the weighted centre is (5·255 + 7·85) / 340 =
    // 5.5, with y = 5.
    img.at<unsigned char>(5, 7) = 85;
    cv::Mat mask(20, 20, CV_8UC1, cv::Scalar(255));
    cv::Mat vis(20, 20, CV_8UC3, cv::Scalar(0, 0, 0));
    const CalibPoint p = c.getSubPix(cv::Rect(0, 0, 20, 20), img, mask, vis);
    EXPECT_DOUBLE_EQ(p.x, 5.5);
    EXPECT_DOUBLE_EQ(p.y, 5.0);
    EXPECT_EQ(vis.at<cv::Vec3b>(5, 7), cv::Vec3b(240, 50, 50));

    // A rectangle that holds no light gives x = -1.
    const CalibPoint none = c.getSubPix(cv::Rect(10, 10, 5, 5), img, mask, vis);
    EXPECT_DOUBLE_EQ(none.x, -1.0);
    const CalibPoint outside = c.getSubPix(cv::Rect(-30, -30, 100, 100), img, mask, vis);
    EXPECT_DOUBLE_EQ(outside.x, 5.5) << "a rectangle larger than the image reads only the image";
}

TEST(ACProjectionMask, CoversTheLitArea)
{
    // The camera sees a lit quadrilateral where the projection is.
    const std::vector<cv::Point> quad = {{120, 80}, {600, 70}, {640, 400}, {100, 420}};
    cv::Mat dark(kT3, CV_8UC1, cv::Scalar(20));
    cv::Mat lit = dark.clone();
    // The lit level is 90 inside the quadrilateral against 20 outside.
    cv::fillConvexPoly(lit, quad, cv::Scalar(90));
    cv::RNG rng(3);
    cv::Mat noise(kT3, CV_8UC1);
    // Integer uniform noise in [0, 4) lands only on the lit frame, so the difference is never
    // perfectly flat.
    rng.fill(noise, cv::RNG::UNIFORM, 0, 4);
    lit += noise;

    Classifier c = classifierFor(kT3, 1);
    double area = -1;
    const cv::Mat mask = c.createMaskFromProjectionBorder(lit, dark, 0, &area);
    ASSERT_EQ(mask.size(), kT3);
    // The shoelace area of the quadrilateral is 171000 px², so the reported area must lie within
    // 3420 of it.
    EXPECT_NEAR(area, cv::contourArea(quad), 0.02 * cv::contourArea(quad));
    EXPECT_EQ(mask.at<unsigned char>(240, 370), 255);
    EXPECT_EQ(mask.at<unsigned char>(10, 10), 0);
    // The top edge passes y ≈ 76.3 at x = 300, so row 81 lies about five pixels inside the lit
    // area.
    EXPECT_EQ(mask.at<unsigned char>(80 + 1, 300), 255) << "the mask reaches the border of the lit area";

    double none = -1;
    // Identical frames have no lit area: the mask is all zero and the area is written as 0.
    const cv::Mat empty = c.createMaskFromProjectionBorder(dark, dark, 0, &none);
    EXPECT_EQ(cv::countNonZero(empty), 0);
    EXPECT_EQ(none, 0.0);
}

} // namespace
