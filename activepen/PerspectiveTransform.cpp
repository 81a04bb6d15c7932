/*
 * Builds and combines 3 x 3 projective transforms of the plane, chiefly one that carries a
 * quadrilateral's four corners onto another's. getQuadToQuad chains two closed-form pieces:
 * getQuadToSquare, the adjoint of getSquareToQuad, takes the source quad to the unit square, and
 * then the destination's getSquareToQuad is appended with concatenate. Init stores both quads and
 * loads that matrix, and Filter applies it to a point with the perspective divide. The affine
 * setters and appenders compose through one multiply that tolerates aliasing.
 */
#include "PerspectiveTransform.h"

#include <cmath>

PerspectiveTransform::PerspectiveTransform(TPolygon src, TPolygon dst) { Init(std::move(src), std::move(dst)); }

void PerspectiveTransform::Init(TPolygon src, TPolygon dst)
{
    // Reset first, so that quads with fewer than four corners leave the identity rather than the
    // previous matrix.
    setToIdentity();
    srcQuad = std::move(src);
    dstQuad = std::move(dst);
    const TPolygon& s = srcQuad;
    const TPolygon& d = dstQuad;
    // A quad needs four corners; with fewer the transform stays the identity.
    if (s.vertices.size() < 4 || d.vertices.size() < 4)
        return;
    // Corner i of the source lands on corner i of the destination; vertices past the fourth are
    // ignored.
    setTransform(getQuadToQuad(s[0].x, s[0].y, s[1].x, s[1].y, s[2].x, s[2].y, s[3].x, s[3].y,
                               d[0].x, d[0].y, d[1].x, d[1].y, d[2].x, d[2].y, d[3].x, d[3].y));
}

TVector PerspectiveTransform::Filter(const TVector& p) const
{
    // The homogeneous weight is zero on the line the transform sends to infinity, and there the
    // divisions give infinities or NaN.
    const double w = m20 * p.x + m21 * p.y + m22;
    return TVector((m00 * p.x + m01 * p.y + m02) / w, (m10 * p.x + m11 * p.y + m12) / w);
}

// Maps the unit square (0,0), (1,0), (1,1), (0,1) onto the quad, in closed form.
void PerspectiveTransform::getSquareToQuad(double x0, double y0, double x1, double y1, double x2, double y2,
                                           double x3, double y3, PerspectiveTransform* tx)
{
    // The matrix is fixed only up to scale, so m22 is pinned to 1 and the other eight entries are
    // solved from the four corner pairs.
    tx->m22 = 1.0;
    const double dx3 = x0 - x1 + x2 - x3;
    const double dy3 = y0 - y1 + y2 - y3;
    // The corners form a parallelogram exactly when x0 + x2 = x1 + x3, and the same in y. For the
    // unit square itself, (0,0), (1,0), (1,1), (0,1), both sums vanish and the entries below give
    // the identity.
    if (dx3 == 0.0 && dy3 == 0.0) {
        // A parallelogram: the map is affine.
        tx->m00 = x1 - x0;
        tx->m01 = x2 - x1;
        tx->m02 = x0;
        tx->m10 = y1 - y0;
        tx->m11 = y2 - y1;
        tx->m12 = y0;
        tx->m20 = 0.0;
        tx->m21 = 0.0;
        return;
    }
    const double dx1 = x1 - x2;
    const double dy1 = y1 - y2;
    const double dx2 = x3 - x2;
    const double dy2 = y3 - y2;
    // The divisor is zero when corners 1, 2 and 3 lie on one line.
    const double inv = 1.0 / (dx1 * dy2 - dx2 * dy1);
    tx->m20 = (dx3 * dy2 - dx2 * dy3) * inv;
    tx->m21 = (dx1 * dy3 - dx3 * dy1) * inv;
    // Check at corner 1, the square's (1, 0): w = 1 + m20 and x' = (x1 - x0 + m20 x1 + x0) / (1 +
    // m20) = x1. Corner 3 works the same way through m21.
    tx->m00 = x1 - x0 + tx->m20 * x1;
    tx->m01 = x3 - x0 + tx->m21 * x3;
    tx->m02 = x0;
    tx->m10 = y1 - y0 + tx->m20 * y1;
    tx->m11 = y3 - y0 + tx->m21 * y3;
    tx->m12 = y0;
}

PerspectiveTransform PerspectiveTransform::getSquareToQuad(double x0, double y0, double x1, double y1, double x2,
                                                           double y2, double x3, double y3)
{
    PerspectiveTransform tx;
    getSquareToQuad(x0, y0, x1, y1, x2, y2, x3, y3, &tx);
    return tx;
}

PerspectiveTransform PerspectiveTransform::getQuadToSquare(double x0, double y0, double x1, double y1, double x2,
                                                           double y2, double x3, double y3)
{
    PerspectiveTransform tx = getSquareToQuad(x0, y0, x1, y1, x2, y2, x3, y3);
    // The adjoint is the inverse times the determinant, and a common factor cancels in the
    // perspective divide, so it inverts the map without dividing by the determinant.
    tx.makeAdjoint();
    return tx;
}

PerspectiveTransform PerspectiveTransform::getQuadToQuad(double x0, double y0, double x1, double y1, double x2,
                                                         double y2, double x3, double y3, double x0p, double y0p,
                                                         double x1p, double y1p, double x2p, double y2p,
                                                         double x3p, double y3p)
{
    PerspectiveTransform tx = getQuadToSquare(x0, y0, x1, y1, x2, y2, x3, y3);
    tx.concatenate(getSquareToQuad(x0p, y0p, x1p, y1p, x2p, y2p, x3p, y3p));
    return tx;
}

void PerspectiveTransform::makeAdjoint()
{
    // Adjugate: each entry is a signed 2 x 2 cofactor, transposed, so its product with the old
    // matrix is the determinant times the identity.
    const double a00 = m11 * m22 - m12 * m21;
    const double a01 = m21 * m02 - m01 * m22;
    const double a02 = m01 * m12 - m11 * m02;
    const double a10 = m12 * m20 - m10 * m22;
    const double a11 = m00 * m22 - m20 * m02;
    const double a12 = m10 * m02 - m00 * m12;
    const double a20 = m10 * m21 - m20 * m11;
    const double a21 = m20 * m01 - m00 * m21;
    const double a22 = m00 * m11 - m01 * m10;
    m00 = a00; m01 = a01; m02 = a02;
    m10 = a10; m11 = a11; m12 = a12;
    m20 = a20; m21 = a21; m22 = a22;
}

namespace {
// out := l x r (matrix entries only; quads untouched).
void multiply(PerspectiveTransform& out, const PerspectiveTransform& l, const PerspectiveTransform& r)
{
    // All nine products go to locals before any is written, because concatenate and preConcatenate
    // pass the target as one of the factors.
    const double n00 = l.m00 * r.m00 + l.m01 * r.m10 + l.m02 * r.m20;
    const double n01 = l.m00 * r.m01 + l.m01 * r.m11 + l.m02 * r.m21;
    const double n02 = l.m00 * r.m02 + l.m01 * r.m12 + l.m02 * r.m22;
    const double n10 = l.m10 * r.m00 + l.m11 * r.m10 + l.m12 * r.m20;
    const double n11 = l.m10 * r.m01 + l.m11 * r.m11 + l.m12 * r.m21;
    const double n12 = l.m10 * r.m02 + l.m11 * r.m12 + l.m12 * r.m22;
    const double n20 = l.m20 * r.m00 + l.m21 * r.m10 + l.m22 * r.m20;
    const double n21 = l.m20 * r.m01 + l.m21 * r.m11 + l.m22 * r.m21;
    const double n22 = l.m20 * r.m02 + l.m21 * r.m12 + l.m22 * r.m22;
    out.m00 = n00; out.m01 = n01; out.m02 = n02;
    out.m10 = n10; out.m11 = n11; out.m12 = n12;
    out.m20 = n20; out.m21 = n21; out.m22 = n22;
}
} // namespace

// this := T x this. On column vectors the right-hand factor acts first, so a point goes through
// this transform and then through T.
void PerspectiveTransform::concatenate(PerspectiveTransform T) { multiply(*this, T, *this); }

void PerspectiveTransform::preConcatenate(PerspectiveTransform T) { multiply(*this, *this, T); }

void PerspectiveTransform::setToIdentity()
{
    m00 = 1.0; m01 = 0.0; m02 = 0.0;
    m10 = 0.0; m11 = 1.0; m12 = 0.0;
    m20 = 0.0; m21 = 0.0; m22 = 1.0;
}

void PerspectiveTransform::setToTranslation(double tx, double ty)
{
    setToIdentity();
    m02 = tx;
    m12 = ty;
}

void PerspectiveTransform::setToRotation(double theta)
{
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    m00 = c;   m01 = -s;  m02 = 0.0;
    m10 = s;   m11 = c;   m12 = 0.0;
    m20 = 0.0; m21 = 0.0; m22 = 1.0;
}

void PerspectiveTransform::setToRotation(double theta, double x, double y)
{
    setToRotation(theta);
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    // The translation p - R p keeps (x, y) fixed. For theta = pi/2 about (1, 0), c = 0 and s = 1
    // give m02 = 1 and m12 = -1, so (1, 0) maps to (0 + 1, 1 - 1) = (1, 0).
    m02 = x * (1.0 - c) + y * s;
    m12 = y * (1.0 - c) - x * s;
}

void PerspectiveTransform::setToScale(double sx, double sy)
{
    m00 = sx;  m01 = 0.0; m02 = 0.0;
    m10 = 0.0; m11 = sy;  m12 = 0.0;
    m20 = 0.0; m21 = 0.0; m22 = 1.0;
}

void PerspectiveTransform::setToShear(double shx, double shy)
{
    setToIdentity();
    m01 = shx;
    m10 = shy;
}

void PerspectiveTransform::translate(double tx, double ty)
{
    PerspectiveTransform t;
    t.setToTranslation(tx, ty);
    // Appended through concatenate, so the translation acts after what the transform already does;
    // rotate, scale and shear append the same way.
    concatenate(t);
}

void PerspectiveTransform::rotate(double theta)
{
    PerspectiveTransform t;
    t.setToRotation(theta);
    concatenate(t);
}

void PerspectiveTransform::rotate(double theta, double x, double y)
{
    PerspectiveTransform t;
    t.setToRotation(theta, x, y);
    concatenate(t);
}

void PerspectiveTransform::scale(double sx, double sy)
{
    PerspectiveTransform t;
    t.setToScale(sx, sy);
    concatenate(t);
}

void PerspectiveTransform::shear(double shx, double shy)
{
    PerspectiveTransform t;
    t.setToShear(shx, shy);
    concatenate(t);
}

void PerspectiveTransform::setTransform(PerspectiveTransform T)
{
    m00 = T.m00; m01 = T.m01; m02 = T.m02;
    m10 = T.m10; m11 = T.m11; m12 = T.m12;
    m20 = T.m20; m21 = T.m21; m22 = T.m22;
}

void PerspectiveTransform::setTransform(std::vector<std::vector<double>> rows)
{
    double* entries[3][3] = {{&m00, &m01, &m02}, {&m10, &m11, &m12}, {&m20, &m21, &m22}};
    // Entries the rows do not hold stay as they are.
    for (size_t i = 0; i < 3 && i < rows.size(); ++i)
        for (size_t j = 0; j < 3 && j < rows[i].size(); ++j)
            *entries[i][j] = rows[i][j];
}

double PerspectiveTransform::getDeterminant()
{
    return m00 * (m11 * m22 - m12 * m21) - m01 * (m10 * m22 - m12 * m20) + m02 * (m10 * m21 - m11 * m20);
}

bool PerspectiveTransform::isIdentity()
{
    // Compares up to the common scale: any nonzero multiple of the identity, such as m00 = m11 =
    // m22 = 2, maps every point to itself and counts.
    return m01 == 0.0 && m02 == 0.0 && m10 == 0.0 && m12 == 0.0 && m20 == 0.0 && m21 == 0.0 && m22 != 0.0 &&
           m00 / m22 == 1.0 && m11 / m22 == 1.0;
}

void PerspectiveTransform::normalize()
{
    // Dividing all nine entries by m22 leaves the mapping unchanged.
    const double f = 1.0 / m22;
    m00 *= f; m01 *= f; m02 *= f;
    m10 *= f; m11 *= f; m12 *= f;
    m20 *= f; m21 *= f;
    m22 = 1.0;
}

std::vector<std::vector<double>> PerspectiveTransform::getMatrix() { return {}; }
