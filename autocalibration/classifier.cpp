/*
 * Finds projected calibration dots in 8-bit grey camera frames. createMaskFromProjectionBorder
 * thresholds a lit-minus-dark difference and keeps its largest region as the projection mask. For
 * each projected row, findPattern subtracts a reference frame and thresholds the difference. It
 * places each blob by getSubPix, then asks findPointsOfInterest for the subset of exactly count
 * points that passes the angle, weight and gap tests. The object keeps state between calls:
 * counter numbers the debug images, and prevMask and prevRow let a frame that still shows the
 * previous row be refused.
 */
#include "classifier.h"

#include "utility.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace kvac {

namespace {

const char kNothingToDo[] = "Returning without doing anything";
const char kAreaOutOfRange[] = "Area out of range";
const char kCorrectingOtsu[] = "Correcting OTSU";
const char kFindingPoints[] = "finding points of interest";
const char kCheckingCorners[] = "checking corners.size = ";
const char kFirstPass[] = "first pass!";
const char kWeightAboveMax[] = "Returning false because weight/size is above max";

// Contour areas outside kMinArea..kMaxArea are dropped as candidates. kRectMargin widens each
// bounding box before the sub-pixel centre is taken.
const int kMinArea = 1;
const int kMaxArea = 29999;
const int kRectMargin = 3;

const cv::Scalar kTextColour(0, 0, 255);
const cv::Scalar kSubPixColour(240, 50, 50);

cv::Mat toColour(const cv::Mat& grey)
{
    cv::Mat colour;
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    return colour;
}

void drawDebugText(cv::Mat& img, const std::string& text)
{
    cv::putText(img, text, cv::Point(10, 20), cv::FONT_HERSHEY_PLAIN, 0.8, kTextColour, 1, cv::LINE_AA);
}

cv::Mat thresholdAbove(const cv::Mat& img, int threshold)
{
    cv::Mat binary;
    cv::threshold(img, binary, threshold, 255, cv::THRESH_BINARY);
    return binary;
}

// Marks a centre that could not be weighted; getSubPix returns it and findPattern drops such
// points.
const CalibPoint kNoCentre(-1.0, -1.0);

bool hasWeightedCentre(const CalibPoint& p)
{
    return !(p.x == kNoCentre.x && p.y == kNoCentre.y);
}

// Every frame, reference and mask must be non-empty single-channel 8-bit.
bool isUsableFrame(const cv::Mat& img)
{
    return !img.empty() && img.type() == CV_8UC1;
}

} // namespace

Classifier::Classifier()
    : maxWeightRatio(2.5),
      maxDistanceRatio(1.6),
      maxAngle(12.0),
      debugPath("debug/debug/"),
      counter(0),
      camHeight(0),
      camWidth(0),
      sensorType(0),
      prevRow(0)
{
}

void Classifier::setParams(int width, int height, int sensorType_)
{
    camWidth = width;
    camHeight = height;
    sensorType = sensorType_;
}

void Classifier::saveDebug(const char* stem, int cameraIndex, const cv::Mat& img) const
{
    utility::saveImage(debugPath + stem + std::to_string(counter) + "-cam-" +
                           std::to_string(cameraIndex) + ".png",
                       img);
}

cv::Mat Classifier::createMaskFromProjectionBorder(const cv::Mat& lit, const cv::Mat& dark,
                                                   int cameraIndex, double* area)
{
    if (area)
        *area = 0.0;
    if (!isUsableFrame(lit))
        return cv::Mat();
    cv::Mat mask = cv::Mat::zeros(lit.size(), CV_8UC1);
    if (!isUsableFrame(dark) || dark.size() != lit.size())
        return mask;

    // cv::subtract on 8-bit images saturates, so pixels darker in lit than in dark become 0. The
    // later scaling by 4 also saturates at 255.
    cv::Mat diff;
    cv::subtract(lit, dark, diff);
    diff.convertTo(diff, CV_8UC1, 4.0);

    const double avg = utility::calcAvg(diff, -1);
    const double dev = utility::calcVariance(diff, avg, -1, false);
    const double avgAbove = utility::calcAvg(diff, 32);
    // The threshold is the larger of utility::calcAvg(diff, 32) / 3 and avg + dev / 3, truncated
    // toward zero.
    const int threshold = utility::truncToInt(std::max(avgAbove / 3.0, avg + dev / 3.0));

    cv::Mat sub = toColour(diff);
    drawDebugText(sub, "AVG: " + utility::shortNumber(avg) + " Variance: " + utility::shortNumber(dev) +
                           " ThresholdUsed: " + std::to_string(threshold) +
                           " avgAbove: " + utility::shortNumber(avgAbove));
    saveDebug("border_sub", cameraIndex, sub);

    const cv::Mat binary = thresholdAbove(diff, threshold);
    saveDebug("border_thresh", cameraIndex, binary);

    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(binary, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    // Keeps the contour with the largest truncated area. Ties keep the earlier contour, and no
    // contour leaves *area at 0 and the mask all black.
    int largest = -1;
    int largestArea = 0;
    for (size_t i = 0; i < contours.size(); ++i) {
        const int a = utility::truncToInt(cv::contourArea(contours[i]));
        if (largest < 0 || a > largestArea) {
            largest = static_cast<int>(i);
            largestArea = a;
        }
    }
    if (area && largest >= 0)
        *area = largestArea;

    cv::Mat contourImage = toColour(binary);
    if (largest >= 0)
        cv::drawContours(contourImage, contours, largest, cv::Scalar(0, 255, 0), cv::FILLED);
    saveDebug("border_contour", cameraIndex, contourImage);
    // The counter is bumped between the debug images so the contour image and the mask get
    // different file numbers.
    ++counter;

    if (largest >= 0)
        cv::drawContours(mask, contours, largest, cv::Scalar(255), cv::FILLED);
    // Two dilations with the default 3x3 kernel grow the region by about two pixels on each side.
    cv::dilate(mask, mask, cv::Mat(), cv::Point(-1, -1), 2);
    saveDebug("mask", cameraIndex, mask);
    ++counter;
    return mask;
}

cv::Mat Classifier::thresholdDifference(const cv::Mat& diff, double avg, double dev)
{
    if (sensorType != 1) {
        cv::Mat binary;
        const int otsu = utility::truncToInt(cv::threshold(diff, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU));
        // When the mean exceeds Otsu's level, Otsu is replaced by avg + 0.25 * dev. avg and dev
        // come from the difference before findPattern scaled it.
        if (avg > otsu) {
            utility::log("%s\n", kCorrectingOtsu);
            binary = thresholdAbove(diff, utility::truncToInt(avg + 0.25 * dev));
        }
        return binary;
    }

    // The dots are dimmer towards the corners of the image: the threshold
    // falls from avg + dev at the centre to base at the corners.
    cv::Mat binary = cv::Mat::zeros(diff.size(), CV_8UC1);
    const int centreX = camWidth / 2;
    const int centreY = camHeight / 2;
    const double halfDiagonal = std::sqrt((camWidth / 2.0) * (camWidth / 2.0) + (camHeight / 2.0) * (camHeight / 2.0));
    // Worked case for avg = 30 and dev = 20, giving base = 20. At the image centre the falloff is
    // 1, so the threshold is 10 + 20 + 20 = 50. Halfway out it is 35, and at a corner it is 20.
    // Pixels below base are skipped outright.
    const double base = 2.0 * avg / 3.0;
    for (int y = 0; y < diff.rows; ++y) {
        const unsigned char* in = diff.ptr<unsigned char>(y);
        unsigned char* out = binary.ptr<unsigned char>(y);
        for (int x = 0; x < diff.cols; ++x) {
            const int p = in[x];
            if (p < base)
                continue;
            const double d = std::hypot(x - centreX, y - centreY);
            const double falloff = halfDiagonal > 0.0 ? 1.0 - d / halfDiagonal : 0.0;
            if (p >= utility::truncToInt((avg / 3.0 + dev) * falloff + base))
                out[x] = 255;
        }
    }
    return binary;
}

bool Classifier::stillShowsPreviousRow(const cv::Mat& binary, int row)
{
    // The first frame, or one of a new size, only becomes the stored mask.
    if (prevMask.empty() || prevMask.size() != binary.size()) {
        prevMask = binary.clone();
        prevRow = row;
        return false;
    }
    // Row 0 starts a new sequence, so its mask is stored unconditionally.
    if (row == 0) {
        prevMask = binary.clone();
        prevRow = 0;
        return false;
    }
    // A repeated row index returns false without replacing the stored mask.
    if (row == prevRow)
        return false;
    cv::Mat overlap;
    cv::bitwise_and(binary, prevMask, overlap);
    // If more than a third of the stored mask's brightness is still lit in the new frame, the
    // frame is taken to show the previous row. The stored mask is kept, so the next frame is
    // compared with it again.
    if (utility::totalBrightness(overlap) > utility::totalBrightness(prevMask) / 3)
        return true;
    prevMask = binary.clone();
    prevRow = row;
    return false;
}

PointList Classifier::findPattern(const cv::Mat& frame, const cv::Mat& reference, int count, int row,
                                  int cameraIndex, bool inverted)
{
    if (!isUsableFrame(frame) || !isUsableFrame(reference) || frame.size() != reference.size()) {
        utility::log("%s\n", kNothingToDo);
        return PointList();
    }
    ++counter;

    cv::Mat diff;
    // The order of subtraction picks which sign of change survives, because 8-bit subtraction
    // clamps the other sign to 0.
    if (inverted)
        cv::subtract(reference, frame, diff);
    else
        cv::subtract(frame, reference, diff);

    const double avg = utility::calcAvg(diff, 5);
    const double dev = utility::calcVarianceMasked(diff, avg, 5, true, 255);
    // Sensor type 1 scales the difference by 2 and any other by 3, with saturation at 255.
    diff.convertTo(diff, CV_8UC1, sensorType == 1 ? 2.0 : 3.0);

    cv::Mat sub = toColour(diff);
    drawDebugText(sub, "AVG: " + utility::shortNumber(avg) + " Variance: " + utility::shortNumber(dev));
    saveDebug("subimg", cameraIndex, sub);

    const cv::Mat binary = thresholdDifference(diff, avg, dev);
    saveDebug("thresholdimg", cameraIndex, binary);

    // A frame still showing the previous row yields no points, so the caller gets an empty row.
    if (stillShowsPreviousRow(binary, row))
        return PointList();

    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(binary, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);

    cv::Mat intensities = toColour(frame);
    cv::Mat subpix = toColour(frame);
    PointList candidates;
    for (const std::vector<cv::Point>& contour : contours) {
        cv::Rect rect = cv::boundingRect(contour);
        ExpandAndClamp(&rect, kRectMargin, frame.cols, frame.rows);
        const int area = utility::truncToInt(cv::contourArea(contour));
        if (area < kMinArea || area > kMaxArea) {
            utility::log("%s\n", kAreaOutOfRange);
            continue;
        }
        const cv::Moments m = cv::moments(contour);
        if (!(m.m00 > 0.0))
            continue;
        // The sub-pixel centre weights the frame's brightness over the thresholded pixels inside
        // the widened box, and the point's weight becomes the contour area.
        CalibPoint point = getSubPix(rect, frame, binary, subpix);
        // Pixels that are all 0 give the centre no weight: the dot cannot be
        // placed (and at (-1, -1) it would pass every test of a row).
        if (!hasWeightedCentre(point))
            continue;
        point.weight = area;

        const cv::Point momentCentre(utility::truncToInt(m.m10 / m.m00), utility::truncToInt(m.m01 / m.m00));
        // Debug drawing only: the moment centre in green and the weighted centre in red, with the
        // box and the contour.
        cv::circle(intensities, momentCentre, 2, cv::Scalar(0, 255, 0), cv::FILLED);
        cv::circle(intensities, cv::Point(utility::truncToInt(point.x), utility::truncToInt(point.y)), 1,
                   cv::Scalar(0, 0, 255), cv::FILLED);
        cv::rectangle(intensities, rect, cv::Scalar(255, 0, 0), 1);
        cv::drawContours(intensities, std::vector<std::vector<cv::Point>>{contour}, 0, cv::Scalar(0, 255, 255), 1);
        candidates.push_back(point);
    }
    saveDebug("intensities", cameraIndex, intensities);
    saveDebug("subpix", cameraIndex, subpix);
    utility::log("%s\n", kFindingPoints);
    return findPointsOfInterest(candidates, count);
}

CalibPoint Classifier::getSubPix(cv::Rect rect, const cv::Mat& img, const cv::Mat& mask, cv::Mat& vis)
{
    const CalibPoint none = kNoCentre;
    if (!isUsableFrame(img) || !isUsableFrame(mask) || mask.size() != img.size())
        return none;
    // Only the part of the rectangle inside the image is read.
    rect &= cv::Rect(0, 0, img.cols, img.rows);
    if (rect.empty())
        return none;
    // Pixels are painted into vis only when it is a 3-channel image of the frame's size.
    const bool paint = vis.type() == CV_8UC3 && vis.size() == img.size();

    double sumW = 0.0;
    double sumX = 0.0;
    double sumY = 0.0;
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
        const unsigned char* pixels = img.ptr<unsigned char>(y);
        const unsigned char* inMask = mask.ptr<unsigned char>(y);
        for (int x = rect.x; x < rect.x + rect.width; ++x) {
            if (inMask[x] == 0)
                continue;
            // Each masked pixel weighs its brightness / 255. Two pixels at x = 10 (255) and x = 11
            // (85) give (10 * 1 + 11 / 3) / (4 / 3) = 10.25.
            const double w = pixels[x] / 255.0;
            sumW += w;
            sumX += x * w;
            sumY += y * w;
            if (paint)
                vis.at<cv::Vec3b>(y, x) = cv::Vec3b(240, 50, 50);
        }
    }
    if (sumW == 0.0)
        return none;
    return CalibPoint(sumX / sumW, sumY / sumW);
}

PointList Classifier::findPointsOfInterest(const PointList& candidates, int count)
{
    if (candidates.empty())
        return PointList();
    PointList points = candidates;
    // Keeps the first kMaxCandidates points in weightDescSort order, then reorders them with
    // xAscSort2 before any subset is built.
    std::stable_sort(points.begin(), points.end(), weightDescSort);
    if (points.size() > static_cast<size_t>(kMaxCandidates))
        points.resize(kMaxCandidates);
    std::stable_sort(points.begin(), points.end(), xAscSort2);
    const int n = static_cast<int>(points.size());

    if (count > n || count < 0)
        return PointList();
    // When every point is wanted, the whole list is tried first. The loop below stops before the
    // mask with all n bits set.
    if (count == n) {
        utility::log("%s%d\n", kCheckingCorners, count);
        if (anglesBelow(points, utility::truncToInt(maxAngle)) && isWeightAndDistance(points)) {
            utility::log("%s\n", kFirstPass);
            return points;
        }
    }

    int bits[kMaxCandidates];
    fillBinary(bits, n);
    const int all = binary2Decimal(bits, n);
    // Tries every bit mask v from 0 to 2^n - 2 and keeps only those with exactly count ones, with
    // bit i selecting point i. For n = 4 and count = 3 the masks are 7, 11, 13 and 14, so the
    // subset without point 3 is tried first. The first subset that passes both tests is returned.
    for (int v = 0; v < all; ++v) {
        if (decimal2Binary(v, bits, n) != count)
            continue;
        PointList subset;
        subset.reserve(static_cast<size_t>(count));
        for (int i = 0; i < n; ++i)
            if (bits[i])
                subset.push_back(points[i]);
        if (anglesBelow(subset, utility::truncToInt(maxAngle)) && isWeightAndDistance(subset))
            return subset;
    }
    return PointList();
}

bool Classifier::isWeightAndDistance(const PointList& points)
{
    // Checks neighbouring points only. Pairs where either weight is not positive are skipped, and
    // the gap is not updated for them.
    double previousGap = 0.0;
    for (size_t i = 1; i < points.size(); ++i) {
        const CalibPoint& a = points[i - 1];
        const CalibPoint& b = points[i];
        if (!(a.weight > 0.0) || !(b.weight > 0.0))
            continue;
        // The weight ratio is folded to at least 1, so 10 against 30 gives 3 and fails
        // maxWeightRatio 2.5.
        double r = b.weight / a.weight;
        if (r < 1.0)
            r = 1.0 / r;
        if (r > maxWeightRatio) {
            utility::log("%s\n", kWeightAboveMax);
            return false;
        }
        const double d = (b - a).length();
        if (d > 0.0) {
            // Consecutive gaps are compared the same way: gaps of 10 and then 17 give 1.7, which
            // is above maxDistanceRatio 1.6, so the row fails.
            if (previousGap > 0.0) {
                double q = previousGap / d;
                if (q < 1.0)
                    q = 1.0 / q;
                if (q > maxDistanceRatio)
                    return false;
            }
            previousGap = d;
        }
    }
    return true;
}

bool Classifier::anglesBelow(const PointList& points, int maxAngleDegrees)
{
    // Compares the direction of each step with the next one. Lists with fewer than three points
    // always pass.
    for (size_t i = 2; i < points.size(); ++i) {
        const CalibPoint u = points[i - 1] - points[i - 2];
        const CalibPoint v = points[i] - points[i - 1];
        if (std::fabs(u.angle(v)) >= maxAngleDegrees)
            return false;
    }
    return true;
}

void Classifier::fillBinary(int* bits, int n)
{
    for (int i = 0; i < n; ++i)
        bits[i] = 1;
}

int Classifier::decimal2Binary(int value, int* bits, int n)
{
    int ones = 0;
    for (int i = 0; i < n; ++i) {
        // Bit i of value goes to bits[i], least significant bit first, and the return value counts
        // the ones.
        bits[i] = (value >> i) & 1;
        ones += bits[i];
    }
    return ones;
}

int Classifier::binary2Decimal(const int* bits, int n)
{
    int value = 0;
    // The inverse of decimal2Binary. After fillBinary it gives 2^n - 1, which is 65535 for n = 16.
    for (int i = 0; i < n; ++i)
        if (bits[i])
            value |= 1 << i;
    return value;
}

void Classifier::ExpandAndClamp(cv::Rect* rect, int margin, int width, int height)
{
    if (!rect)
        return;
    // Grows the box by margin on every side, then shifts it back inside without changing its size.
    // For example, x = 630, width = 8 and margin = 3 in a 640-wide image become x = 627 and width
    // = 14, then x = 626.
    rect->x -= margin;
    rect->y -= margin;
    rect->width += 2 * margin;
    rect->height += 2 * margin;
    if (rect->x < 0)
        rect->x = 0;
    if (rect->y < 0)
        rect->y = 0;
    if (rect->x + rect->width > width)
        rect->x = width - rect->width;
    if (rect->y + rect->height > height)
        rect->y = height - rect->height;
}

} // namespace kvac
