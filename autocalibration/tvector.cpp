/*
 * Implements CalibPoint's geometry and arithmetic. The binary operators, length and angle read the
 * working copy x2, y2, and they build their results through the two-argument constructor, which
 * sets both the position and the working copy. The in-place operators and cross read and write x,
 * y only.
 */
#include "tvector.h"

#include "angle.h"

#include <cmath>

namespace kvac {

CalibPoint::CalibPoint(double x_, double y_)
    : x(x_), y(y_), weight(0.0), x2(x_), y2(y_), spare(0.0)
{
}

CalibPoint::CalibPoint(const CalibPoint& other)
    : x(other.x), y(other.y), weight(other.weight), x2(other.x), y2(other.y), spare(0.0)
{
}

double CalibPoint::cross(const CalibPoint& b) const
{
    return x * b.y - y * b.x;
}

double CalibPoint::length() const
{
    return std::sqrt(x2 * x2 + y2 * y2);
}

// Copying both points refreshes their working copies from x, y, so the angle follows the current
// positions. The sign comes from the cross product: for (1, 0) and (0, -1) the cross product is
// -1, so the converted acos of 0 is negated.
double CalibPoint::angle(const CalibPoint& b) const
{
    const CalibPoint ca(*this);
    const CalibPoint cb(b);
    const double la = ca.length();
    const double lb = cb.length();
    if (!(la > 0.0) || !(lb > 0.0))
        return 0.0;
    double result = Angle::toDegrees(std::acos((ca.x2 * cb.x2 + ca.y2 * cb.y2) / (la * lb)));
    if (cross(cb) < 0.0)
        result = -result;
    // Rounding can push the cosine slightly beyond ±1, where acos gives NaN; that case returns 0.
    if (std::isnan(result))
        return 0.0;
    return result;
}

CalibPoint CalibPoint::operator+(const CalibPoint& b) const { return CalibPoint(x2 + b.x2, y2 + b.y2); }
CalibPoint CalibPoint::operator-(const CalibPoint& b) const { return CalibPoint(x2 - b.x2, y2 - b.y2); }
CalibPoint CalibPoint::operator*(const CalibPoint& b) const { return CalibPoint(x2 * b.x2, y2 * b.y2); }
CalibPoint CalibPoint::operator*(double s) const { return CalibPoint(x2 * s, y2 * s); }

CalibPoint CalibPoint::operator/(double s) const
{
    // Division by zero returns an unchanged copy, whose working copy the copy constructor
    // refreshes from x, y.
    if (s == 0.0)
        return *this;
    return CalibPoint(x2 / s, y2 / s);
}

CalibPoint& CalibPoint::operator+=(const CalibPoint& b)
{
    // For p = (1, 1), p += (2, 0) makes x 3 while x2 stays 1, so p + q still adds from 1.
    x += b.x;
    y += b.y;
    return *this;
}

CalibPoint& CalibPoint::operator/=(double s)
{
    x /= s;
    y /= s;
    return *this;
}

// The remaining in-place operators have no user in the library; they act on
// x, y like += and /= do.
CalibPoint& CalibPoint::operator-=(const CalibPoint& b)
{
    x -= b.x;
    y -= b.y;
    return *this;
}

CalibPoint& CalibPoint::operator*=(const CalibPoint& b)
{
    x *= b.x;
    y *= b.y;
    return *this;
}

CalibPoint& CalibPoint::operator*=(double s)
{
    x *= s;
    y *= s;
    return *this;
}

bool xAscSort(const CalibPoint& a, const CalibPoint& b) { return a.x < b.x; }
bool xDescSort(const CalibPoint& a, const CalibPoint& b) { return a.x > b.x; }
bool yAscSort(const CalibPoint& a, const CalibPoint& b) { return a.y < b.y; }
bool yDescSort(const CalibPoint& a, const CalibPoint& b) { return a.y > b.y; }
bool xAscSort2(const CalibPoint& a, const CalibPoint& b) { return a.x2 < b.x2; }
bool xDescSort2(const CalibPoint& a, const CalibPoint& b) { return a.x2 > b.x2; }
bool yAscSort2(const CalibPoint& a, const CalibPoint& b) { return a.y2 < b.y2; }
bool yDescSort2(const CalibPoint& a, const CalibPoint& b) { return a.y2 > b.y2; }
bool weightDescSort(const CalibPoint& a, const CalibPoint& b) { return a.weight > b.weight; }

} // namespace kvac
