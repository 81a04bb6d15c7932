#include "GridIndex.h"

#include "TransformGrid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr size_t kMaxStrips = 256;
// Cell tests below which the cells are not filed.
constexpr size_t kFilingWorthwhile = 2048;

} // namespace

// The cells of one strip that may hold p, in ascending order.
class GridIndex::Candidates
{
public:
    Candidates(const GridIndex& index, const TVector& p) : index(index), p(p), cells(index.strip(p.x)) {}

    class Iterator
    {
    public:
        Iterator(const Candidates& owner, size_t k) : owner(owner), k(k) { skip(); }
        int operator*() const { return owner.cells[k]; }
        Iterator& operator++()
        {
            ++k;
            skip();
            return *this;
        }
        bool operator!=(const Iterator& o) const { return k != o.k; }

    private:
        void skip()
        {
            while (k < owner.cells.size() && !owner.mayHold(owner.cells[k]))
                ++k;
        }
        const Candidates& owner;
        size_t k;
    };

    Iterator begin() const { return Iterator(*this, 0); }
    Iterator end() const { return Iterator(*this, cells.size()); }
    double hitTest(const TransformArea& area, int i, const TVector& q) const
    {
        return area.hitArea.HitTest(q, index.edgeLengths[(size_t)i]);
    }

private:
    bool mayHold(int cell) const
    {
        const Bounds& b = index.bounds[(size_t)cell];
        return b.always || !(p.x <= b.minX || p.x > b.maxX || p.y > b.maxY);
    }

    const GridIndex& index;
    const TVector& p;
    const std::vector<int>& cells;
};

GridIndex::GridIndex(const TransformGrid& grid, size_t lookUps) : grid(grid)
{
    if (lookUps * grid.areas.size() < kFilingWorthwhile)
        return;
    filed = true;
    const double infinity = std::numeric_limits<double>::infinity();
    double low = infinity;
    double high = -infinity;
    for (const TransformArea& area : grid.areas) {
        const std::vector<TVector>& v = area.hitArea.vertices;
        Bounds b{infinity, -infinity, -infinity, v.size() < 3};
        for (const TVector& vertex : v) {
            if (!std::isfinite(vertex.x) || !std::isfinite(vertex.y))
                b.always = true;
            b.minX = std::min(b.minX, vertex.x);
            b.maxX = std::max(b.maxX, vertex.x);
            b.maxY = std::max(b.maxY, vertex.y);
        }
        bounds.push_back(b);
        edgeLengths.push_back(area.hitArea.EdgeLengths());
        if (b.always) {
            everywhere.push_back((int)bounds.size() - 1);
        } else {
            low = std::min(low, b.minX);
            high = std::max(high, b.maxX);
        }
    }
    if (!(low < high) || !std::isfinite(high - low)) {
        // No strips: every cell is tested, as the grid itself does.
        for (size_t i = 0; i < bounds.size(); ++i)
            bounds[i].always = true;
        everywhere.resize(bounds.size());
        for (size_t i = 0; i < bounds.size(); ++i)
            everywhere[i] = (int)i;
        return;
    }

    const size_t count = std::min(kMaxStrips, std::max<size_t>(1, 4 * (size_t)std::sqrt((double)bounds.size())));
    origin = low;
    farthest = high;
    stripWidth = (high - low) / (double)count;
    strips.assign(count, {});
    for (size_t i = 0; i < bounds.size(); ++i) {
        const Bounds& b = bounds[i];
        if (b.always) {
            for (std::vector<int>& s : strips)
                s.push_back((int)i);
            continue;
        }
        // One strip more on each side against rounding.
        const double first = std::floor((b.minX - origin) / stripWidth) - 1.0;
        const double last = std::floor((b.maxX - origin) / stripWidth) + 1.0;
        for (double s = std::max(first, 0.0); s <= std::min(last, (double)count - 1); s += 1.0)
            strips[(size_t)s].push_back((int)i);
    }
}

// A bounded cell holds no point left of origin or right of farthest. Between
// them, strip numbers only grow with x (each step of their arithmetic rounds
// monotonically), so a point's strip lies within the strips of every cell
// that may hold it; rounding can take a point at or just below farthest past
// the last strip, which is then its strip.
const std::vector<int>& GridIndex::strip(double x) const
{
    if (strips.empty() || !(x >= origin && x <= farthest))
        return everywhere;
    const double s = std::floor((x - origin) / stripWidth);
    return s < (double)strips.size() ? strips[(size_t)s] : strips.back();
}

TVector GridIndex::Filter(TVector p) const
{
    if (!filed)
        return grid.Filter(std::move(p));
    const TVector place(p.x, p.y);
    return grid.filterOver(std::move(p), Candidates(*this, place));
}

TVector GridIndex::Position(const TVector& p) const
{
    const TVector place(p.x, p.y);
    if (!filed)
        return grid.filterOver(place, grid.allCells(), false);
    return grid.filterOver(place, Candidates(*this, place), false);
}

double GridIndex::GetAreaMinDist(const TVector& p, int index) const
{
    if (!filed)
        return grid.GetAreaMinDist(p, index);
    return grid.minDistOver(p, index, Candidates(*this, p));
}

double GridIndex::GetInterpolatedBlobsize(const TVector& p) const
{
    if (!filed)
        return grid.GetInterpolatedBlobsize(p);
    return grid.blobsizeOver(p, Candidates(*this, p));
}
