#include "blobfilter.h"

#include "GridIndex.h"
#include "ICorrection.h"
#include "OcvUndistortion.h"
#include "PointCells.h"
#include "TransformGrid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

// A blob of the previous frame closer than this (camera pixels) lets a small
// candidate stay.
constexpr double historyRadius = 70.0;
// Non-stylus candidates closer than this many distance units (screen pixels)
// to a stylus candidate are noise.
constexpr double noiseRadiusUnits = 10.0;
// Cells of the plane for finding close candidates: wider than the distances
// asked for (history radius, merge distance) need not be.
constexpr double historyCellSide = 35.0;
constexpr double screenCellSide = 16.0;

// (int) truncation toward zero that stays defined for every double: NaN gives
// 0 and values beyond the int range saturate (a degenerate geometry can push
// the unclamped vertical factor far out of range).
int truncateToInt(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// 1 - numerator / denominator; a zero denominator (origin and far corner
// coincide, or lie on one camera row) gives 0, the far-corner value, instead
// of an infinite or NaN weight. So does a geometry that is not a number.
double falloff(double numerator, double denominator)
{
    if (denominator == 0.0)
        return 0.0;
    const double factor = 1.0 - numerator / denominator;
    return std::isnan(factor) ? 0.0 : factor;
}

double distanceBetween(const TVector& a, const TVector& b)
{
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

} // namespace

BlobFilter::BlobFilter() = default;

void BlobFilter::setParams(TransformGrid* newGrid, ICorrection* lens, int newWidth, int newHeight, int /*deviceModel*/)
{
    grid = newGrid;
    undistortion = lens;
    width = newWidth > 0 ? newWidth : 0;
    height = newHeight > 0 ? newHeight : 0;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    fingerMinSize.assign(pixels, 0);
    stylusMinSize.assign(pixels, 0);
}

void BlobFilter::updateParams(TransformGrid* newGrid, ICorrection* lens)
{
    grid = newGrid;
    undistortion = lens;
}

void BlobFilter::setUserMode(int /*mode*/)
{
}

void BlobFilter::populateSizeArrays(TVector origin, TVector farCorner, double distance)
{
    const double verticalDistance = std::fabs(farCorner.y - origin.y);
    for (int y = 0; y < height; ++y) {
        // Unlike the engine's tables, the vertical factor is not clamped at 0.
        const double v = falloff(std::fabs(y - origin.y), verticalDistance);
        for (int x = 0; x < width; ++x) {
            double f = falloff(distanceBetween(origin, TVector(x, y)), distance);
            if (f < 0.0)
                f = 0.0;
            const double w = f * v;
            const size_t i = static_cast<size_t>(y) * width + x;
            fingerMinSize[i] = truncateToInt(fingerSizeBase + (fingerSizeTop - fingerSizeBase) * w);
            stylusMinSize[i] = truncateToInt(stylusSizeBase + (stylusSizeTop - stylusSizeBase) * w);
        }
    }
}

int BlobFilter::fingerMinSizeAt(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width || y >= height)
        return 0;
    return fingerMinSize[static_cast<size_t>(y) * width + x];
}

int BlobFilter::stylusMinSizeAt(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width || y >= height)
        return 0;
    return stylusMinSize[static_cast<size_t>(y) * width + x];
}

// The pixel of a candidate is its centre truncated toward zero. A centre
// outside the frame (or not a number) has no pixel.
bool BlobFilter::pixelOf(const TVector& c, size_t* index) const
{
    if (!(c.x > -1.0 && c.x < width && c.y > -1.0 && c.y < height))
        return false;
    *index = static_cast<size_t>(static_cast<int>(c.y)) * width + static_cast<int>(c.x);
    return true;
}

// Whether a blob of the last frame lies closer than the history radius.
bool BlobFilter::nearHistory(const TVector& c, const std::vector<TVector>& history, const PointCells& cells)
{
    bool near = false;
    cells.forEachCellNear(c, historyRadius, [&](size_t, const int* first, const int* last) {
        for (const int* h = first; h != last && !near; ++h)
            near = distanceBetween(history[(size_t)*h], c) < historyRadius;
        return !near;
    });
    return near;
}

// Each candidate is kept or removed on its own; the ones kept close up in
// list order. The history is filed by cells once, when a candidate below
// its minimum first needs it.
void BlobFilter::sizeFilter(std::vector<TVector>* candidates)
{
    if (!candidates)
        return;
    std::vector<TVector> history;
    std::unique_ptr<PointCells> historyCells;
    size_t kept = 0;
    for (size_t i = 0; i < candidates->size(); ++i) {
        TVector& c = (*candidates)[i];
        // A centre outside the frame has no minimum size to meet and cannot
        // be a touch this camera saw.
        size_t pixel = 0;
        bool keep = false;
        if (pixelOf(c, &pixel)) {
            const int minimum = c.isStylus ? stylusMinSize[pixel] : fingerMinSize[pixel];
            keep = c.blobSize >= minimum;
            if (!keep) {
                if (!historyCells) {
                    history = fingerHistory;
                    history.insert(history.end(), stylusHistory.begin(), stylusHistory.end());
                    historyCells = std::make_unique<PointCells>(history, historyCellSide);
                }
                keep = nearHistory(c, history, *historyCells);
            }
        }
        if (keep)
            (*candidates)[kept++] = std::move(c);
    }
    candidates->resize(kept);
}

TVector BlobFilter::screenPosition(const TVector& c) const
{
    const TVector corrected = undistortion ? undistortion->filter(c, false) : c;
    return grid->Filter(corrected);
}

// The screen positions of the candidates, their lens corrections in one batch.
std::vector<TVector> BlobFilter::screenPositions(const std::vector<TVector>& candidates) const
{
    std::vector<cv::Point2d> corrected;
    corrected.reserve(candidates.size());
    for (const TVector& c : candidates)
        corrected.emplace_back(c.x, c.y);
    OcvUndistortion::filterPositions(undistortion, corrected);
    const GridIndex cells(*grid, candidates.size());
    std::vector<TVector> positions;
    positions.reserve(candidates.size());
    for (const cv::Point2d& p : corrected)
        positions.push_back(cells.Position(TVector(p.x, p.y)));
    return positions;
}

void BlobFilter::removeNoiseNearStylus(std::vector<TVector>* candidates)
{
    // Without a grid there is no screen position to measure against.
    if (!candidates || !grid)
        return;
    std::vector<TVector>& list = *candidates;
    bool anyStylus = false;
    for (const TVector& c : list)
        anyStylus = anyStylus || c.isStylus;
    if (!anyStylus)
        return;

    std::vector<TVector> screen = screenPositions(list);
    const double radius = noiseRadiusUnits * distanceUnit;
    // Only non-stylus candidates are removed, so every stylus candidate is
    // still met once as the walk goes on.
    for (size_t s = 0; s < list.size(); ++s) {
        if (!list[s].isStylus)
            continue;
        const TVector stylusScreen = screen[s];
        for (size_t o = 0; o < list.size();) {
            if (o != s && !list[o].isStylus && distanceBetween(screen[o], stylusScreen) < radius) {
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(o));
                screen.erase(screen.begin() + static_cast<std::ptrdiff_t>(o));
                if (o < s)
                    --s;
            } else {
                ++o;
            }
        }
    }
}

// Candidate by candidate in list order, each against the later candidates
// still in the list: of two closer than the merge distance on the screen
// the higher one goes; when that is the candidate itself, the next one in
// the list takes its turn. Candidates are compared with their screen
// neighbours only, and removals are marked, then taken out at the end.
void BlobFilter::MergeStylus(std::vector<TVector>* candidates)
{
    if (!grid || !candidates || candidates->empty())
        return;
    std::vector<TVector>& list = *candidates;
    const std::vector<TVector> screen = screenPositions(list);
    const PointCells cells(screen, screenCellSide);
    const double mergeDistance = distanceUnit;

    std::vector<char> removed(list.size(), 0);
    std::vector<int> close;
    for (size_t i = 0; i < list.size(); ++i) {
        if (removed[i])
            continue;
        close.clear();
        cells.forEachCellNear(screen[i], mergeDistance, [&](size_t, const int* first, const int* last) {
            for (const int* j = first; j != last; ++j)
                // A distance that is not a number is not closer than the merge distance.
                if ((size_t)*j > i && !removed[(size_t)*j] && distanceBetween(screen[(size_t)*j], screen[i]) < mergeDistance)
                    close.push_back(*j);
            return true;
        });
        std::sort(close.begin(), close.end());
        for (int j : close) {
            // Of two close candidates the one higher on the screen goes.
            if (screen[(size_t)j].y > screen[i].y) {
                removed[i] = 1;
                break;
            }
            removed[(size_t)j] = 1;
        }
    }
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (!removed[i])
            list[kept++] = std::move(list[i]);
    list.resize(kept);
}

void BlobFilter::addBlobs(std::vector<TVector> candidates)
{
    fingerHistory.clear();
    stylusHistory.clear();
    for (TVector& c : candidates) {
        if (c.isStylus)
            stylusHistory.push_back(std::move(c));
        else
            fingerHistory.push_back(std::move(c));
    }
}
