#pragma once

#include "TransformArea.h"
#include "TVector.h"

#include <cstdint>
#include <vector>

class Blob;

// A calibration mapping: the hit-depth weighted blend of the maps of every
// cell whose hit area contains a point.
class TransformGrid
{
public:
    std::vector<TransformArea> areas;
    double width = 0.0;
    double height = 0.0;
    int columns = 0;
    int rows = 0;

    TransformGrid() = default;
    TransformGrid(std::vector<TransformArea> areas);

    bool IsReady() const;
    void ResetCalibration();
    // Appends the cells after those already held.
    void SetAreas(std::vector<TransformArea> cells);

    TVector Filter(TVector p) const;
    void Filter(Blob& blob);

    // Index of the first cell containing p; 0xFFFFFFFF when none does.
    uint32_t GetAreaIndex(const TVector& p) const;
    double GetAreaMinDist(const TVector& p, int index) const;
    double GetInterpolatedBlobsize(const TVector& p) const;
    double LookUpWeight(const TVector& p) const;

    // Pushes the outer edges of the border cells outward by factor; count is
    // the number of points per grid line the cells were built with.
    void ExtendHitAreas(float factor, unsigned int count);
    static void ExtendHitAreas(std::vector<TransformArea>* cells, float factor, unsigned int count);

    static constexpr uint32_t NoArea = 0xFFFFFFFFu;

private:
    friend class GridIndex;

    // Indices 0 .. count - 1, for walking every cell.
    struct AllCells
    {
        struct Iterator
        {
            int i;
            int operator*() const { return i; }
            Iterator& operator++()
            {
                ++i;
                return *this;
            }
            bool operator!=(const Iterator& o) const { return i != o.i; }
        };
        int count;
        Iterator begin() const { return {0}; }
        Iterator end() const { return {count}; }
        double hitTest(const TransformArea& area, int, const TVector& p) const { return area.HitTest(p); }
    };
    AllCells allCells() const { return {static_cast<int>(areas.size())}; }

    // The look-ups over the listed cells, in ascending order; the cells left
    // out must be ones that do not contain the point. Cells gives each
    // cell's hit test. Without keepIndices the cells that mapped the point
    // are not listed in its areaIndices.
    template <typename Cells>
    TVector filterOver(TVector p, const Cells& cells, bool keepIndices = true) const;
    template <typename Cells>
    double minDistOver(const TVector& p, int index, const Cells& cells) const;
    template <typename Cells>
    double blobsizeOver(const TVector& p, const Cells& cells) const;
};

template <typename Cells>
TVector TransformGrid::filterOver(TVector p, const Cells& cells, bool keepIndices) const
{
    TVector sum(0.0, 0.0);
    double sumWeights = 0.0;
    for (int i : cells) {
        const TransformArea& area = areas[static_cast<size_t>(i)];
        const double w = cells.hitTest(area, i, p);
        if (w > 0.0) {
            sum = sum + area.Filter(p) * w;
            sumWeights += w;
            if (keepIndices)
                p.areaIndices.push_back(i);
        } else if (w == 0.0) {
            // On the very edge of a hit area (or a cell without one): that
            // cell alone maps the point.
            sum = area.Filter(p);
            sumWeights = 1.0;
            break;
        }
    }
    if (sumWeights > 0.0)
        sum = sum / sumWeights;
    p.x = sum.x;
    p.y = sum.y;
    return p;
}

template <typename Cells>
double TransformGrid::minDistOver(const TVector& p, int index, const Cells& cells) const
{
    double result = -1.0;
    for (int i : cells) {
        const double h = cells.hitTest(areas[static_cast<size_t>(i)], i, p);
        if (h < 0.0)
            continue;
        if (i == index)
            return h;
        result = (result == -1.0 || h < result) ? h : result;
    }
    return result;
}

template <typename Cells>
double TransformGrid::blobsizeOver(const TVector& p, const Cells& cells) const
{
    for (int i : cells) {
        const TransformArea& area = areas[static_cast<size_t>(i)];
        if (cells.hitTest(area, i, p) >= 0.0)
            return area.GetInterpolatedBlobsize(p);
    }
    return 0.0;
}
