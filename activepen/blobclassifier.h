#pragma once

#include "TVector.h"
#include "vintara_export.h"

#include <opencv2/core/types.hpp>

#include <vector>

class TransformGrid;

// Filters the finger candidates of the first laser-curtain engine: rejects
// contours far from an ellipse, merges candidates that lie close together on
// the screen and remembers the candidates of the last frame.
class VINTARA_EXPORT BlobClassifier
{
public:
    using Contour = std::vector<cv::Point>;
    using Shape = std::vector<TVector>;

    // The first eight numbers are accepted for compatibility and have no effect.
    BlobClassifier(double, double, double, double, double, double, double, double, double mergeDistance,
                   TransformGrid* grid);

    // True when the contour's area is more than 0.6 of the area of the
    // ellipse fitted to it; always true when inactive or below five points.
    bool filterByEllipseForm(const Contour& contour, double area, bool active);

    // Of two candidates closer than mergeDistance on the screen, removes the
    // one that is dimmer and smaller than the other, else the one examined
    // second. Nothing happens without a grid.
    void mergeNeighboors(std::vector<TVector>* candidates);

    // Merges the candidates and remembers the result (active has no effect).
    void filter(std::vector<TVector>* candidates, bool active);

    // True when point lies within 70 pixels of a candidate of the last
    // filter call, or when the contour, shifted by the rectangle's origin,
    // matches a shape point by point within 5 pixels.
    bool filterByContour(TVector point, cv::Rect rect, const Contour& contour, std::vector<Shape> shapes);

    TransformGrid* grid;
    double mergeDistance;
    std::vector<TVector> previousCandidates;
};
