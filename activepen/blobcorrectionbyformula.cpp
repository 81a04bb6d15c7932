/*
 * Applies a radial and tangential distortion model to a point about a chosen centre, and scales
 * points about the same centre by the factor k1.
 */
#include "blobcorrectionbyformula.h"

#include <cmath>

// With every coefficient at 0, f is 1 and both tangential terms vanish, so filter returns the
// point unchanged.
BlobCorrectionByFormula::BlobCorrectionByFormula() { config(TVector(320.0, 240.0), 0.0, 0.0, 0.0, 0.0, 0.0); }

void BlobCorrectionByFormula::config(TVector centre, double k1, double k2, double k3, double p1, double p2)
{
    this->centre = centre;
    this->k1 = k1;
    this->k2 = k2;
    this->k3 = k3;
    this->p1 = p1;
    this->p2 = p2;
}

TVector BlobCorrectionByFormula::filter(TVector p) const { return filter(std::move(p), centre, k1, k2, k3, p1, p2); }

// Radial factor 1 + k1 r + k2 r^2 + k3 r^4 and a tangential term, about c.
TVector BlobCorrectionByFormula::filter(TVector p, TVector c, double k1, double k2, double k3, double p1, double p2)
{
    const double dx = p.x - c.x;
    const double dy = p.y - c.y;
    const double r2 = dx * dx + dy * dy;
    const double r = std::sqrt(r2);
    // k1 multiplies r itself, not r squared. Example: with k1 = 0.001, a point 100 pixels right of
    // the centre gets f = 1.1 and moves to 110 pixels.
    const double f = 1.0 + k1 * r + k2 * r2 + k3 * r2 * r2;
    const double xd = dx * f + p1 * (r2 + 2.0 * dx * dx) + 2.0 * p2 * dx * dy;
    const double yd = dy * f + p2 * (r2 + 2.0 * dy * dy) + 2.0 * p1 * dx * dy;
    p.x = c.x + xd;
    p.y = c.y + yd;
    return p;
}

TVector BlobCorrectionByFormula::zoom(TVector p) const
{
    // k1 = -1 is the setting that asks for no zoom.
    if (k1 == -1.0)
        return p;
    // Example: with k1 = 2 and the centre at (320, 240), the point (330, 240) becomes (340, 240).
    p.x = centre.x + (p.x - centre.x) * k1;
    p.y = centre.y + (p.y - centre.y) * k1;
    return p;
}
