// Points, polygons and angle conversions.
#include "Angles.h"
#include "TPolygon.h"
#include "TVector.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>

namespace {

// Sets every field besides x and y to a non-default value, so the tests can tell which operations
// carry them over.
TVector measured(double x, double y)
{
    TVector v(x, y);
    v.areaIndices = {3, 4};
    v.blobSize = 12.0;
    v.meanIntensity = 80.0;
    v.peakIntensity = 200.0;
    v.shiftX = 1.5;
    v.sideLength = 22;
    v.rect = cv::Rect(1, 2, 3, 4);
    v.isStylus = true;
    return v;
}

// Passes only when x and y match and every other field is at its default.
void expectOnlyCoordinates(const TVector& v, double x, double y)
{
    EXPECT_DOUBLE_EQ(v.x, x);
    EXPECT_DOUBLE_EQ(v.y, y);
    EXPECT_TRUE(v.areaIndices.empty());
    EXPECT_EQ(v.blobSize, 0.0);
    EXPECT_EQ(v.meanIntensity, 0.0);
    EXPECT_EQ(v.peakIntensity, 0.0);
    EXPECT_EQ(v.shiftX, 0.0);
    EXPECT_EQ(v.sideLength, 0);
    EXPECT_EQ(v.rect, cv::Rect());
    EXPECT_FALSE(v.isStylus);
}

TPolygon polygon(std::initializer_list<std::pair<double, double>> corners)
{
    std::vector<TVector> v;
    for (const auto& c : corners)
        v.emplace_back(c.first, c.second);
    return TPolygon(v);
}

} // namespace

TEST(TVector, ArithmeticGivesFreshRecordsCarryingOnlyCoordinates)
{
    const TVector a = measured(3.0, 4.0);
    const TVector b = measured(1.0, -2.0);
    struct Case { const char* what; TVector result; double x, y; };
    // Each operation, Clone included, gives a new record holding only coordinates. The
    // component-wise product takes (3·1, 4·−2) = (3, −8).
    const Case cases[] = {
        {"sum", a + b, 4.0, 2.0},
        {"difference", a - b, 2.0, 6.0},
        {"scaled", a * 2.5, 7.5, 10.0},
        {"divided", a / 2.0, 1.5, 2.0},
        {"component-wise product", a * b, 3.0, -8.0},
        {"clone", a.Clone(), 3.0, 4.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectOnlyCoordinates(c.result, c.x, c.y);
    }
}

TEST(TVector, CopyKeepsEveryFieldAndLengthAndCross)
{
    const TVector a = measured(3.0, 4.0);
    // A plain copy, unlike Clone, keeps every field. The 3-4-5 triangle gives a length of 5, and
    // the cross product is 2·5 − 3·4 = −2.
    const TVector copy = a;
    EXPECT_EQ(copy.areaIndices, a.areaIndices);
    EXPECT_EQ(copy.rect, a.rect);
    EXPECT_TRUE(copy.isStylus);
    EXPECT_DOUBLE_EQ(a.length(), 5.0);
    EXPECT_DOUBLE_EQ(TVector(2, 3).cross(TVector(4, 5)), 2.0 * 5.0 - 3.0 * 4.0);
}

TEST(TVector, SignedAngleInDegrees)
{
    struct Case { const char* what; TVector from, to; double degrees; };
    const Case cases[] = {
        {"quarter turn counter-clockwise (y up)", {1, 0}, {0, 1}, 90.0},
        {"quarter turn clockwise", {0, 1}, {1, 0}, -90.0},
        {"opposite", {1, 0}, {-1, 0}, 180.0},
        {"same direction, different lengths", {1, 0}, {5, 0}, 0.0},
        // The cosine of these parallel vectors rounds above 1.
        {"parallel with rounding", {0.1, 0.3}, {0.3, 0.9}, 0.0},
        {"antiparallel with rounding", {0.1, 0.3}, {-0.3, -0.9}, 180.0},
        {"eighth turn", {1, 0}, {2, 2}, 45.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The angle is in degrees and signed, with counter-clockwise positive when y points up.
        // Rounding must not turn it into NaN.
        const double a = c.from.angle(c.to);
        ASSERT_FALSE(std::isnan(a));
        // For opposite vectors either sign of 180 passes, so only the size is checked there.
        EXPECT_NEAR(std::fabs(a), std::fabs(c.degrees), 1e-6);
        if (c.degrees != 180.0) {
            EXPECT_NEAR(a, c.degrees, 1e-6);
        }
    }
}

TEST(TVector, AngleWithZeroLengthVectorIsNotANumber)
{
    // A zero-length vector on either side gives NaN instead of an angle.
    EXPECT_TRUE(std::isnan(TVector(0, 0).angle(TVector(1, 0))));
    EXPECT_TRUE(std::isnan(TVector(1, 0).angle(TVector(0, 0))));
}

TEST(TPolygon, HitTestGivesDepthInsideAndMinusOneOutside)
{
    const TPolygon square = polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    const TPolygon squareReversed = polygon({{0, 10}, {10, 10}, {10, 0}, {0, 0}});
    // Its centre lies 2000 from every edge, but the depth is capped at 1000.
    const TPolygon big = polygon({{0, 0}, {4000, 0}, {4000, 4000}, {0, 4000}});
    // With fewer than three vertices there is no crossing test, and every point gets depth 0.
    const TPolygon twoVertices = polygon({{0, 0}, {10, 0}});
    // The repeated vertex makes an edge of zero length, yet the depths must match the plain
    // square.
    const TPolygon repeated = polygon({{0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}});
    // An L shape. (1.5, 2.9) lies 1.5 from the nearest edge segment, but only
    // 0.1 from the line through the inner edge (10,3)-(3,3).
    const TPolygon ell = polygon({{0, 0}, {10, 0}, {10, 3}, {3, 3}, {3, 10}, {0, 10}});
    const TPolygon triangle = polygon({{0, 0}, {10, 0}, {0, 10}});

    struct Case { const char* what; const TPolygon& poly; TVector p; double expected; };
    const Case cases[] = {
        {"near left edge", square, {3, 5}, 3.0},
        {"centre", square, {5, 5}, 5.0},
        {"outside right", square, {11, 5}, -1.0},
        {"outside above", square, {5, -1}, -1.0},
        {"outside diagonal", square, {-1, -1}, -1.0},
        {"listed the other way round", squareReversed, {3, 5}, 3.0},
        {"depth capped at 1000", big, {2000, 2000}, 1000.0},
        {"two vertices: inside without test", twoVertices, {500, -300}, 0.0},
        {"repeated vertex, same as plain quad", repeated, {3, 5}, 3.0},
        {"repeated vertex, centre", repeated, {5, 5}, 5.0},
        {"concave: inside the lower arm", ell, {8, 1.5}, 1.5},
        {"concave: distance to extended edge line", ell, {1.5, 2.9}, 0.1},
        {"concave: notch is outside", ell, {6, 6}, -1.0},
        {"triangle: distance to hypotenuse", triangle, {2, 2}, 2.0},
        {"triangle: outside beyond hypotenuse", triangle, {6, 6}, -1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Depth is the distance to the nearest line through an edge, as the L-shape case shows:
        // 0.1 to the extended inner edge instead of 1.5 to the nearest segment.
        EXPECT_NEAR(c.poly.HitTest(c.p), c.expected, 1e-12);
    }
}

TEST(TPolygon, HitTestOnEdgesAndVerticesOfSquare)
{
    // The crossing rule counts an endpoint whose x equals p.x on the side of
    // larger x: the top and right edges (and the corner between them) are
    // inside at depth 0, the left and bottom edges outside. A grid relies on
    // this: depth 0 makes a cell map a point alone.
    const TPolygon square = polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    struct Case { const char* what; TVector p; double expected; };
    const Case cases[] = {
        {"left edge", {0, 5}, -1.0},
        {"right edge", {10, 5}, 0.0},
        {"top edge", {5, 0}, 0.0},
        {"bottom edge", {5, 10}, -1.0},
        {"top-left corner", {0, 0}, -1.0},
        {"top-right corner", {10, 0}, 0.0},
        {"bottom-right corner", {10, 10}, -1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Compared exactly, since points on the edges must give exactly 0 or −1.
        EXPECT_EQ(square.HitTest(c.p), c.expected);
    }
}

TEST(TPolygon, AreaIsPositiveInEitherDirection)
{
    struct Case { const char* what; TPolygon poly; double area; };
    const Case cases[] = {
        {"triangle", polygon({{0, 1}, {1, 0}, {2, 2}}), 1.5},
        {"triangle reversed", polygon({{2, 2}, {1, 0}, {0, 1}}), 1.5},
        {"square", polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), 100.0},
        {"L shape", polygon({{0, 0}, {10, 0}, {10, 3}, {3, 3}, {3, 10}, {0, 10}}), 51.0},
        {"two vertices", polygon({{0, 0}, {5, 5}}), 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The shoelace sum for the triangle is (0·0 − 1·1) + (1·2 − 2·0) + (2·1 − 0·2) = 3, and
        // half of that is 1.5. The L shape is 100 − 7·7 = 51.
        EXPECT_DOUBLE_EQ(c.poly.getArea(), c.area);
    }
}

TEST(TPolygon, CloneKeepsOnlyCoordinates)
{
    TPolygon p({measured(1, 2), measured(3, 4), measured(5, 0)});
    // Clone copies only coordinates into vertices of its own.
    const TPolygon c = p.Clone();
    ASSERT_EQ(c.vertices.size(), 3u);
    expectOnlyCoordinates(c[1], 3, 4);
    // Changing the original afterwards must leave the clone's vertex at 3.
    p[1].x = 99;
    EXPECT_EQ(c[1].x, 3);
}

TEST(TPolygon, CropImageKeepsMaskedPixels)
{
    cv::Mat image(4, 4, CV_8UC1, cv::Scalar(200));
    cv::Mat mask = cv::Mat::zeros(4, 4, CV_8UC1);
    mask(cv::Rect(1, 1, 2, 2)).setTo(255);
    // Pixels where the mask is zero become 0, and the 2 x 2 masked block keeps its 200, so four
    // pixels stay non-zero. The polygon itself is empty here.
    TPolygon().CropImage(image, mask);
    EXPECT_EQ(cv::countNonZero(image), 4);
    EXPECT_EQ(image.at<uchar>(1, 1), 200);
    EXPECT_EQ(image.at<uchar>(0, 0), 0);
}

TEST(Angle, Conversions)
{
    EXPECT_DOUBLE_EQ(Angle::toRadians(180.0), 3.141592653589793);
    EXPECT_DOUBLE_EQ(Angle::toDegrees(3.141592653589793 / 2), 90.0);
    EXPECT_DOUBLE_EQ(Angle::toDegrees(Angle::toRadians(37.0)), 37.0);

    struct Case { const char* what; double x, y, expected; };
    const Case cases[] = {
        {"centre", 320, 240, 0.0},
        {"top-left corner", 0, 0, 60.0},
        {"bottom-right corner", 640, 480, 60.0},
        {"half way to a corner", 160, 120, 30.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Centre (320, 240) gives 0 and a corner 400 away gives the full 60. A point 200 away
        // gives 30, so the cases fit an angle that grows linearly with distance from the centre.
        EXPECT_NEAR(Angle::pointToAngle(c.x, c.y, 640, 480, 60.0), c.expected, 1e-12);
    }
}
