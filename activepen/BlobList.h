#pragma once

#include "Blob.h"
#include "vintara_export.h"

#include <unordered_map>
#include <utility>
#include <vector>

class TransformGrid;
class ICorrection;
class BlobCorrectionByFormula;

// One output record per blob: 26 doubles, written back to back.
struct BlobOutputRecord
{
    enum Field {
        SessionId = 0,
        RawX = 1,
        RawY = 2,
        ScreenX = 3,
        ScreenY = 4,
        Width = 5,
        Height = 6,
        State = 7,
        Aux1 = 8,
        Aux2 = 9,
        ShiftX = 10,
        ShiftY = 11,
        ExpectedBlobSize = 12, // grid 1's interpolated calibration blob size at the raw centre
        // 13 to 17 reserved (0)
        Speed = 18,            // pixels per millisecond
        TimestampMs = 19,      // monotonic milliseconds
        UndistortedX = 20,
        UndistortedY = 21,
        Gesture = 22,
        MeanIntensity = 23,
        // 24 reserved (0)
        Size = 25,
    };
    static constexpr int kFieldCount = 26;

    double fields[kFieldCount];
};

// An ordered list of blob pointers plus the match table of the last tracking
// step. A value type: copying a list copies the pointers, not the blobs, and
// a list never deletes blobs itself (destructor, clear and removeAt release
// list storage only). The pen's tracked list owns its blobs through the
// tracking step (mergeWith), which deletes superseded and removed blobs.
class VINTARA_EXPORT BlobList
{
public:
    static constexpr unsigned kCapacity = 1000;

    BlobList();
    ~BlobList();

    // No bounds check: i must be below size().
    Blob*& operator[](int i);
    unsigned size();
    void clear();
    void removeAt(int i);

    // Appends the blob; a full list (kCapacity entries) or a null pointer is
    // refused and false returned: the caller keeps the blob and must delete it.
    bool add(Blob* blob);

    // True when a non-null entry of the list carries session id `id`.
    static bool contains(std::vector<Blob*> list, int id);

    // Tracking step on the tracked list: joins this frame's blobs (`fresh`,
    // whose blobs this list takes over) to the tracked ones, gives new ids,
    // holds lost blobs for holdFrames frames, then releases and removes them.
    void mergeWith(BlobList fresh, int holdFrames);

    // Holding, releasing and rebuilding: tracked becomes fresh's blobs
    // followed by the kept (held or just released) blobs of tracked.
    static void copy(BlobList* fresh, BlobList* tracked, int holdFrames);

    // Writes one BlobOutputRecord per blob into out (room for kCapacity
    // records) and returns the number of records. A blob that a lens
    // correction in use cannot correct is left out (writeTrackedRecords says
    // how the pen's tracked list reports it instead).
    int ToArray(double* out, TransformGrid* grid1, TransformGrid* grid2, ICorrection* correction1,
                ICorrection* correction2, BlobCorrectionByFormula* formula);

    // Extreme and corner pickers; they sort the list in place. Null when empty.
    Blob* getTopBlob();
    Blob* getBottomBlob();
    Blob* getLeftBlob();
    Blob* getRightBlob();
    Blob* getTopLeftBlob();
    Blob* getTopRightBlob();
    Blob* getBottomLeftBlob();
    Blob* getBottomRightBlob();

    // -1 first entry, 0 top, 1 left, 2 right, 3 bottom, 4 top-left,
    // 5 top-right, 6 bottom-left, 7 bottom-right; any other code null.
    Blob* getSortedBlob(int code);

    std::vector<Blob*> blobs;
    // One (previous index, rounded distance) row per fresh blob of the last
    // tracking step; (-1, -1) where the fresh blob found no partner.
    std::vector<std::pair<int, int>> matches;
};

// Leaves out of a frame's fresh blobs, and deletes, those whose shifted
// centre a lens correction in use cannot correct (see ToArray): they have no
// place on the screen, so tracking never sees them, as it never sees a blob
// outside the scan area. A touch that moves there ends with its release like
// one that leaves the camera's view, and one that starts there never starts.
void leaveOutUncorrectable(BlobList& fresh, ICorrection* correction1, ICorrection* correction2);

// Where a session's last record put its blob: screen position and corrected
// camera point.
struct ReportedPlace
{
    double screenX;
    double screenY;
    double undistortedX;
    double undistortedY;
};
using ReportedPlaces = std::unordered_map<int, ReportedPlace>;

// BlobList::ToArray for a tracked list whose blobs were all corrected when
// they were found (leaveOutUncorrectable): every blob gets its record. One
// that a correction in use no longer corrects, because a lens model was
// taken while it was tracked or smoothing carried it there, is reported at
// the place of its last record, so that its touch holds still until its
// release. `places` keeps the place of each blob's last record.
int writeTrackedRecords(BlobList& tracked, double* out, TransformGrid* grid1, TransformGrid* grid2,
                        ICorrection* correction1, ICorrection* correction2, ReportedPlaces& places);
