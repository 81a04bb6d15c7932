#include "GridIndex.h"

#include "GridHelper.h"
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <random>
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

// v and the doubles next to it on either side.
std::array<double, 3> aroundValue(double v)
{
    return {std::nextafter(v, -kInf), v, std::nextafter(v, kInf)};
}

// Points at and one ulp around every corner of every hit area, and on the
// vertical lines through the corners at the heights of the cell's corners
// (one ulp around them too) and halfway along its edges: the places where a
// point lies on a hit area's edge, just inside or just outside it.
std::vector<TVector> placesAtHitAreaEdges(const TransformGrid& grid)
{
    std::vector<TVector> places;
    for (const TransformArea& area : grid.areas) {
        const std::vector<TVector>& v = area.hitArea.vertices;
        std::vector<double> heights;
        for (size_t i = 0; i < v.size(); ++i) {
            for (double y : aroundValue(v[i].y))
                heights.push_back(y);
            heights.push_back((v[i].y + v[(i + 1) % v.size()].y) / 2);
        }
        for (const TVector& corner : v)
            for (double x : aroundValue(corner.x))
                for (double y : heights)
                    places.emplace_back(x, y);
    }
    return places;
}

// An n x n calibration whose camera points lie anywhere in a random
// rectangle, each moved by up to 40 % of a cell, with border cells
// stretched by a random factor: cells of every shape and edges at
// coordinates that are no round numbers.
TransformGrid randomIrregularGrid(std::mt19937& rng)
{
    auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(rng); };
    const int n = std::uniform_int_distribution<int>(2, 8)(rng);
    const double left = uniform(-50.0, 400.0);
    const double top = uniform(-50.0, 300.0);
    const double width = uniform(1.0, 700.0);
    const double height = uniform(1.0, 500.0);
    const GridHelper::VertexList screen = GridHelper::CalcVertices(n, n, 0.0, 0.0, 1920.0, 1080.0);
    GridHelper::VertexList camera;
    for (const TVector& s : screen) {
        const double jitterX = uniform(-0.4, 0.4) / (n - 1);
        const double jitterY = uniform(-0.4, 0.4) / (n - 1);
        camera.emplace_back(left + width * (s.x / 1920.0 + jitterX), top + height * (s.y / 1080.0 + jitterY));
    }
    TransformGrid grid;
    grid.SetAreas(GridHelper::VerticesToAreas(camera, screen, camera, n));
    grid.ExtendHitAreas((float)uniform(1.0, 10.0), (unsigned)n);
    return grid;
}

// Squares from x = left to x = right, none stretched; with 8 x 8 squares
// from 6.9 to 22.91 the strip arithmetic rounds a point on the right edge
// past the last strip.
TransformGrid squareGrid(int n, double left, double right, double top)
{
    const double side = (right - left) / (n - 1);
    GridHelper::VertexList camera;
    for (const TVector& s : GridHelper::CalcVertices(n, n, 0.0, 0.0, n - 1.0, n - 1.0))
        camera.emplace_back(s.x == n - 1.0 ? right : left + s.x * side, top + s.y * side);
    TransformGrid grid;
    grid.SetAreas(GridHelper::VerticesToAreas(camera, camera, camera, n));
    return grid;
}

// At the edges of hit areas the index still answers as the grid does, on
// grids of every shape; each difference is listed.
TEST(GridIndex, AnswersAsTheGridDoesAtEveryHitAreaEdge)
{
    std::vector<TransformGrid> grids;
    grids.push_back(squareGrid(9, 6.9, 22.91, 0.0));
    std::mt19937 rng(20240623);
    for (int i = 0; i < 40; ++i)
        grids.push_back(randomIrregularGrid(rng));

    int gridsThatDiffer = 0;
    for (size_t g = 0; g < grids.size(); ++g) {
        const TransformGrid& grid = grids[g];
        const std::vector<TVector> places = placesAtHitAreaEdges(grid);
        const GridIndex index(grid, places.size());
        for (const TVector& p : places) {
            const TVector expected = grid.Filter(p);
            const TVector actual = index.Filter(p);
            const TVector position = index.Position(p);
            const bool same = sameBits(actual.x, expected.x) && sameBits(actual.y, expected.y) &&
                              actual.areaIndices == expected.areaIndices && sameBits(position.x, expected.x) &&
                              sameBits(position.y, expected.y) &&
                              sameBits(index.GetInterpolatedBlobsize(p), grid.GetInterpolatedBlobsize(p));
            if (!same) {
                // The first difference of each grid.
                ADD_FAILURE() << std::setprecision(17) << "grid " << g << " of " << grid.areas.size()
                              << " cells, at " << p.x << ", " << p.y << ": " << actual.x << ", " << actual.y
                              << " instead of " << expected.x << ", " << expected.y;
                ++gridsThatDiffer;
                break;
            }
        }
    }
    EXPECT_EQ(gridsThatDiffer, 0) << "of " << grids.size() << " grids";
}

} // namespace
