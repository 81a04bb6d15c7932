#include "TPolygon.h"

#include <opencv2/core.hpp>

#include <cmath>

namespace {
// Hit distances never exceed this, however deep the point lies.
constexpr double MaxHitDistance = 1000.0;
}

TPolygon::TPolygon(std::vector<TVector> vertices) : vertices(std::move(vertices)) {}

TVector& TPolygon::operator[](int index) { return vertices[index]; }

const TVector& TPolygon::operator[](int index) const { return vertices[index]; }

double TPolygon::HitTest(const TVector& p) const
{
    if (vertices.size() < 3)
        return 0.0;
    // The grid look-up tests every cell for every point, and most cells lie
    // away from it: decide inside first, and measure edges only then.
    if (!contains(p))
        return -1.0;
    return depth(p, [](const TVector& a, const TVector& b) { return edgeLength(a, b); });
}

double TPolygon::HitTest(const TVector& p, const std::vector<double>& edgeLengths) const
{
    if (vertices.size() < 3)
        return 0.0;
    if (!contains(p))
        return -1.0;
    size_t k = 0;
    return depth(p, [&](const TVector&, const TVector&) { return edgeLengths[k++]; });
}

std::vector<double> TPolygon::EdgeLengths() const
{
    std::vector<double> lengths;
    if (vertices.empty())
        return lengths;
    const TVector* prev = &vertices.back();
    for (const TVector& cur : vertices) {
        lengths.push_back(prev->x < cur.x ? edgeLength(*prev, cur) : edgeLength(cur, *prev));
        prev = &cur;
    }
    return lengths;
}

double TPolygon::edgeLength(const TVector& a, const TVector& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Distance from p to the nearest edge line, at most MaxHitDistance; the
// edges in order from (last, first), each with a its endpoint of smaller x.
template <typename Length>
double TPolygon::depth(const TVector& p, Length lengthOf) const
{
    double best = MaxHitDistance;
    const TVector* prev = &vertices.back();
    for (const TVector& cur : vertices) {
        const TVector& a = prev->x < cur.x ? *prev : cur;
        const TVector& b = prev->x < cur.x ? cur : *prev;
        // Distance to the edge's infinite line; a zero-length edge gives NaN,
        // which never compares below best.
        const double d = std::fabs((b.y - a.y) * p.x - (b.x - a.x) * p.y + b.x * a.y - b.y * a.x) / lengthOf(a, b);
        if (d < best)
            best = d;
        prev = &cur;
    }
    return best;
}

// Even-odd crossing test with a vertical ray from p.
bool TPolygon::contains(const TVector& p) const
{
    bool inside = false;
    const TVector* prev = &vertices.back();
    for (const TVector& cur : vertices) {
        // a is the endpoint with the smaller x (cur when both are equal).
        const TVector& a = prev->x < cur.x ? *prev : cur;
        const TVector& b = prev->x < cur.x ? cur : *prev;
        if ((p.x <= cur.x) != (p.x <= prev->x) && (b.y - a.y) * (p.x - a.x) > (p.y - a.y) * (b.x - a.x))
            inside = !inside;
        prev = &cur;
    }
    return inside;
}

double TPolygon::getArea() const
{
    if (vertices.size() < 3)
        return 0.0;
    double sum = 0.0;
    const TVector* prev = &vertices.back();
    for (const TVector& cur : vertices) {
        sum += (cur.x - prev->x) * (prev->y + cur.y) * 0.5;
        prev = &cur;
    }
    return std::fabs(sum);
}

void TPolygon::CropImage(cv::Mat& image, cv::Mat& mask) const { cv::bitwise_and(image, mask, image); }

TPolygon TPolygon::Clone() const
{
    TPolygon copy;
    copy.vertices.reserve(vertices.size());
    for (const TVector& v : vertices)
        copy.vertices.push_back(v.Clone());
    return copy;
}

// Scan-area cropping mask: the polygon lies in corrected camera coordinates,
// the mask in raw camera pixels.
#include "OcvUndistortion.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <exception>
#include <iomanip>
#include <iostream>
#include <locale>
#include <sstream>

namespace {

constexpr unsigned char MaskSet = 255;

// Cuts a vertex coordinate to a whole pixel; coordinates far outside any
// camera image are held at a bound the polygon filler can take.
int toMaskPixel(double v)
{
    constexpr double Bound = 1 << 20;
    if (std::isnan(v))
        return 0;
    return static_cast<int>(std::clamp(v, -Bound, Bound));
}

void printMaskVertex(const TVector& v)
{
    std::ostringstream line;
    line.imbue(std::locale::classic());
    line << std::fixed << std::setprecision(6) << "tpolygon mask: " << v.x << " / " << v.y << '\n';
    std::cout << line.str();
}

// Corrected positions of the pixels.
std::vector<cv::Point2d> correctedPositions(const std::vector<cv::Point>& pixels, ICorrection* correction)
{
    std::vector<cv::Point2d> positions(pixels.begin(), pixels.end());
    OcvUndistortion::filterPositions(correction, positions);
    return positions;
}

std::vector<cv::Point> pixelsAtValue(const cv::Mat& mask, unsigned char value)
{
    std::vector<cv::Point> pixels;
    for (int row = 0; row < mask.rows; ++row) {
        const unsigned char* line = mask.ptr<unsigned char>(row);
        for (int column = 0; column < mask.cols; ++column)
            if (line[column] == value)
                pixels.emplace_back(column, row);
    }
    return pixels;
}

// Index of the first outer contour of the largest whole-pixel area (at
// least 1); -1 when there is none.
int largestContour(const std::vector<std::vector<cv::Point>>& contours)
{
    int best = -1;
    int bestArea = 0;
    for (size_t i = 0; i < contours.size(); ++i) {
        const int area = static_cast<int>(cv::contourArea(contours[i]));
        if (area > bestArea) {
            bestArea = area;
            best = static_cast<int>(i);
        }
    }
    return best;
}

} // namespace

void TPolygon::CreateCroppingMask(cv::Mat& mask, ICorrection* correction)
{
    if (mask.empty() || mask.type() != CV_8UC1)
        return;
    if (vertices.size() < 3) {
        mask.setTo(MaskSet);
        return;
    }
    try {
        std::vector<cv::Point> outline;
        for (const TVector& v : vertices) {
            printMaskVertex(v);
            outline.emplace_back(toMaskPixel(v.x), toMaskPixel(v.y));
        }
        // Pixels outside the polygon keep their earlier values.
        cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{outline}, cv::Scalar(MaskSet), cv::LINE_8, 0);

        // Keep a set pixel only where its corrected position lies inside.
        const std::vector<cv::Point> setPixels = pixelsAtValue(mask, MaskSet);
        const std::vector<cv::Point2d> corrected = correctedPositions(setPixels, correction);
        for (size_t i = 0; i < setPixels.size(); ++i)
            if (HitTest(TVector(corrected[i].x, corrected[i].y)) < 0.0)
                mask.at<unsigned char>(setPixels[i]) = 0;

        // One connected region: the largest outer contour, filled.
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        const int chosen = largestContour(contours);
        mask.setTo(0);
        if (chosen >= 0)
            cv::drawContours(mask, contours, chosen, cv::Scalar(MaskSet), cv::FILLED, cv::LINE_8);
    } catch (const std::exception&) {
        // OpenCV refused the mask; it stays as far as it got.
    }
}
