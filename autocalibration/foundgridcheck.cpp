/*
 * Judges rows of dots found in the camera against the smooth grid they should form, measuring
 * every distance in the spacing of neighbouring found points. The constructor keeps the screen
 * rows sorted by x and takes the column count from the first; foundRows then cuts the flat list of
 * found points into consecutive rows of that count. rowRefusal judges one candidate row against
 * the rows already taken, while misfittingRow judges a whole grid. Each test turns an offset into
 * an excess, the offset over its limit, and only the largest is kept in a Misfit; an excess above
 * 1 refuses with its reason.
 */
#include "foundgridcheck.h"

#include "utility.h"

#include <algorithm>
#include <cmath>

namespace kvac {

namespace {

// Above every limit: a row that lies back against the projected order.
const double kOutOfOrder = 1e9;

double distance(const CalibPoint& a, const CalibPoint& b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Takes the row by value so the caller's list keeps its own order; the sorted copy is what every
// check compares point by point, so column k means the k-th point by x.
PointList byX(PointList row)
{
    std::sort(row.begin(), row.end(), xAscSort);
    return row;
}

// With an even count this picks the upper of the two middle values rather than their mean: steps
// {2, 4, 6, 8} leave 6 at index 2 after nth_element. An empty list gives 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// How far each point of a line of points (a row, or a column) lies from
// where its neighbours place it, in the spacing of those neighbours, and the
// limit that holds for it.
struct NeighbourOffset {
    double spacings;
    double limit;
};

// An end point is judged against the point its next two extrapolate (2 * next - nextButOne), an
// inner point against its neighbours' midpoint with half their distance as spacing. For x 0, 10,
// 21 on a line, point 1 is placed at 10.5 with spacing 10.5, 0.048 spacings against the limit
// 0.125; point 0 is placed at -1 with spacing 11, 0.091 against 0.25. Fewer than three points give
// an empty list, so the callers judge nothing.
std::vector<NeighbourOffset> neighbourOffsets(const PointList& line)
{
    const int n = static_cast<int>(line.size());
    std::vector<NeighbourOffset> offsets;
    if (n < 3)
        return offsets;
    for (int i = 0; i < n; ++i) {
        CalibPoint placed;
        double spacing;
        double limit;
        if (i == 0 || i == n - 1) {
            const CalibPoint& next = line[i == 0 ? 1 : n - 2];
            const CalibPoint& nextButOne = line[i == 0 ? 2 : n - 3];
            placed = CalibPoint(2.0 * next.x - nextButOne.x, 2.0 * next.y - nextButOne.y);
            spacing = distance(next, nextButOne);
            limit = FoundGridCheck::kMaxExtrapolatedOffset;
        } else {
            placed = CalibPoint((line[i - 1].x + line[i + 1].x) / 2.0, (line[i - 1].y + line[i + 1].y) / 2.0);
            spacing = distance(line[i - 1], line[i + 1]) / 2.0;
            limit = FoundGridCheck::kMaxMidpointOffset;
        }
        // Neighbours at one place give no spacing: nothing fits there.
        const double offset = distance(line[i], placed);
        offsets.push_back({spacing > 0.0 ? offset / spacing : kOutOfOrder, limit});
    }
    return offsets;
}

} // namespace

// columns_ comes from the first screen row alone; expectedSecondRowStep indexes row 1 by the same
// column, so the screen rows must hold as many points as the first.
FoundGridCheck::FoundGridCheck(const PointLists& screenRows)
    : columns_(screenRows.empty() ? 0 : static_cast<int>(screenRows[0].size()))
{
    for (const PointList& row : screenRows)
        screenRows_.push_back(byX(row));
}

// Consecutive runs of columns_ points make the rows, each sorted by x; a trailing run shorter than
// a row is dropped, so 11 points in 4 columns give two rows. With no columns nothing is cut.
PointLists FoundGridCheck::foundRows(const PointList& found) const
{
    PointLists rows;
    if (columns_ < 1)
        return rows;
    for (size_t i = 0; i + columns_ <= found.size(); i += columns_)
        rows.push_back(byX(PointList(found.begin() + i, found.begin() + i + columns_)));
    return rows;
}

// The step from row 0 to row 1 in the camera before it can be measured: the
// camera's scale along row 0 at the column, times the screen's step between
// the two rows.
double FoundGridCheck::expectedSecondRowStep(const PointList& firstRow, int column) const
{
    // Returning 0 makes the caller's minimum step 0, so the step test passes for that column and
    // only the later tests judge it.
    if (columns_ < 2 || screenRows_.size() < 2)
        return 0.0;
    // The last column takes its left neighbour to measure the scale along the row.
    const int other = column + 1 < columns_ ? column + 1 : column - 1;
    const double screenAlongRow = distance(screenRows_[0][column], screenRows_[0][other]);
    if (!(screenAlongRow > 0.0))
        return 0.0;
    // Screen dots 100 apart seen 50 apart give scale 0.5; a screen row step of 80 then expects 40
    // camera pixels.
    const double scale = distance(firstRow[column], firstRow[other]) / screenAlongRow;
    return scale * distance(screenRows_[1][column], screenRows_[0][column]);
}

// Each point of the row against its neighbours in the row.
void FoundGridCheck::judgeRowAgainstNeighbours(const PointList& row, int rowIndex, Misfit& worst)
{
    // Only a strictly larger excess replaces worst, so of equal misfits the first one judged keeps
    // its reason.
    const std::vector<NeighbourOffset> offsets = neighbourOffsets(row);
    for (size_t k = 0; k < offsets.size(); ++k) {
        const double excess = offsets[k].spacings / offsets[k].limit;
        if (excess > worst.excess)
            worst = {excess, rowIndex,
                     utility::format("point %d (%g, %g) lies %.2f column spacings from where its neighbours in the "
                                     "row place it",
                                     static_cast<int>(k), row[k].x, row[k].y, offsets[k].spacings)};
    }
}

// Each point of rows firstJudgedRow on against its neighbours in its column;
// onlyExtrapolated judges the last row by the two before it alone.
void FoundGridCheck::judgeColumns(const PointLists& rows, int firstJudgedRow, bool onlyExtrapolated, Misfit& worst)
{
    // Every row must hold at least as many points as row 0, since the k-th point of each is taken.
    const int n = static_cast<int>(rows.size());
    if (n < 3)
        return;
    const int columns = static_cast<int>(rows[0].size());
    for (int k = 0; k < columns; ++k) {
        PointList column;
        for (const PointList& row : rows)
            column.push_back(row[k]);
        const std::vector<NeighbourOffset> offsets = neighbourOffsets(column);
        // With onlyExtrapolated the loop covers just the last row, judged by the point the two
        // rows before it extrapolate; firstJudgedRow then plays no part.
        for (int r = onlyExtrapolated ? n - 1 : firstJudgedRow; r < n; ++r) {
            const double excess = offsets[r].spacings / offsets[r].limit;
            if (excess > worst.excess)
                worst = {excess, r,
                         utility::format("point %d (%g, %g) lies %.2f row spacings from where the rows %s place it", k,
                                         column[r].x, column[r].y, offsets[r].spacings,
                                         r == 0 || r == n - 1 ? "next to it" : "around it")};
        }
    }
}

std::string FoundGridCheck::rowRefusal(const PointList& found, const PointList& row) const
{
    // The candidate's row number is the count of rows already taken.
    const PointLists taken = foundRows(found);
    const int r = static_cast<int>(taken.size());
    // A row of the wrong size, or one beyond the screen's rows, comes back as fitting without any
    // test.
    if (static_cast<int>(row.size()) != columns_ || r >= static_cast<int>(screenRows_.size()))
        return std::string();
    const PointList candidate = byX(row);

    Misfit worst;
    if (r >= 1) {
        for (int k = 0; k < columns_; ++k) {
            const CalibPoint& before = taken[r - 1][k];
            const double step = distance(candidate[k], before);
            // The spacing to compare with is the column's previous step; for the second row no
            // step exists yet, so it comes from the screen's geometry.
            const double spacing = r >= 2 ? distance(before, taken[r - 2][k]) : expectedSecondRowStep(taken[0], k);
            // With a spacing of 30 the step must reach 10; a step of 5 gives excess 2, and a step
            // of 0 takes the out-of-order value.
            if (step < kMinRowStep * spacing) {
                const double excess = step > 0.0 ? kMinRowStep * spacing / step : kOutOfOrder;
                if (excess > worst.excess)
                    worst = {excess, r,
                             utility::format("point %d (%g, %g) lies %.2f row spacings from the same column's dot "
                                             "of row %d",
                                             k, candidate[k].x, candidate[k].y, step / spacing, r - 1)};
                // A dot already refused for being too close skips the direction test, so its
                // reason stays the distance one.
                continue;
            }
            if (r >= 2) {
                const CalibPoint& twoBefore = taken[r - 2][k];
                // Dot product of this step with the previous one: zero or negative means the
                // candidate stops, turns sideways or turns back instead of moving on in projection
                // order.
                const double along = (candidate[k].x - before.x) * (before.x - twoBefore.x) +
                                     (candidate[k].y - before.y) * (before.y - twoBefore.y);
                if (!(along > 0.0) && kOutOfOrder > worst.excess)
                    worst = {kOutOfOrder, r,
                             utility::format("point %d (%g, %g) lies back towards row %d, against the order the rows "
                                             "are projected in",
                                             k, candidate[k].x, candidate[k].y, r - 1)};
            }
        }
    }
    judgeRowAgainstNeighbours(candidate, r, worst);
    // The candidate is appended to a copy so the column check can extrapolate its point from the
    // two rows before it.
    PointLists withCandidate = taken;
    withCandidate.push_back(candidate);
    judgeColumns(withCandidate, r, true, worst);
    // Every excess is scaled so that 1 is the edge of its limit; at or below 1 the row fits.
    return worst.excess > 1.0 ? worst.why : std::string();
}

int FoundGridCheck::misfittingRow(const PointList& found, std::string& why) const
{
    // Unlike rowRefusal, the expected step comes from the median of each column's own steps, and
    // direction is measured against the column's whole run from first to last row.
    const PointLists rows = foundRows(found);
    const int n = static_cast<int>(rows.size());
    Misfit worst;
    // A single row has no steps to judge; the neighbour tests below still run for it.
    for (int k = 0; k < columns_ && n >= 2; ++k) {
        std::vector<double> steps;
        for (int r = 1; r < n; ++r)
            steps.push_back(distance(rows[r][k], rows[r - 1][k]));
        const double spacing = median(steps);
        for (int r = 1; r < n; ++r) {
            const double step = steps[r - 1];
            // With row 0 at y 10 and the last row at y 90, a step from y 50 back to y 40 gives -10
            // times 80, a negative product, and is out of order.
            const double along = (rows[r][k].x - rows[r - 1][k].x) * (rows[n - 1][k].x - rows[0][k].x) +
                                 (rows[r][k].y - rows[r - 1][k].y) * (rows[n - 1][k].y - rows[0][k].y);
            double excess = 0.0;
            std::string reason;
            if (step < kMinRowStep * spacing) {
                excess = step > 0.0 ? kMinRowStep * spacing / step : kOutOfOrder;
                reason = utility::format("point %d (%g, %g) lies %.2f row spacings from the same column's dot of "
                                         "row %d",
                                         k, rows[r][k].x, rows[r][k].y, step / spacing, r - 1);
            } else if (!(along > 0.0)) {
                excess = kOutOfOrder;
                reason = utility::format("point %d (%g, %g) lies back towards row %d, against the order the rows "
                                         "are projected in",
                                         k, rows[r][k].x, rows[r][k].y, r - 1);
            }
            if (excess > worst.excess)
                worst = {excess, r, reason};
        }
    }
    // Rows in order and apart first: only then do the neighbours give a
    // spacing to judge a point by.
    if (!(worst.excess > 1.0)) {
        for (int r = 0; r < n; ++r)
            judgeRowAgainstNeighbours(rows[r], r, worst);
        judgeColumns(rows, 0, false, worst);
    }
    if (worst.excess > 1.0) {
        why = worst.why;
        // The row reported is the one holding the worst point; for a step test that is the later
        // of the two rows compared.
        return worst.row;
    }
    why.clear();
    return -1;
}

} // namespace kvac
