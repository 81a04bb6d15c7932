/*
 * Judges finger candidates in three ways. A contour passes when it fills enough of the ellipse
 * fitted to it. Candidates whose grid-mapped positions lie closer than the merge distance are
 * thinned until no close pair is left. The list left by filter is kept, so in later frames
 * contours near those points pass without a shape comparison.
 */
#include "blobclassifier.h"

#include "TransformGrid.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

const size_t kEllipseFitMinPoints = 5;
// Area / (w h pi) above this means more than 0.6 of the ellipse's area pi w h / 4.
const double kMinEllipseFill = 0.15;
// Starting value larger than the reach, so without a previous candidate nearby the history check
// fails.
const double kNoPreviousDistance = 9999.0;
const double kPreviousCandidateReach = 70.0;
const double kShapePointTolerance = 5.0;

double distance(const TVector& a, const TVector& b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

} // namespace

BlobClassifier::BlobClassifier(double, double, double, double, double, double, double, double, double mergeDistance,
                               TransformGrid* grid)
    : grid(grid), mergeDistance(mergeDistance)
{
}

bool BlobClassifier::filterByEllipseForm(const Contour& contour, double area, bool active)
{
    if (!active || contour.size() < kEllipseFitMinPoints)
        return true;
    cv::RotatedRect box;
    try {
        box = cv::fitEllipse(contour);
    } catch (const cv::Exception&) {
        // No ellipse fits these points: judge the contour like one too small to fit.
        return true;
    }
    const float axes = box.size.width * box.size.height;
    // Example: a contour of area 30 in an 8 x 6 box gives 30 / (48 pi) = 0.199, which is above
    // 0.15, so it passes.
    return area / (axes * M_PI) > kMinEllipseFill;
}

// Each outer step maps candidate i once, and every other candidate again. Example: [A, B] close
// together with B brighter and larger: A is erased and i stays 0, so B is now at index 0, is
// compared with nothing, and the loop ends. Otherwise B is erased.
void BlobClassifier::mergeNeighboors(std::vector<TVector>* candidates)
{
    if (!grid || !candidates || candidates->empty())
        return;
    std::vector<TVector>& list = *candidates;
    size_t i = 0;
    while (i < list.size()) {
        const TVector a = grid->Filter(list[i]);
        bool removedI = false;
        size_t j = 0;
        while (j < list.size()) {
            if (j == i) {
                ++j;
                continue;
            }
            const TVector b = grid->Filter(list[j]);
            // Written as a negated less-than, so a distance that is not a number counts as not
            // close.
            if (!(distance(a, b) < mergeDistance)) {
                ++j;
                continue;
            }
            if (list[j].meanIntensity > list[i].meanIntensity && list[j].blobSize > list[i].blobSize) {
                list.erase(list.begin() + i);
                removedI = true;
                break;
            }
            list.erase(list.begin() + j);
            // Erasing an entry before i shifts candidate i down by one, and the decrement keeps i
            // on that same candidate.
            if (j < i)
                --i;
        }
        // When i itself was erased, the next candidate has slid into slot i, so i must not
        // advance.
        if (!removedI)
            ++i;
    }
}

void BlobClassifier::filter(std::vector<TVector>* candidates, bool)
{
    mergeNeighboors(candidates);
    // A null list leaves the remembered candidates as they were.
    if (candidates)
        previousCandidates = *candidates;
}

bool BlobClassifier::filterByContour(TVector point, cv::Rect rect, const Contour& contour, std::vector<Shape> shapes)
{
    // An empty list means no filter call has left any candidates, so only the shape test can pass.
    if (!previousCandidates.empty()) {
        double nearest = kNoPreviousDistance;
        for (const TVector& previous : previousCandidates)
            nearest = std::min(nearest, distance(point, previous));
        if (nearest <= kPreviousCandidateReach)
            return true;
    }
    for (const Shape& shape : shapes) {
        if (contour.size() != shape.size())
            continue;
        bool matches = true;
        for (size_t k = 0; k < shape.size() && matches; ++k) {
            // Contour points are taken relative to the rectangle, so they are shifted by its
            // origin. They are compared in order and need the same count as the shape.
            const TVector shifted(contour[k].x + rect.x, contour[k].y + rect.y);
            matches = distance(shifted, shape[k]) <= kShapePointTolerance;
        }
        if (matches)
            return true;
    }
    return false;
}
