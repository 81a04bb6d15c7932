#include "GridIndex.h"

#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Points over and around a grid: a lattice past its edges, every hit-area
// vertex and edge midpoint (points on a cell's edge, depth 0), and places
// that are not numbers.
std::vector<TVector> placesAround(const TransformGrid& grid)
{
    std::vector<TVector> places;
    for (double y = -200; y <= 700; y += 13.7)
        for (double x = -300; x <= 1100; x += 17.3)
            places.emplace_back(x, y);
    for (const TransformArea& area : grid.areas) {
        const std::vector<TVector>& v = area.hitArea.vertices;
        for (size_t i = 0; i < v.size(); ++i) {
            places.emplace_back(v[i].x, v[i].y);
            const TVector& next = v[(i + 1) % v.size()];
            places.emplace_back((v[i].x + next.x) / 2, (v[i].y + next.y) / 2);
        }
    }
    places.emplace_back(kNaN, 100);
    places.emplace_back(100, kNaN);
    places.emplace_back(kInf, 100);
    places.emplace_back(-kInf, -kInf);
    return places;
}

// The index answers what the grid answers, bit for bit, cell indices too;
// Position gives the mapped place alone.
void expectSameAnswers(const TransformGrid& grid)
{
    const std::vector<TVector> places = placesAround(grid);
    const GridIndex index(grid, places.size());
    const int cells = (int)grid.areas.size();
    for (const TVector& p : places) {
        SCOPED_TRACE("at " + std::to_string(p.x) + ", " + std::to_string(p.y));
        TVector carrying = p;
        carrying.areaIndices = {42};
        const TVector expected = grid.Filter(carrying);
        const TVector actual = index.Filter(carrying);
        EXPECT_TRUE(sameBits(actual.x, expected.x) && sameBits(actual.y, expected.y))
            << actual.x << ", " << actual.y << " instead of " << expected.x << ", " << expected.y;
        EXPECT_EQ(actual.areaIndices, expected.areaIndices);
        const TVector position = index.Position(carrying);
        EXPECT_TRUE(sameBits(position.x, expected.x) && sameBits(position.y, expected.y));
        EXPECT_TRUE(position.areaIndices.empty());
        for (int cell : {-1, 0, cells / 2, cells - 1})
            EXPECT_TRUE(sameBits(index.GetAreaMinDist(p, cell), grid.GetAreaMinDist(p, cell))) << "cell " << cell;
        EXPECT_TRUE(sameBits(index.GetInterpolatedBlobsize(p), grid.GetInterpolatedBlobsize(p)));
    }
}

TEST(GridIndex, AnswersAsTheGridDoes)
{
    struct Case {
        const char* what;
        cv::Matx33d view;
        int n;
    };
    const Case cases[] = {
        {"5 x 5, upright", enginetest::uprightView(), 5},
        {"15 x 15, upright", enginetest::uprightView(), 15},
        {"9 x 9, trapezoid", enginetest::trapezoidView(), 9},
        {"15 x 15, upside down", enginetest::upsideDownView(), 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const enginetest::Calibration calibration(c.view, 1920, 1080, c.n);
        expectSameAnswers(*calibration.grid);
    }
}

// Cells that no bounding box describes are tested for every point: a hit
// area of two vertices (hit distance 0 everywhere), one with a vertex that
// is not a number, one with an infinite vertex, and cells on one line.
TEST(GridIndex, AnswersAsTheGridDoesWithCellsWithoutBounds)
{
    auto cell = [](std::vector<TVector> hit) {
        const std::vector<TVector> quad{{0, 0}, {100, 0}, {100, 100}, {0, 100}};
        return TransformArea(TPolygon(quad), TPolygon(quad), TPolygon(std::move(hit)));
    };
    const std::vector<TVector> square{{200, 200}, {300, 200}, {300, 300}, {200, 300}};
    struct Case {
        const char* what;
        std::vector<TransformArea> cells;
    };
    const Case cases[] = {
        {"no cells", {}},
        {"one cell", {cell(square)}},
        {"a cell of two vertices after a square", {cell(square), cell({{10, 10}, {20, 20}})}},
        {"a vertex that is not a number", {cell({{0, 0}, {kNaN, 0}, {100, 100}, {0, 100}}), cell(square)}},
        {"an infinite vertex", {cell(square), cell({{0, 0}, {kInf, 0}, {100, 100}, {0, 100}})}},
        {"all cells on one vertical line", {cell({{50, 0}, {50, 100}, {50, 200}}), cell({{50, 10}, {50, 20}, {50, 30}})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TransformGrid grid;
        grid.SetAreas(c.cells);
        expectSameAnswers(grid);
    }
}

} // namespace
