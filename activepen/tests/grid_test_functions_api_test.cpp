// The geometry exports of libactivepen, used through the shared library
// only, as a host does.
#include "GridHelper.h"
#include "PerspectiveTransform.h"
#include "TransformGrid.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

TransformGrid* CreateTransformReference();
void SetTestTransform(TransformGrid*, double*, double*, int, int);
double* TestFilter(TransformGrid* grid, double x, double y);
double* GetHitAreaTestGrid(TransformGrid* grid, int* count);
double* GetSourceTestGrid(TransformGrid* grid, int* count);
double* GetDestinationTestGrid(TransformGrid* grid, int* count);
extern double* point;

TEST(GeometryExports, GridTestFunctions)
{
    TransformGrid* grid = CreateTransformReference();
    ASSERT_NE(grid, nullptr);
    ASSERT_NE(point, nullptr);
    // With no points and zero sizes the grid holds no cells, so TestFilter hands back the shared
    // buffer holding the origin (0, 0).
    SetTestTransform(grid, nullptr, nullptr, 0, 0);
    const double* r = TestFilter(grid, 3, 4);
    EXPECT_EQ(r, point);
    EXPECT_EQ(r[0], 0.0);
    EXPECT_EQ(r[1], 0.0);
    // Each read-back reports zero quads for a grid without cells; the array it returns is released
    // with std::free.
    for (auto readBack : {&GetHitAreaTestGrid, &GetSourceTestGrid, &GetDestinationTestGrid}) {
        int count = -1;
        double* values = readBack(grid, &count);
        EXPECT_EQ(count, 0);
        std::free(values);
    }
    // The grid belongs to the host.
    delete grid;
}

TEST(GeometryExports, PerspectiveTransformOperations)
{
    // The unit square onto a 640 x 480 rectangle is a pure scale, x' = 640 x and y' = 480 y, so
    // the first row at (0.5, 0.5) gives 320 and the determinant is 640 * 480.
    PerspectiveTransform t = PerspectiveTransform::getQuadToQuad(0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 640, 0, 640, 480, 0, 480);
    t.normalize();
    EXPECT_NEAR(t.m00 * 0.5 + t.m01 * 0.5 + t.m02, 320, 1e-9);
    EXPECT_NEAR(t.getDeterminant(), 640.0 * 480.0, 1e-6);
    EXPECT_FALSE(t.isIdentity());
    // Starting from identity, the later scale by 2 doubles the earlier translation (1, 2) to (2,
    // 4), while rotating and shearing by 0 change nothing.
    t.setToIdentity();
    t.translate(1, 2);
    t.rotate(0.0);
    t.scale(2, 2);
    t.shear(0, 0);
    EXPECT_EQ(t.m02, 2.0);
    EXPECT_EQ(t.m12, 4.0);
    EXPECT_TRUE(t.getMatrix().empty());
}

TEST(GeometryExports, GridHelperOperations)
{
    // A 3 x 3 lattice over (10, 10) to (110, 110) has 9 vertices and 2 x 2 = 4 quads between them.
    const auto vertices = GridHelper::CalcVertices(3, 3, 10, 10, 110, 110);
    EXPECT_EQ(vertices.size(), 9u);
    EXPECT_EQ(GridHelper::VerticesToQuads(vertices, 3).size(), 4u);
    EXPECT_EQ(GridHelper::VerticesToAreas(vertices, vertices, vertices, 3).size(), 4u);
    EXPECT_DOUBLE_EQ(GridHelper::calcShiftsLinear(std::vector<double>{0, 10, 30}, 0.75), 20.0);
    EXPECT_EQ(GridHelper::calcBorder(100, 50, nullptr).size(), 44u);
}
