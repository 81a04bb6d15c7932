#include "TransformGrid.h"

#include <utility>

TransformGrid::TransformGrid(std::vector<TransformArea> areas) : areas(std::move(areas)) {}

bool TransformGrid::IsReady() const { return !areas.empty(); }

void TransformGrid::ResetCalibration() { areas.clear(); }

void TransformGrid::SetAreas(std::vector<TransformArea> cells)
{
    areas.insert(areas.end(), std::make_move_iterator(cells.begin()), std::make_move_iterator(cells.end()));
}

TVector TransformGrid::Filter(TVector p) const { return filterOver(std::move(p), allCells()); }

uint32_t TransformGrid::GetAreaIndex(const TVector& p) const
{
    for (size_t i = 0; i < areas.size(); ++i)
        if (areas[i].HitTest(p) >= 0.0)
            return static_cast<uint32_t>(i);
    return NoArea;
}

double TransformGrid::GetAreaMinDist(const TVector& p, int index) const { return minDistOver(p, index, allCells()); }

double TransformGrid::GetInterpolatedBlobsize(const TVector& p) const { return blobsizeOver(p, allCells()); }

double TransformGrid::LookUpWeight(const TVector& p) const
{
    for (const TransformArea& area : areas)
        if (area.HitTest(p) >= 0.0)
            return area.LookUpWeight(p);
    return 0.0;
}

void TransformGrid::ExtendHitAreas(float factor, unsigned int count) { ExtendHitAreas(&areas, factor, count); }

// Cell i of a grid with count points per line lies in column i / r and row
// i % r (r = count - 1): the tests below pick the top row, first column,
// bottom row and last column and push each one's outer edge outward.
void TransformGrid::ExtendHitAreas(std::vector<TransformArea>* cells, float factor, unsigned int count)
{
    if (!cells || cells->empty())
        return;

    std::vector<TransformArea> copy = *cells;
    if (copy.size() == 1) {
        copy[0].ExtendHitArea(factor, 4);
    } else {
        // Without two points per line there is no row length to find the
        // border cells by; leave the cells as they are.
        if (count < 2)
            return;
        const uint32_t r = count - 1;
        const uint32_t n = static_cast<uint32_t>(copy.size());
        for (uint32_t i = 0; i < n; ++i) {
            if (i % r == 0)
                copy[i].ExtendHitArea(factor, 7);
            if (i < r)
                copy[i].ExtendHitArea(factor, 6);
            if ((i + 1) % r == 0)
                copy[i].ExtendHitArea(factor, 8);
            if (r <= n && i >= n - r)
                copy[i].ExtendHitArea(factor, 5);
        }
    }
    *cells = std::move(copy);
}

// ---- Blobs ------------------------------------------------------------------

#include "Blob.h"

// Moves the blob's centre to its mapped position; every other field stays.
void TransformGrid::Filter(Blob& blob)
{
    const TVector mapped = Filter(blob.center());
    blob.x = mapped.x;
    blob.y = mapped.y;
}
