#pragma once

#include "vintara_export.h"

#include <cstdint>

class TVector;

// Tracking state of a blob (values of Blob::state).
enum BlobState {
    BlobUnset = -1,   // created by an engine, not yet through tracking
    BlobNew = 0,      // first frame with a new id
    BlobReleased = 1, // lost longer than the hold time: reported once more, then removed
    BlobTracked = 2,  // matched to the previous frame's blob, or held while lost
};

// Which detection mode found a blob (values of Blob::kind).
enum BlobKind {
    StylusBlob = 6,
    FingerBlob = 7,
    NoBlob = 8, // answer of the finger-mode maximum test only; never stored in a blob
};

// Gesture recognised on a blob (values of Blob::gesture); 0 to 3 are swipe sectors.
enum BlobGesture {
    GestureNone = -2,
    GestureErase = 4,
};

// One light spot seen by the camera: centre and box in camera pixels, time
// stamp, tracking state and counters, session id and the engine's measurements.
// A plain record, created with new by its creator and copied by value where
// operations take a Blob.
class VINTARA_EXPORT Blob
{
public:
    Blob(double x, double y, double width, double height);

    // Sets every field that has a fixed value after construction; the
    // creator's measurements (meanIntensity, size, kind) are left alone.
    void init(double x, double y, double width, double height);

    TVector center();
    double getDistance(Blob other);

    // Continues the observation `previous` with this blob: takes over its id,
    // kind, held flag and match count, and measures step and speed.
    void mergeWith(Blob previous);

    // Hands out the next session id unless this blob already has one.
    void setSessionID();

    // Last session id handed out; shared by every blob of the process, never reset.
    static int incS_Id;

    double x;
    double y;
    double left;
    double top;
    double width;
    double height;
    double area;
    std::int64_t timestampMs; // monotonic milliseconds at creation (BlobClock)
    double speed;             // pixels per millisecond between the last two observations
    double lastStep;          // pixels between the last two observations
    int state;                // BlobState
    int gesture;              // BlobGesture
    double aux1;
    double aux2;
    int missedFrames;         // frames held without being seen
    int timesLost;            // how often it started being held
    bool inUse;               // pool flag of the run-length engine
    double shiftY;
    double shiftX;
    double meanIntensity = 0.0;
    double size = 0.0;
    int kind = StylusBlob;    // BlobKind
    int sessionId;
    int consecutiveMatches;
    bool held;                // held at least once; carried to its successors
};

// Strict orderings of blob pointers by centre coordinate.
VINTARA_EXPORT bool xAscSort(Blob* a, Blob* b);
VINTARA_EXPORT bool xDescSort(Blob* a, Blob* b);
VINTARA_EXPORT bool yAscSort(Blob* a, Blob* b);
VINTARA_EXPORT bool yDescSort(Blob* a, Blob* b);
