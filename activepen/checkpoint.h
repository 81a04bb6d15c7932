#pragma once

#include "TVector.h"
#include "vintara_export.h"

#include <vector>

class TransformGrid;

// A watch point at a calibration-grid vertex: reports when the intensity
// there differs from a baseline by more than a threshold; a lasting new
// intensity becomes the baseline after `patience` reports.
class VINTARA_EXPORT CheckPoint
{
public:
    std::vector<int> neighbours; // indices in the list getList builds
    bool changed = false;
    int lastChange = 0;
    TVector position;
    int baseline = -1; // -1: not yet set
    int counter = 0;
    int patience = 0;

    CheckPoint(TVector position, int patience);

    // -1 while the baseline is unset; otherwise value - baseline, or its
    // magnitude when absolute.
    int getIntensity(int value, bool absolute);
    bool hasChanged(int value, int threshold, bool absolute);

    // One new watch point per vertex of a columns x rows grid (column by
    // column, top to bottom), placed at the vertex's map through the grid;
    // the caller owns and deletes them. Empty without a grid or for an absurd
    // vertex count.
    static std::vector<CheckPoint*> getList(int columns, int rows, TransformGrid* grid, int patience,
                                                            int width, int height);
};
