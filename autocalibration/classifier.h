#pragma once

#include "calibrationhelper.h"
#include "tvector.h"

#include <opencv2/core.hpp>

#include <string>

namespace kvac {

// Finds projected calibration dots in camera frames: the projection-area mask
// from a lit and a dark frame, and per projected row the dots in the
// difference between a frame and a reference frame.
class Classifier {
public:
    // Candidates kept per row, the heaviest first: a row can hold no more dots.
    static constexpr int kMaxCandidates = 16;

    Classifier();

    void setParams(int width, int height, int sensorType);

    // Mask (255 inside the projection area, 0 outside) of lit's size;
    // *area receives the area of the largest region in pixels.
    cv::Mat createMaskFromProjectionBorder(const cv::Mat& lit, const cv::Mat& dark, int cameraIndex,
                                           double* area);
    // The dots of one projected row ordered by x: exactly count points, or none.
    PointList findPattern(const cv::Mat& frame, const cv::Mat& reference, int count, int row,
                          int cameraIndex, bool inverted);
    PointList findPointsOfInterest(const PointList& candidates, int count);
    CalibPoint getSubPix(cv::Rect rect, const cv::Mat& img, const cv::Mat& mask, cv::Mat& vis);
    bool isWeightAndDistance(const PointList& points);
    bool anglesBelow(const PointList& points, int maxAngle);

    static void fillBinary(int* bits, int n);
    static int decimal2Binary(int value, int* bits, int n);
    static int binary2Decimal(const int* bits, int n);
    static void ExpandAndClamp(cv::Rect* rect, int margin, int width, int height);

    double maxWeightRatio;
    double maxDistanceRatio;
    double maxAngle;
    std::string debugPath;
    int counter;
    int camHeight;
    int camWidth;
    int sensorType;

private:
    cv::Mat thresholdDifference(const cv::Mat& diff, double avg, double dev);
    bool stillShowsPreviousRow(const cv::Mat& binary, int row);
    void saveDebug(const char* stem, int cameraIndex, const cv::Mat& img) const;

    cv::Mat prevMask;
    int prevRow;
};

} // namespace kvac
