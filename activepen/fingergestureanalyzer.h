#pragma once

#include "Blob.h"
#include "BlobList.h"
#include "TVector.h"
#include "vintara_export.h"

class TransformGrid;

// Recognises multi-finger gestures in lists of finger blobs: a swipe (three
// or more fingers close together that then move together) and an erase
// gesture (a blob much wider than high); it also thins a list to one blob per
// cluster. Distances are measured on the screen: blob centres go through the
// calibration grid first. Results are written into the blobs (gesture, aux1).
//
// Ownership: a blob that an operation drops from a list is deleted by it.
// A null grid is treated like a grid that is not ready: every point maps to
// (0, 0).
class VINTARA_EXPORT FingerGestureAnalyzer
{
public:
    FingerGestureAnalyzer();

    // Returns one blob per cluster (the largest), or the list unchanged when
    // the grid is not ready or it holds fewer than two blobs. An empty list
    // resets the swipe state. The reference list has no influence.
    BlobList FilterNoise(BlobList reference, BlobList blobs, TransformGrid* grid);
    // Three blobs within 3 x distance of one of them start a swipe: the list
    // is emptied (its blobs deleted).
    void DetectSwipeGesture(BlobList* blobs, TransformGrid* grid, double distance);
    // Stores the swipe origin on its first call; once the fingers have moved
    // farther than distance, classifies the direction into the first blob
    // and keeps only that blob.
    void TrackSwipeGesture(BlobList* blobs, TransformGrid* grid, double distance);
    // Marks every blob wider than ratio x its height as an erase gesture.
    static void DetectEraseGesture(BlobList* blobs, double ratio);
    // Always 0; changes nothing.
    int DetectActivePen(BlobList* blobs, BlobList* previous, TransformGrid* grid, double distance);
    // Screen size of the camera rectangle (x, y, width, height).
    static TVector GetNormalizedSize(double x, double y, double width, double height, TransformGrid* grid);

    bool isSwipeStarted() const { return swipeStarted; }
    bool isSwipeRecognised() const { return swipeRecognised; }
    TVector getSwipeOrigin() const { return swipeOrigin; }

private:
    // Helpers, not part of the exported interface of the class.
    __attribute__((visibility("hidden"))) void resetSwipe();
    __attribute__((visibility("hidden"))) bool hasSwipeOrigin() const;

    bool swipeStarted = false;
    bool swipeRecognised = false;
    // Mean raw camera centre when swipe tracking began; (-1, -1) while unset.
    TVector swipeOrigin;
};

// Orders blobs by area, largest first.
VINTARA_EXPORT bool lDescSort(Blob* a, Blob* b);
