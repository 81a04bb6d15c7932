/*
 * Implements the static pixel helpers on 8-bit one-channel images. Each rectangle statistic first
 * passes its rectangle through clipped, which gives an empty rectangle for an image of another
 * type or a rectangle wholly outside. The column scan then visits nothing, and the function
 * returns its empty-case value: 0, 999, false or (-1, -1). Pixels are visited column by column, x
 * outer and y inner, so subPix and hasBrighterThan meet pixels in that order.
 */
#include "imagehelper.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

// Both sentinels are -1, so a write of -1 through intensityAt cannot happen: it reads instead.
constexpr int ReadPixel = -1;
constexpr int OutsideImage = -1;
// Above any 8-bit value, so it survives only when no pixel is scanned.
constexpr double EmptyMinimum = 999.0;
constexpr unsigned char MaskSet = 255;

bool isGrey(const cv::Mat& image) { return !image.empty() && image.type() == CV_8UC1; }

// The part of the rectangle inside the image; empty for images of another kind.
cv::Rect clipped(cv::Rect rect, const cv::Mat& image)
{
    if (!isGrey(image) || rect.width <= 0 || rect.height <= 0)
        return cv::Rect();
    // Compute the far corner in 64 bits: x + width may overflow an int.
    const long long x0 = std::max<long long>(rect.x, 0);
    const long long y0 = std::max<long long>(rect.y, 0);
    const long long x1 = std::min<long long>(static_cast<long long>(rect.x) + rect.width, image.cols);
    const long long y1 = std::min<long long>(static_cast<long long>(rect.y) + rect.height, image.rows);
    // Example: rect (-5, 10, 20, 4) on a 640 x 480 image gives x0 0 and x1 15, so the result is
    // (0, 10, 15, 4).
    if (x1 <= x0 || y1 <= y0)
        return cv::Rect();
    return cv::Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0));
}

// Calls visit(x, y, pixel) column by column (x outer, y inner) until it
// returns false.
template <typename Visit> void scanColumns(const cv::Rect& r, const cv::Mat& image, Visit visit)
{
    for (int x = r.x; x < r.x + r.width; ++x)
        for (int y = r.y; y < r.y + r.height; ++y)
            if (!visit(x, y, image.at<unsigned char>(y, x)))
                return;
}

// NaN maps to 0, and other values are clamped to plus or minus 2^20 so the int cast is defined;
// fractions are truncated toward zero.
int toPixel(double v)
{
    constexpr double Bound = 1 << 20;
    if (std::isnan(v))
        return 0;
    return static_cast<int>(std::clamp(v, -Bound, Bound));
}

} // namespace

// The stored byte is value truncated to 8 bits, but value itself is returned: writing 300 stores
// 44 and returns 300.
int ImageHelper::intensityAt(cv::Mat& image, int x, int y, int value)
{
    if (!isGrey(image) || x < 0 || y < 0 || x >= image.cols || y >= image.rows)
        return OutsideImage;
    unsigned char& pixel = image.at<unsigned char>(y, x);
    if (value == ReadPixel)
        return pixel;
    pixel = static_cast<unsigned char>(value);
    return value;
}

// Only the width is known, so y is checked against 0 alone; the caller must keep y inside the
// buffer's rows. The offset is computed in 64 bits.
int ImageHelper::intensityAt(unsigned char* data, int x, int y, int width, int value)
{
    if (!data || x < 0 || y < 0 || x >= width)
        return OutsideImage;
    unsigned char& pixel = data[x + static_cast<long long>(y) * width];
    if (value == ReadPixel)
        return pixel;
    pixel = static_cast<unsigned char>(value);
    return value;
}

double ImageHelper::getMaxIntensity(cv::Rect rect, const cv::Mat& image)
{
    double best = 0.0;
    scanColumns(clipped(rect, image), image, [&](int, int, unsigned char v) {
        best = std::max(best, static_cast<double>(v));
        return true;
    });
    return best;
}

double ImageHelper::getMinIntensity(cv::Rect rect, const cv::Mat& image)
{
    double best = EmptyMinimum;
    scanColumns(clipped(rect, image), image, [&](int, int, unsigned char v) {
        best = std::min(best, static_cast<double>(v));
        return true;
    });
    return best;
}

double ImageHelper::getAvgIntensity(cv::Rect rect, const cv::Mat& image)
{
    const cv::Rect r = clipped(rect, image);
    if (r.empty())
        return 0.0;
    double sum = 0.0;
    scanColumns(r, image, [&](int, int, unsigned char v) {
        sum += v;
        return true;
    });
    // Divides by the clipped area, not the requested one, so a half-outside rectangle averages
    // only its inside pixels.
    return sum / (static_cast<double>(r.width) * r.height);
}

// Stops at the first pixel that satisfies the test. Example: reference 200 and margin 10 match the
// first pixel above 190.
bool ImageHelper::hasBrighterThan(cv::Rect rect, const cv::Mat& image, double reference, double margin)
{
    bool found = false;
    scanColumns(clipped(rect, image), image, [&](int, int, unsigned char v) {
        found = margin > reference - v;
        return !found;
    });
    return found;
}

cv::Mat ImageHelper::createMask(int width, int height, std::vector<TVector> polygon)
{
    if (width <= 0 || height <= 0)
        return cv::Mat();
    try {
        // An empty polygon yields an all-0 mask, and any OpenCV exception from allocation or
        // filling yields an empty Mat.
        cv::Mat mask = cv::Mat::zeros(height, width, CV_8UC1);
        if (polygon.empty())
            return mask;
        std::vector<cv::Point> outline;
        for (const TVector& v : polygon)
            outline.emplace_back(toPixel(v.x), toPixel(v.y));
        cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{outline}, cv::Scalar(MaskSet), cv::LINE_8, 0);
        return mask;
    } catch (const std::exception&) {
        return cv::Mat();
    }
}

TVector ImageHelper::subPix(cv::Mat& image, cv::Rect rect, int threshold, bool erase)
{
    double sumWeights = 0.0;
    double sumX = 0.0;
    double sumY = 0.0;
    const cv::Rect r = clipped(rect, image);
    // Each pixel is weighed before it is erased, so erase does not change the centroid. Example:
    // 255 at x 10 and 51 at x 20 give weights 1 and 0.2, so x = 14 / 1.2, about 11.67.
    scanColumns(r, image, [&](int x, int y, unsigned char v) {
        if (v > threshold) {
            const double w = v / 255.0;
            sumWeights += w;
            sumX += x * w;
            sumY += y * w;
        }
        if (erase)
            image.at<unsigned char>(y, x) = 0;
        return true;
    });
    if (sumWeights > 0.0)
        return TVector(sumX / sumWeights, sumY / sumWeights);
    return TVector(-1.0, -1.0);
}
