#pragma once

#include "PerspectiveTransform.h"
#include "TPolygon.h"
#include "TVector.h"

class ICorrection;

// One calibration cell: maps its source quad onto its destination quad and
// applies where its hit area contains a point.
class TransformArea
{
public:
    PerspectiveTransform transform;
    TPolygon hitArea;
    // A copy of the source quad; each vertex's blobSize is the blob size
    // expected at that corner.
    TPolygon blobSizeQuad;

    TransformArea(TPolygon src, TPolygon dst, TPolygon hit);

    // Depth of p inside the hit area (at most 1000), -1 outside.
    double HitTest(const TVector& p) const;
    TVector Filter(const TVector& p) const;
    double LookUpWeight(const TVector& p) const;
    // Inverse-distance weighted mean of the corner blob sizes.
    double GetInterpolatedBlobsize(const TVector& p) const;
    // Moves hit-area corners away from a fixed corner or edge by factor
    // (modes 0 to 8).
    void ExtendHitArea(float factor, int mode);
    // Replaces the hit area by its edges 0-1, 2-3, ... densified in steps,
    // each point passed through the correction when one is given.
    void InterpolatetHitArea(int steps, ICorrection* correction);
};
