// Calibration grid: blending of overlapping cells, cell queries and the
// stretching of border cells.
#include "TransformGrid.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Corners go in the order (x0,y0), (x1,y0), (x1,y1), (x0,y1), the same order as the cell tests'
// square.
TPolygon rect(double x0, double y0, double x1, double y1)
{
    return TPolygon({TVector(x0, y0), TVector(x1, y0), TVector(x1, y1), TVector(x0, y1)});
}

// A cell mapping its source square by a translation, with the given hit area.
TransformArea shifted(const TPolygon& hit, double dx, double dy)
{
    // The source square maps onto itself shifted by (dx, dy), so a filtered point comes back as p
    // + (dx, dy).
    const TPolygon src = rect(0, 0, 100, 100);
    return TransformArea(src, rect(dx, dy, 100 + dx, 100 + dy), hit);
}

} // namespace

TEST(TransformGrid, EmptyGridAnswersWithSentinels)
{
    TransformGrid grid;
    EXPECT_FALSE(grid.IsReady());
    EXPECT_EQ(grid.width, 0.0);
    EXPECT_EQ(grid.columns, 0);
    // With no areas, Filter returns (0,0) but keeps the caller's areaIndices. GetAreaIndex returns
    // the all-ones 32-bit value, GetAreaMinDist returns -1, and both the blob size and the weight
    // are 0.
    TVector p(5, 6);
    p.areaIndices = {7};
    const TVector r = grid.Filter(p);
    EXPECT_EQ(r.x, 0.0);
    EXPECT_EQ(r.y, 0.0);
    EXPECT_EQ(r.areaIndices, std::vector<int>{7});
    EXPECT_EQ(grid.GetAreaIndex(p), 0xFFFFFFFFu);
    EXPECT_EQ(grid.GetAreaMinDist(p, 0), -1.0);
    EXPECT_EQ(grid.GetInterpolatedBlobsize(p), 0.0);
    EXPECT_EQ(grid.LookUpWeight(p), 0.0);
}

TEST(TransformGrid, FilterBlendsCellsByHitDepth)
{
    // Hit areas around (10, 10): cell 0 reaches 1.0 past it, cell 2 3.0;
    // cell 1 does not contain it.
    TransformGrid grid({shifted(rect(9, 0, 50, 50), 100, 0), shifted(rect(20, 20, 50, 50), 0, 0),
                        shifted(rect(7, 7, 60, 60), 0, 200)});
    // Depths of (10,10) are 1 in cell 0 (left edge at x = 9) and 3 in cell 2 (edges at 7).
    // Weighting the shifted points gives ((110 + 30) / 4, (10 + 630) / 4) = (35, 160).
    TVector p(10, 10);
    p.areaIndices = {42};
    p.blobSize = 17;
    p.isStylus = true;
    // The indices of the contributing cells are appended after the caller's 42, in cell order.
    // blobSize and isStylus pass through unchanged.
    const TVector r = grid.Filter(p);
    // (1 * (110, 10) + 3 * (10, 210)) / 4
    EXPECT_NEAR(r.x, (110 + 3 * 10) / 4.0, 1e-9);
    EXPECT_NEAR(r.y, (10 + 3 * 210) / 4.0, 1e-9);
    EXPECT_EQ(r.areaIndices, (std::vector<int>{42, 0, 2}));
    EXPECT_EQ(r.blobSize, 17);
    EXPECT_TRUE(r.isStylus);
}

TEST(TransformGrid, FilterCases)
{
    const TPolygon inner = rect(0, 0, 50, 50);
    // (10, 20) lies on this rectangle's right edge: inside at depth 0.
    const TPolygon onRightEdge = rect(-20, 0, 10, 40);
    struct Case { const char* what; std::vector<TransformArea> cells; TVector p; double x, y; std::vector<int> indices; };
    // In the depth-0 case, cell 0 (depth 10) is recorded first. Cell 1 at depth 0 then gives the
    // result (10, 29) alone and is not added to the indices, and cell 2 is never reached. A
    // two-vertex hit area counts as depth 0. No containing cell gives (0,0).
    const Case cases[] = {
        {"one covering cell maps alone", {shifted(inner, 5, 7), shifted(rect(60, 60, 90, 90), 1, 1)}, {10, 20},
         15, 27, {0}},
        {"depth 0 ends the search and keeps earlier indices",
         {shifted(inner, 5, 0), shifted(onRightEdge, 0, 9), shifted(inner, 300, 300)}, {10, 20}, 10, 29, {0}},
        {"depth 0 in the first cell", {shifted(onRightEdge, 0, 9), shifted(inner, 300, 300)}, {10, 20}, 10, 29, {}},
        {"hit area of two vertices counts as depth 0",
         {shifted(TPolygon({TVector(0, 0), TVector(1, 1)}), 3, 3), shifted(inner, 50, 50)}, {10, 20}, 13, 23, {}},
        {"no cell contains the point", {shifted(inner, 5, 7)}, {70, 20}, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TransformGrid grid(c.cells);
        const TVector r = grid.Filter(c.p);
        EXPECT_NEAR(r.x, c.x, 1e-9);
        EXPECT_NEAR(r.y, c.y, 1e-9);
        EXPECT_EQ(r.areaIndices, c.indices);
    }
}

TEST(TransformGrid, CellQueries)
{
    // Depths of (10, 10): cell 0 outside, cell 1 3.0, cell 2 outside, cell 3 7.0.
    TransformGrid grid({shifted(rect(50, 50, 90, 90), 0, 0), shifted(rect(7, 7, 60, 60), 0, 0),
                        shifted(rect(50, 0, 90, 40), 0, 0), shifted(rect(3, 3, 30, 30), 0, 0)});
    const TVector p(10, 10);
    // The first cell containing (10,10) is cell 1, at depth 3 inside rect(7,7,60,60).
    EXPECT_EQ(grid.GetAreaIndex(p), 1u);
    EXPECT_EQ(grid.GetAreaIndex(TVector(500, 500)), 0xFFFFFFFFu);
    // For a cell that contains the point, that cell's depth is returned: 7 inside rect(3,3,30,30).
    // For index 9, past the four cells, and for cell 0, which misses the point, the depth in the
    // first containing cell (3.0) is returned instead. No containing cell gives -1.
    EXPECT_DOUBLE_EQ(grid.GetAreaMinDist(p, 3), 7.0);
    EXPECT_DOUBLE_EQ(grid.GetAreaMinDist(p, 1), 3.0);
    EXPECT_DOUBLE_EQ(grid.GetAreaMinDist(p, 9), 3.0);
    EXPECT_DOUBLE_EQ(grid.GetAreaMinDist(p, 0), 3.0);
    EXPECT_DOUBLE_EQ(grid.GetAreaMinDist(TVector(500, 500), 0), -1.0);
    EXPECT_EQ(grid.LookUpWeight(p), 0.0);
}

TEST(TransformGrid, InterpolatedBlobSizeComesFromFirstContainingCell)
{
    TPolygon sized = rect(0, 0, 100, 100);
    for (auto& v : sized.vertices)
        v.blobSize = 40;
    TPolygon other = sized;
    for (auto& v : other.vertices)
        v.blobSize = 90;
    TransformGrid grid({TransformArea(other, rect(0, 0, 1, 1), rect(60, 60, 90, 90)),
                        TransformArea(sized, rect(0, 0, 1, 1), rect(0, 0, 50, 50)),
                        TransformArea(other, rect(0, 0, 1, 1), rect(0, 0, 50, 50))});
    // (10,10) lies in cells 1 and 2, and the first one's uniform size 40 wins over 90. (70,70)
    // lies only in cell 0, which gives 90. (95,5) lies in none, which gives 0.
    EXPECT_DOUBLE_EQ(grid.GetInterpolatedBlobsize(TVector(10, 10)), 40.0);
    EXPECT_DOUBLE_EQ(grid.GetInterpolatedBlobsize(TVector(70, 70)), 90.0);
    EXPECT_EQ(grid.GetInterpolatedBlobsize(TVector(95, 5)), 0.0);
}

TEST(TransformGrid, SetAreasAppendsAndResetKeepsScreen)
{
    const std::vector<TransformArea> four(4, shifted(rect(0, 0, 10, 10), 0, 0));
    TransformGrid grid;
    grid.width = 1920;
    grid.height = 1080;
    grid.columns = 3;
    grid.rows = 3;
    // SetAreas appends rather than replaces, so two calls give 8 areas. ResetCalibration empties
    // the areas but keeps width, height, columns and rows.
    grid.SetAreas(four);
    grid.SetAreas(four);
    EXPECT_EQ(grid.areas.size(), 8u);
    EXPECT_TRUE(grid.IsReady());
    grid.ResetCalibration();
    EXPECT_FALSE(grid.IsReady());
    EXPECT_EQ(grid.width, 1920);
    EXPECT_EQ(grid.height, 1080);
    EXPECT_EQ(grid.columns, 3);
    EXPECT_EQ(grid.rows, 3);
}

TEST(TransformGrid, ExtendHitAreasOnListsThatAreNotGrids)
{
    const TPolygon unit = rect(0, 0, 10, 10);
    // Modes 7, 8, 6 and 5 push the top, bottom, left and right edge out by the factor.
    struct Edges { double left, top, right, bottom; };
    struct Case { const char* what; size_t cells; unsigned count; std::vector<Edges> expected; };
    const Edges plain{0, 0, 10, 10};
    // For three cells, each top is pushed first, -90 from 10 with factor 10. The bottom is then
    // scaled from that top: -90 + 10 * (10 + 90) = 910. A single cell scales about (5,5): 5 - 10 *
    // 5 = -45 and 55.
    const Case cases[] = {
        {"four cells, count 3", 4, 3,
         {{-90, -90, 10, 10}, {-90, 0, 10, 100}, {0, -90, 100, 10}, {0, 0, 100, 100}}},
        // With one cell per line every cell gets its top and then its bottom
        // pushed, the bottom from the already stretched extent.
        {"three cells, count 2", 3, 2,
         {{-90, -90, 10, 910}, {0, -90, 10, 910}, {0, -90, 100, 910}}},
        {"single cell scales about its centroid, whatever the count", 1, 7, {{-45, -45, 55, 55}}},
        {"single cell, count 0", 1, 0, {{-45, -45, 55, 55}}},
        {"several cells, count 1: unchanged", 3, 1, {plain, plain, plain}},
        {"several cells, count 0: unchanged", 2, 0, {plain, plain}},
        {"empty list", 0, 3, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TransformGrid grid(std::vector<TransformArea>(c.cells, TransformArea(unit, unit, unit)));
        grid.ExtendHitAreas(10.0f, c.count);
        ASSERT_EQ(grid.areas.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "cell " << i);
            const auto& v = grid.areas[i].hitArea.vertices;
            const Edges& e = c.expected[i];
            // These arrays spread each Edges value over the vertex order left-top, right-top,
            // right-bottom, left-bottom.
            const double xs[4] = {e.left, e.right, e.right, e.left};
            const double ys[4] = {e.top, e.top, e.bottom, e.bottom};
            for (int k = 0; k < 4; ++k) {
                EXPECT_NEAR(v[k].x, xs[k], 1e-9);
                EXPECT_NEAR(v[k].y, ys[k], 1e-9);
            }
        }
    }

    // The static form given a null grid is only checked to return.
    TransformGrid::ExtendHitAreas(nullptr, 10.0f, 3);
}
