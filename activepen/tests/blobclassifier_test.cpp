// The finger-candidate classifier of the first laser-curtain engine and its
// square test cell.

#include "screengrid.h"

#include "TransformGrid.h"
#include "blobclassifier.h"
#include "classifierblock.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

namespace {

// Screen-space distance given to every classifier built here; the merge cases are sized against
// it.
const double kMergeDistance = 50.0;

BlobClassifier classifierWith(TransformGrid* grid)
{
    // Only the merge distance and the grid vary between tests; the other arguments stay fixed.
    return BlobClassifier(0.0, 350.0, 0.1, 1.0, 0.4, 2.0, 10.0, 256.0, kMergeDistance, grid);
}

// A candidate carrying the two values the merge step compares: mean intensity and blob size.
TVector candidate(double x, double y, double meanIntensity, double blobSize)
{
    TVector c(x, y);
    c.meanIntensity = meanIntensity;
    c.blobSize = blobSize;
    return c;
}

// Points of an ellipse with full axes w and h about (cx, cy), rounded to pixels.
BlobClassifier::Contour ellipsePoints(double cx, double cy, double w, double h, int count)
{
    BlobClassifier::Contour points;
    for (int i = 0; i < count; ++i) {
        const double a = 2.0 * M_PI * i / count;
        // Rounding each point to whole pixels puts it near, not on, the ellipse, so the cases keep
        // a margin either side of 0.6.
        points.emplace_back((int)std::lround(cx + 0.5 * w * std::cos(a)), (int)std::lround(cy + 0.5 * h * std::sin(a)));
    }
    return points;
}

// The outer contour of what is drawn into a blank image.
template <typename Draw>
BlobClassifier::Contour drawnContour(Draw draw)
{
    cv::Mat image = cv::Mat::zeros(100, 100, CV_8UC1);
    draw(image);
    std::vector<BlobClassifier::Contour> contours;
    // RETR_EXTERNAL keeps only outer contours and CHAIN_APPROX_SIMPLE reduces straight runs to
    // their end points, so a filled rectangle yields four points.
    cv::findContours(image, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    // A blank drawing gives an empty contour instead of reading from an empty vector.
    return contours.empty() ? BlobClassifier::Contour() : contours.front();
}

} // namespace

TEST(ClassifierBlock, IsASquareWithAHitTest)
{
    ClassifierBlock block(TVector(10, 10), 20);
    ASSERT_EQ(block.square.vertices.size(), 4u);
    const TVector corners[] = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(block.square[i].x, corners[i].x);
        EXPECT_DOUBLE_EQ(block.square[i].y, corners[i].y);
    }
    struct Case
    {
        TVector p;
        double expected;
    };
    // HitTest gives the distance to the nearest edge for an inside point and -1 outside: (29, 12)
    // is 1 from the right edge and 2 from the top, so 1.
    const Case cases[] = {{{15, 20}, 5.0}, {{20, 20}, 10.0}, {{29, 12}, 1.0}, {{40, 40}, -1.0}, {{5, 20}, -1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.p.x << ", " << c.p.y);
        EXPECT_DOUBLE_EQ(block.HitTest(c.p), c.expected);
    }
}

// A contour passes when its area exceeds 0.6 of the area of the ellipse
// fitted to it: for points on an ellipse of axes w and h that is 0.6 pi w h / 4.
TEST(BlobClassifierEllipseForm, AreaAgainstTheFittedEllipse)
{
    // The ellipse-form test runs with no grid.
    BlobClassifier classifier = classifierWith(nullptr);
    const double w = 60.0;
    const double h = 30.0;
    const BlobClassifier::Contour ellipse = ellipsePoints(50, 50, w, h, 72);
    const double ellipseArea = M_PI * w * h / 4.0;
    const BlobClassifier::Contour disc = drawnContour([](cv::Mat& m) { cv::circle(m, {50, 50}, 12, 255, cv::FILLED); });
    const BlobClassifier::Contour ell = drawnContour([](cv::Mat& m) {
        cv::rectangle(m, cv::Rect(20, 20, 3, 50), 255, cv::FILLED);
        cv::rectangle(m, cv::Rect(20, 67, 50, 3), 255, cv::FILLED);
    });
    const BlobClassifier::Contour square =
        drawnContour([](cv::Mat& m) { cv::rectangle(m, cv::Rect(20, 20, 30, 30), 255, cv::FILLED); });
    // Four points are needed for the last case, where a contour this short is expected to pass
    // with zero area.
    ASSERT_EQ(square.size(), 4u);

    struct Case
    {
        const char* what;
        const BlobClassifier::Contour* contour;
        double area;
        bool active;
        bool passes;
    };
    const Case cases[] = {
        {"ellipse points with 0.62 of its area", &ellipse, 0.62 * ellipseArea, true, true},
        {"ellipse points with 0.58 of its area", &ellipse, 0.58 * ellipseArea, true, false},
        {"a filled disc", &disc, cv::contourArea(disc), true, true},
        {"a thin L", &ell, cv::contourArea(ell), true, false},
        {"a thin L while inactive", &ell, cv::contourArea(ell), false, true},
        {"four points with no area", &square, 0.0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The area is passed apart from the contour, so the ellipse cases can set it to any
        // fraction of the fitted ellipse; when inactive even the thin L is expected to pass.
        EXPECT_EQ(classifier.filterByEllipseForm(*c.contour, c.area, c.active), c.passes);
    }
}

TEST(BlobClassifierMerge, OfTwoCloseCandidatesOneGoes)
{
    struct Case
    {
        const char* what;
        double scale; // camera to screen
        std::vector<TVector> candidates;
        std::vector<double> keptXs;
    };
    // A later candidate replaces an earlier one within the merge distance only if it is both
    // brighter and larger; in the row, 130 goes next to 100, 160 is 60 from 100 and stays, and 190
    // goes next to 160.
    const Case cases[] = {
        {"far apart both stay", 1.0, {candidate(100, 100, 50, 20), candidate(200, 100, 50, 20)}, {100, 200}},
        {"equal values: the second goes", 1.0, {candidate(100, 100, 50, 20), candidate(120, 100, 50, 20)}, {100}},
        {"second brighter, not larger: the second goes",
         1.0,
         {candidate(100, 100, 50, 20), candidate(120, 100, 80, 20)},
         {100}},
        {"second larger, not brighter: the second goes",
         1.0,
         {candidate(100, 100, 50, 20), candidate(120, 100, 50, 40)},
         {100}},
        {"second brighter and larger: the first goes",
         1.0,
         {candidate(100, 100, 50, 20), candidate(120, 100, 80, 40)},
         {120}},
        {"close in the camera, far on the screen",
         10.0,
         {candidate(10, 10, 50, 20), candidate(16, 10, 50, 20)},
         {10, 16}},
        {"a row 30 apart keeps every other one",
         1.0,
         {candidate(100, 100, 50, 20), candidate(130, 100, 50, 20), candidate(160, 100, 50, 20),
          candidate(190, 100, 50, 20)},
         {100, 160}},
        {"the winner of a pair meets the next", 1.0,
         {candidate(100, 100, 50, 20), candidate(120, 100, 80, 40), candidate(140, 100, 90, 60)},
         {140}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The grid maps camera points to the screen by the scale factor, so at scale 10 the 6 px
        // pair is 60 apart on screen, beyond the merge distance of 50.
        auto grid = makeScaleGrid(c.scale, 1920, 1080);
        BlobClassifier classifier = classifierWith(grid.get());
        std::vector<TVector> list = c.candidates;
        // mergeNeighboors edits the list in place and keeps the survivors in their order.
        classifier.mergeNeighboors(&list);
        ASSERT_EQ(list.size(), c.keptXs.size());
        for (size_t i = 0; i < list.size(); ++i)
            EXPECT_DOUBLE_EQ(list[i].x, c.keptXs[i]);
    }
}

TEST(BlobClassifierMerge, TheMergeDistanceIsExclusive)
{
    auto grid = makeScaleGrid(2.0, 1920, 1080);
    BlobClassifier classifier = classifierWith(grid.get());
    // At scale 2 the 25 px camera gap becomes exactly 50 on the screen.
    const TVector a = grid->Filter(TVector(100, 100));
    std::vector<TVector> list{candidate(100, 100, 50, 20), candidate(125, 100, 50, 20)};
    const double screenDistance = (grid->Filter(list[1]) - a).length();
    ASSERT_NEAR(screenDistance, kMergeDistance, 1e-9);
    classifier.mergeDistance = screenDistance;
    // A distance equal to mergeDistance does not merge, so the pair stays.
    classifier.mergeNeighboors(&list);
    EXPECT_EQ(list.size(), 2u);
    // Raising the limit one representable step above the distance is enough to merge, so the
    // comparison is strictly less-than.
    classifier.mergeDistance = std::nextafter(screenDistance, 1e9);
    classifier.mergeNeighboors(&list);
    EXPECT_EQ(list.size(), 1u);
}

TEST(BlobClassifierMerge, WithoutAGridNothingChanges)
{
    BlobClassifier classifier = classifierWith(nullptr);
    std::vector<TVector> list{candidate(100, 100, 50, 20), candidate(101, 100, 50, 20)};
    // Without a grid, filter leaves even a 1 px pair unmerged but still records the list as the
    // previous candidates.
    classifier.filter(&list, true);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(classifier.previousCandidates.size(), 2u);
    // A null list leaves the remembered candidates as they were.
    classifier.filter(nullptr, true);
    EXPECT_EQ(classifier.previousCandidates.size(), 2u);
}

TEST(BlobClassifierFilter, RemembersTheMergedCandidates)
{
    auto grid = makeScaleGrid(1.0, 1920, 1080);
    BlobClassifier classifier = classifierWith(grid.get());
    for (bool active : {true, false}) {
        SCOPED_TRACE(active);
        // The pair at 100 and 110 is 10 apart and merges; the dim, small point at (300, 300) is
        // kept, so in either state only the merged neighbour is dropped.
        std::vector<TVector> list{candidate(100, 100, 50, 20), candidate(110, 100, 50, 20), candidate(300, 300, 5, 5)};
        classifier.filter(&list, active);
        ASSERT_EQ(list.size(), 2u);
        ASSERT_EQ(classifier.previousCandidates.size(), 2u);
        // previousCandidates holds the list after merging, not as it came in.
        EXPECT_DOUBLE_EQ(classifier.previousCandidates[0].x, 100);
        EXPECT_DOUBLE_EQ(classifier.previousCandidates[1].x, 300);
    }
}

TEST(BlobClassifierContour, NearAPreviousCandidateOrMatchingAShape)
{
    // Each contour point, shifted by the rect's top-left corner, is compared with the shape point
    // at the same index; (23, 24) becomes (123, 224), which is 3 and 4 from (120, 220), so 5.
    const BlobClassifier::Shape shape{{110, 210}, {120, 210}, {120, 220}};
    const BlobClassifier::Contour onShape{{10, 10}, {20, 10}, {20, 20}};       // shifted by (100, 200)
    const BlobClassifier::Contour fiveOff{{10, 10}, {20, 10}, {23, 24}};       // last point 5.0 away
    const BlobClassifier::Contour beyondFive{{10, 10}, {20, 10}, {23, 25}};    // last point 5.83 away
    const BlobClassifier::Contour shorter{{10, 10}, {20, 10}};
    const cv::Rect rect(100, 200, 30, 30);
    struct Case
    {
        const char* what;
        std::vector<TVector> previous;
        TVector point;
        const BlobClassifier::Contour* contour;
        std::vector<BlobClassifier::Shape> shapes;
        bool recognised;
    };
    const BlobClassifier::Contour none;
    // A previous candidate counts when it lies at most 70 from the point: (142, 156) is 42 and 56
    // from (100, 100), exactly 70, while (142, 157) is about 70.8 away.
    const Case cases[] = {
        {"nothing to compare with", {}, {0, 0}, &onShape, {}, false},
        {"a previous candidate exactly 70 away", {{100, 100}, {500, 500}}, {142, 156}, &none, {}, true},
        {"the nearest previous candidate beyond 70", {{100, 100}, {500, 500}}, {142, 157}, &none, {}, false},
        {"the contour on the shape", {}, {0, 0}, &onShape, {shape}, true},
        {"a point 5.0 off the shape", {}, {0, 0}, &fiveOff, {shape}, true},
        {"a point beyond 5 off the shape", {}, {0, 0}, &beyondFive, {shape}, false},
        {"the second shape matches", {}, {0, 0}, &beyondFive, {shape, {{110, 210}, {120, 210}, {123, 225}}}, true},
        {"a different number of points", {}, {0, 0}, &shorter, {shape}, false},
        {"no points against no points", {}, {0, 0}, &none, {{}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlobClassifier classifier = classifierWith(nullptr);
        classifier.previousCandidates = c.previous;
        // A fresh classifier for each case keeps previousCandidates from carrying over between
        // cases.
        EXPECT_EQ(classifier.filterByContour(c.point, rect, *c.contour, c.shapes), c.recognised);
    }
}
