#include "TrackingEngine.h"

#include "Blob.h"
#include "TPolygon.h"
#include "TVector.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

const int kRunGap = 3;             // bright pixels this close in a row share a run
const int kAttachRows = 2;         // runs this many rows apart still chain
const int kAttachColumns = 2;      // column ranges this far apart still chain
const int kCentroidMargin = 3;     // columns beside a run that enter the centroid
const int kWeightedMarginRows = 5; // rows beyond a blob's end runs that enter a weighted centroid
const double kMaxWeight = 999999999.0;

} // namespace

TrackingEngine::TrackingEngine(int width, int height, int threshold, int bytesPerPixel, bool weighted)
{
    pool.reserve(kPoolSize);
    for (int i = 0; i < kPoolSize; ++i)
        pool.push_back(std::make_unique<Blob>(0.0, 0.0, -1.0, -1.0));
    Start(width, height, threshold, bytesPerPixel, weighted);
}

TrackingEngine::~TrackingEngine() = default;

void TrackingEngine::Start(int width, int height, int threshold, int bytesPerPixel, bool weighted)
{
    this->width = width;
    this->height = height;
    this->threshold = threshold;
    this->bytesPerPixel = bytesPerPixel;
    this->weighted = weighted;
    // A frame of no or negative size, or one too large to index, is never scanned.
    const long long bytes = (long long)width * height * bytesPerPixel;
    frameBytes = (width > 0 && height > 0 && bytesPerPixel > 0 && bytes <= INT_MAX) ? (int)bytes : 0;
    clipX0 = 0;
    clipY0 = 0;
    clipX1 = width;
    clipY1 = height;
    startOffset = 0;
    blobs.clear();
    // The pool is allocated once; a new start makes every blob of it a fresh,
    // free blob again. Blobs keep their addresses, so pointers a user still
    // holds stay valid.
    for (auto& blob : pool) {
        *blob = Blob(0.0, 0.0, -1.0, -1.0);
        blob->inUse = false;
    }
}

void TrackingEngine::Clip(int x0, int x1, int y0, int y1)
{
    clipX0 = std::max(x0, 0);
    clipX1 = x1 < width ? x1 : (int)width;
    clipY0 = std::max(y0, 0);
    clipY1 = y1 < height ? y1 : (int)height;
    const long long offset = (long long)clipY0 * (long long)width * bytesPerPixel;
    if (offset < frameBytes)
        startOffset = (int)offset;
}

void TrackingEngine::setThreshold(int value)
{
    threshold = value;
}

int TrackingEngine::getThreshold()
{
    return (int)threshold;
}

BlobList TrackingEngine::ProcessImage(unsigned char* frame, TPolygon* polygon)
{
    bloblineContext context = createBloblineContext(kLineLimit);
    if (frame && frameBytes > 0) {
        const long long rowBytes = (long long)width * bytesPerPixel;
        long long rowStart = startOffset;
        for (int y = clipY0; y < clipY1; ++y, rowStart += rowBytes) {
            for (int x = clipX0; x < clipX1; ++x) {
                const long long index = rowStart + (long long)x * bytesPerPixel;
                if (index < 0 || index >= frameBytes)
                    continue;
                const unsigned char value = frame[index];
                if (value > threshold)
                    addBlobPixel(&context, x, y, value);
            }
        }
        closeRun(&context);
    }
    return generateBlobList(&context, frame, polygon);
}

TrackingEngine::bloblineContext TrackingEngine::createBloblineContext(int lineLimit)
{
    bloblineContext context;
    context.lineCount = 0;
    context.lastX = -1;
    context.lastY = -1;
    context.runStart = -1;
    context.lineLimit = lineLimit;
    return context;
}

// Records the open run, unless the line limit is reached.
void TrackingEngine::closeRun(bloblineContext* context)
{
    if (context->lastX < 0 || context->lastY < 0 || context->lineCount >= context->lineLimit)
        return;
    context->lines.push_back({context->lineCount, context->runStart, context->lastX, context->lastY});
    ++context->lineCount;
}

void TrackingEngine::addBlobPixel(bloblineContext* context, int x, int y, unsigned char)
{
    if (!context || context->lineCount >= context->lineLimit)
        return;
    const bool extendsRun = y == context->lastY && std::abs(x - context->lastX) <= kRunGap;
    if (!extendsRun) {
        closeRun(context);
        context->runStart = x;
    }
    context->lastX = x;
    context->lastY = y;
}

bool TrackingEngine::isAttached(blobline* a, blobline* b)
{
    return std::abs(a->y - b->y) <= kAttachRows && b->x0 <= a->x1 + kAttachColumns &&
           b->x1 >= a->x0 - kAttachColumns;
}

bool TrackingEngine::inFrame(int x, int y) const
{
    if (x < 0 || x >= width || y < 0 || y >= height)
        return false;
    const double index = (width * y + x) * bytesPerPixel;
    return index < frameBytes;
}

int TrackingEngine::byteAt(const unsigned char* frame, int x, int y) const
{
    if (!frame || !inFrame(x, y))
        return -1;
    return frame[(int)((width * y + x) * bytesPerPixel)];
}

Blob* TrackingEngine::takeFreePoolBlob()
{
    for (auto& blob : pool)
        if (!blob->inUse)
            return blob.get();
    return nullptr;
}

BlobList TrackingEngine::generateBlobList(bloblineContext* context, unsigned char* frame, TPolygon* polygon)
{
    blobs.clear();
    BlobList result;
    if (!context || context->lines.size() < 2)
        return result;

    std::vector<blobline> lines = context->lines;
    double sumX = 0.0;
    double sumY = 0.0;
    double weight = 0.0;
    int firstY = -1;
    int widestRun = 0;
    size_t i = 0;

    while (!lines.empty() && blobs.size() < BlobList::kCapacity) {
        const blobline line = lines[i];
        const bool startsBlob = firstY == -1;
        if (startsBlob)
            firstY = line.y;

        size_t successor = 0;
        for (size_t k = i + 1; k < lines.size() && successor == 0; ++k)
            if (isAttached(&lines[i], &lines[k]))
                successor = k;
        const bool hasSuccessor = successor != 0;

        for (int x = line.x0 - kCentroidMargin; x <= line.x1 + kCentroidMargin; ++x) {
            if (!weighted) {
                if (inFrame(x, line.y)) {
                    sumX += x;
                    sumY += line.y;
                    weight += 1.0;
                }
                continue;
            }
            const int value = byteAt(frame, x, line.y);
            if (value < 0)
                continue;
            const double w = value / 255.0;
            sumX += x * w;
            sumY += line.y * w;
            weight += w;
            // The blob's first and last runs also take in the light just
            // beyond them, where the edge of the spot fell below the
            // threshold; runs in between add only their own row, so that no
            // row is counted twice.
            if (hasSuccessor && !startsBlob)
                continue;
            const int step = hasSuccessor ? -1 : 1;
            for (int d = 1; d <= kWeightedMarginRows; ++d) {
                const int row = line.y + step * d;
                const int beyond = byteAt(frame, x, row);
                if (beyond < 0)
                    continue;
                const double wb = beyond / 255.0;
                sumX += x * wb;
                sumY += row * wb;
                weight += wb;
            }
        }
        widestRun = std::max(widestRun, line.x1 + 1 - line.x0);

        if (!hasSuccessor) {
            const int rows = line.y - firstY;
            // A blob without weight has no centroid.
            if (rows >= 1 && weight > 0.0 && weight <= kMaxWeight) {
                const TVector centroid(sumX / weight, sumY / weight);
                const bool inside = !polygon || polygon->vertices.size() < 3 || polygon->HitTest(centroid) >= 0.0;
                Blob* blob = inside ? takeFreePoolBlob() : nullptr;
                if (blob) {
                    blob->init(centroid.x, centroid.y, widestRun, rows + 1);
                    blobs.add(blob);
                }
            }
            sumX = sumY = weight = 0.0;
            firstY = -1;
            widestRun = 0;
        }

        lines.erase(lines.begin() + i);
        i = hasSuccessor ? successor - 1 : 0;
    }

    result.blobs = blobs.blobs;
    return result;
}
