/*
 * Files finite points into a uniform grid of square cells over their bounding box. The constructor
 * doubles the requested cell side until the cell count is within a per-point budget, then
 * counting-sorts the points by cell. cellStart gives each cell's first position in order, and
 * pointCell gives each point's cell, or -1 when the point is not finite. cellRange turns an
 * interval on one axis into the cells to scan.
 */
#include "PointCells.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

bool finitePoint(const TVector& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Cells per point beyond which the cells grow instead.
constexpr double kCellsPerPoint = 4.0;
constexpr double kSpareCells = 64.0;

// floor(offset / side) held to [0, count - 1]; offsets that are not a number
// go to the first cell.
long cellIndex(double offset, double side, long count)
{
    // The negated test also sends NaN to cell 0.
    double c = std::floor(offset / side);
    if (!(c > 0.0))
        c = 0.0;
    if (c > count - 1)
        c = (double)(count - 1);
    return (long)c;
}

} // namespace

PointCells::PointCells(const std::vector<TVector>& points, double cellSide)
{
    pointCell.assign(points.size(), -1);
    double minX = std::numeric_limits<double>::infinity(), minY = minX;
    double maxX = -minX, maxY = -minX;
    size_t filed = 0;
    for (const TVector& p : points) {
        if (!finitePoint(p))
            continue;
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
        ++filed;
    }
    // A single zero offset: an index without finite points has no cells and no ordered points.
    cellStart.assign(1, 0);
    if (filed == 0)
        return;

    side = cellSide > 0.0 && std::isfinite(cellSide) ? cellSide : 1.0;
    const double limit = kCellsPerPoint * (double)filed + kSpareCells;
    double spanColumns = (maxX - minX) / side + 1.0;
    double spanRows = (maxY - minY) / side + 1.0;
    // Example: ten points over a 50 x 50 box with side 1 allow 4 x 10 + 64 = 104 cells. Sides 1, 2
    // and 4 give 2601, 676 and 182.25 cells, and side 8 gives 7.25 x 7.25 = 52.6, so the grid is 7
    // x 7.
    while (!(spanColumns * spanRows <= limit) && std::isfinite(side)) {
        side *= 2.0;
        spanColumns = (maxX - minX) / side + 1.0;
        spanRows = (maxY - minY) / side + 1.0;
    }
    originX = minX;
    originY = minY;
    // Truncating keeps floor(span / side) + 1 cells, enough for the farthest point's index. A span
    // that is not a number falls back to one cell on that axis.
    columns = std::isfinite(spanColumns) && spanColumns * spanRows <= limit ? (long)spanColumns : 1;
    rows = std::isfinite(spanRows) && spanColumns * spanRows <= limit ? (long)spanRows : 1;

    // Counting sort by cell, stable, so that each cell lists its points in
    // list order.
    const size_t cells = (size_t)(columns * rows);
    std::vector<size_t> counts(cells + 1, 0);
    for (size_t i = 0; i < points.size(); ++i) {
        if (!finitePoint(points[i]))
            continue;
        const long cell = cellIndexOf(points[i].y, originY, rows) * columns + cellIndexOf(points[i].x, originX, columns);
        pointCell[i] = cell;
        // Counts sit one slot up, so the prefix sums below turn them straight into start offsets.
        ++counts[(size_t)cell + 1];
    }
    cellStart.assign(cells + 1, 0);
    for (size_t c = 0; c < cells; ++c)
        cellStart[c + 1] = cellStart[c] + counts[c + 1];
    order.resize(filed);
    std::vector<size_t> next(cellStart.begin(), cellStart.end() - 1);
    for (size_t i = 0; i < points.size(); ++i)
        if (pointCell[i] >= 0)
            order[next[(size_t)pointCell[i]]++] = (int)i;
}

long PointCells::cellIndexOf(double v, double origin, long count) const { return cellIndex(v - origin, side, count); }

// The cells, widened by one on each side against rounding, that cover
// [v - reach, v + reach]; false when none does.
bool PointCells::cellRange(double v, double reach, double origin, long count, long& first, long& last) const
{
    // Negative or NaN reach, a non-finite v and an empty grid give no range.
    if (count == 0 || !std::isfinite(v) || !(reach >= 0.0))
        return false;
    if (count == 1) {
        first = last = 0;
        return true;
    }
    // Example: side 8, origin 0, seven cells, v = 20 and reach 3 give low = floor(17/8) - 1 = 1
    // and high = floor(23/8) + 1 = 3, so cells 1 to 3.
    const double low = std::floor((v - reach - origin) / side) - 1.0;
    const double high = std::floor((v + reach - origin) / side) + 1.0;
    // Here the range misses the grid entirely; otherwise it is clipped to [0, count - 1].
    if (!(high >= 0.0) || !(low <= count - 1))
        return false;
    first = low > 0.0 ? (long)low : 0;
    last = high < count - 1 ? (long)high : count - 1;
    return true;
}
