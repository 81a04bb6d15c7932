#pragma once

#include "TVector.h"

#include <vector>

class TransformGrid;

// The cells of a calibration grid filed by strips of the plane, for many
// look-ups while the grid stays unchanged: each look-up tests only the cells
// whose hit area reaches the point's strip, and of those only the ones whose
// bounding box can hold the point, in cell order. The answers are the grid's
// own, bit for bit: a cell left out is one whose hit test answers outside,
// and the edge lengths of the hit areas are measured once.
class GridIndex
{
public:
    // lookUps: how many look-ups are coming. For a few in a small grid the
    // cells are not filed (that would cost more) and each look-up walks the
    // grid's cells.
    GridIndex(const TransformGrid& grid, size_t lookUps);

    TVector Filter(TVector p) const;
    // x and y of Filter(p) alone, as a fresh point (no cell indices).
    TVector Position(const TVector& p) const;
    double GetAreaMinDist(const TVector& p, int index) const;
    double GetInterpolatedBlobsize(const TVector& p) const;

private:
    // The bounds of a hit area: it answers outside for a point with
    // x <= minX, x > maxX or y > maxY (by its even-odd rule, exactly).
    struct Bounds
    {
        double minX;
        double maxX;
        double maxY;
        bool always; // fewer than three vertices or a vertex that is not finite
    };
    class Candidates;

    const std::vector<int>& strip(double x) const;

    const TransformGrid& grid;
    bool filed = false;
    std::vector<Bounds> bounds;
    std::vector<std::vector<double>> edgeLengths; // of each cell's hit area
    double origin = 0.0;     // the smallest minX of the bounded cells
    double farthest = 0.0;   // their largest maxX
    double stripWidth = 1.0;
    std::vector<std::vector<int>> strips; // the cells reaching each strip, ascending
    std::vector<int> everywhere;          // the cells tested whatever the point
};
