// Calibration cells: mapping, hit depth, blob sizes and hit-area changes.
#include "TransformArea.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Vertex order is fixed: 0 at (x0, y0), then 1 and 2 along the x side, then 3. The hit-area mode
// cases below name these corners A = 0, B = 1, D = 2 and C = 3.
TPolygon square(double x0, double y0, double side)
{
    return TPolygon({TVector(x0, y0), TVector(x0 + side, y0), TVector(x0 + side, y0 + side), TVector(x0, y0 + side)});
}

// Takes q by value, so the caller's polygon keeps its sizes. Assigns the sizes to vertices 0, 1, 2
// and so on, in the order given.
TPolygon withSizes(TPolygon q, std::initializer_list<double> sizes)
{
    size_t i = 0;
    for (double s : sizes)
        q[static_cast<int>(i++)].blobSize = s;
    return q;
}

// The count is checked with ASSERT first, so a length mismatch stops the helper before it indexes.
// SCOPED_TRACE names the failing vertex.
void expectVertices(const TPolygon& poly, std::vector<std::pair<double, double>> expected, double tolerance)
{
    ASSERT_EQ(poly.vertices.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "vertex " << i);
        EXPECT_NEAR(poly.vertices[i].x, expected[i].first, tolerance);
        EXPECT_NEAR(poly.vertices[i].y, expected[i].second, tolerance);
    }
}

const TPolygon unitSquare = square(0, 0, 1);
// A 1000 x 500 target, so mapping the unit square onto it scales x by 1000 and y by 500.
const TPolygon wide({TVector(0, 0), TVector(1000, 0), TVector(1000, 500), TVector(0, 500)});

} // namespace

TEST(TransformArea, MapsAndTestsInSourceSpace)
{
    // The arguments are source quad, destination quad and hit area. The source quad also becomes
    // blobSizeQuad, and the destination quad ends up in transform.dstQuad.
    const TransformArea cell(unitSquare, wide, unitSquare);
    // (0.25, 0.5) maps to (0.25 * 1000, 0.5 * 500) = (250, 250).
    const TVector mapped = cell.Filter(TVector(0.25, 0.5));
    EXPECT_NEAR(mapped.x, 250, 1e-12);
    EXPECT_NEAR(mapped.y, 250, 1e-12);
    // HitTest measures depth in source space as the distance to the nearest edge. Here the edge
    // distances are 0.25, 0.75, 0.5 and 0.5, so the depth is 0.25. A point outside gives -1.
    EXPECT_DOUBLE_EQ(cell.HitTest(TVector(0.25, 0.5)), 0.25);
    EXPECT_EQ(cell.HitTest(TVector(2, 2)), -1.0);
    EXPECT_EQ(cell.LookUpWeight(TVector(0.5, 0.5)), 0.0);
    EXPECT_EQ(cell.transform.dstQuad[2].x, 1000);
}

TEST(TransformArea, BlobSizeQuadIsTheSourceQuadWithItsSizes)
{
    const TransformArea cell(withSizes(unitSquare, {1, 2, 3, 4}), wide, unitSquare);
    ASSERT_EQ(cell.blobSizeQuad.vertices.size(), 4u);
    EXPECT_EQ(cell.blobSizeQuad[3].blobSize, 4);
    EXPECT_EQ(cell.blobSizeQuad[1].x, 1);
}

TEST(TransformArea, InterpolatedBlobSizeWeighsCornersByInverseDistance)
{
    // Corner sizes 10, 20, 30 and 40 sit at (0,0), (10,0), (10,10) and (0,10). Each corner is
    // weighted by the inverse of its distance to the point.
    const TransformArea cell(withSizes(square(0, 0, 10), {10, 20, 30, 40}), wide, square(0, 0, 10));
    struct Case { const char* what; TVector p; double expected; };
    const Case cases[] = {
        {"centre: plain mean", {5, 5}, 25.0},
        {"corner 0 exactly", {0, 0}, 10.0},
        {"corner 2 exactly", {10, 10}, 30.0},
        // Distances 5, 5, 5*sqrt(5), 5*sqrt(5) to corners 0, 1, 2, 3.
        {"middle of top edge", {5, 0},
         (10 / 5.0 + 20 / 5.0 + 30 / (5 * std::sqrt(5.0)) + 40 / (5 * std::sqrt(5.0))) /
             (2 / 5.0 + 2 / (5 * std::sqrt(5.0)))},
    };
    // At the centre all four distances are equal, so the result is the plain mean 100 / 4 = 25.
    // Exactly on a corner, that corner's size is returned instead of dividing by a zero distance.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(cell.GetInterpolatedBlobsize(c.p), c.expected, 1e-12);
    }

    // Two corners at the same place: the first one's size wins.
    TPolygon twice = withSizes(square(0, 0, 10), {10, 20, 30, 40});
    // Vertex 2 is moved onto vertex 0, so sizes 10 and 30 both sit at (0,0). Expecting 10 shows
    // that the earlier vertex wins.
    twice[2].x = 0;
    twice[2].y = 0;
    TransformArea doubled(twice, wide, square(0, 0, 10));
    doubled.blobSizeQuad = twice;
    EXPECT_EQ(doubled.GetInterpolatedBlobsize(TVector(0, 0)), 10.0);

    TransformArea empty(unitSquare, wide, unitSquare);
    // With no corners at all, the result is NaN rather than 0.
    empty.blobSizeQuad.vertices.clear();
    EXPECT_TRUE(std::isnan(empty.GetInterpolatedBlobsize(TVector(0, 0))));
}

TEST(TransformArea, ExtendHitAreaModes)
{
    // The square (0,0), (10,0), (10,10), (0,10): A = v0, B = v1, D = v2, C = v3.
    using V = std::vector<std::pair<double, double>>;
    // Mode 0 scales about D = (10,10) by 10, so A goes to 10 + 10 * (0 - 10) = -90. Mode 4 scales
    // about the centroid (5,5), so 1.1 gives 5 - 1.1 * 5 = -0.5. Mode 5 scales only x of B and D
    // by 10 from the A-C line, giving 100. Modes outside 0 to 8 change nothing.
    struct Case { const char* what; float factor; int mode; V expected; };
    const Case cases[] = {
        {"0: about D", 10.0f, 0, {{-90, -90}, {10, -90}, {10, 10}, {-90, 10}}},
        {"1: about C", 2.0f, 1, {{0, -10}, {20, -10}, {20, 10}, {0, 10}}},
        {"2: about B", 2.0f, 2, {{-10, 0}, {10, 0}, {10, 20}, {-10, 20}}},
        {"3: about A", 2.0f, 3, {{0, 0}, {20, 0}, {20, 20}, {0, 20}}},
        {"4: about the centroid", 1.1f, 4, {{-0.5, -0.5}, {10.5, -0.5}, {10.5, 10.5}, {-0.5, 10.5}}},
        {"5: edge B-D moves right", 10.0f, 5, {{0, 0}, {100, 0}, {100, 10}, {0, 10}}},
        {"6: edge A-C moves left", 10.0f, 6, {{-90, 0}, {10, 0}, {10, 10}, {-90, 10}}},
        {"7: edge A-B moves up", 10.0f, 7, {{0, -90}, {10, -90}, {10, 10}, {0, 10}}},
        {"8: edge C-D moves down", 10.0f, 8, {{0, 0}, {10, 0}, {10, 100}, {0, 100}}},
        {"factor 1 changes nothing", 1.0f, 4, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
        {"factor below 1 shrinks", 0.5f, 4, {{2.5, 2.5}, {7.5, 2.5}, {7.5, 7.5}, {2.5, 7.5}}},
        {"unknown mode 9", 10.0f, 9, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
        {"unknown mode -1", 10.0f, -1, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh cell is made for each case, so the modes never stack.
        TransformArea cell(square(0, 0, 10), square(0, 0, 10), square(0, 0, 10));
        cell.ExtendHitArea(c.factor, c.mode);
        expectVertices(cell.hitArea, c.expected, 1e-5);
        // Source and blob-size quads stay.
        expectVertices(cell.transform.srcQuad, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 0);
        expectVertices(cell.blobSizeQuad, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 0);
    }
}

TEST(TransformArea, ExtendHitAreaLeavesShortHitAreasAlone)
{
    // Hit areas of fewer than four vertices are left as they are.
    for (size_t count : {0u, 1u, 3u}) {
        SCOPED_TRACE(count);
        TPolygon hit = square(0, 0, 10);
        hit.vertices.resize(count);
        TransformArea cell(square(0, 0, 10), square(0, 0, 10), hit);
        cell.ExtendHitArea(10.0f, 4);
        EXPECT_EQ(cell.hitArea.vertices.size(), count);
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(cell.hitArea.vertices[i].x, hit.vertices[i].x);
    }
}

TEST(TransformArea, ExtendHitAreaMovesOnlyTheFirstFourVertices)
{
    TPolygon hit = square(0, 0, 10);
    // A fifth vertex at (3,3) is kept in place while the first four move.
    hit.vertices.emplace_back(3, 3);
    TransformArea cell(square(0, 0, 10), square(0, 0, 10), hit);
    cell.ExtendHitArea(10.0f, 7);
    expectVertices(cell.hitArea, {{0, -90}, {10, -90}, {10, 10}, {0, 10}, {3, 3}}, 1e-9);
}

TEST(TransformArea, InterpolatetHitAreaDensifiesEdgePairs)
{
    using V = std::vector<std::pair<double, double>>;
    struct Case { const char* what; int steps; V expected; };
    // With s steps, each vertex pair (0,1) and (2,3) becomes the first vertex followed by points
    // at fractions 0, 1/s, ..., 1 toward the second. For s = 2, (0,0) to (10,0) gives (0,0),
    // (0,0), (5,0), (10,0). Steps of 0 or below change nothing.
    const Case cases[] = {
        {"two steps", 2, {{0, 0}, {0, 0}, {5, 0}, {10, 0}, {10, 10}, {10, 10}, {5, 10}, {0, 10}}},
        {"one step", 1, {{0, 0}, {0, 0}, {10, 0}, {10, 10}, {10, 10}, {0, 10}}},
        {"no steps", 0, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
        {"negative steps", -3, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TransformArea cell(square(0, 0, 10), square(0, 0, 10), square(0, 0, 10));
        cell.InterpolatetHitArea(c.steps, nullptr);
        expectVertices(cell.hitArea, c.expected, 1e-12);
    }
}

TEST(TransformArea, InterpolatetHitAreaLeavesOddAndEmptyHitAreas)
{
    // An odd vertex count leaves the hit area unchanged, since the pairs do not divide evenly.
    TPolygon triangle({TVector(0, 0), TVector(10, 0), TVector(0, 10)});
    TransformArea odd(square(0, 0, 10), square(0, 0, 10), triangle);
    odd.InterpolatetHitArea(4, nullptr);
    expectVertices(odd.hitArea, {{0, 0}, {10, 0}, {0, 10}}, 0);

    TransformArea empty(square(0, 0, 10), square(0, 0, 10), TPolygon());
    empty.InterpolatetHitArea(4, nullptr);
    EXPECT_TRUE(empty.hitArea.vertices.empty());
}
