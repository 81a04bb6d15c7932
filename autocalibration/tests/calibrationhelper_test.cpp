// Grid layout, grouping into rows and columns, the serpentine column order,
// mirroring and the corrections.
#include "calibrationhelper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using kvac::CalibPoint;
using kvac::CalibrationHelper;
using kvac::PointList;
using kvac::PointLists;

// A column or row named by letter: point i of list L is (L * 100 + i, i).
PointLists lettered(int lists, int length)
{
    // Each list gets its points in order, x carrying both list and index and y the index alone, so
    // every point is told apart by x.
    PointLists result(lists);
    for (int l = 0; l < lists; ++l)
        for (int i = 0; i < length; ++i)
            result[l].push_back(CalibPoint(l * 100 + i, i));
    return result;
}

// The names of the points, "a0", "b2", ... for comparisons of order.
std::vector<std::string> names(const PointLists& lists)
{
    std::vector<std::string> out;
    for (const PointList& list : lists) {
        std::string row;
        for (const CalibPoint& p : list) {
            // x / 100 gives the list and x % 100 the index: x 203 reads as "c3". The names hold
            // only for indices below 100.
            const int l = static_cast<int>(p.x) / 100;
            row += std::string(1, static_cast<char>('a' + l)) + std::to_string(static_cast<int>(p.x) % 100) + " ";
        }
        out.push_back(row);
    }
    return out;
}

// The expected points come column by column, each x for both rows before the next, with weights
// starting at 0; the three pointers receive the values that right, left and vertical are checked
// against.
TEST(ACCalcCalibrationPoints, GridBetweenTheMargins)
{
    double right = -1, left = -1, vertical = -1;
    const PointList grid = CalibrationHelper::calcCalibrationPoints(3, 2, 1000, 500, 10, 10, 50.0, 50.0, 20, 100, 0,
                                                                    &right, &left, &vertical);
    // Columns step 450 apart and the two rows lie 460 apart.
    const double expected[][2] = {{150, 20}, {150, 480}, {600, 20}, {600, 480}, {1050, 20}, {1050, 480}};
    ASSERT_EQ(grid.size(), 6u);
    for (size_t i = 0; i < grid.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(grid[i].x, expected[i][0]);
        EXPECT_DOUBLE_EQ(grid[i].y, expected[i][1]);
        EXPECT_DOUBLE_EQ(grid[i].weight, 0.0);
    }
    EXPECT_DOUBLE_EQ(right, 50);
    EXPECT_DOUBLE_EQ(left, 50);
    EXPECT_DOUBLE_EQ(vertical, 20);
}

TEST(ACCalcCalibrationPoints, StepsAreNotRoundedAndDotSizeDoesNotMoveDots)
{
    // The largest size makes (columns - 1) x dot size overflow an int.
    for (int dot : {0, 7, 40, 2000000000}) {
        SCOPED_TRACE(dot);
        const PointList grid = CalibrationHelper::calcCalibrationPoints(3, 3, 1000, 601, dot, dot, 0.0, 50.7, 0, 0, 5,
                                                                        nullptr, nullptr, nullptr);
        ASSERT_EQ(grid.size(), 9u);
        // With three rows and points coming column by column, grid[3] starts the second column and
        // grid[1] is the second row of the first.
        EXPECT_DOUBLE_EQ(grid[3].x - grid[0].x, 474.5) << "usable 949 over two steps";
        EXPECT_DOUBLE_EQ(grid[1].y - grid[0].y, 300.5);
        EXPECT_DOUBLE_EQ(grid[0].y, 5.0);
        EXPECT_DOUBLE_EQ(grid[8].y, 606.0) << "last row at height - margin + offset";
    }
}

TEST(ACCalcCalibrationPoints, TooFewColumnsOrRowsLeaveTheOutputsAlone)
{
    // A single column, a single row, zero and a negative count each give no points and leave the
    // three outputs at -1.
    for (auto size : {std::pair<int, int>{1, 5}, {5, 1}, {0, 0}, {-3, 4}}) {
        double right = -1, left = -1, vertical = -1;
        EXPECT_TRUE(CalibrationHelper::calcCalibrationPoints(size.first, size.second, 1000, 500, 10, 10, 5, 5, 5, 0, 0,
                                                             &right, &left, &vertical)
                        .empty());
        EXPECT_EQ(right, -1);
        EXPECT_EQ(left, -1);
        EXPECT_EQ(vertical, -1);
    }
}

TEST(ACExtractRows, GroupsAndSortsEachRowByX)
{
    // A grid's points in column order, shuffled: sorted by y they fall into rows.
    PointList grid = CalibrationHelper::calcCalibrationPoints(4, 3, 400, 300, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr,
                                                              nullptr);
    // A fixed seed makes the shuffle the same on every run.
    std::mt19937 shuffle(7);
    std::shuffle(grid.begin(), grid.end(), shuffle);
    // The last argument asks for the sort by y, which regroups the shuffled points; each row then
    // comes back sorted by x.
    const PointLists rows = CalibrationHelper::extractRows(grid, 4, 3, true);
    ASSERT_EQ(rows.size(), 3u);
    for (size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(rows[r].size(), 4u);
        for (size_t k = 0; k < 4; ++k) {
            // With zero margins the rows lie 300 / 2 = 150 apart and the columns 400 / 3 apart.
            EXPECT_DOUBLE_EQ(rows[r][k].y, r * 150.0);
            EXPECT_DOUBLE_EQ(rows[r][k].x, k * 400.0 / 3);
        }
    }
}

TEST(ACExtractRows, CountsOfPoints)
{
    PointList points;
    for (int i = 0; i < 13; ++i)
        points.push_back(CalibPoint(-i, i)); // rows arrive in order, x falling
    struct Case { const char* what; size_t count; int columns; int rows; size_t expectedRows; };
    // Without the y sort each row is three consecutive points sorted by x: row 0 is points 0 to 2,
    // x 0, -1, -2, so it starts at -2; row 3 is points 9 to 11 and ends at -9.
    const Case cases[] = {
        {"one point short", 11, 3, 4, 0},
        {"exactly enough", 12, 3, 4, 4},
        {"one extra is not used", 13, 3, 4, 4},
        {"one row", 13, 3, 1, 0},
        {"one column", 13, 1, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PointList given(points.begin(), points.begin() + static_cast<long>(c.count));
        const PointLists rows = CalibrationHelper::extractRows(given, c.columns, c.rows);
        ASSERT_EQ(rows.size(), c.expectedRows);
        if (!rows.empty()) {
            EXPECT_DOUBLE_EQ(rows[0][0].x, -2.0) << "without the y sort the first three points form row 0";
            EXPECT_DOUBLE_EQ(rows.back().back().x, -9.0);
        }
    }
}

TEST(ACExtractCols, KthPointOfEveryRow)
{
    // Each row is out of x order, so the columns come out as expected only when the k-th point is
    // taken by x.
    const PointLists rows = {{CalibPoint(30, 0), CalibPoint(10, 1), CalibPoint(20, 2)},
                             {CalibPoint(11, 3), CalibPoint(31, 4), CalibPoint(21, 5)}};
    const PointLists cols = CalibrationHelper::extractCols(rows, 3, 2);
    ASSERT_EQ(cols.size(), 3u);
    const double expected[3][2] = {{10, 11}, {20, 21}, {30, 31}};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 2; ++r)
            EXPECT_DOUBLE_EQ(cols[c][r].x, expected[c][r]);

    // The first row holds a single point, and five rows are asked for though two are given.
    const PointLists shortRow = {{CalibPoint(1, 0)}, {CalibPoint(2, 0), CalibPoint(3, 0)}};
    const PointLists partial = CalibrationHelper::extractCols(shortRow, 2, 5);
    ASSERT_EQ(partial.size(), 2u);
    EXPECT_EQ(partial[0].size(), 2u) << "a short row or a short list adds what it has";
    EXPECT_EQ(partial[1].size(), 1u);
}

TEST(ACColumnOrder, SerpentineAndMirrors)
{
    using Names = std::vector<std::string>;
    struct Case { const char* what; PointLists result; Names expected; };
    // lettered gives four columns a to d of three points each.
    const PointLists four = lettered(4, 3);
    // Columns 0 and 2 keep their order and columns 1 and 3 are reversed; an even column passes at
    // full length, while an odd one is cut to the rows asked for and reversed, or reversed whole
    // when shorter.
    const Case cases[] = {
        {"odd columns reversed", CalibrationHelper::extractColsZickZack(four, 4, 3),
         {"a0 a1 a2 ", "b2 b1 b0 ", "c0 c1 c2 ", "d2 d1 d0 "}},
        {"a longer odd column keeps its first rows", CalibrationHelper::extractColsZickZack(lettered(2, 4), 2, 3),
         {"a0 a1 a2 a3 ", "b2 b1 b0 "}},
        {"a shorter odd column is reversed whole", CalibrationHelper::extractColsZickZack(lettered(2, 2), 2, 3),
         {"a0 a1 ", "b1 b0 "}},
        {"both inversions", CalibrationHelper::invertColsVertically(CalibrationHelper::invertColsHorizontally(lettered(2, 2))),
         {"b1 b0 ", "a1 a0 "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(names(c.result), c.expected);
    }
}

TEST(ACColumnOrder, PointListFormsChainTheSteps)
{
    // Points of a 3 x 2 grid in row order, x falling within each row.
    const PointList points = {CalibPoint(2, 0), CalibPoint(1, 0), CalibPoint(0, 0),
                              CalibPoint(2, 1), CalibPoint(1, 1), CalibPoint(0, 1)};
    // From a flat list the points are grouped by x into columns, and the middle column runs from y
    // 1 to y 0, the serpentine step.
    const PointLists cols = CalibrationHelper::extractColsZickZack(points, 3, 2);
    const double expectedY[3][2] = {{0, 1}, {1, 0}, {0, 1}};
    ASSERT_EQ(cols.size(), 3u);
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 2; ++k) {
            EXPECT_DOUBLE_EQ(cols[c][k].x, c);
            EXPECT_DOUBLE_EQ(cols[c][k].y, expectedY[c][k]);
        }
    // Flattening joins the three columns of two points back into six.
    EXPECT_EQ(CalibrationHelper::flattenCols(cols).size(), 6u);
}

TEST(ACIsInvertedCMOS, FirstRowAboveLastRow)
{
    struct Case { const char* what; std::vector<double> ys; bool inverted; };
    // Only a first point with a smaller y than the last reads as not inverted; level, single and
    // empty lists all count as inverted.
    const Case cases[] = {
        {"falling in the image", {10, 50, 90}, false},
        {"rising", {90, 50, 10}, true},
        {"level", {40, 40}, true},
        {"single point", {5}, true},
        {"empty", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PointList points;
        for (double y : c.ys)
            points.push_back(CalibPoint(0, y));
        EXPECT_EQ(CalibrationHelper::isInvertedCMOS(points), c.inverted);
    }
}

TEST(ACCorrections, SideColumns)
{
    PointLists one = lettered(1, 2);
    CalibrationHelper::correctSideCols(&one, 5);
    EXPECT_DOUBLE_EQ(one[0][0].x, 0.0) << "one column: nothing moves";

    PointLists three = lettered(3, 2);
    // The first column moves right by 5, the last left by 5, and the middle column stays.
    CalibrationHelper::correctSideCols(&three, 5);
    EXPECT_DOUBLE_EQ(three[0][1].x, 1 + 5.0);
    EXPECT_DOUBLE_EQ(three[1][1].x, 101.0);
    EXPECT_DOUBLE_EQ(three[2][1].x, 201 - 5.0);
    EXPECT_DOUBLE_EQ(three[2][1].x2, 201.0) << "the working copy stays";
}

TEST(ACCorrections, OneSideShares)
{
    struct Case { const char* what; int lists; bool first; std::vector<double> shares; };
    // Each share times the 10 passed is the shift expected for that list: with the first half
    // chosen the leading lists move, otherwise only the last one does.
    const Case cases[] = {
        {"four, first half", 4, true, {1.0, 0.5, 0, 0}},
        {"four, last half", 4, false, {0, 0, 0, 0.5}},
        {"five, first half", 5, true, {1.0, 0.6, 0, 0, 0}},
        {"five, last half", 5, false, {0, 0, 0, 0, 0.4}},
        {"one list, last half", 1, false, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PointLists ys = lettered(c.lists, 2);
        PointLists xs = lettered(c.lists, 2);
        CalibrationHelper::correctOneSideYPositionWithRatio(&ys, c.first, 10.0);
        CalibrationHelper::correctOneSideXPositionWithRatio(&xs, c.first, 10.0);
        for (int i = 0; i < c.lists; ++i)
            for (int k = 0; k < 2; ++k) {
                // The shift applies to every point of a list alike, and the y correction leaves x
                // where lettered put it.
                EXPECT_NEAR(ys[i][k].y - k, 10.0 * c.shares[i], 1e-12) << "list " << i;
                EXPECT_DOUBLE_EQ(ys[i][k].x, i * 100 + k);
                EXPECT_NEAR(xs[i][k].x - (i * 100 + k), 10.0 * c.shares[i], 1e-12) << "list " << i;
            }
    }
    // An empty grid and a null pointer must both be handled; the test passes as long as these
    // calls return.
    PointLists none;
    CalibrationHelper::correctOneSideYPositionWithRatio(&none, true, 1.0);
    CalibrationHelper::correctOneSideYPositionWithRatio(nullptr, true, 1.0);
}

TEST(ACCorrections, CornersTowardsTheCentre)
{
    // A 3 x 3 grid around (100, 100).
    auto grid = [] {
        PointLists cols(3);
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                cols[c].push_back(CalibPoint(50.0 * (c + 1), 50.0 * (k + 1)));
        return cols;
    };
    struct Case { const char* what; int mode; double factor; bool top; bool bottom; };
    // Mode 0 moves the first point of the first and last columns, mode 1 their last points, mode 2
    // all four corners and mode 3 none.
    const Case cases[] = {
        {"mode 0 moves the first points", 0, 0.5, true, false},
        {"mode 1 moves the last points", 1, 0.5, false, true},
        {"mode 2 lands every corner on the centre", 2, 1.0, true, true},
        {"mode 3 moves nothing", 3, 1.0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PointLists cols = grid();
        CalibrationHelper::correctCornersTowardsCenter(&cols, c.factor, c.mode);
        const PointLists before = grid();
        for (int col : {0, 2})
            for (int k : {0, 2}) {
                const bool moves = k == 0 ? c.top : c.bottom;
                // A moving corner goes that factor of the way to the centre: with factor 0.5, (50,
                // 50) lands at (75, 75).
                const double ex = moves ? before[col][k].x + c.factor * (100 - before[col][k].x) : before[col][k].x;
                const double ey = moves ? before[col][k].y + c.factor * (100 - before[col][k].y) : before[col][k].y;
                EXPECT_DOUBLE_EQ(cols[col][k].x, ex);
                EXPECT_DOUBLE_EQ(cols[col][k].y, ey);
            }
        // Beyond the corners, the first point of the middle column is checked to stay put.
        EXPECT_DOUBLE_EQ(cols[1][0].y, 50.0) << "inner points stay";
    }

    PointLists single = {{CalibPoint(0, 0), CalibPoint(0, 10)}};
    CalibrationHelper::correctCornersTowardsCenter(&single, 0.5, 0);
    EXPECT_DOUBLE_EQ(single[0][0].y, 2.5 + 2.5) << "a single column's first point is A and C: it moves twice";

    // An empty column and a ragged grid must not be read past their ends; these calls are checked
    // only by returning.
    PointLists empty = {{}};
    CalibrationHelper::correctCornersTowardsCenter(&empty, 1, 2);
    PointLists ragged = {{CalibPoint(0, 0), CalibPoint(0, 1)}, {CalibPoint(1, 0)}};
    CalibrationHelper::correctCornersTowardsCenter(&ragged, 1, 2);
}

TEST(ACToString, SemicolonSeparated)
{
    // x and y of each point are joined by semicolons with six significant digits, so 123.456789
    // prints as 123.457 and 1e-7 as 1e-07; an empty list gives an empty string and integer points
    // print as whole numbers.
    EXPECT_EQ(CalibrationHelper::toString(PointList{CalibPoint(1.5, 2), CalibPoint(3, 0.25)}), "1.5;2;3;0.25");
    EXPECT_EQ(CalibrationHelper::toString(PointList{CalibPoint(123.456789, 1e-7)}), "123.457;1e-07");
    EXPECT_EQ(CalibrationHelper::toString(PointList{}), "");
    EXPECT_EQ(CalibrationHelper::toString(std::vector<cv::Point>{{1, -2}, {30, 4}}), "1;-2;30;4");
}

} // namespace
