// Grid test functions: mapping single points and reading back cell quads.
#include "GridHelper.h"
#include "TransformGrid.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

// The exported grid test functions and their result buffer, as a host declares them.
TransformGrid* CreateTransformReference();
void SetTestTransform(TransformGrid*, double*, double*, int, int);
double* TestFilter(TransformGrid* grid, double x, double y);
double* GetHitAreaTestGrid(TransformGrid* grid, int* count);
double* GetSourceTestGrid(TransformGrid* grid, int* count);
double* GetDestinationTestGrid(TransformGrid* grid, int* count);
extern double* point;

namespace {

struct FreeDeleter {
    void operator()(double* p) const { std::free(p); }
};
using CArray = std::unique_ptr<double[], FreeDeleter>;

TPolygon rect(double x0, double y0, double x1, double y1)
{
    return TPolygon({TVector(x0, y0), TVector(x1, y0), TVector(x1, y1), TVector(x0, y1)});
}

// Two cells side by side: the unit square and the square right of it,
// mapped onto squares ten times larger.
std::unique_ptr<TransformGrid> twoCellGrid()
{
    std::unique_ptr<TransformGrid> grid(CreateTransformReference());
    grid->SetAreas({TransformArea(rect(0, 0, 1, 1), rect(0, 0, 10, 10), rect(0, 0, 1, 1)),
                    TransformArea(rect(1, 0, 2, 1), rect(10, 0, 20, 10), rect(1, 0, 2, 1))});
    return grid;
}

void expectArray(const double* actual, const std::vector<double>& expected, double tolerance = 0.0)
{
    ASSERT_NE(actual, nullptr);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

} // namespace

TEST(GridTestFunctions, NewGridIsEmptyAndMapsToOrigin)
{
    std::unique_ptr<TransformGrid> grid(CreateTransformReference());
    ASSERT_TRUE(grid);
    EXPECT_FALSE(grid->IsReady());
    EXPECT_EQ(grid->width, 0.0);
    EXPECT_EQ(grid->rows, 0);
    ASSERT_NE(point, nullptr);

    double xs[2] = {1, 2}, ys[2] = {3, 4};
    SetTestTransform(grid.get(), xs, ys, 2, 2);
    EXPECT_FALSE(grid->IsReady());

    double* result = TestFilter(grid.get(), 10, 20);
    EXPECT_EQ(result, point);
    EXPECT_EQ(result[0], 0.0);
    EXPECT_EQ(result[1], 0.0);
}

TEST(GridTestFunctions, TestFilterSharesOneBufferPerReference)
{
    auto grid = twoCellGrid();
    double* first = TestFilter(grid.get(), 0.5, 0.5);
    const double firstX = first[0];
    double* second = TestFilter(grid.get(), 1.5, 0.25);
    EXPECT_EQ(first, second);
    EXPECT_NEAR(firstX, 5.0, 1e-12);
    EXPECT_NEAR(second[0], 15.0, 1e-12);
    EXPECT_NEAR(second[1], 2.5, 1e-12);

    // A further reference gets a fresh buffer; the old one stays readable.
    std::unique_ptr<TransformGrid> other(CreateTransformReference());
    EXPECT_NE(point, first);
    EXPECT_NEAR(first[0], 15.0, 1e-12);
}

TEST(GridTestFunctions, TestFilterWithoutBufferOrGrid)
{
    // As in a process where no reference was created yet. The earlier buffer
    // stays listed by the library, so nothing leaks here.
    point = nullptr;
    double* result = TestFilter(nullptr, 10, 20);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result, point);
    EXPECT_EQ(result[0], 0.0);
    EXPECT_EQ(result[1], 0.0);

    auto grid = twoCellGrid();
    point = nullptr;
    result = TestFilter(grid.get(), 0.5, 0.5);
    EXPECT_NEAR(result[0], 5.0, 1e-12);
}

TEST(GridTestFunctions, ReadBackListsEveryCellsQuad)
{
    auto grid = twoCellGrid();
    int count = -1;
    CArray source(GetSourceTestGrid(grid.get(), &count));
    EXPECT_EQ(count, 2);
    expectArray(source.get(), {0, 0, 1, 0, 1, 1, 0, 1, 1, 0, 2, 0, 2, 1, 1, 1});

    count = -1;
    CArray destination(GetDestinationTestGrid(grid.get(), &count));
    EXPECT_EQ(count, 2);
    expectArray(destination.get(), {0, 0, 10, 0, 10, 10, 0, 10, 10, 0, 20, 0, 20, 10, 10, 10});

    for (TransformArea& cell : grid->areas)
        cell.ExtendHitArea(1.1f, 4);
    count = -1;
    CArray hit(GetHitAreaTestGrid(grid.get(), &count));
    EXPECT_EQ(count, 2);
    expectArray(hit.get(), {-0.05, -0.05, 1.05, -0.05, 1.05, 1.05, -0.05, 1.05,
                            0.95, -0.05, 2.05, -0.05, 2.05, 1.05, 0.95, 1.05}, 1e-7);
    CArray sourceAgain(GetSourceTestGrid(grid.get(), &count));
    expectArray(sourceAgain.get(), {0, 0, 1, 0, 1, 1, 0, 1, 1, 0, 2, 0, 2, 1, 1, 1});
}

TEST(GridTestFunctions, ReadBackFollowsTheVertexCount)
{
    // A hit area densified to eight vertices reads back as 16 doubles.
    auto grid = twoCellGrid();
    grid->areas[0].InterpolatetHitArea(2, nullptr);
    int count = 0;
    CArray hit(GetHitAreaTestGrid(grid.get(), &count));
    EXPECT_EQ(count, 2);
    expectArray(hit.get(), {0, 0, 0, 0, 0.5, 0, 1, 0, 1, 1, 1, 1, 0.5, 1, 0, 1, 1, 0, 2, 0, 2, 1, 1, 1});
}

TEST(GridTestFunctions, ReadBackOfEmptyAndMissingGrids)
{
    std::unique_ptr<TransformGrid> empty(CreateTransformReference());
    using ReadBack = double* (*)(TransformGrid*, int*);
    for (ReadBack readBack : {&GetHitAreaTestGrid, &GetSourceTestGrid, &GetDestinationTestGrid}) {
        int count = -1;
        CArray values(readBack(empty.get(), &count));
        EXPECT_EQ(count, 0);
        EXPECT_NE(values, nullptr);

        count = -1;
        EXPECT_EQ(readBack(nullptr, &count), nullptr);
        EXPECT_EQ(count, 0);
    }
}

TEST(GridTestFunctions, TestFilterMapsThroughACalibratedGrid)
{
    // Screen points and the camera points they were seen at, related by a
    // pure scale and offset: the grid must reproduce it inside and beyond.
    const auto screen = GridHelper::CalcVertices(4, 4, 100, 100, 1000, 700);
    std::vector<TVector> camera;
    for (const TVector& s : screen)
        camera.emplace_back(s.x / 2 + 20, s.y / 2 + 10);
    std::unique_ptr<TransformGrid> grid(CreateTransformReference());
    grid->SetAreas(GridHelper::VerticesToAreas(camera, screen, camera, 4));
    grid->ExtendHitAreas(10.0f, 4);
    for (const auto& s : std::vector<std::pair<double, double>>{{500, 350}, {120, 90}, {10, 690}, {990, 5}}) {
        SCOPED_TRACE(testing::Message() << s.first << ", " << s.second);
        const double* r = TestFilter(grid.get(), s.first / 2 + 20, s.second / 2 + 10);
        EXPECT_NEAR(r[0], s.first, 1e-9);
        EXPECT_NEAR(r[1], s.second, 1e-9);
    }
}
