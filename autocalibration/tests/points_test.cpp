// The point record, its sort orders, angle conversion and the sampled image
// statistics.
#include "angle.h"
#include "tvector.h"
#include "utility.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using kvac::Angle;
using kvac::CalibPoint;
using kvac::utility;

// angle() gives degrees with a sign: positive when b lies a quarter turn counter-clockwise of a (x
// right, y up), negative the other way, 180 for opposite directions and 0 when b is the origin or
// points the same way.
TEST(ACCalibPoint, LengthAndSignedAngle)
{
    // A 3-4-5 triangle, so the length comes out exact.
    EXPECT_DOUBLE_EQ(CalibPoint(3, 4).length(), 5.0);

    struct Case { const char* what; CalibPoint a; CalibPoint b; double degrees; };
    const Case cases[] = {
        {"quarter turn to the positive side", {1, 0}, {0, 1}, 90.0},
        {"quarter turn back", {0, 1}, {1, 0}, -90.0},
        {"towards the origin", {1, 0}, {0, 0}, 0.0},
        {"same direction, longer", {2, 2}, {5, 5}, 0.0},
        {"opposite", {1, 0}, {-3, 0}, 180.0},
        {"45 degrees", {1, 0}, {1, 1}, 45.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Compared within 1e-5 degrees, not exactly.
        EXPECT_NEAR(c.a.angle(c.b), c.degrees, 1e-5);
    }
}

// A point keeps a working copy (x2, y2) beside x and y. In-place arithmetic changes only x and y,
// while length() reads the working copy; a copy construction takes the working copy from the
// current x and y.
TEST(ACCalibPoint, InPlaceChangesLeaveTheWorkingCopyUntilTheNextCopy)
{
    CalibPoint p(3, 4);
    p += CalibPoint(3, 4);
    EXPECT_DOUBLE_EQ(p.x, 6.0);
    // The working copy still holds (3, 4) from construction, so the length stays 5 although x is
    // now 6.
    EXPECT_DOUBLE_EQ(p.length(), 5.0) << "arithmetic reads the position before the change";
    const CalibPoint copy(p);
    // The copy's working copy is (6, 8), so its length is sqrt(36 + 64) = 10.
    EXPECT_DOUBLE_EQ(copy.length(), 10.0);

    p /= 2.0;
    EXPECT_DOUBLE_EQ(p.x, 3.0);
    EXPECT_DOUBLE_EQ(p.y, 4.0);
}

// Copy construction refreshes x2 from the current x, but assignment carries the source's x2 over
// unchanged.
TEST(ACCalibPoint, CopyKeepsWeightAndAssignmentKeepsEverything)
{
    CalibPoint p(1, 2);
    p.weight = 7;
    p.x = 10;
    const CalibPoint copy(p);
    EXPECT_DOUBLE_EQ(copy.weight, 7.0);
    EXPECT_DOUBLE_EQ(copy.x2, 10.0);

    CalibPoint assigned;
    assigned = p;
    // p was built as (1, 2) and only x was changed afterwards, so its x2 is still 1.
    EXPECT_DOUBLE_EQ(assigned.x2, 1.0) << "assignment copies the working copy as it is";
    EXPECT_DOUBLE_EQ(assigned.weight, 7.0);
}

// Each binary operator returns a new point with weight 0. The product is taken component by
// component: (6*2, 8*4) = (12, 32). Dividing by 0.0 returns the point unchanged.
TEST(ACCalibPoint, ArithmeticMakesFreshPoints)
{
    const CalibPoint a(6, 8);
    const CalibPoint b(2, 4);
    struct Case { const char* what; CalibPoint result; double x; double y; };
    const Case cases[] = {
        {"sum", a + b, 8, 12},
        {"difference", a - b, 4, 4},
        {"component product", a * b, 12, 32},
        {"scaled", a * 0.5, 3, 4},
        {"divided", a / 2.0, 3, 4},
        {"divided by zero is unchanged", a / 0.0, 6, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DOUBLE_EQ(c.result.x, c.x);
        EXPECT_DOUBLE_EQ(c.result.y, c.y);
        EXPECT_DOUBLE_EQ(c.result.weight, 0.0);
    }
    // cross is a.x*b.y - a.y*b.x: 24 - 16 = 8.
    EXPECT_DOUBLE_EQ(a.cross(b), 6 * 4 - 8 * 2);
}

TEST(ACCalibPoint, SortOrders)
{
    // The x values are 3, 1, 2 and the y values 1, 3, 2, so each order has a single clear first
    // and last point.
    std::vector<CalibPoint> points = {{3, 1}, {1, 3}, {2, 2}};
    points[0].weight = 5;
    points[1].weight = 9;
    points[2].weight = 1;

    struct Case { const char* what; bool (*order)(const CalibPoint&, const CalibPoint&); double first; double last; bool byX; };
    const Case cases[] = {
        {"x ascending", kvac::xAscSort, 1, 3, true},
        {"x descending", kvac::xDescSort, 3, 1, true},
        {"y ascending", kvac::yAscSort, 1, 3, false},
        {"y descending", kvac::yDescSort, 3, 1, false},
        {"working x ascending", kvac::xAscSort2, 1, 3, true},
        {"working y descending", kvac::yDescSort2, 3, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sorts a fresh copy, so every order starts from the same unsorted input.
        std::vector<CalibPoint> sorted = points;
        std::sort(sorted.begin(), sorted.end(), c.order);
        EXPECT_DOUBLE_EQ(c.byX ? sorted.front().x : sorted.front().y, c.first);
        EXPECT_DOUBLE_EQ(c.byX ? sorted.back().x : sorted.back().y, c.last);
    }
    std::vector<CalibPoint> byWeight = points;
    std::sort(byWeight.begin(), byWeight.end(), kvac::weightDescSort);
    // The weights are 5, 9 and 1, so descending order puts 9 first and 1 last.
    EXPECT_DOUBLE_EQ(byWeight.front().weight, 9.0);
    EXPECT_DOUBLE_EQ(byWeight.back().weight, 1.0);
    // Equal keys compare false, which is the strict weak ordering that std::sort requires.
    EXPECT_FALSE(kvac::xAscSort(CalibPoint(1, 0), CalibPoint(1, 5))) << "equal keys are not ordered";

    // The "2" orders read the working copy: a point moved in place still
    // compares by where it was, the plain orders by where it is now.
    CalibPoint moved(1, 1);
    // moved is now at (5, 5), but its working copy is still (1, 1). The still point is at (3, 3)
    // in both.
    moved.x = 5;
    moved.y = 5;
    const CalibPoint still(3, 3);
    struct Pair { const char* what; bool (*order)(const CalibPoint&, const CalibPoint&); bool movedFirst; };
    const Pair pairs[] = {
        {"x ascending", kvac::xAscSort, false},          {"x descending", kvac::xDescSort, true},
        {"y ascending", kvac::yAscSort, false},          {"y descending", kvac::yDescSort, true},
        {"working x ascending", kvac::xAscSort2, true},  {"working x descending", kvac::xDescSort2, false},
        {"working y ascending", kvac::yAscSort2, true},  {"working y descending", kvac::yDescSort2, false},
    };
    for (const Pair& c : pairs) {
        SCOPED_TRACE(c.what);
        // Both argument orders are checked, so a comparison that wrongly treated the two points as
        // equal would fail.
        EXPECT_EQ(c.order(moved, still), c.movedFirst);
        EXPECT_EQ(c.order(still, moved), !c.movedFirst);
    }
}

// 180 degrees is pi and pi/2 is 90 degrees. Negative angles and angles beyond a half turn must
// survive the round trip within 1e-12.
TEST(ACAngle, ConversionsInvertEachOther)
{
    EXPECT_DOUBLE_EQ(Angle::toRadians(180.0), 3.141592653589793);
    EXPECT_DOUBLE_EQ(Angle::toDegrees(3.141592653589793 / 2), 90.0);
    for (double d : {-270.0, -1.5, 0.0, 33.3, 359.0})
        EXPECT_NEAR(Angle::toDegrees(Angle::toRadians(d)), d, 1e-12);
}

// A 4 x 4 image whose sampled pixels are (0,0), (2,0), (0,2), (2,2).
cv::Mat sampledImage(unsigned char a, unsigned char b, unsigned char c, unsigned char d, unsigned char others)
{
    // cv::Mat::at takes the row first, so (0, 2) is x 2 on row 0.
    cv::Mat img(4, 4, CV_8UC1, cv::Scalar(others));
    img.at<unsigned char>(0, 0) = a;
    img.at<unsigned char>(0, 2) = b;
    img.at<unsigned char>(2, 0) = c;
    img.at<unsigned char>(2, 2) = d;
    return img;
}

// Only every second pixel in each direction is read, so the four set pixels are the whole sample
// and the 250s never count. The thresholds keep values strictly beyond them: above 95 leaves 100,
// 110 and 103. The deviation is the mean absolute difference from the given mean: mean - 5 = 95
// drops 90, and the upper bound 105 drops 110.
TEST(ACUtility, StatisticsSampleEverySecondPixel)
{
    const cv::Mat img = sampledImage(100, 110, 90, 103, 250);
    struct Case { const char* what; double value; double expected; };
    const Case cases[] = {
        {"mean of all samples", utility::calcAvg(img, -1), (100 + 110 + 90 + 103) / 4.0},
        {"mean above 95", utility::calcAvg(img, 95), (100 + 110 + 103) / 3.0},
        {"nothing above 200", utility::calcAvg(img, 200), 0.0},
        {"mean below 101", utility::calcAvgBelow(img, 101), 95.0},
        {"deviation above mean + 5", utility::calcVariance(img, 100, 5, true), 10.0},
        {"deviation of all samples", utility::calcVariance(img, 100, -1, false), (0 + 10 + 10 + 3) / 4.0},
        {"deviation above mean - 5 counts the lower ones too", utility::calcVariance(img, 100, -5, false),
         (0 + 10 + 3) / 3.0},
        {"deviation below an upper bound", utility::calcVarianceMasked(img, 100, -1, false, 105), (0 + 10 + 3) / 3.0},
        {"total brightness", static_cast<double>(utility::totalBrightness(img)), 403.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DOUBLE_EQ(c.value, c.expected);
    }
}

TEST(ACUtility, MaskedStatisticsReadTheMaskAtTheSamePlaces)
{
    // The mask is read at the sampled places only. (0, 2) and (2, 2) select 20 and 40, giving a
    // mean of 30 and a deviation of 10. The pixel at (1, 1) is not a sampled place and is ignored.
    const cv::Mat img = sampledImage(10, 20, 30, 40, 255);
    cv::Mat mask = cv::Mat::zeros(4, 4, CV_8UC1);
    mask.at<unsigned char>(0, 2) = 1;
    mask.at<unsigned char>(2, 2) = 1;
    mask.at<unsigned char>(1, 1) = 1; // not a sampled place
    EXPECT_DOUBLE_EQ(utility::calcAvg(img, mask), 30.0);
    EXPECT_DOUBLE_EQ(utility::calcVariance(img, 30.0, mask), 10.0);
    // An all-zero mask selects no sample, and the result is 0.
    EXPECT_DOUBLE_EQ(utility::calcAvg(img, cv::Mat::zeros(4, 4, CV_8UC1)), 0.0);
}

TEST(ACUtility, OddSizedAndEmptyImages)
{
    const cv::Mat odd(3, 5, CV_8UC1, cv::Scalar(7));
    // 3 rows sample rows 0 and 2, and 5 columns sample columns 0, 2 and 4: that is 6 samples of 7.
    EXPECT_EQ(utility::totalBrightness(odd), 7 * 3 * 2);
    EXPECT_DOUBLE_EQ(utility::calcAvg(cv::Mat(), -1), 0.0);
    // An empty image reads no pixels at all.
    EXPECT_EQ(utility::totalBrightness(cv::Mat()), 0);
}

TEST(ACUtility, TruncationStaysInsideInt)
{
    struct Case { double value; int expected; };
    // The conversion truncates toward zero, clamps to the int range, and maps NaN (0.0 / 0.0) to
    // 0.
    const Case cases[] = {{3.9, 3}, {-3.9, -3}, {1e300, 2147483647}, {-1e300, -2147483647 - 1}, {0.0 / 0.0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(utility::truncToInt(c.value), c.expected);
    }
}

} // namespace
