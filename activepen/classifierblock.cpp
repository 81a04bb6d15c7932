/*
 * Builds the square polygon once at construction, so each HitTest only delegates to it.
 */
#include "classifierblock.h"

#include <utility>

ClassifierBlock::ClassifierBlock(TVector origin, int side) : origin(std::move(origin)), side(side)
{
    const TVector& o = this->origin;
    square = TPolygon({o.Clone(), o + TVector(side, 0.0), o + TVector(side, side), o + TVector(0.0, side)});
}

double ClassifierBlock::HitTest(TVector p)
{
    return square.HitTest(p);
}
