#pragma once

#include "TVector.h"

#include <opencv2/core/mat.hpp>

#include <vector>

class ICorrection;

// An ordered list of vertices, closed implicitly (the last joins the first).
// Only x and y of the vertices take part in the operations.
class TPolygon
{
public:
    std::vector<TVector> vertices;

    TPolygon() = default;
    TPolygon(std::vector<TVector> vertices);

    // No bounds test: the index must lie below the vertex count.
    TVector& operator[](int index);
    const TVector& operator[](int index) const;

    // Distance from p to the nearest edge line (at most 1000) when p is
    // inside by the even-odd rule, -1 outside, 0 below three vertices.
    double HitTest(const TVector& p) const;
    // The same with the lengths of the edges given (EdgeLengths of this
    // polygon as it is now), for many tests of one polygon.
    double HitTest(const TVector& p, const std::vector<double>& edgeLengths) const;
    std::vector<double> EdgeLengths() const;
    double getArea() const;
    // image := image AND mask, in place.
    void CropImage(cv::Mat& image, cv::Mat& mask) const;
    // Rewrites the mask to the scan area this polygon outlines.
    void CreateCroppingMask(cv::Mat& mask, ICorrection* correction);
    TPolygon Clone() const;

private:
    // Inside by the even-odd rule (three vertices or more).
    bool contains(const TVector& p) const;
    template <typename Length>
    double depth(const TVector& p, Length lengthOf) const;
    static double edgeLength(const TVector& a, const TVector& b);
};
