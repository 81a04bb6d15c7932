#pragma once

#include <opencv2/core.hpp>

#include <string>

namespace kvac {

// Statistics over 8-bit grey images that sample every second pixel in each
// direction, plus the small helpers every part of the auto-calibration shares
// (diagnostic lines, debug images, safe number conversion).
class utility {
public:
    utility() {}

    // Mean of the sampled pixels above threshold (-1: all); 0 when none.
    static double calcAvg(const cv::Mat& img, int threshold);
    // Mean of the sampled pixels where mask is above 0; 0 when none.
    static double calcAvg(const cv::Mat& img, const cv::Mat& mask);
    static double calcAvgBelow(const cv::Mat& img, int threshold);
    // Mean absolute deviation from mean over the sampled pixels p with
    // p - mean above threshold (-1: all pixels) and, when positiveOnly, above 0.
    static double calcVariance(const cv::Mat& img, double mean, int threshold, bool positiveOnly);
    static double calcVariance(const cv::Mat& img, double mean, const cv::Mat& mask);
    // As calcVariance, counting only pixels below upper.
    static double calcVarianceMasked(const cv::Mat& img, double mean, int threshold,
                                     bool positiveOnly, int upper);
    static int totalBrightness(const cv::Mat& img);
    static int getCurrTimestamp();

    // printf-style diagnostic on standard output, numbers in the classic
    // locale whatever the host has set.
    static void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // printf-style formatting in the classic locale.
    static std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // Number with up to six significant digits, no trailing zeros (%g).
    static std::string shortNumber(double value);

    // Writes a PNG; a missing directory or a failed write is skipped silently.
    static void saveImage(const std::string& path, const cv::Mat& img);

    // Truncation toward zero that stays inside int for any input (NaN gives 0).
    static int truncToInt(double value);
};

} // namespace kvac
