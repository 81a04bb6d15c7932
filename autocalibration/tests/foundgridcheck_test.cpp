// The check of found rows against the grid they belong to, on grids that a
// simulated camera sees (keystone, lens distortion, upright or upside down):
// a correct grid fits row by row and whole; a row the camera saw at the
// previous row's place, rows out of order and single points off the grid are
// refused, each naming the row.
#include "foundgridcheck.h"
#include "simulatedcamera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace {

using kvac::CalibPoint;
using kvac::CalibrationHelper;
using kvac::FoundGridCheck;
using kvac::PointList;
using kvac::PointLists;
using kvactest::SimulatedCamera;

const cv::Size kScreen(1920, 1080);

struct Grid {
    PointLists screenRows; // projected order, each row in x order
    PointLists foundRows;  // where the camera sees them, each row in the camera's x order
};

Grid seenGrid(int columns, int rows, bool upsideDown)
{
    Grid g;
    double out;
    const PointList points = CalibrationHelper::calcCalibrationPoints(columns, rows, kScreen.width, kScreen.height, 8,
                                                                      8, 100, 100, 60, 0, 0, &out, &out, &out);
    g.screenRows = CalibrationHelper::extractRows(points, columns, rows, true);
    const SimulatedCamera camera(SimulatedCamera::typicalSetup(kScreen, cv::Size(752, 480), upsideDown));
    for (const PointList& screenRow : g.screenRows) {
        PointList row;
        for (const CalibPoint& p : screenRow) {
            const cv::Point2d seen = camera.cameraPointOf(cv::Point2d(p.x, p.y));
            row.push_back(CalibPoint(seen.x, seen.y));
        }
        std::sort(row.begin(), row.end(), kvac::xAscSort);
        g.foundRows.push_back(row);
    }
    return g;
}

// How far the found rows' dots of a column lie apart, camera pixels.
double rowSpacing(const Grid& g, int row, int column)
{
    const CalibPoint& a = g.foundRows[row][column];
    const CalibPoint& b = g.foundRows[row - 1][column];
    return std::hypot(a.x - b.x, a.y - b.y);
}

struct Case {
    const char* name;
    int columns;
    int rows;
    bool upsideDown;
    std::function<void(Grid&)> change; // what went wrong; nullptr: nothing
    int refusedWhenFound;              // the row refused as it is found; -1: none
    int refusedInWholeGrid;            // the row the whole grid's check names; -1: none
    const char* why;                   // part of the reason given
    // An end point off the grid is as far from where its neighbours place
    // it as its neighbour is from the midpoint between it and the next: the
    // whole grid's check may name either row.
    int orInWholeGrid = -1;
};

// The camera saw row's dots at the previous row's place (a late picture).
std::function<void(Grid&)> staleRow(int row)
{
    return [row](Grid& g) {
        g.foundRows[row] = g.foundRows[row - 1];
        for (CalibPoint& p : g.foundRows[row])
            p = CalibPoint(p.x + 0.05, p.y - 0.08);
    };
}

// One point moved across its row, by a share of the row spacing there.
std::function<void(Grid&)> pointOff(int row, int column, double share)
{
    return [=](Grid& g) {
        const double d = share * rowSpacing(g, row > 0 ? row : 1, column);
        CalibPoint& p = g.foundRows[row][column];
        p = CalibPoint(p.x + 0.6 * d, p.y + 0.8 * d);
    };
}

TEST(FoundGridCheck, CorrectGridsFitAndWrongRowsAreRefused)
{
    const Case cases[] = {
        {"8 x 8, keystone, upright", 8, 8, false, nullptr, -1, -1, ""},
        {"8 x 8, keystone, upside down", 8, 8, true, nullptr, -1, -1, ""},
        {"9 x 9, upside down", 9, 9, true, nullptr, -1, -1, ""},
        {"16 x 16, upright", 16, 16, false, nullptr, -1, -1, ""},
        {"16 x 16, upside down", 16, 16, true, nullptr, -1, -1, ""},
        {"3 x 3, upright", 3, 3, false, nullptr, -1, -1, ""},
        {"row 1 at row 0's place", 8, 8, false, staleRow(1), 1, 1, "row spacings from the same column's dot of row 0"},
        {"row 3 at row 2's place", 8, 8, false, staleRow(3), 3, 3, "row spacings from the same column's dot of row 2"},
        {"row 6 at row 5's place, upside down", 8, 8, true, staleRow(6), 6, 6,
         "row spacings from the same column's dot of row 5"},
        {"last row at the row before's place, 16 x 16", 16, 16, false, staleRow(15), 15, 15, "of row 14"},
        {"rows 4 and 5 swapped", 8, 8, false, [](Grid& g) { std::swap(g.foundRows[4], g.foundRows[5]); }, 4, 5, ""},
        {"row 5 two rows back, at row 3's place", 8, 8, true, [](Grid& g) { g.foundRows[5] = g.foundRows[3]; }, 5, 5,
         "row 4"},
        // A point inside the grid 0.3 row spacings off lies off the midpoint
        // of its neighbours in the row and in the column; a tenth is taken.
        {"inner point 0.3 row spacings off", 8, 8, false, pointOff(5, 3, 0.3), 5, 5, "point 3 ("},
        {"inner point 0.1 row spacings off", 8, 8, false, pointOff(5, 3, 0.1), -1, -1, ""},
        {"inner point 0.1 row spacings off, upside down", 8, 8, true, pointOff(2, 6, 0.1), -1, -1, ""},
        // The first and last points of a row or column: judged by the two
        // next to them.
        {"column 0 of row 7 0.7 spacings off", 8, 8, false, pointOff(7, 0, 0.7), 7, 7, ""},
        {"column 0 of row 7 0.15 spacings off", 8, 8, false, pointOff(7, 0, 0.15), -1, -1, ""},
        {"column 7 of row 0 0.7 spacings off", 8, 8, false, pointOff(0, 7, 0.7), 0, 0, "point 7 (", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Grid g = seenGrid(c.columns, c.rows, c.upsideDown);
        if (c.change)
            c.change(g);
        const FoundGridCheck check(g.screenRows);

        PointList found;
        int refused = -1;
        std::string why;
        for (int r = 0; r < c.rows && refused < 0; ++r) {
            why = check.rowRefusal(found, g.foundRows[r]);
            if (!why.empty())
                refused = r;
            found.insert(found.end(), g.foundRows[r].begin(), g.foundRows[r].end());
        }
        EXPECT_EQ(refused, c.refusedWhenFound) << why;
        if (refused >= 0) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }

        found.clear();
        for (const PointList& row : g.foundRows)
            found.insert(found.end(), row.begin(), row.end());
        std::string wholeWhy;
        const int named = check.misfittingRow(found, wholeWhy);
        if (c.orInWholeGrid < 0 || named != c.orInWholeGrid) {
            EXPECT_EQ(named, c.refusedInWholeGrid) << wholeWhy;
        }
        if (c.refusedInWholeGrid >= 0) {
            EXPECT_NE(wholeWhy.find(c.why), std::string::npos) << wholeWhy;
        }
    }
}

} // namespace
