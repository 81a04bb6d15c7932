// Watch points: change detection against a moving baseline, and the grid of
// watch points with their neighbours.
#include "checkpoint.h"

#include "TransformGrid.h"

#include <gtest/gtest.h>

#include <memory>

// The table traces one point with 10 as the threshold. The first call takes 50 as the baseline. 80
// then differs by 30, so it is reported on two calls while the baseline stays 50. On the third
// call in a row the baseline becomes 80 and lastChange drops to 0, yet that call still reports a
// change. A drop to 75 (-5) stays under the threshold, and 40 (-40) is reported.
TEST(CheckPoint, ReportsALastingChangeThenAdoptsIt)
{
    struct Step
    {
        int value;
        bool changed;
        int lastChange, baseline;
    };
    const Step steps[] = {
        {50, false, 0, 50}, {80, true, 30, 50}, {80, true, 30, 50}, {80, true, 0, 80}, {80, false, 0, 80},
        {75, false, -5, 80}, {40, true, -40, 80},
    };
    // With 2 as the second argument, a change seen on three successive calls is adopted on the
    // third, as the table shows.
    CheckPoint point(TVector(1, 2), 2);
    EXPECT_EQ(point.getIntensity(10, false), -1) << "no baseline yet";
    int index = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(index++);
        // The third argument true compares the size of the difference, so drops count as well as
        // rises.
        EXPECT_EQ(point.hasChanged(s.value, 10, true), s.changed);
        EXPECT_EQ(point.changed, s.changed);
        EXPECT_EQ(point.lastChange, s.lastChange);
        EXPECT_EQ(point.baseline, s.baseline);
    }
}

// With false the difference keeps its sign: 20 against a baseline of 100 is -80, below the
// threshold of 10.
TEST(CheckPoint, SignedComparisonOnlyReportsBrighter)
{
    CheckPoint point(TVector(0, 0), 5);
    point.hasChanged(100, 10, false);
    EXPECT_FALSE(point.hasChanged(20, 10, false)) << "darker by 80 is below the threshold when signed";
    EXPECT_TRUE(point.hasChanged(20, 10, true));
    EXPECT_EQ(point.getIntensity(20, false), -80);
    // The second argument of getIntensity chooses between the signed difference and its size.
    EXPECT_EQ(point.getIntensity(20, true), 80);
}

TEST(CheckPoint, KeepsEveryFieldOfItsPosition)
{
    TVector where(3, 4);
    where.blobSize = 12.0;
    CheckPoint point(where, 1);
    // The constructor copies the whole vector, blobSize included, not only x and y.
    EXPECT_EQ(point.position.blobSize, 12.0);
    EXPECT_EQ(point.counter, 0);
    EXPECT_FALSE(point.changed);
    EXPECT_TRUE(point.neighbours.empty());
}

TEST(CheckPoint, GridOfWatchPoints)
{
    const double w = 640, h = 480;
    // One cell covering the whole image that doubles every coordinate.
    TPolygon source({{0, 0}, {w, 0}, {w, h}, {0, h}});
    TPolygon doubled({{0, 0}, {2 * w, 0}, {2 * w, 2 * h}, {0, 2 * h}});
    // The hit polygon reaches 100 pixels past each image edge, so points near the border still
    // fall in the only cell.
    TPolygon hit({{-100, -100}, {w + 100, -100}, {w + 100, h + 100}, {-100, h + 100}});
    TransformGrid grid;
    grid.SetAreas({TransformArea(source, doubled, hit)});

    // The caller owns the points of the list.
    const std::vector<CheckPoint*> listed = CheckPoint::getList(2, 2, &grid, 3, 640, 480);
    // Each raw pointer is handed to a unique_ptr, so every point is deleted when the test ends.
    std::vector<std::unique_ptr<CheckPoint>> points(listed.begin(), listed.end());
    ASSERT_EQ(points.size(), 4u);
    // The lists are compared in order, and one index may appear more than once.
    const std::vector<std::vector<int>> neighbours{{1, 2, 1, 3}, {0, 2, 3, 2, 0}, {0, 1, 3, 3, 1}, {1, 2, 0, 2}};
    const TVector where[] = {{5, 35}, {5, h - 35}, {w - 5, 35}, {w - 5, h - 35}};
    for (size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(points[i]->neighbours, neighbours[i]);
        EXPECT_NEAR(points[i]->position.x, 2 * where[i].x, 1e-9);
        EXPECT_NEAR(points[i]->position.y, 2 * where[i].y, 1e-9);
        EXPECT_EQ(points[i]->patience, 3);
    }

    // A null grid, a 1-by-5 layout and an oversized layout each give an empty list.
    EXPECT_TRUE(CheckPoint::getList(2, 2, nullptr, 3, 640, 480).empty());
    EXPECT_TRUE(CheckPoint::getList(1, 5, &grid, 3, 640, 480).empty());
    EXPECT_TRUE(CheckPoint::getList(100000, 100000, &grid, 3, 640, 480).empty());
}
