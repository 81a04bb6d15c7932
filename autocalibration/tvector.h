#pragma once

namespace kvac {

// A calibration dot: its position, the detected dot's area as weight, and a
// working copy of the position (x2, y2) that the arithmetic operators read.
// A copy construction refreshes the working copy from x, y; in-place changes
// of x, y leave it behind until the next copy.
class CalibPoint {
public:
    CalibPoint(double x = 0.0, double y = 0.0);
    CalibPoint(const CalibPoint& other);
    CalibPoint& operator=(const CalibPoint& other) = default;

    double cross(const CalibPoint& b) const;
    double length() const;
    double angle(const CalibPoint& b) const;

    CalibPoint operator+(const CalibPoint& b) const;
    CalibPoint operator-(const CalibPoint& b) const;
    CalibPoint operator*(const CalibPoint& b) const;
    CalibPoint operator*(double s) const;
    CalibPoint operator/(double s) const;
    CalibPoint& operator+=(const CalibPoint& b);
    CalibPoint& operator/=(double s);
    CalibPoint& operator-=(const CalibPoint& b);
    CalibPoint& operator*=(const CalibPoint& b);
    CalibPoint& operator*=(double s);

    double x;
    double y;
    double weight;
    double x2;
    double y2;
    double spare;
};

bool xAscSort(const CalibPoint& a, const CalibPoint& b);
bool xDescSort(const CalibPoint& a, const CalibPoint& b);
bool yAscSort(const CalibPoint& a, const CalibPoint& b);
bool yDescSort(const CalibPoint& a, const CalibPoint& b);
bool xAscSort2(const CalibPoint& a, const CalibPoint& b);
bool xDescSort2(const CalibPoint& a, const CalibPoint& b);
bool yAscSort2(const CalibPoint& a, const CalibPoint& b);
bool yDescSort2(const CalibPoint& a, const CalibPoint& b);
bool weightDescSort(const CalibPoint& a, const CalibPoint& b);

} // namespace kvac
