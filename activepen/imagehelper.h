#pragma once

#include "TVector.h"
#include "vintara_export.h"

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <vector>

// Pixel and region statistics on 8-bit one-channel images. Rectangles are
// clipped to the image; nothing is read or written outside it.
class VINTARA_EXPORT ImageHelper
{
public:
    // value -1 reads the pixel at (x, y); any other value is written there and
    // returned. -1 for a position outside the image.
    static int intensityAt(cv::Mat& image, int x, int y, int value);
    // The same on a raw buffer of the given width, at index x + y * width.
    static int intensityAt(unsigned char* data, int x, int y, int width, int value);

    // Largest pixel; 0 for an empty rectangle.
    static double getMaxIntensity(cv::Rect rect, const cv::Mat& image);
    // Smallest pixel; 999 for an empty rectangle.
    static double getMinIntensity(cv::Rect rect, const cv::Mat& image);
    // Mean pixel; 0 for an empty rectangle.
    static double getAvgIntensity(cv::Rect rect, const cv::Mat& image);
    // True when a pixel v satisfies margin > reference - v.
    static bool hasBrighterThan(cv::Rect rect, const cv::Mat& image, double reference, double margin);
    // A new all-0 image with the polygon filled with 255.
    static cv::Mat createMask(int width, int height, std::vector<TVector> polygon);
    // Centroid of the pixels above threshold, each weighted by its value;
    // (-1, -1) when none is. With erase every pixel of the rectangle becomes 0.
    static TVector subPix(cv::Mat& image, cv::Rect rect, int threshold, bool erase);
};
