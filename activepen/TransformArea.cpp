/*
 * Calibration cell behaviour: hit tests and mapping pass to the hit polygon and the perspective
 * transform, the source quad carries the corner blob sizes for inverse-distance interpolation, and
 * the hit area can be pushed outward or replaced by a densified outline.
 */
#include "TransformArea.h"

#include "ICorrection.h"

#include <utility>

// transform is declared before blobSizeQuad, so it takes src before src is moved away; reordering
// those fields would hand it a moved-from polygon.
TransformArea::TransformArea(TPolygon src, TPolygon dst, TPolygon hit)
    : transform(src, std::move(dst)), hitArea(std::move(hit)), blobSizeQuad(std::move(src))
{
}

double TransformArea::HitTest(const TVector& p) const { return hitArea.HitTest(p); }

TVector TransformArea::Filter(const TVector& p) const { return transform.Filter(p); }

double TransformArea::LookUpWeight(const TVector&) const { return 0.0; }

double TransformArea::GetInterpolatedBlobsize(const TVector& p) const
{
    // Inverse-distance weighting; a corner hit exactly gives its own size.
    // No corners at all gives 0/0, not a number.
    double weightedSizes = 0.0;
    double weights = 0.0;
    for (const TVector& corner : blobSizeQuad.vertices) {
        const double d = (corner - p).length();
        if (d == 0.0)
            return corner.blobSize;
        weightedSizes += corner.blobSize / d;
        weights += 1.0 / d;
    }
    return weightedSizes / weights;
}

void TransformArea::ExtendHitArea(float factor, int mode)
{
    std::vector<TVector>& v = hitArea.vertices;
    if (v.size() < 4)
        return;

    const double k = factor;
    // Corners around the quad are A, B, D, C (vertices 0 to 3).
    const TVector a = v[0], b = v[1], d = v[2], c = v[3];
    TVector na = a, nb = b, nc = c, nd = d;
    // The moving corner is scaled about the fixed one: fixed (0, 0), moving (10, 0) and factor 1.2
    // give (12, 0).
    auto away = [k](const TVector& fixed, const TVector& moving) { return fixed + (moving - fixed) * k; };

    switch (mode) {
    case 0: na = away(d, a); nb = away(d, b); nc = away(d, c); break;
    case 1: na = away(c, a); nb = away(c, b); nd = away(c, d); break;
    case 2: na = away(b, a); nc = away(b, c); nd = away(b, d); break;
    case 3: nb = away(a, b); nc = away(a, c); nd = away(a, d); break;
    case 4: {
        const TVector centroid = (a + d + c + b) / 4.0;
        na = away(centroid, a); nb = away(centroid, b); nc = away(centroid, c); nd = away(centroid, d);
        break;
    }
    case 5: nb = away(a, b); nd = away(c, d); break;
    case 6: na = away(b, a); nc = away(d, c); break;
    case 7: na = away(c, a); nb = away(d, b); break;
    case 8: nc = away(a, c); nd = away(b, d); break;
    default: return;
    }

    // Only the coordinates move; what else the vertices carry stays.
    auto place = [](TVector& target, const TVector& moved) {
        target.x = moved.x;
        target.y = moved.y;
    };
    place(v[0], na);
    place(v[1], nb);
    place(v[2], nd);
    place(v[3], nc);
}

void TransformArea::InterpolatetHitArea(int steps, ICorrection* correction)
{
    const std::vector<TVector>& v = hitArea.vertices;
    // The edges come in vertex pairs; an odd count has no partner for its last vertex.
    if (v.size() % 2 != 0)
        return;

    std::vector<TVector> dense;
    auto append = [&](TVector p) { dense.push_back(correction ? correction->filter(p, true) : p); };
    for (size_t i = 0; i + 1 < v.size(); i += 2) {
        const TVector& a = v[i];
        const TVector& b = v[i + 1];
        append(a);
        for (int j = 0; j < steps; ++j)
            append(a + (b - a) * (static_cast<double>(j) / steps));
        append(b);
    }
    hitArea.vertices = std::move(dense);
}
