#include "Interpolation.h"

#include "Blob.h"
#include "BlobList.h"

#include <algorithm>

namespace {

// Weight per unit of speed (pixels per millisecond) of the automatic inertia weight.
constexpr double kSpeedGain = 3.7;
constexpr double kBezierParameter = 0.5;
// Only the last two positions are read; the three-point Bezier filter needs
// to know when three have been seen, so three are kept.
constexpr std::size_t kHistoryLength = 3;
// Ids forgotten before the slots are rebuilt: each one may leave later ids'
// slots one entry too far back.
constexpr std::size_t kForgottenBeforeRebuild = 32;

} // namespace

Interpolation::Interpolation(double factor) : factor(factor) {}

TVector Interpolation::InertiaCurve(TVector p0, TVector p1, TVector p2, double t)
{
    return p1 + (p1 - p0) * t + (p0 + p2 - p1 * 2.0) * (t * t);
}

TVector Interpolation::QuadraticBezierCurve(TVector p0, TVector p1, TVector p2, double t)
{
    const double u = 1.0 - t;
    return p0 * (u * u) + p1 * (2.0 * u * t) + p2 * (t * t);
}

int Interpolation::find(std::vector<int>* list, int id)
{
    const auto it = std::find(list->begin(), list->end(), id);
    return it == list->end() ? -1 : static_cast<int>(it - list->begin());
}

// With a thousand blobs a plain search per blob costs a million steps a
// frame; the slots find an id at once.
int Interpolation::indexOf(int id)
{
    // A list changed from outside has slots that no longer fit it.
    if (slots.size() != trackedIds.size() || forgottenSinceRebuild > kForgottenBeforeRebuild)
        rebuildSlots();
    const auto slot = slots.find(id);
    if (slot == slots.end())
        return -1;
    std::size_t k = std::min(slot->second, trackedIds.size() - 1);
    while (trackedIds[k] != id) {
        if (k == 0) {
            rebuildSlots();
            return find(&trackedIds, id);
        }
        --k;
    }
    slot->second = k;
    return static_cast<int>(k);
}

void Interpolation::rebuildSlots()
{
    slots.clear();
    for (std::size_t i = trackedIds.size(); i-- > 0;)
        slots[trackedIds[i]] = i; // the first entry of an id wins, as find gives it
    forgottenSinceRebuild = 0;
}

std::vector<TVector>& Interpolation::historyOf(int id)
{
    const int index = indexOf(id);
    if (index >= 0)
        return histories[index];
    trackedIds.push_back(id);
    histories.emplace_back();
    slots[id] = trackedIds.size() - 1;
    return histories.back();
}

void Interpolation::recordPosition(std::vector<TVector>& history, const TVector& position)
{
    if (history.size() >= kHistoryLength)
        history.erase(history.begin());
    history.push_back(position);
}

void Interpolation::moveBlob(Blob* blob, std::vector<TVector>& history, const TVector& position)
{
    recordPosition(history, position);
    blob->x = position.x;
    blob->y = position.y;
    // A released blob is reported for the last time: its history is done.
    if (blob->state == BlobReleased)
        forget(blob->sessionId);
}

void Interpolation::forget(int id)
{
    const int index = indexOf(id);
    if (index < 0)
        return;
    trackedIds.erase(trackedIds.begin() + index);
    histories.erase(histories.begin() + index);
    slots.erase(id);
    ++forgottenSinceRebuild;
}

void Interpolation::InertiaCurveFilter(Blob* blob, double t)
{
    std::vector<TVector>& history = historyOf(blob->sessionId);
    const std::size_t n = history.size();
    if (n < 2) {
        recordPosition(history, blob->center());
        return;
    }
    if (t == kAutomaticWeight) {
        // The argument order matters: std::max(factor, NaN) is factor, so a
        // speed that is not a number (no step between equal time stamps)
        // falls back to the factor.
        t = std::min(1.0, std::max(factor, kSpeedGain * blob->speed));
    }
    moveBlob(blob, history, InertiaCurve(history[n - 2], history[n - 1], blob->center(), t));
}

void Interpolation::InertiaCurveFilter(BlobList* list, double t)
{
    for (Blob* blob : list->blobs) {
        if (blob)
            InertiaCurveFilter(blob, t);
    }
}

void Interpolation::BezierCurveFilter(Blob* blob, bool threePoint)
{
    std::vector<TVector>& history = historyOf(blob->sessionId);
    const std::size_t n = history.size();
    const TVector c = blob->center();
    if (n < (threePoint ? 3u : 2u)) {
        recordPosition(history, c);
        return;
    }
    TVector smoothed(0.0, 0.0);
    if (threePoint) {
        smoothed = QuadraticBezierCurve(history[n - 2], history[n - 1], c, kBezierParameter);
    } else {
        const TVector midpoint = (history[n - 1] + c) / 2.0;
        smoothed = QuadraticBezierCurve(history[n - 1], midpoint, c, kBezierParameter);
    }
    moveBlob(blob, history, smoothed);
}

void Interpolation::BezierCurveFilter(BlobList* list, bool threePoint)
{
    for (Blob* blob : list->blobs) {
        if (blob)
            BezierCurveFilter(blob, threePoint);
    }
}

void Interpolation::ResetList(Blob* blob)
{
    forget(blob->sessionId);
}

void Interpolation::DropHistoriesNotIn(BlobList* list)
{
    std::vector<int> liveIds;
    liveIds.reserve(list->blobs.size());
    for (const Blob* blob : list->blobs) {
        if (blob)
            liveIds.push_back(blob->sessionId);
    }
    std::sort(liveIds.begin(), liveIds.end());

    std::size_t kept = 0;
    for (std::size_t i = 0; i < trackedIds.size(); ++i) {
        if (!std::binary_search(liveIds.begin(), liveIds.end(), trackedIds[i]))
            continue;
        if (kept != i) {
            trackedIds[kept] = trackedIds[i];
            histories[kept] = std::move(histories[i]);
        }
        ++kept;
    }
    trackedIds.resize(kept);
    histories.resize(kept);
    rebuildSlots();
}
