#pragma once

#include "TVector.h"

#include <cstddef>
#include <unordered_map>
#include <vector>

class Blob;
class BlobList;

// Smooths the centres of tracked blobs from frame to frame. Per blob id it
// remembers the positions it produced and moves each blob's centre onto a
// curve through the last remembered positions and the new centre: an inertia
// curve whose weight grows with the blob's speed, or a quadratic Bezier curve.
// Only x and y of a blob change, never its box.
class Interpolation
{
public:
    // Marker for InertiaCurveFilter: take the weight from the blob's speed.
    static constexpr double kAutomaticWeight = -1.0;

    explicit Interpolation(double factor);

    // p1 + (p1 - p0) t + (p0 + p2 - 2 p1) t^2: p1 at t = 0, p2 at t = 1.
    TVector InertiaCurve(TVector p0, TVector p1, TVector p2, double t);
    // (1 - t)^2 p0 + 2 (1 - t) t p1 + t^2 p2.
    TVector QuadraticBezierCurve(TVector p0, TVector p1, TVector p2, double t);

    // Index of the first entry equal to id, -1 if none.
    int find(std::vector<int>* list, int id);

    void InertiaCurveFilter(Blob* blob, double t);
    void InertiaCurveFilter(BlobList* list, double t);
    void BezierCurveFilter(Blob* blob, bool threePoint);
    void BezierCurveFilter(BlobList* list, bool threePoint);

    // Forgets the blob's id and history, if known.
    void ResetList(Blob* blob);

    // Forgets the history of every id that no blob of `list` carries. Ids never
    // come back once their blob has left the tracked list, so calling this with
    // the tracked list after each frame changes no output; it reclaims the
    // histories of blobs that left without a final smoothing step.
    void DropHistoriesNotIn(BlobList* list);

    std::vector<std::vector<TVector>> histories;
    std::vector<int> trackedIds;
    double factor;

private:
    // Index of id in trackedIds, -1 if none: through `slots`, which maps each
    // id to its index or to an index past it (entries only move toward the
    // front as earlier ones are forgotten).
    int indexOf(int id);
    void rebuildSlots();

    std::vector<TVector>& historyOf(int id);
    void recordPosition(std::vector<TVector>& history, const TVector& position);
    void moveBlob(Blob* blob, std::vector<TVector>& history, const TVector& position);
    void forget(int id);

    std::unordered_map<int, std::size_t> slots;
    std::size_t forgottenSinceRebuild = 0;
};
