#pragma once

#include "TVector.h"

#include <cstddef>
#include <vector>

// The points of a list filed by square cells of the plane, so that the
// points near one place are found without comparing it with every point.
// A look-up gives a superset: every point whose x and y both lie within the
// reach of the place, and some farther ones; callers measure the distance
// themselves. Points with a coordinate that is not finite have no cell and
// are never near anything (a distance to them is not a number).
class PointCells
{
public:
    // cellSide: the side of a cell, grown where the points spread so far that
    // the cells would outnumber them many times.
    PointCells(const std::vector<TVector>& points, double cellSide);

    size_t cellCount() const { return cellStart.empty() ? 0 : cellStart.size() - 1; }
    // The cell of point i, or -1 without one.
    long cellOf(size_t i) const { return pointCell[i]; }

    // Calls visit(cell, first, last) for each cell that may hold a point
    // within `reach` of p, p's own cell first; [first, last) are the indices
    // of its points in list order. Stops when visit returns false.
    template <typename Visit>
    void forEachCellNear(const TVector& p, double reach, Visit visit) const
    {
        long x0, x1, y0, y1;
        if (!cellRange(p.x, reach, originX, columns, x0, x1) || !cellRange(p.y, reach, originY, rows, y0, y1))
            return;
        // The nearest points are likeliest in p's own cell.
        const long own = (long)cellIndexOf(p.y, originY, rows) * columns + cellIndexOf(p.x, originX, columns);
        if (!visitCell((size_t)own, visit))
            return;
        for (long cy = y0; cy <= y1; ++cy)
            for (long cx = x0; cx <= x1; ++cx)
                if (cy * columns + cx != own && !visitCell((size_t)(cy * columns + cx), visit))
                    return;
    }

private:
    bool cellRange(double v, double reach, double origin, long count, long& first, long& last) const;
    long cellIndexOf(double v, double origin, long count) const;

    template <typename Visit>
    bool visitCell(size_t cell, Visit& visit) const
    {
        const size_t first = cellStart[cell];
        const size_t last = cellStart[cell + 1];
        return first == last || visit(cell, order.data() + first, order.data() + last);
    }

    double side = 1.0;
    double originX = 0.0;
    double originY = 0.0;
    long columns = 0;
    long rows = 0;
    std::vector<long> pointCell;
    std::vector<size_t> cellStart; // points of cell c: order[cellStart[c]] .. order[cellStart[c + 1] - 1]
    std::vector<int> order;
};
