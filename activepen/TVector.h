#pragma once

#include <opencv2/core/types.hpp>

#include <vector>

// A 2-D point or vector. The same record carries the measurements of a blob
// candidate and the indices of the calibration cells that mapped it.
class TVector
{
public:
    std::vector<int> areaIndices;
    double x = 0.0;
    double y = 0.0;
    double normScreenY = 0.0;
    double normScreenX = 0.0;
    double shiftX = 0.0;
    double shiftY = 0.0;
    double blobSize = 0.0;
    double meanIntensity = 0.0;
    double peakIntensity = 0.0;
    int sideLength = 0;
    int thresholdUsed = 0;
    cv::Rect rect;
    bool isStylus = false;

    TVector() = default;
    TVector(double x, double y);

    // The arithmetic returns a fresh record that carries only x and y.
    TVector operator+(const TVector& v) const;
    TVector operator-(const TVector& v) const;
    TVector operator*(double f) const;
    TVector operator/(double f) const;
    TVector operator*(const TVector& v) const;
    TVector Clone() const;

    double length() const;
    double cross(const TVector& v) const;
    // Signed angle in degrees from this vector to v, in [-180, 180].
    double angle(const TVector& v) const;
};
