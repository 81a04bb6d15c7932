#pragma once

#include "calibrationhelper.h"

#include <opencv2/core.hpp>

#include <string>

namespace kvac {

// Judges whether the centres found for a row of dots can be trusted, from
// each dot's own light in the frame's difference from its reference.
//
// A dot too faint against the noise, or light moved by compression, is still
// found as a spot, and the spot's centre passes every check of the grid; yet
// it may lie a pixel or more from where the camera saw the dot. Two things
// are measured for every dot, in a disc around the centre found as large as
// the dot's spot and its blur:
// - how precisely the dot's light places its centre: the spread that the
//   difference's noise, measured in discs of the same size away from the
//   dots (so noise shared by the pixels of a column counts as it moves a
//   centre), gives the centroid of the light above the dot's surrounding
//   level;
// - where the core of the dot's light, the part above half its peak, places
//   the centre: the centre found must lie near it.
class DotCentreCheck {
public:
    // The light must place a dot's centre within this spread (camera pixels,
    // one standard deviation, both axes together).
    static constexpr double kMaxCentreSpread = 0.3;
    // The centre found lies at most this far (camera pixels) from the
    // centroid of the dot's core.
    static constexpr double kMaxCoreOffsetPx = 0.6;

    // difference: the frame minus its reference (signed, one channel) in
    // which the dots are bright; view: the camera's view of the segment
    // (non-zero inside), or empty for the whole frame.
    DotCentreCheck(const cv::Mat& difference, const cv::Mat& view);

    // Why the centres of row, the points found for row rowIndex with their
    // spot areas as weights, cannot be trusted, as a whole line; empty when
    // they can.
    std::string rowRefusal(const PointList& row, int rowIndex) const;

private:
    struct DotLight {
        double spread = 0.0;     // one standard deviation of the light's centroid, camera pixels
        CalibPoint core;         // centroid of the light above half its peak
        double coreOffset = 0.0; // distance of the centre found from core
    };
    // The light of the dot found at centre, in a disc of the given radius,
    // with noise the spread of the difference's first moments in such discs.
    DotLight dotLight(const CalibPoint& centre, int radius, cv::Point2d noise) const;
    // The spread (one standard deviation, per axis) of the first moments of
    // the difference in discs of the given radius away from the row's dots;
    // negative when too few such discs lie in the view.
    cv::Point2d noiseMoment(const PointList& row, int radius) const;
    // Whether p lies in the frame and in the camera's view of the segment.
    bool seen(cv::Point p) const;

    cv::Mat difference_; // CV_32F
    cv::Mat view_;
};

} // namespace kvac
