/*
 * Vector arithmetic and angles: each operator builds a new record from x and y alone, so blob
 * fields are dropped, and angle gives acos's unsigned angle the sign of the cross product.
 */
#include "TVector.h"

#include "Angles.h"

#include <algorithm>
#include <cmath>

TVector::TVector(double x, double y) : x(x), y(y) {}

TVector TVector::operator+(const TVector& v) const { return TVector(x + v.x, y + v.y); }

TVector TVector::operator-(const TVector& v) const { return TVector(x - v.x, y - v.y); }

TVector TVector::operator*(double f) const { return TVector(x * f, y * f); }

TVector TVector::operator/(double f) const { return TVector(x / f, y / f); }

TVector TVector::operator*(const TVector& v) const { return TVector(x * v.x, y * v.y); }

TVector TVector::Clone() const { return TVector(x, y); }

double TVector::length() const { return std::sqrt(x * x + y * y); }

double TVector::cross(const TVector& v) const { return x * v.y - y * v.x; }

double TVector::angle(const TVector& v) const
{
    const double dot = x * v.x + y * v.y;
    double cosine = dot / (v.length() * length());
    // Rounding can push the cosine of (anti)parallel vectors just past 1,
    // where acos has no value. A zero-length vector still gives NaN.
    if (std::isfinite(cosine))
        cosine = std::clamp(cosine, -1.0, 1.0);
    const double degrees = Angle::toDegrees(std::acos(cosine));
    // From (1, 0) to (0, 1) the cosine is 0, giving 90 degrees, and cross is 1, so +90; the other
    // way round cross is -1, giving -90.
    return cross(v) < 0.0 ? -degrees : degrees;
}
