#include "dotcentrecheck.h"

#include "utility.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kvac {

namespace {

const char kFaintDot[] = "[AC] row %d: the dot's light places point %d (%g, %g) only to within %.2f px, the row is "
                         "not taken";
const char kOffCore[] = "[AC] row %d: point %d (%g, %g) lies %.2f px from the centre of its dot's light (%g, %g), "
                        "the row is not taken";

// The disc around a dot reaches this far (camera pixels) beyond its spot:
// the blur's tail.
const int kBlurMargin = 3;
// Noise discs keep this many disc radii away from every dot of the row.
const int kNoiseDiscDistance = 4;
// Fewer noise discs than this measure no spread.
const int kMinNoiseDiscs = 8;
// The spread of a normal variable is this many times its median absolute
// value.
const double kMedianToSpread = 1.4826;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + mid, values.end());
    return values[mid];
}

// The disc radius for a row: its spots' mean radius and the blur's tail.
int discRadius(const PointList& row)
{
    double area = 0.0;
    for (const CalibPoint& p : row)
        area += std::max(p.weight, 1.0);
    area /= std::max<size_t>(row.size(), 1);
    return static_cast<int>(std::ceil(std::sqrt(area / CV_PI))) + kBlurMargin;
}

} // namespace

DotCentreCheck::DotCentreCheck(const cv::Mat& difference, const cv::Mat& view)
{
    if (difference.empty() || difference.channels() != 1)
        return;
    difference.convertTo(difference_, CV_32F);
    if (!view.empty() && view.size() == difference.size() && view.type() == CV_8UC1)
        view_ = view;
}

cv::Point2d DotCentreCheck::noiseMoment(const PointList& row, int radius) const
{
    std::vector<double> momentsX;
    std::vector<double> momentsY;
    const int side = 2 * radius + 1;
    for (int cy = radius; cy + radius < difference_.rows; cy += side)
        for (int cx = radius; cx + radius < difference_.cols; cx += side) {
            const bool nearDot = std::any_of(row.begin(), row.end(), [&](const CalibPoint& p) {
                return std::hypot(p.x - cx, p.y - cy) < kNoiseDiscDistance * radius;
            });
            const cv::Rect square(cx - radius, cy - radius, side, side);
            if (nearDot || (!view_.empty() && cv::countNonZero(view_(square)) < side * side))
                continue;
            double mx = 0.0;
            double my = 0.0;
            for (int y = -radius; y <= radius; ++y) {
                const float* d = difference_.ptr<float>(cy + y);
                for (int x = -radius; x <= radius; ++x)
                    if (x * x + y * y <= radius * radius) {
                        mx += x * d[cx + x];
                        my += y * d[cx + x];
                    }
            }
            momentsX.push_back(std::fabs(mx));
            momentsY.push_back(std::fabs(my));
        }
    // The median keeps discs that hold stray light out of the spread. Noise
    // that compression flattens away from the dots measures 0 here; the light
    // it moves within a dot shows against the dot's core.
    if (static_cast<int>(momentsX.size()) < kMinNoiseDiscs)
        return cv::Point2d(-1.0, -1.0);
    return cv::Point2d(kMedianToSpread * median(momentsX), kMedianToSpread * median(momentsY));
}

bool DotCentreCheck::seen(cv::Point p) const
{
    return p.x >= 0 && p.y >= 0 && p.x < difference_.cols && p.y < difference_.rows &&
           (view_.empty() || view_.at<unsigned char>(p) != 0);
}

DotCentreCheck::DotLight DotCentreCheck::dotLight(const CalibPoint& centre, int radius, cv::Point2d noise) const
{
    DotLight light;
    const cv::Point c(cvRound(centre.x), cvRound(centre.y));

    // The dot's surrounding level: the median of a ring around the disc.
    std::vector<double> ring;
    for (int y = -2 * radius; y <= 2 * radius; ++y)
        for (int x = -2 * radius; x <= 2 * radius; ++x) {
            const int r2 = x * x + y * y;
            if (r2 > radius * radius && r2 <= 4 * radius * radius && seen(c + cv::Point(x, y)))
                ring.push_back(difference_.at<float>(c.y + y, c.x + x));
        }
    const double level = median(ring);

    double sum = 0.0;
    double peak = 0.0;
    for (int y = -radius; y <= radius; ++y)
        for (int x = -radius; x <= radius; ++x)
            if (x * x + y * y <= radius * radius && seen(c + cv::Point(x, y))) {
                const double above = difference_.at<float>(c.y + y, c.x + x) - level;
                sum += above;
                peak = std::max(peak, above);
            }
    light.spread = sum > 0.0 ? std::hypot(noise.x, noise.y) / sum : std::numeric_limits<double>::infinity();

    double coreSum = 0.0;
    double coreX = 0.0;
    double coreY = 0.0;
    for (int y = -radius; y <= radius; ++y)
        for (int x = -radius; x <= radius; ++x)
            if (x * x + y * y <= radius * radius && seen(c + cv::Point(x, y))) {
                const double above = difference_.at<float>(c.y + y, c.x + x) - level;
                if (peak <= 0.0 || above < peak / 2.0)
                    continue;
                coreSum += above;
                coreX += above * (c.x + x);
                coreY += above * (c.y + y);
            }
    light.core = coreSum > 0.0 ? CalibPoint(coreX / coreSum, coreY / coreSum) : centre;
    light.coreOffset = std::hypot(centre.x - light.core.x, centre.y - light.core.y);
    return light;
}

std::string DotCentreCheck::rowRefusal(const PointList& row, int rowIndex) const
{
    if (difference_.empty() || row.empty())
        return std::string();
    const int radius = discRadius(row);
    const cv::Point2d noise = noiseMoment(row, radius);
    if (noise.x < 0.0)
        return std::string();
    for (size_t i = 0; i < row.size(); ++i) {
        const DotLight light = dotLight(row[i], radius, noise);
        const int index = static_cast<int>(i);
        if (!(light.spread <= kMaxCentreSpread))
            return utility::format(kFaintDot, rowIndex, index, row[i].x, row[i].y, light.spread);
        if (light.coreOffset > kMaxCoreOffsetPx)
            return utility::format(kOffCore, rowIndex, index, row[i].x, row[i].y, light.coreOffset, light.core.x,
                                   light.core.y);
    }
    return std::string();
}

} // namespace kvac
