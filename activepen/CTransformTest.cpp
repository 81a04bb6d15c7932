// Grid test functions: a host works with calibration grids without a pen
// handle, mapping single points and reading back every cell's quads.
#include "TransformGrid.h"
#include "vintara_export.h"

#include <cstdlib>
#include <vector>

// The result buffer of TestFilter: two doubles (x, y), shared by all callers.
VINTARA_EXPORT double* point = nullptr;

namespace {

// Every buffer `point` ever held. A superseded buffer is never freed, as a
// host may still read it; keeping it listed keeps it reachable.
std::vector<double*>& pointBuffers()
{
    static auto* buffers = new std::vector<double*>();
    return *buffers;
}

void allocatePoint()
{
    point = new double[2]();
    pointBuffers().push_back(point);
}

enum class Quad { HitArea, Source, Destination };

const TPolygon& selectQuad(const TransformArea& area, Quad which)
{
    switch (which) {
    case Quad::HitArea: return area.hitArea;
    case Quad::Source: return area.transform.srcQuad;
    case Quad::Destination: return area.transform.dstQuad;
    }
    return area.hitArea;
}

// A zero-filled malloc'ed array of x, y of every vertex of the chosen quad of
// every cell, in cell order; *count := number of cells. A null grid gives
// no array and a count of 0.
double* readBack(TransformGrid* grid, int* count, Quad which)
{
    if (!grid) {
        if (count)
            *count = 0;
        return nullptr;
    }
    size_t doubles = 0;
    for (const TransformArea& area : grid->areas)
        doubles += 2 * selectQuad(area, which).vertices.size();

    // At least one element, so that an empty grid still gives an array to free.
    auto* values = static_cast<double*>(std::calloc(doubles > 0 ? doubles : 1, sizeof(double)));
    if (values) {
        size_t i = 0;
        for (const TransformArea& area : grid->areas)
            for (const TVector& v : selectQuad(area, which).vertices) {
                values[i++] = v.x;
                values[i++] = v.y;
            }
    }
    if (count)
        *count = static_cast<int>(grid->areas.size());
    return values;
}

} // namespace

VINTARA_EXPORT TransformGrid* CreateTransformReference()
{
    allocatePoint();
    return new TransformGrid();
}

VINTARA_EXPORT void SetTestTransform(TransformGrid*, double*, double*, int, int) {}

VINTARA_EXPORT double* TestFilter(TransformGrid* grid, double x, double y)
{
    if (!point)
        allocatePoint();
    const TVector mapped = grid ? grid->Filter(TVector(x, y)) : TVector(0.0, 0.0);
    point[0] = mapped.x;
    point[1] = mapped.y;
    return point;
}

VINTARA_EXPORT double* GetHitAreaTestGrid(TransformGrid* grid, int* count)
{
    return readBack(grid, count, Quad::HitArea);
}

VINTARA_EXPORT double* GetSourceTestGrid(TransformGrid* grid, int* count)
{
    return readBack(grid, count, Quad::Source);
}

VINTARA_EXPORT double* GetDestinationTestGrid(TransformGrid* grid, int* count)
{
    return readBack(grid, count, Quad::Destination);
}
