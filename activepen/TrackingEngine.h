#pragma once

#include "BlobList.h"
#include "vintara_export.h"

#include <memory>
#include <vector>

class Blob;
class TPolygon;

// A plain threshold blob finder for 8-bit frames: scans a window of the
// frame row by row, records runs of bright pixels, chains runs that touch
// into blobs and hands the blobs out from a fixed pool. A pool blob stays the
// engine's; its user gives it back by clearing its inUse flag.
class TrackingEngine
{
public:
    // One horizontal run of bright pixels.
    struct blobline
    {
        int id; // running number of the run within the frame
        int x0; // first column
        int x1; // last column
        int y;  // row
    };

    // The run scanner's state.
    struct bloblineContext
    {
        int lineCount;  // runs recorded so far
        int lastX;      // last bright pixel, -1 at the start
        int lastY;
        int runStart;   // first column of the open run, -1 at the start
        int lineLimit;  // most runs to record
        std::vector<blobline> lines; // rows top to bottom, left to right within a row
    };

    static constexpr int kPoolSize = 2000;
    static constexpr int kLineLimit = 2000;

    VINTARA_EXPORT TrackingEngine(int width, int height, int threshold, int bytesPerPixel, bool weighted);
    VINTARA_EXPORT ~TrackingEngine();
    TrackingEngine(const TrackingEngine&) = delete;
    TrackingEngine& operator=(const TrackingEngine&) = delete;

    // Sets the frame geometry and resets the scan window to the whole frame
    // and every pool blob to free.
    VINTARA_EXPORT void Start(int width, int height, int threshold, int bytesPerPixel, bool weighted);
    // Scans columns x0 .. x1 - 1 and rows y0 .. y1 - 1, clipped to the frame.
    VINTARA_EXPORT void Clip(int x0, int x1, int y0, int y1);
    VINTARA_EXPORT void setThreshold(int threshold);
    VINTARA_EXPORT int getThreshold();

    // The blobs of one frame; they belong to the pool. A null frame gives none.
    VINTARA_EXPORT BlobList ProcessImage(unsigned char* frame, TPolygon* polygon);

    VINTARA_EXPORT bloblineContext createBloblineContext(int lineLimit);
    // Feeds one bright pixel, in scan order, to the run scanner.
    VINTARA_EXPORT void addBlobPixel(bloblineContext* context, int x, int y, unsigned char value);
    // Runs at most two rows apart whose column ranges overlap or lie within
    // two pixels of each other.
    VINTARA_EXPORT bool isAttached(blobline* a, blobline* b);
    VINTARA_EXPORT BlobList generateBlobList(bloblineContext* context, unsigned char* frame, TPolygon* polygon);

    double width = 0.0;
    double height = 0.0;
    double threshold = 0.0;
    int bytesPerPixel = 1;
    bool weighted = false;
    int frameBytes = 0;
    int startOffset = 0;
    int clipX0 = 0;
    int clipX1 = 0;
    int clipY0 = 0;
    int clipY1 = 0;
    std::vector<std::unique_ptr<Blob>> pool;
    BlobList blobs;

private:
    static void closeRun(bloblineContext* context);
    Blob* takeFreePoolBlob();
    bool inFrame(int x, int y) const;
    // The frame byte of pixel (x, y), or -1 outside the frame or without a frame.
    int byteAt(const unsigned char* frame, int x, int y) const;
};
