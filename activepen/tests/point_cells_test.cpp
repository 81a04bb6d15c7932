/*
 * Checks a grid that sorts point indices into square cells of a given side and reports, through a
 * visitor, the cells near a place as runs of indices. The visitor gets the cell number and a
 * first/last pointer range and returns whether the look-up should go on. The tests demand that
 * every point within reach is reported exactly once, in list order inside each cell, under the
 * cell that cellOf names. Points, places and reaches that are not finite must never be reported,
 * and answering false must end the look-up.
 */
#include "PointCells.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every point whose x and y both lie within reach of p must be visited, once;
// each cell lists its points in list order; points without finite
// coordinates are never visited.
void expectNearPointsVisited(const std::vector<TVector>& points, const PointCells& cells, const TVector& p,
                             double reach)
{
    // Collects indices across all visited cells, so a point reported by two cells fails the
    // insert.
    std::set<int> visited;
    cells.forEachCellNear(p, reach, [&](size_t cell, const int* first, const int* last) {
        EXPECT_LT(cell, cells.cellCount());
        for (const int* i = first; i != last; ++i) {
            if (i != first) {
                EXPECT_LT(*(i - 1), *i) << "cell " << cell << " out of list order";
            }
            EXPECT_TRUE(visited.insert(*i).second) << "point " << *i << " visited twice";
            // The cell that reports a point must be the cell that cellOf gives for it.
            EXPECT_EQ(cells.cellOf((size_t)*i), (long)cell);
            EXPECT_TRUE(std::isfinite(points[(size_t)*i].x) && std::isfinite(points[(size_t)*i].y));
        }
        return true;
    });
    for (size_t i = 0; i < points.size(); ++i) {
        const TVector& q = points[i];
        // Reach is a square box that includes its edges on both axes. Points farther away may
        // still be reported; only missing a near point fails.
        if (std::fabs(q.x - p.x) <= reach && std::fabs(q.y - p.y) <= reach) {
            EXPECT_TRUE(visited.count((int)i)) << "point " << i << " at " << q.x << ", " << q.y << " missed";
        }
    }
}

std::vector<TVector> scattered(std::mt19937& rng, size_t n, double spread)
{
    std::uniform_real_distribution<double> u(-spread, spread);
    std::vector<TVector> points;
    for (size_t i = 0; i < n; ++i)
        points.emplace_back(u(rng), u(rng));
    return points;
}

TEST(PointCells, EveryPointWithinReachIsVisitedOnce)
{
    std::mt19937 rng(5);
    struct Case {
        const char* what;
        std::vector<TVector> points;
        double side;
    };
    std::vector<TVector> withStrays = scattered(rng, 200, 300.0);
    // The insertions shift later indices, so non-finite points sit inside the list as well as at
    // its end.
    withStrays.insert(withStrays.begin() + 7, TVector(kNaN, 10));
    withStrays.insert(withStrays.begin() + 50, TVector(10, kInf));
    withStrays.emplace_back(-kInf, -kInf);
    std::vector<TVector> onCellEdges;
    // The x values are multiples of 16, and i % 3 gives −2..2 for these i, so y lies in {−32, −16,
    // 0, 16, 32}. Every point falls exactly on cell edges when the side is 16.
    for (int i = -20; i <= 20; ++i)
        onCellEdges.emplace_back(16.0 * i, 16.0 * (i % 3));
    const Case cases[] = {
        {"a crowd in a frame", scattered(rng, 2000, 400.0), 16.0},
        {"few points far apart: cells grow", scattered(rng, 5, 1e6), 16.0},
        {"spread wider than the double range allows in cells", {{-1e300, 0}, {1e300, 0}, {0, 1e300}, {5, 5}}, 16.0},
        {"all on one spot", std::vector<TVector>(50, TVector(3.5, -2.25)), 16.0},
        {"points that are not finite", withStrays, 11.0},
        {"points on cell edges", onCellEdges, 16.0},
        {"a cell side that is not a number", scattered(rng, 100, 50.0), kNaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PointCells cells(c.points, c.side);
        std::vector<TVector> places = c.points;
        // Adds the origin and a place far from every cloud. The reaches run from zero (exact
        // matches only) through below, at and above the cell side.
        places.emplace_back(0, 0);
        places.emplace_back(1e7, -1e7);
        for (const TVector& p : places)
            for (double reach : {0.0, 11.0, 16.0, 70.0, 1000.0})
                expectNearPointsVisited(c.points, cells, p, reach);
    }
}

TEST(PointCells, NothingIsNearAPlaceOrReachThatIsNoNumber)
{
    const std::vector<TVector> points{{0, 0}, {1, 1}, {kNaN, 0}};
    const PointCells cells(points, 16.0);
    // A point without finite coordinates belongs to no cell, shown as −1.
    EXPECT_EQ(cells.cellOf(2), -1);
    const TVector places[] = {{kNaN, 0}, {0, kInf}};
    for (const TVector& p : places)
        cells.forEachCellNear(p, 11.0, [&](size_t, const int*, const int*) {
            ADD_FAILURE() << "visited a cell for " << p.x << ", " << p.y;
            return true;
        });
    cells.forEachCellNear(TVector(0, 0), kNaN, [&](size_t, const int*, const int*) {
        ADD_FAILURE() << "visited a cell for a reach that is not a number";
        return true;
    });

    // An empty list has no cells, so even a wide reach visits nothing.
    const PointCells none(std::vector<TVector>{}, 16.0);
    EXPECT_EQ(none.cellCount(), 0u);
    none.forEachCellNear(TVector(0, 0), 100.0, [&](size_t, const int*, const int*) {
        ADD_FAILURE() << "an empty list has no cells";
        return true;
    });
}

TEST(PointCells, AVisitThatAnswersFalseEndsTheLookUp)
{
    std::mt19937 rng(9);
    const std::vector<TVector> points = scattered(rng, 500, 100.0);
    const PointCells cells(points, 8.0);
    int visits = 0;
    cells.forEachCellNear(TVector(0, 0), 100.0, [&](size_t, const int*, const int*) {
        ++visits;
        // Points spread over ±100 with a reach of 100 span many cells of side 8. Only a stop after
        // the first false answer keeps the count at one.
        return false;
    });
    EXPECT_EQ(visits, 1);
}

} // namespace
