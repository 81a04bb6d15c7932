// Grid construction: target layouts, cells from point grids, shift tables,
// border walks, and grids built from the image of a known homography.
#include "GridHelper.h"
#include "TransformGrid.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

namespace {

using Points = std::vector<std::pair<double, double>>;

// Checks the size first with ASSERT_EQ, which on a mismatch returns from this helper only, so the
// caller keeps running but no vertex is indexed past the end; the default tolerance is 1e-12.
void expectPoints(const std::vector<TVector>& actual, const Points& expected, double tolerance = 1e-12)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "vertex " << i);
        EXPECT_NEAR(actual[i].x, expected[i].first, tolerance);
        EXPECT_NEAR(actual[i].y, expected[i].second, tolerance);
    }
}

// Axis-aligned bounds of a polygon.
struct Bounds {
    double left, top, right, bottom;
};

Bounds boundsOf(const TPolygon& p)
{
    // The bounds start inverted at plus and minus infinity so the first vertex sets all four; an
    // empty polygon leaves left at +inf and right at -inf.
    Bounds b{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const TVector& v : p.vertices) {
        b.left = std::min(b.left, v.x);
        b.right = std::max(b.right, v.x);
        b.top = std::min(b.top, v.y);
        b.bottom = std::max(b.bottom, v.y);
    }
    return b;
}

// A homography as a 3 x 3 matrix, applied with its own arithmetic.
struct Homography {
    cv::Matx33d m;
    // Maps through homogeneous coordinates and divides by the third component, so a point that the
    // matrix sends to q[2] = 0 comes out infinite or NaN.
    TVector operator()(const TVector& p) const
    {
        const cv::Vec3d q = m * cv::Vec3d(p.x, p.y, 1.0);
        return TVector(q[0] / q[2], q[1] / q[2]);
    }
    Homography inverse() const { return {m.inv()}; }
};

// Keeps the input order, so the mapped list stays in the same serpentine order and index i still
// pairs with index i when both lists go to VerticesToAreas.
std::vector<TVector> mapAll(const Homography& h, const std::vector<TVector>& points)
{
    std::vector<TVector> out;
    for (const TVector& p : points)
        out.push_back(h(p));
    return out;
}

} // namespace

// With 3 columns, margins 10 and size 110, the step is (110 - 2·10) / (3 - 1) = 45, giving 10, 55,
// 100. CalcVertices runs column 0 down, column 1 up and column 2 down again, while
// CalcVerticesNormal runs every column top to bottom.
TEST(GridHelper, TargetLayouts)
{
    expectPoints(GridHelper::CalcVertices(3, 3, 10, 10, 110, 110),
                 {{10, 10}, {10, 55}, {10, 100}, {55, 100}, {55, 55}, {55, 10}, {100, 10}, {100, 55}, {100, 100}});
    expectPoints(GridHelper::CalcVerticesNormal(3, 3, 10, 10, 110, 110),
                 {{10, 10}, {10, 55}, {10, 100}, {55, 10}, {55, 55}, {55, 100}, {100, 10}, {100, 55}, {100, 100}});
    // Columns and rows may differ; the last column and row sit exactly at width/height - margin.
    expectPoints(GridHelper::CalcVertices(2, 4, 5, 0, 105, 0.3),
                 {{5, 0}, {5, 0.1}, {5, 0.2}, {5, 0.3}, {100, 0.3}, {100, 0.2}, {100, 0.1}, {100, 0}}, 1e-15);

    struct Degenerate { int columns, rows; };
    // Fewer than two columns or rows, including zero and negative counts, give an empty list from
    // both layouts.
    for (const auto& d : {Degenerate{1, 3}, Degenerate{3, 1}, Degenerate{0, 0}, Degenerate{-2, 5}}) {
        SCOPED_TRACE(testing::Message() << d.columns << " x " << d.rows);
        EXPECT_TRUE(GridHelper::CalcVertices(d.columns, d.rows, 10, 10, 110, 110).empty());
        EXPECT_TRUE(GridHelper::CalcVerticesNormal(d.columns, d.rows, 10, 10, 110, 110).empty());
    }
}

// Cells come column by column, top cell first, and each quad starts at its top-left corner and
// runs clockwise. This holds for quads[2] too, although column 1 is stored bottom to top.
TEST(GridHelper, QuadsOfTheExampleGrid)
{
    const auto quads = GridHelper::VerticesToQuads(GridHelper::CalcVertices(3, 3, 10, 10, 110, 110), 3);
    ASSERT_EQ(quads.size(), 4u);
    expectPoints(quads[0], {{10, 10}, {55, 10}, {55, 55}, {10, 55}});
    expectPoints(quads[1], {{10, 55}, {55, 55}, {55, 100}, {10, 100}});
    expectPoints(quads[2], {{55, 10}, {100, 10}, {100, 55}, {55, 55}});
    expectPoints(quads[3], {{55, 55}, {100, 55}, {100, 100}, {55, 100}});
}

// For n = 2..5: cell order, corners, and which outer edges the border stretch moves.
TEST(GridHelper, GridStructure)
{
    for (int n = 2; n <= 5; ++n) {
        SCOPED_TRACE(testing::Message() << "n = " << n);
        // With margin 0, the points sit at multiples of 100, so cell (c, r) spans 100·c to 100·c +
        // 100 horizontally.
        const double width = 100.0 * (n - 1), height = 100.0 * (n - 1);
        const std::vector<TVector> serpentine = GridHelper::CalcVertices(n, n, 0, 0, width, height);
        const std::vector<TVector> plain = GridHelper::CalcVerticesNormal(n, n, 0, 0, width, height);
        // Indexes the plain column-major layout (column c, row r at c·n + r), so the expected
        // corners do not depend on the serpentine order.
        auto at = [&](int c, int r) { return plain[static_cast<size_t>(c * n + r)]; };

        const auto quads = GridHelper::VerticesToQuads(serpentine, n);
        ASSERT_EQ(quads.size(), static_cast<size_t>((n - 1) * (n - 1)));
        for (int c = 0; c + 1 < n; ++c)
            for (int r = 0; r + 1 < n; ++r) {
                SCOPED_TRACE(testing::Message() << "cell column " << c << " row " << r);
                // Cell index c·(n - 1) + r: cells are numbered column by column.
                const auto& q = quads[static_cast<size_t>(c * (n - 1) + r)];
                const TVector corners[4] = {at(c, r), at(c + 1, r), at(c + 1, r + 1), at(c, r + 1)};
                ASSERT_EQ(q.size(), 4u);
                for (int k = 0; k < 4; ++k) {
                    // Exact comparison, because the quad corners are the calibration points
                    // themselves and not recomputed values.
                    EXPECT_EQ(q[static_cast<size_t>(k)].x, corners[k].x);
                    EXPECT_EQ(q[static_cast<size_t>(k)].y, corners[k].y);
                }
            }

        const auto polygons = GridHelper::VerticesToPolygons(serpentine, n);
        ASSERT_EQ(polygons.size(), quads.size());
        EXPECT_EQ(polygons.back()[2].x, width);

        TransformGrid grid;
        // The same list as source, destination and hit area gives identity cells, so only the hit
        // areas change below.
        grid.SetAreas(GridHelper::VerticesToAreas(serpentine, serpentine, serpentine, n));
        ASSERT_EQ(grid.areas.size(), quads.size());
        // Factor 10 on 100-wide cells moves each outer edge of a border cell out by 9·100 = 900,
        // so the left edge of column 0 becomes x0 - 900 and the right edge of the last column
        // becomes x0 + 100 + 900. A lone cell (n = 2) is scaled about its centre 50 instead: 50 ±
        // 500.
        grid.ExtendHitAreas(10.0f, static_cast<unsigned>(n));
        for (int c = 0; c + 1 < n; ++c)
            for (int r = 0; r + 1 < n; ++r) {
                SCOPED_TRACE(testing::Message() << "cell column " << c << " row " << r);
                const Bounds b = boundsOf(grid.areas[static_cast<size_t>(c * (n - 1) + r)].hitArea);
                const double x0 = 100.0 * c, y0 = 100.0 * r;
                Bounds expected{x0, y0, x0 + 100, y0 + 100};
                if (n == 2) {
                    expected = {-450, -450, 550, 550}; // one cell: scaled about its centre
                } else {
                    if (c == 0) expected.left = x0 - 900;
                    if (r == 0) expected.top = y0 - 900;
                    if (c == n - 2) expected.right = x0 + 1000;
                    if (r == n - 2) expected.bottom = y0 + 1000;
                }
                EXPECT_NEAR(b.left, expected.left, 1e-9);
                EXPECT_NEAR(b.top, expected.top, 1e-9);
                EXPECT_NEAR(b.right, expected.right, 1e-9);
                EXPECT_NEAR(b.bottom, expected.bottom, 1e-9);
            }
    }
}

// The 12 points of a 4 x 3 layout fit neither n = 4 nor n = 3. Each list that is not n x n with n
// of at least 2 yields no quads, no polygons and a grid that is not ready.
TEST(GridHelper, RejectsPointListsThatAreNotSquareGrids)
{
    const std::vector<TVector> fourByThree = GridHelper::CalcVertices(4, 3, 0, 0, 300, 200);
    const std::vector<TVector> nine = GridHelper::CalcVertices(3, 3, 0, 0, 200, 200);
    const std::vector<TVector> shortList(nine.begin(), nine.begin() + 8);
    const std::vector<TVector> longList = GridHelper::CalcVertices(4, 4, 0, 0, 300, 300);
    // The reference member binds to the temporaries in the brace initialisation below, which
    // therefore live as long as the cases array.
    struct Case { const char* what; const std::vector<TVector>& points; int n; };
    const Case cases[] = {
        {"4 x 3 by its columns", fourByThree, 4},
        {"4 x 3 by its rows", fourByThree, 3},
        {"short list", shortList, 3},
        {"list longer than n x n", longList, 3},
        {"n = 1", std::vector<TVector>{TVector(1, 1)}, 1},
        {"n = 1 with more points", nine, 1},
        {"n = 0", nine, 0},
        {"empty list, n = 0", {}, 0},
        {"negative n", nine, -3},
        {"empty list, n = 3", {}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(GridHelper::VerticesToQuads(c.points, c.n).empty());
        EXPECT_TRUE(GridHelper::VerticesToPolygons(c.points, c.n).empty());
        TransformGrid grid;
        grid.SetAreas(GridHelper::VerticesToAreas(c.points, c.points, c.points, c.n));
        EXPECT_FALSE(grid.IsReady());
    }
}

// Blob sizes are 10 plus the serpentine index, so a quad corner's size identifies which
// calibration point it came from.
TEST(GridHelper, CellsCarryTheCalibrationBlobSizes)
{
    std::vector<TVector> camera = GridHelper::CalcVertices(3, 3, 0, 0, 200, 200);
    for (size_t i = 0; i < camera.size(); ++i)
        camera[i].blobSize = 10.0 + static_cast<double>(i);
    const auto cells = GridHelper::VerticesToAreas(camera, camera, camera, 3);
    ASSERT_EQ(cells.size(), 4u);
    // Cell 2 is column 1, row 0: its corners are serpentine indices 5, 6, 7 and 4
    // (column 1 is stored bottom to top).
    const TPolygon& q = cells[2].blobSizeQuad;
    EXPECT_EQ(q[0].blobSize, 15.0);
    EXPECT_EQ(q[1].blobSize, 16.0);
    EXPECT_EQ(q[2].blobSize, 17.0);
    EXPECT_EQ(q[3].blobSize, 14.0);
    // (200, 100) is the bottom-right corner of cell 2, with spacing 100, so the interpolation
    // there returns that corner's size, 17.
    EXPECT_EQ(cells[2].GetInterpolatedBlobsize(TVector(200, 100)), 17.0);
}

// Count mismatches print a message to stdout and yield no cells. Extra hit quads are ignored. A
// quad that does not have four vertices is skipped alone, with the message, and the others are
// still built.
TEST(GridHelper, QuadsToAreasRejectsMismatchedLists)
{
    const std::vector<TVector> quad{TVector(0, 0), TVector(1, 0), TVector(1, 1), TVector(0, 1)};
    const std::vector<TVector> triangle{TVector(0, 0), TVector(1, 0), TVector(1, 1)};
    using Q = GridHelper::QuadList;
    struct Case { const char* what; Q src, dst, hit; size_t cells; const char* printed; };
    const Case cases[] = {
        {"4 source, 3 destination quads", Q(4, quad), Q(3, quad), Q(4, quad), 0,
         "srcQuads.size() != dstQuads.size()\n"},
        {"fewer hit quads than source quads", Q(4, quad), Q(4, quad), Q(3, quad), 0,
         "srcQuads.size() != dstQuads.size()\n"},
        {"more hit quads are fine", Q(2, quad), Q(2, quad), Q(5, quad), 2, ""},
        {"a source quad of three vertices is left out", Q{quad, triangle, quad}, Q(3, quad), Q(3, quad), 2,
         "srcQuads[i].size() != 4 || dstQuads[i].size() != 4\n"},
        {"a destination quad of three vertices is left out", Q(2, quad), Q{triangle, quad}, Q(2, quad), 1,
         "srcQuads[i].size() != 4 || dstQuads[i].size() != 4\n"},
        {"nothing at all", Q(), Q(), Q(), 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Stdout is captured around the call so the printed text, trailing newline included, can
        // be compared exactly.
        testing::internal::CaptureStdout();
        const auto cells = GridHelper::QuadsToAreas(c.src, c.dst, c.hit);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(cells.size(), c.cells);
    }
}

// A row of three values sits at t = 0, 0.5 and 1. For example, t = 0.75 lies halfway between 10
// and 30, which gives 20. Values of t outside [0, 1] clamp to the ends, and NaN gives the first
// value.
TEST(GridHelper, ShiftTablesInterpolateLinearly)
{
    const std::vector<double> row{0, 10, 30};
    struct Case { double t, expected; };
    for (const auto& c : {Case{-1, 0}, Case{0, 0}, Case{0.25, 5}, Case{0.5, 10}, Case{0.75, 20}, Case{1, 30},
                          Case{2, 30}, Case{INFINITY, 30}, Case{-INFINITY, 0}, Case{NAN, 0}}) {
        SCOPED_TRACE(testing::Message() << "t = " << c.t);
        EXPECT_NEAR(GridHelper::calcShiftsLinear(row, c.t), c.expected, 1e-12);
    }
    EXPECT_EQ(GridHelper::calcShiftsLinear(std::vector<double>{}, 0.5), 0.0);
    // A single value is returned whatever t is, even NaN.
    EXPECT_EQ(GridHelper::calcShiftsLinear(std::vector<double>{7}, 0.9), 7.0);
    EXPECT_EQ(GridHelper::calcShiftsLinear(std::vector<double>{7}, NAN), 7.0);

    // The outer index follows u and the inner follows v. For example, u = 0.5, v = 1 interpolates
    // between 0 and 30 to give 15, and u = 5 clamps to the row {10, 30}, giving 20 at v = 0.5.
    const GridHelper::ShiftTable table{{0, 0}, {10, 30}};
    struct Case2 { double u, v, expected; };
    for (const auto& c : {Case2{0.5, 0.5, 10}, Case2{0, 0.5, 0}, Case2{1, 0, 10}, Case2{1, 1, 30}, Case2{0.5, 1, 15},
                          Case2{5, 0.5, 20}, Case2{NAN, 0.5, 0}}) {
        SCOPED_TRACE(testing::Message() << "u = " << c.u << ", v = " << c.v);
        EXPECT_NEAR(GridHelper::calcShiftsLinear(table, c.u, c.v), c.expected, 1e-12);
    }
    EXPECT_EQ(GridHelper::calcShiftsLinear(GridHelper::ShiftTable{}, 0.5, 0.5), 0.0);
    // A single-row table ignores u: v = 0.25 along {0, 10, 30} gives 5.
    EXPECT_NEAR(GridHelper::calcShiftsLinear(GridHelper::ShiftTable{{0, 10, 30}}, 0.9, 0.25), 5.0, 1e-12);
}

TEST(GridHelper, BorderWalks)
{
    // Eleven points per edge, running top, right, bottom, left from (0, 0). Each edge's last point
    // reaches the next corner only to rounding, and the next edge starts exactly on it, hence the
    // mix of NEAR and EQ.
    const auto frame = GridHelper::calcBorder(100, 50, nullptr);
    ASSERT_EQ(frame.size(), 44u);
    EXPECT_EQ(frame[0].x, 0);
    EXPECT_EQ(frame[0].y, 0);
    EXPECT_NEAR(frame[10].x, 100, 1e-12);
    EXPECT_EQ(frame[11].x, 100);
    EXPECT_NEAR(frame[21].y, 50, 1e-12);
    EXPECT_EQ(frame[22].x, 100);
    EXPECT_EQ(frame[22].y, 50);
    EXPECT_NEAR(frame[32].x, 0, 1e-12);
    EXPECT_EQ(frame[33].y, 50);
    EXPECT_NEAR(frame[43].y, 0, 1e-12);

    // The first point is the margin share of each side: 0.1·1000 = 100 and 0.1·500 = 50.
    const auto calibration = GridHelper::CalcCalibrationBorder(1000, 500, nullptr, 0.1);
    // Margin 0.1: t = 0.1, 0.2, ... while t <= 0.9 by repeated addition.
    int perEdge = 0;
    // The count repeats the walk's own float loop, because repeated addition of 0.1 decides
    // whether the 0.9 step is included.
    for (double t = 0.1; t <= 0.9; t += 0.1)
        ++perEdge;
    ASSERT_EQ(calibration.size(), static_cast<size_t>(4 * perEdge));
    EXPECT_NEAR(calibration[0].x, 100, 1e-9);
    EXPECT_NEAR(calibration[0].y, 50, 1e-9);
    EXPECT_NEAR(calibration[static_cast<size_t>(perEdge)].x, 900, 1e-9);

    // A margin of 0.6, NaN, infinite margins and a huge negative margin each give an empty border.
    for (double margin : {0.6, std::nan(""), HUGE_VAL, -HUGE_VAL, -1e300}) {
        SCOPED_TRACE(margin);
        EXPECT_TRUE(GridHelper::CalcCalibrationBorder(1000, 500, nullptr, margin).empty());
    }

    // Mapped through a grid: a grid that shifts everything by (5, 7).
    const std::vector<TVector> src = GridHelper::CalcVertices(2, 2, 0, 0, 100, 50);
    std::vector<TVector> dst;
    for (const TVector& v : src)
        dst.emplace_back(v.x + 5, v.y + 7);
    TransformGrid grid;
    grid.SetAreas(GridHelper::VerticesToAreas(src, dst, src, 2));
    grid.ExtendHitAreas(1.5f, 2);
    const auto mapped = GridHelper::calcBorder(100, 50, &grid);
    ASSERT_EQ(mapped.size(), 44u);
    for (size_t i = 0; i < mapped.size(); ++i) {
        EXPECT_NEAR(mapped[i].x, frame[i].x + 5, 1e-9);
        EXPECT_NEAR(mapped[i].y, frame[i].y + 7, 1e-9);
    }
    const auto mappedCalibration = GridHelper::CalcCalibrationBorder(100, 50, &grid, 0.2);
    ASSERT_FALSE(mappedCalibration.empty());
    // Margin 0.2 of 100 x 50 gives (20, 10), and the shift adds (5, 7), giving (25, 17).
    EXPECT_NEAR(mappedCalibration[0].x, 25, 1e-9);
    EXPECT_NEAR(mappedCalibration[0].y, 17, 1e-9);
}

TEST(GridHelper, CorrectBlobFilterWithoutItsPartsGivesEmptyList)
{
    TPolygon polygon({TVector(1, 1), TVector(2, 1), TVector(2, 2)});
    TransformGrid grid;
    // Even with an empty grid and null correction and formula, the call returns a vector, which
    // the caller owns and here frees through unique_ptr.
    std::unique_ptr<std::vector<TVector>> result(
        GridHelper::CorrectBlobFilter(&polygon, &grid, nullptr, nullptr, {}, {}, false, 1920, 1080));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->empty());
}

// Calibration points that are the image of a known homography: every cell's
// transform is that homography, so any point the grid covers maps through it.
class HomographyGrid : public testing::TestWithParam<int>
{
protected:
    static constexpr double ScreenWidth = 1920, ScreenHeight = 1080;

    // Screen to camera: the screen seen in perspective by a 640 x 480 camera.
    const Homography screenToCamera{cv::Matx33d(cv::getPerspectiveTransform(
        std::vector<cv::Point2f>{{0, 0}, {1920, 0}, {1920, 1080}, {0, 1080}},
        std::vector<cv::Point2f>{{92, 71}, {551, 58}, {603, 433}, {47, 409}}))};
    // Members initialise in declaration order, so screenToCamera is already built when this
    // inverse is taken.
    const Homography cameraToScreen = screenToCamera.inverse();

    std::vector<TVector> randomScreenPoints(double minX, double maxX, double minY, double maxY, int count)
    {
        // The seed comes from the grid size, so each instantiation draws its own reproducible
        // points.
        std::mt19937 rng(static_cast<unsigned>(GetParam()) * 7919u);
        std::uniform_real_distribution<double> x(minX, maxX), y(minY, maxY);
        std::vector<TVector> points;
        for (int i = 0; i < count; ++i)
            points.emplace_back(x(rng), y(rng));
        return points;
    }
};

TEST_P(HomographyGrid, ForwardGridMapsCameraPointsThroughTheHomography)
{
    const int n = GetParam();
    // The margins keep the calibration points off the screen's edges, so points near those edges
    // are reached only through the stretched border cells.
    const std::vector<TVector> screen = GridHelper::CalcVertices(n, n, 80, 60, ScreenWidth, ScreenHeight);
    const std::vector<TVector> camera = mapAll(screenToCamera, screen);

    // Built and enlarged as a calibration does: every hit area by 1.1 about its
    // centre, then the border cells outward by 5.
    TransformGrid grid;
    // Camera points are both source and hit area, and screen points are the destination.
    grid.SetAreas(GridHelper::VerticesToAreas(camera, screen, camera, n));
    ASSERT_EQ(grid.areas.size(), static_cast<size_t>((n - 1) * (n - 1)));
    for (TransformArea& cell : grid.areas)
        cell.ExtendHitArea(1.1f, 4);
    grid.ExtendHitAreas(5.0f, static_cast<unsigned>(n));

    // Inside the calibrated area and up to the screen's edges beyond it.
    for (const TVector& s : randomScreenPoints(0, ScreenWidth, 0, ScreenHeight, 400)) {
        const TVector mapped = grid.Filter(screenToCamera(s));
        ASSERT_NEAR(mapped.x, s.x, 1e-9) << "screen (" << s.x << ", " << s.y << ")";
        ASSERT_NEAR(mapped.y, s.y, 1e-9) << "screen (" << s.x << ", " << s.y << ")";
        // Each mapped point carries at least one cell index, so the point fell into some cell.
        ASSERT_FALSE(mapped.areaIndices.empty());
    }
}

TEST_P(HomographyGrid, InverseGridMapsScreenPointsThroughTheInverse)
{
    const int n = GetParam();
    const std::vector<TVector> screen = GridHelper::CalcVertices(n, n, 80, 60, ScreenWidth, ScreenHeight);
    const std::vector<TVector> camera = mapAll(screenToCamera, screen);

    // Screen to camera, border cells stretched by 10 without enlarging first.
    TransformGrid grid;
    // The inverse direction: screen points as source and hit area, camera points as destination.
    grid.SetAreas(GridHelper::VerticesToAreas(screen, camera, screen, n));
    grid.ExtendHitAreas(10.0f, static_cast<unsigned>(n));

    // The points reach 50 past each screen edge, which only the border cells stretched by 10
    // cover.
    for (const TVector& s : randomScreenPoints(-50, ScreenWidth + 50, -50, ScreenHeight + 50, 400)) {
        const TVector expected = screenToCamera(s);
        const TVector mapped = grid.Filter(s);
        ASSERT_NEAR(mapped.x, expected.x, 1e-9) << "screen (" << s.x << ", " << s.y << ")";
        ASSERT_NEAR(mapped.y, expected.y, 1e-9) << "screen (" << s.x << ", " << s.y << ")";
    }
    // The forward grid and this one undo each other on the calibration points.
    for (size_t i = 0; i < screen.size(); ++i) {
        // Each calibration point maps exactly onto its camera point.
        EXPECT_NEAR(grid.Filter(screen[i]).x, camera[i].x, 1e-9);
        EXPECT_NEAR(grid.Filter(screen[i]).y, camera[i].y, 1e-9);
    }
}

// Grid sizes 3, 5 and 9 give 4, 16 and 64 cells.
INSTANTIATE_TEST_SUITE_P(GridSizes, HomographyGrid, testing::Values(3, 5, 9));
