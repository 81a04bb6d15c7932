#include "fingergestureanalyzer.h"

#include "TransformGrid.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Cluster radius of FilterNoise as a share of the screen width
// (40 px at 1024, 75 px at 1920).
constexpr double clusterShareOfWidth = 0.0390625;
// A swipe starts when this many fingers lie within 3 x distance of one.
constexpr int swipeFingerCount = 3;
constexpr double swipeGroupFactor = 3.0;

// Swipe direction sectors and the erase gesture written into Blob::gesture.
constexpr int gestureSwipeLeft = 0;   // towards negative x
constexpr int gestureSwipeRight = 1;  // towards positive x
constexpr int gestureSwipeUp = 2;     // towards negative y
constexpr int gestureSwipeDown = 3;   // towards positive y

// A null grid maps like a grid without cells: every point to (0, 0).
TVector toScreen(TransformGrid* grid, const TVector& p)
{
    return grid ? grid->Filter(p) : TVector(0.0, 0.0);
}

double distance(const TVector& a, const TVector& b)
{
    return (a - b).length();
}

std::vector<TVector> screenCentres(BlobList& blobs, TransformGrid* grid)
{
    std::vector<TVector> centres;
    centres.reserve(blobs.size());
    for (unsigned i = 0; i < blobs.size(); ++i)
        centres.push_back(toScreen(grid, blobs[i]->center()));
    return centres;
}

void deleteAll(BlobList& blobs)
{
    for (unsigned i = 0; i < blobs.size(); ++i)
        delete blobs[i];
    blobs.clear();
}

// Passes a blob on in the result; a list that refuses it (full) leaves it to
// be deleted, as the analyzer owns every blob it does not return.
void keepOrDelete(BlobList& result, Blob* blob)
{
    if (!result.add(blob))
        delete blob;
}

// The gesture of a swipe moving at angle a (degrees, positive when moving
// towards negative y); exactly 45 degrees belongs to no sector.
bool swipeSector(double a, int* gesture)
{
    if (a > 45.0 && a < 135.0)
        *gesture = gestureSwipeUp;
    else if (a >= 135.0 || a <= -135.0)
        *gesture = gestureSwipeLeft;
    else if (a > -135.0 && a < -45.0)
        *gesture = gestureSwipeDown;
    else if (a >= -45.0 && a < 45.0)
        *gesture = gestureSwipeRight;
    else
        return false;
    return true;
}

} // namespace

bool lDescSort(Blob* a, Blob* b)
{
    return a->area > b->area;
}

FingerGestureAnalyzer::FingerGestureAnalyzer()
    : swipeOrigin(-1.0, -1.0)
{
}

void FingerGestureAnalyzer::resetSwipe()
{
    swipeStarted = false;
    swipeRecognised = false;
    swipeOrigin.x = -1.0;
    swipeOrigin.y = -1.0;
}

bool FingerGestureAnalyzer::hasSwipeOrigin() const
{
    return swipeOrigin.x >= 0.0 && swipeOrigin.y >= 0.0;
}

BlobList FingerGestureAnalyzer::FilterNoise(BlobList /*reference*/, BlobList blobs, TransformGrid* grid)
{
    if (blobs.size() == 0)
        resetSwipe();
    else if (swipeRecognised)
        deleteAll(blobs);

    if (!grid || !grid->IsReady() || blobs.size() < 2)
        return blobs;

    BlobList result;
    if (swipeStarted) {
        keepOrDelete(result, blobs[0]);
        for (unsigned i = 1; i < blobs.size(); ++i)
            delete blobs[i];
        return result;
    }

    // Group every blob with the first earlier ungrouped blob (the seed) whose
    // screen position lies closer than the threshold; keep the largest blob
    // of each group.
    const double threshold = grid->width * clusterShareOfWidth;
    const std::vector<TVector> screen = screenCentres(blobs, grid);
    std::vector<bool> grouped(blobs.size(), false);
    for (unsigned seed = 0; seed < blobs.size(); ++seed) {
        if (grouped[seed])
            continue;
        grouped[seed] = true;
        std::vector<Blob*> group{blobs[seed]};
        for (unsigned j = seed + 1; j < blobs.size(); ++j) {
            if (!grouped[j] && distance(screen[j], screen[seed]) < threshold) {
                grouped[j] = true;
                group.push_back(blobs[j]);
            }
        }
        std::stable_sort(group.begin(), group.end(), lDescSort);
        keepOrDelete(result, group.front());
        for (size_t k = 1; k < group.size(); ++k)
            delete group[k];
    }
    return result;
}

void FingerGestureAnalyzer::DetectSwipeGesture(BlobList* blobs, TransformGrid* grid, double distanceLimit)
{
    if (swipeStarted || !blobs)
        return;
    const std::vector<TVector> screen = screenCentres(*blobs, grid);
    const double limit = swipeGroupFactor * distanceLimit;
    for (unsigned i = 0; i < blobs->size(); ++i) {
        int groupSize = 1;
        for (unsigned j = 0; j < blobs->size(); ++j) {
            if (j == i || !(distance(screen[i], screen[j]) < limit))
                continue;
            if (++groupSize == swipeFingerCount) {
                deleteAll(*blobs);
                swipeStarted = true;
                return;
            }
        }
    }
}

void FingerGestureAnalyzer::TrackSwipeGesture(BlobList* blobs, TransformGrid* grid, double distanceLimit)
{
    if (!blobs || blobs->size() == 0)
        return;

    double sumX = 0.0;
    double sumY = 0.0;
    for (unsigned i = 0; i < blobs->size(); ++i) {
        const TVector c = (*blobs)[i]->center();
        sumX += c.x;
        sumY += c.y;
    }
    const TVector mean(sumX / blobs->size(), sumY / blobs->size());

    if (!hasSwipeOrigin()) {
        swipeOrigin.x = mean.x;
        swipeOrigin.y = mean.y;
        deleteAll(*blobs);
        return;
    }

    const TVector moved = toScreen(grid, mean) - toScreen(grid, swipeOrigin);
    if (!(moved.length() > distanceLimit)) {
        deleteAll(*blobs);
        return;
    }

    Blob* first = (*blobs)[0];
    const double angle = moved.angle(TVector(1.0, 0.0));
    int gesture = 0;
    if (swipeSector(angle, &gesture))
        first->gesture = gesture;
    first->aux1 = angle;
    swipeRecognised = true;

    for (unsigned i = blobs->size(); i-- > 1;) {
        delete (*blobs)[i];
        blobs->removeAt(static_cast<int>(i));
    }
}

void FingerGestureAnalyzer::DetectEraseGesture(BlobList* blobs, double ratio)
{
    if (!blobs)
        return;
    for (unsigned i = 0; i < blobs->size(); ++i) {
        Blob* blob = (*blobs)[i];
        if (blob->width > ratio * blob->height)
            blob->gesture = GestureErase;
    }
}

int FingerGestureAnalyzer::DetectActivePen(BlobList* /*blobs*/, BlobList* /*previous*/, TransformGrid* /*grid*/,
                                           double /*distance*/)
{
    return 0;
}

TVector FingerGestureAnalyzer::GetNormalizedSize(double x, double y, double width, double height,
                                                 TransformGrid* grid)
{
    const TVector p = toScreen(grid, TVector(x, y));
    const TVector q = toScreen(grid, TVector(x + width, y + height));
    return TVector(std::fabs(q.x - p.x), std::fabs(q.y - p.y));
}
