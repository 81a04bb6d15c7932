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
};
