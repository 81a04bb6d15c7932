#include "BlobList.h"

#include "GridIndex.h"
#include "ICorrection.h"
#include "OcvUndistortion.h"
#include "PointCells.h"
#include "TVector.h"
#include "TransformGrid.h"

#include <algorithm>
#include <cmath>

namespace {

// Tracking: a previous blob farther than the match radius is never a partner;
// within the free radius it is accepted whatever its last step; beyond it the
// distance may be at most step factor times the partner's last step.
constexpr double kMatchRadius = 70.0;
constexpr double kFreeRadius = 15.0;
constexpr double kStepFactor = 15.0;

using BlobOrder = bool (*)(Blob*, Blob*);

// Blob::getDistance without copying the blobs (it takes its argument by value).
double centreDistance(const Blob& a, const Blob& b)
{
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

// Whether the second lens correction takes part: its ready flag.
bool isActive(ICorrection* correction)
{
    const auto* undistortion = dynamic_cast<OcvUndistortion*>(correction);
    return undistortion && undistortion->ready;
}

} // namespace

BlobList::BlobList() = default;

BlobList::~BlobList() = default;

Blob*& BlobList::operator[](int i)
{
    return blobs[i];
}

unsigned BlobList::size()
{
    return static_cast<unsigned>(blobs.size());
}

void BlobList::clear()
{
    blobs.clear();
}

void BlobList::removeAt(int i)
{
    if (i >= 0 && static_cast<std::size_t>(i) < blobs.size())
        blobs.erase(blobs.begin() + i);
}

bool BlobList::add(Blob* blob)
{
    if (!blob || blobs.size() >= kCapacity)
        return false;
    blobs.push_back(blob);
    return true;
}

bool BlobList::contains(std::vector<Blob*> list, int id)
{
    return std::any_of(list.begin(), list.end(), [id](const Blob* b) { return b && b->sessionId == id; });
}

// ---- Tracking ---------------------------------------------------------------

namespace {

// Deletes the released blobs, which were reported for the last time.
void removeReleased(std::vector<Blob*>& blobs)
{
    auto released = [](Blob* b) {
        if (!b || b->state != BlobReleased)
            return false;
        delete b;
        return true;
    };
    blobs.erase(std::remove_if(blobs.begin(), blobs.end(), released), blobs.end());
}

// The match table: each fresh blob's nearest previous blob, if it is close
// enough, and the one fresh blob that keeps it when several claim it. Only
// previous blobs within the match radius can be partners, so each fresh blob
// looks at those alone (filed by cells of the plane).
std::vector<std::pair<int, int>> matchFreshBlobs(const std::vector<Blob*>& fresh, const std::vector<Blob*>& blobs)
{
    std::vector<TVector> centres;
    centres.reserve(blobs.size());
    for (const Blob* b : blobs)
        centres.push_back(b ? TVector(b->x, b->y) : TVector(std::nan(""), std::nan("")));
    const PointCells cells(centres, kMatchRadius);

    std::vector<std::pair<int, int>> matches(fresh.size(), {-1, -1});
    std::vector<int> claimedBy(blobs.size(), -1); // the row holding each previous blob
    for (std::size_t j = 0; j < fresh.size(); ++j) {
        Blob* f = fresh[j];
        if (!f)
            continue;

        // Nearest previous blob; equal distances keep the earlier one. A
        // distance that is not a number (a centre without a position) puts
        // that previous blob out of the running instead of hiding the others.
        int k = -1;
        double d = 0.0;
        double step = 0.0;
        cells.forEachCellNear(TVector(f->x, f->y), kMatchRadius, [&](std::size_t, const int* first, const int* last) {
            for (const int* i = first; i != last; ++i) {
                const double di = centreDistance(*blobs[(std::size_t)*i], *f);
                if (!(di <= kMatchRadius))
                    continue;
                if (k == -1 || di < d || (di == d && *i < k)) {
                    k = *i;
                    d = di;
                    step = blobs[(std::size_t)*i]->lastStep;
                }
            }
            return true;
        });
        if (k == -1)
            continue;
        if (d > kFreeRadius && d > kStepFactor * step)
            continue;

        // A previous blob goes to one fresh blob only. A later claimant takes
        // it over only when the earlier one's rounded distance is greater than
        // its own distance; the loser does not try its second-nearest blob.
        const int rounded = static_cast<int>(std::floor(d + 0.5));
        const int row = claimedBy[(std::size_t)k];
        if (row >= 0 && !(static_cast<double>(matches[(std::size_t)row].second) > d))
            continue;
        if (row >= 0)
            matches[(std::size_t)row] = {-1, -1};
        matches[j] = {k, rounded};
        claimedBy[(std::size_t)k] = static_cast<int>(j);
    }
    return matches;
}

// Fresh blobs with a partner continue it (id, counters) and supersede it;
// the others get new ids. Superseded blobs are deleted at the end, so that the
// match table's indices stay valid while it is applied.
void applyMatches(const std::vector<Blob*>& fresh, const std::vector<std::pair<int, int>>& matches,
                  std::vector<Blob*>& blobs)
{
    std::vector<bool> superseded(blobs.size(), false);
    for (std::size_t j = 0; j < fresh.size(); ++j) {
        Blob* f = fresh[j];
        if (!f)
            continue;
        const int k = matches[j].first;
        if (k >= 0) {
            f->mergeWith(*blobs[k]);
            f->state = BlobTracked;
            superseded[k] = true;
        } else {
            f->setSessionID();
            f->state = BlobNew;
        }
        f->missedFrames = 0;
    }

    std::vector<Blob*> remaining;
    remaining.reserve(blobs.size());
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        if (superseded[i])
            delete blobs[i];
        else
            remaining.push_back(blobs[i]);
    }
    blobs.swap(remaining);
}

} // namespace

void BlobList::mergeWith(BlobList fresh, int holdFrames)
{
    matches.clear();
    removeReleased(blobs);
    if (fresh.blobs.empty() || blobs.empty()) {
        for (Blob* f : fresh.blobs) {
            if (!f)
                continue;
            f->setSessionID();
            f->state = BlobNew;
        }
    } else {
        matches = matchFreshBlobs(fresh.blobs, blobs);
        applyMatches(fresh.blobs, matches, blobs);
    }
    copy(&fresh, this, holdFrames);
}

void BlobList::copy(BlobList* fresh, BlobList* tracked, int holdFrames)
{
    // Previous blobs not seen this frame are held, or released once they have
    // been held holdFrames frames; both stay in the list behind this frame's.
    std::vector<int> freshIds;
    freshIds.reserve(fresh->blobs.size());
    for (const Blob* f : fresh->blobs) {
        if (f)
            freshIds.push_back(f->sessionId);
    }
    std::sort(freshIds.begin(), freshIds.end());

    std::vector<Blob*> kept;
    for (Blob* b : tracked->blobs) {
        if (!b || b->state == BlobReleased || std::binary_search(freshIds.begin(), freshIds.end(), b->sessionId))
            continue;
        if (b->missedFrames >= holdFrames) {
            b->state = BlobReleased;
        } else {
            if (b->missedFrames == 0)
                b->timesLost += 1;
            b->state = BlobTracked;
            b->missedFrames += 1;
            b->consecutiveMatches = 0;
            b->held = true;
        }
        kept.push_back(b);
    }

    tracked->blobs.clear();
    for (Blob* f : fresh->blobs) {
        if (!tracked->add(f))
            delete f;
    }
    for (Blob* b : kept) {
        if (!tracked->add(b))
            delete b;
    }
}

// ---- Output records -----------------------------------------------------------

namespace {

// Screen position and undistorted camera point of one blob.
struct MappedPoint
{
    TVector screen;
    TVector undistorted;
};

// Whether grid 1 mapped the corrected point through one of its two corner
// cells (cell 0 and cell (rows - 1) * (columns - 2)), and its depth there.
struct CornerHit
{
    bool nearCorner = false;
    double depth = -1.0;
};

CornerHit cornerHit(const TransformGrid& grid1, const GridIndex& cells1, const TVector& corrected,
                    const TVector& mapped)
{
    const int secondCorner = (grid1.rows - 1) * (grid1.columns - 2);
    CornerHit hit;
    for (int index : mapped.areaIndices) {
        if (index == 0) {
            hit = {true, cells1.GetAreaMinDist(corrected, 0)};
        } else if (index == secondCorner) {
            hit = {true, cells1.GetAreaMinDist(corrected, secondCorner)};
        }
    }
    return hit;
}

// The grids of one frame's records, their cells filed when there are many
// blobs to map.
struct OutputGrids
{
    const TransformGrid& grid1;
    GridIndex cells1;
    GridIndex cells2;
};

MappedPoint mapBlob(const Blob& blob, const OutputGrids& grids, const TVector& corrected1, ICorrection* correction2,
                    const TVector& corrected2)
{
    const TVector shifted(blob.x + blob.shiftX, blob.y + blob.shiftY);
    const bool grid1Ready = grids.grid1.IsReady();
    if (!isActive(correction2))
        return {grid1Ready ? grids.cells1.Position(corrected1) : TVector(0.0, 0.0), corrected1};
    // The corner test below reads the cells that mapped the point.
    const TVector mapped1 = grid1Ready ? grids.cells1.Filter(corrected1) : TVector(0.0, 0.0);

    // Near grid 1's corner cells grid 1's position is kept alone (a single
    // cell) or blended with grid 2's, each weighted by its hit depth.
    const CornerHit corner = cornerHit(grids.grid1, grids.cells1, corrected1, mapped1);
    if (corner.nearCorner && mapped1.areaIndices.size() <= 1)
        return {mapped1, corrected1};

    const double depth2 = grids.cells2.GetAreaMinDist(corrected2, -1);
    const TVector mapped2 = grid1Ready ? grids.cells2.Filter(corrected2) : shifted;
    if (!corner.nearCorner)
        return {mapped2, corrected2};
    // Outside every cell of grid 2 its position means nothing (and the blend
    // would divide by depth1 - 1): keep grid 1's.
    if (depth2 < 0.0 || corner.depth + depth2 <= 0.0)
        return {mapped1, corrected2};
    return {(mapped2 * depth2 + mapped1 * corner.depth) / (corner.depth + depth2), corrected2};
}

void writeRecord(double* record, Blob& blob, const MappedPoint& mapped, double expectedSize)
{
    using F = BlobOutputRecord;
    std::fill(record, record + F::kFieldCount, 0.0);
    record[F::SessionId] = blob.sessionId;
    record[F::RawX] = blob.x;
    record[F::RawY] = blob.y;
    record[F::ScreenX] = mapped.screen.x;
    record[F::ScreenY] = mapped.screen.y;
    record[F::Width] = blob.width;
    record[F::Height] = blob.height;
    record[F::State] = blob.state;
    record[F::Aux1] = blob.aux1;
    record[F::Aux2] = blob.aux2;
    record[F::ShiftX] = blob.shiftX;
    record[F::ShiftY] = blob.shiftY;
    record[F::ExpectedBlobSize] = expectedSize;
    record[F::Speed] = blob.speed;
    record[F::TimestampMs] = static_cast<double>(blob.timestampMs);
    record[F::UndistortedX] = mapped.undistorted.x;
    record[F::UndistortedY] = mapped.undistorted.y;
    record[F::Gesture] = blob.gesture;
    record[F::MeanIntensity] = blob.meanIntensity;
    record[F::Size] = blob.size;
}

// The shifted centres of the blobs corrected by one lens correction, in one
// batch, and which of them it cannot correct.
struct CorrectedCentres
{
    std::vector<TVector> points;
    std::vector<bool> missed;
};

CorrectedCentres correctedCentres(const std::vector<Blob*>& blobs, ICorrection* correction)
{
    std::vector<cv::Point2d> points;
    points.reserve(blobs.size());
    for (const Blob* blob : blobs)
        if (blob)
            points.emplace_back(blob->x + blob->shiftX, blob->y + blob->shiftY);
    CorrectedCentres corrected;
    OcvUndistortion::filterPositions(correction, points, true, corrected.missed);
    corrected.points.reserve(points.size());
    for (const cv::Point2d& p : points)
        corrected.points.emplace_back(p.x, p.y);
    return corrected;
}

// Writes the records of the blobs; a blob that a lens correction in use
// cannot correct is reported at its place in `places`, or left out where it
// has none there. The places of the records written are added to `written`.
int writeRecords(const std::vector<Blob*>& blobs, double* out, TransformGrid* grid1, TransformGrid* grid2,
                 ICorrection* correction1, ICorrection* correction2, const ReportedPlaces& places,
                 std::vector<std::pair<int, ReportedPlace>>& written)
{
    const bool second = isActive(correction2);
    const OutputGrids grids{*grid1, GridIndex(*grid1, 2 * blobs.size()), GridIndex(*grid2, second ? blobs.size() : 0)};
    const CorrectedCentres corrected1 = correctedCentres(blobs, correction1);
    const CorrectedCentres corrected2 = second ? correctedCentres(blobs, correction2) : CorrectedCentres();
    int count = 0;
    size_t i = 0;
    for (Blob* blob : blobs) {
        if (!blob)
            continue;
        const size_t k = i++;
        const bool uncorrected = corrected1.missed[k] || (second && corrected2.missed[k]);
        const auto place = uncorrected ? places.find(blob->sessionId) : places.end();
        if (uncorrected && place == places.end())
            continue;
        const double expectedSize = grids.cells1.GetInterpolatedBlobsize(blob->center());
        const MappedPoint mapped =
            uncorrected ? MappedPoint{TVector(place->second.screenX, place->second.screenY),
                                      TVector(place->second.undistortedX, place->second.undistortedY)}
                        : mapBlob(*blob, grids, corrected1.points[k], correction2,
                                  second ? corrected2.points[k] : TVector(0.0, 0.0));
        writeRecord(out + count * BlobOutputRecord::kFieldCount, *blob, mapped, expectedSize);
        written.push_back({blob->sessionId, {mapped.screen.x, mapped.screen.y, mapped.undistorted.x,
                                             mapped.undistorted.y}});
        ++count;
    }
    return count;
}

} // namespace

// A blob that a lens correction in use cannot correct (beyond the part of
// the frame its model holds in) has no position to report: it is left out,
// while tracking goes on.
int BlobList::ToArray(double* out, TransformGrid* grid1, TransformGrid* grid2, ICorrection* correction1,
                      ICorrection* correction2, BlobCorrectionByFormula* /*formula: plays no part*/)
{
    std::vector<std::pair<int, ReportedPlace>> written;
    return writeRecords(blobs, out, grid1, grid2, correction1, correction2, ReportedPlaces(), written);
}

int writeTrackedRecords(BlobList& tracked, double* out, TransformGrid* grid1, TransformGrid* grid2,
                        ICorrection* correction1, ICorrection* correction2, ReportedPlaces& places)
{
    std::vector<std::pair<int, ReportedPlace>> written;
    written.reserve(tracked.blobs.size());
    const int count = writeRecords(tracked.blobs, out, grid1, grid2, correction1, correction2, places, written);
    places.clear();
    places.insert(written.begin(), written.end());
    return count;
}

void leaveOutUncorrectable(BlobList& fresh, ICorrection* correction1, ICorrection* correction2)
{
    const bool second = isActive(correction2);
    const std::vector<bool> missed1 = correctedCentres(fresh.blobs, correction1).missed;
    const std::vector<bool> missed2 = second ? correctedCentres(fresh.blobs, correction2).missed : std::vector<bool>();
    std::vector<Blob*> kept;
    kept.reserve(fresh.blobs.size());
    size_t i = 0;
    for (Blob* blob : fresh.blobs) {
        if (blob) {
            const size_t k = i++;
            if (missed1[k] || (second && missed2[k])) {
                delete blob;
                continue;
            }
        }
        kept.push_back(blob);
    }
    fresh.blobs.swap(kept);
}

// ---- Pickers ------------------------------------------------------------------

namespace {

Blob* firstAfterSort(std::vector<Blob*>& blobs, BlobOrder order)
{
    if (blobs.empty())
        return nullptr;
    std::sort(blobs.begin(), blobs.end(), order);
    return blobs.front();
}

Blob* cornerBlob(std::vector<Blob*>& blobs, BlobOrder yOrder, BlobOrder xOrder)
{
    if (blobs.empty())
        return nullptr;
    if (blobs.size() <= 2)
        return blobs.front();
    std::sort(blobs.begin(), blobs.end(), yOrder);
    std::vector<Blob*> half(blobs.begin(), blobs.begin() + blobs.size() / 2);
    std::sort(half.begin(), half.end(), xOrder);
    return half.front();
}

} // namespace

Blob* BlobList::getTopBlob()
{
    return firstAfterSort(blobs, yAscSort);
}

Blob* BlobList::getBottomBlob()
{
    return firstAfterSort(blobs, yDescSort);
}

Blob* BlobList::getLeftBlob()
{
    return firstAfterSort(blobs, xAscSort);
}

Blob* BlobList::getRightBlob()
{
    return firstAfterSort(blobs, xDescSort);
}

Blob* BlobList::getTopLeftBlob()
{
    return cornerBlob(blobs, yAscSort, xAscSort);
}

Blob* BlobList::getTopRightBlob()
{
    return cornerBlob(blobs, yAscSort, xDescSort);
}

Blob* BlobList::getBottomLeftBlob()
{
    return cornerBlob(blobs, yDescSort, xAscSort);
}

Blob* BlobList::getBottomRightBlob()
{
    return cornerBlob(blobs, yDescSort, xDescSort);
}

Blob* BlobList::getSortedBlob(int code)
{
    if (blobs.empty())
        return nullptr;
    switch (code) {
    case -1: return blobs.front();
    case 0: return getTopBlob();
    case 1: return getLeftBlob();
    case 2: return getRightBlob();
    case 3: return getBottomBlob();
    case 4: return getTopLeftBlob();
    case 5: return getTopRightBlob();
    case 6: return getBottomLeftBlob();
    case 7: return getBottomRightBlob();
    default: return nullptr;
    }
}
