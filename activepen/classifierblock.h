#pragma once

#include "TPolygon.h"
#include "TVector.h"
#include "vintara_export.h"

// A square test cell with a hit test.
class VINTARA_EXPORT ClassifierBlock
{
public:
    // The square's corners run origin, origin + (side, 0),
    // origin + (side, side), origin + (0, side).
    ClassifierBlock(TVector origin, int side);

    // Distance to the nearest edge when p is inside the square, -1 outside.
    double HitTest(TVector p);

    TVector origin;
    int side;
    TPolygon square;
};
