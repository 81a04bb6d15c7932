/*
 * Watches intensity at points laid on a calibration grid. getList places one CheckPoint at each
 * grid vertex, mapped through the grid, and gives each point neighbour indices into the same list.
 * The caller then passes hasChanged one value per point each time. hasChanged compares that value
 * with a baseline set on the first call and adopts a lasting change as the new baseline.
 */
#include "checkpoint.h"

#include "GridHelper.h"
#include "TransformGrid.h"

#include <algorithm>
#include <climits>
#include <memory>

namespace {

constexpr int Unset = -1;
constexpr double MarginX = 5.0;
constexpr double MarginY = 35.0;
constexpr long long MaxWatchPoints = 1 << 20;

int saturated(long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)); }

// Neighbour indices of vertex i of n in a grid of c columns. The tests look
// at the index range only, not at the ends of a column.
std::vector<int> neighbourIndices(long long i, long long c, long long n)
{
    std::vector<int> out;
    auto add = [&](bool condition, long long index) {
        if (condition)
            out.push_back(static_cast<int>(index));
    };
    // For i = 0, c = 3 and n = 9 the tests keep indices 2, 3, 1 and 4, in that order.
    add(i - c >= 0, i - c);
    add(i != 0, i - 1);
    add(i - c > 0, i - c - 1);
    add(i + c - 1 < n, i + c - 1);
    add(i + c < n, i + c);
    add(i + 1 < n, i + 1);
    add(i - c >= -1, i + 1 - c);
    add(i + c + 1 < n, i + c + 1);
    return out;
}

} // namespace

CheckPoint::CheckPoint(TVector position, int patience) : position(std::move(position)), patience(patience) {}

int CheckPoint::getIntensity(int value, bool absolute)
{
    if (baseline == Unset)
        return Unset;
    const long long difference = static_cast<long long>(value) - baseline;
    return saturated(absolute && difference < 0 ? -difference : difference);
}

bool CheckPoint::hasChanged(int value, int threshold, bool absolute)
{
    if (baseline == Unset) {
        baseline = value;
        counter = 0;
    }
    if (getIntensity(value, absolute) <= threshold) {
        counter = 0;
        changed = false;
        lastChange = saturated(static_cast<long long>(value) - baseline);
        return false;
    }
    ++counter;
    // With patience 2 and baseline 10, values of 50 report a change of 40 twice. The third report
    // exceeds patience, makes 50 the baseline and sets lastChange to 0, and the next 50 reports no
    // change.
    if (counter > patience) {
        baseline = value;
        counter = 0;
    }
    changed = true;
    lastChange = saturated(static_cast<long long>(value) - baseline);
    return true;
}

std::vector<CheckPoint*> CheckPoint::getList(int columns, int rows, TransformGrid* grid, int patience, int width,
                                             int height)
{
    std::vector<CheckPoint*> points;
    if (!grid || columns < 1 || rows < 1 || static_cast<long long>(columns) * rows > MaxWatchPoints)
        return points;
    const std::vector<TVector> vertices = GridHelper::CalcVerticesNormal(columns, rows, MarginX, MarginY, width, height);
    const long long n = static_cast<long long>(vertices.size());
    // reserve keeps push_back from reallocating, so a released point is never lost between release
    // and push_back.
    points.reserve(static_cast<size_t>(n));
    for (long long i = 0; i < n; ++i) {
        auto point = std::make_unique<CheckPoint>(grid->Filter(vertices[i]), patience);
        point->neighbours = neighbourIndices(i, columns, n);
        points.push_back(point.release());
    }
    return points;
}
