/*
 * Lays out the dot grid of a calibration segment on the screen and reshapes measured points
 * between flat lists, rows and columns. calcCalibrationPoints yields screen points column by
 * column. extractRows cuts a flat list into rows, extractCols transposes those rows into columns,
 * and extractColsZickZack reverses every odd column to give a serpentine order. The invert,
 * correct and flatten functions then work on such column lists, editing them in place where they
 * take a pointer. Every function is static and none keeps state between calls.
 */
#include "calibrationhelper.h"

#include "utility.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kvac {

// The step is chosen so that the first and last dot land exactly on the margins: (columns - 1) *
// stepX equals the usable width, and the dot size cancels. For example, take columns = 3, width =
// 1000, both margins 100 and dotWidth 10. Then usable = 800, spanX = 780 and stepX = 390 + 10 =
// 400, so x = 100, 500, 900 before offsetX. Fewer than two columns or rows give an empty list,
// because the step would divide by zero.
PointList CalibrationHelper::calcCalibrationPoints(int columns, int rows, int width, int height,
                                                   int dotWidth, int dotHeight, double rightMargin,
                                                   double leftMargin, int verticalMargin,
                                                   int offsetX, int offsetY, double* rightOut,
                                                   double* leftOut, double* verticalOut)
{
    PointList points;
    if (columns < 2 || rows < 2)
        return points;

    // The numerators are whole numbers held in 64 bits: a large dot size or
    // margin must not overflow, as the dot size cancels out of each step.
    const long long usable = utility::truncToInt(width - (leftMargin + rightMargin));
    const long long spanX = usable - static_cast<long long>(columns - 1) * dotWidth;
    const long long spanY = static_cast<long long>(height) - 2LL * verticalMargin -
                            static_cast<long long>(rows - 1) * dotHeight;
    const double stepX = static_cast<double>(spanX) / (columns - 1) + dotWidth;
    const double stepY = static_cast<double>(spanY) / (rows - 1) + dotHeight;

    // The out pointers only echo the margins they were given, and each may be null.
    if (rightOut)
        *rightOut = rightMargin;
    if (leftOut)
        *leftOut = leftMargin;
    if (verticalOut)
        *verticalOut = verticalMargin;

    // The points come out in column-major order: every row of column 0 first, then column 1. Point
    // (i, j) therefore sits at index i * rows + j.
    points.reserve(static_cast<size_t>(columns) * static_cast<size_t>(rows));
    for (int i = 0; i < columns; ++i)
        for (int j = 0; j < rows; ++j)
            points.emplace_back(i * stepX + leftMargin + offsetX, j * stepY + verticalMargin + offsetY);
    return points;
}

// Only the first columns * rows points are used: extra points are ignored, and too few give an
// empty result. Without sortByY the input must already hold each row as a consecutive run of
// columns points. With sortByY, the runs are cut after a stable sort by yAscSort. Within each row
// the points are then stably sorted by xAscSort.
PointLists CalibrationHelper::extractRows(const PointList& points, int columns, int rows, bool sortByY)
{
    PointLists result;
    if (rows < 2 || columns < 2 ||
        static_cast<long long>(columns) * rows > static_cast<long long>(points.size()))
        return result;

    PointList remaining = points;
    if (sortByY)
        std::stable_sort(remaining.begin(), remaining.end(), yAscSort);
    auto next = remaining.begin();
    for (int r = 0; r < rows; ++r) {
        PointList row(next, next + columns);
        std::stable_sort(row.begin(), row.end(), xAscSort);
        result.push_back(row);
        next += columns;
    }
    return result;
}

PointLists CalibrationHelper::extractRows(const PointList& points, int columns, int rows)
{
    return extractRows(points, columns, rows, false);
}

PointLists CalibrationHelper::extractCols(const PointLists& rowsList, int columns, int rows)
{
    // The column count comes from columns, not from the rows, and at most rows rows are read. With
    // rows = 2 and three rows in rowsList, the third row is ignored. The k-th point of each row,
    // after its xAscSort, goes to column k.
    PointLists cols(static_cast<size_t>(std::max(columns, 0)));
    const int usedRows = std::min<long long>(std::max(rows, 0), static_cast<long long>(rowsList.size()));
    for (int r = 0; r < usedRows; ++r) {
        PointList row = rowsList[r];
        std::stable_sort(row.begin(), row.end(), xAscSort);
        // A short row adds only the points it has; nothing is read past its end.
        const size_t n = std::min(row.size(), cols.size());
        for (size_t k = 0; k < n; ++k)
            cols[k].push_back(row[k]);
    }
    return cols;
}

PointLists CalibrationHelper::extractCols(const PointList& points, int columns, int rows)
{
    return extractCols(extractRows(points, columns, rows), columns, rows);
}

PointLists CalibrationHelper::extractColsZickZack(const PointLists& cols, int columns, int rows)
{
    PointLists result = cols;
    const size_t limit = std::min(static_cast<size_t>(std::max(columns, 0)), result.size());
    // Only odd columns (1, 3, ...) change. Each keeps its first rows points, reversed: [a, b, c,
    // d] with rows = 3 becomes [c, b, a]. Even columns are copied as they are.
    for (size_t i = 1; i < limit; i += 2) {
        const PointList& source = cols[i];
        const size_t n = std::min(static_cast<size_t>(std::max(rows, 0)), source.size());
        PointList reversed(source.rbegin() + static_cast<long>(source.size() - n), source.rend());
        result[i] = reversed;
    }
    return result;
}

PointLists CalibrationHelper::extractColsZickZack(const PointList& points, int columns, int rows)
{
    return extractColsZickZack(extractCols(points, columns, rows), columns, rows);
}

PointLists CalibrationHelper::invertColsHorizontally(const PointLists& cols)
{
    // Reverses the order of the columns; the points inside each column keep their order.
    return PointLists(cols.rbegin(), cols.rend());
}

PointLists CalibrationHelper::invertColsVertically(const PointLists& cols)
{
    PointLists result;
    result.reserve(cols.size());
    // Reverses the points inside each column and keeps the column order.
    for (const PointList& col : cols)
        result.emplace_back(col.rbegin(), col.rend());
    return result;
}

bool CalibrationHelper::isInvertedCMOS(const PointList& points)
{
    // An empty list counts as inverted. Otherwise the result is true unless the first point's y2
    // is below the last point's y2. A NaN makes that comparison false and so also yields true.
    if (points.empty())
        return true;
    return !(points.front().y2 - points.back().y2 < 0.0);
}

PointList CalibrationHelper::flattenCols(const PointLists& lists)
{
    // Concatenates the lists in order, each keeping its own order, so flattening serpentine
    // columns keeps the reversed odd columns reversed.
    PointList all;
    for (const PointList& list : lists)
        all.insert(all.end(), list.begin(), list.end());
    return all;
}

void CalibrationHelper::correctSideCols(PointLists* cols, double shift)
{
    // Needs two or more columns so that front and back are different lists. The first column moves
    // by +shift in x and the last by -shift.
    if (!cols || cols->size() < 2)
        return;
    for (CalibPoint& p : cols->front())
        p.x += shift;
    for (CalibPoint& p : cols->back())
        p.x -= shift;
}

namespace {

// Share of the ratio for each list: falling from 1 at the first list towards
// the middle (first), rising from the middle towards the last list (!first).
template <typename Apply>
void correctOneSide(PointLists* lists, bool first, double ratio, Apply apply)
{
    if (!lists || lists->empty())
        return;
    const int n = static_cast<int>(lists->size());
    // Worked shares for n = 6 (m = 3, half = 3): on the first side, lists 0, 1 and 2 get 1, 2/3
    // and 1/3 of ratio.
    const int half = n / 2;
    const double m = n * 0.5;
    if (first) {
        for (int i = 0; i < half; ++i) {
            const double s = std::fabs(1.0 - i / m) * ratio;
            for (CalibPoint& p : (*lists)[i])
                apply(p, s);
        }
    } else {
        // For n = 6 the other side walks lists 5, 4 and 3 with k = 2, 1, 0, giving shares 2/3, 1/3
        // and 0, since k is i - m truncated. With n = 5 (m = 2.5), lists 4, 3 and 2 get 0.4, 0 and
        // 0.
        for (int i = n - 1; i >= half; --i) {
            const int k = static_cast<int>(i - m);
            const double s = std::abs(k) / m * ratio;
            for (CalibPoint& p : (*lists)[i])
                apply(p, s);
        }
    }
}

} // namespace

void CalibrationHelper::correctOneSideYPositionWithRatio(PointLists* lists, bool first, double ratio)
{
    correctOneSide(lists, first, ratio, [](CalibPoint& p, double s) { p.y += s; });
}

void CalibrationHelper::correctOneSideXPositionWithRatio(PointLists* lists, bool first, double ratio)
{
    correctOneSide(lists, first, ratio, [](CalibPoint& p, double s) { p.x += s; });
}

void CalibrationHelper::correctCornersTowardsCenter(PointLists* cols, double factor, int mode)
{
    if (!cols || cols->empty() || cols->front().empty())
        return;
    PointList& firstCol = cols->front();
    PointList& lastCol = cols->back();
    const size_t length = firstCol.size();
    if (lastCol.size() < length)
        return;

    // The centre is the sum over all points divided by the column count times the first column's
    // length. The last column must be at least as long as the first, or nothing moves.
    double sumX = 0.0;
    double sumY = 0.0;
    for (const PointList& col : *cols)
        for (const CalibPoint& p : col) {
            sumX += p.x;
            sumY += p.y;
        }
    const double count = static_cast<double>(cols->size()) * static_cast<double>(length);
    const double centreX = sumX / count;
    const double centreY = sumY / count;

    CalibPoint* corners[4] = {&firstCol[0], &firstCol[length - 1], &lastCol[0], &lastCol[length - 1]};
    double dx[4];
    double dy[4];
    // All four offsets are taken before any corner moves, so each corner moves by factor times its
    // own distance to the same centre. With factor 1 a corner lands on the centre; with 0.1 it
    // moves a tenth of the way.
    for (int c = 0; c < 4; ++c) {
        dx[c] = factor * (centreX - corners[c]->x);
        dy[c] = factor * (centreY - corners[c]->y);
    }
    // Mode 0 moves index 0 of the first and last column, mode 1 their last index, and mode 2 all
    // four corners. Any other mode moves nothing.
    const bool moveTop = mode == 0 || mode == 2;    // A and C
    const bool moveBottom = mode == 1 || mode == 2; // B and D
    const bool move[4] = {moveTop, moveBottom, moveTop, moveBottom};
    for (int c = 0; c < 4; ++c) {
        if (!move[c])
            continue;
        corners[c]->x += dx[c];
        corners[c]->y += dy[c];
    }
}

QString CalibrationHelper::toString(const PointList& points)
{
    // Writes x;y pairs joined by ';', each number with at most 6 significant digits. For example,
    // (1.5, 2) and (3, 4) give "1.5;2;3;4"; an empty list gives an empty string.
    QString text;
    for (size_t i = 0; i < points.size(); ++i) {
        if (i > 0)
            text += ";";
        text += QString::number(points[i].x, 'g', 6) + ";" + QString::number(points[i].y, 'g', 6);
    }
    return text;
}

QString CalibrationHelper::toString(const std::vector<cv::Point>& points)
{
    // Uses the same layout for integer points, each number written in full.
    QString text;
    for (size_t i = 0; i < points.size(); ++i) {
        if (i > 0)
            text += ";";
        text += QString::number(points[i].x) + ";" + QString::number(points[i].y);
    }
    return text;
}

} // namespace kvac
