// One frame of the pen's tracking road at the tracked list's capacity:
// 1000 blobs matched to the previous frame's, smoothed three times, their
// vanished histories dropped, and written as output records.

#include "Blob.h"
#include "BlobList.h"
#include "Interpolation.h"
#include "OcvUndistortion.h"
#include "TPolygon.h"
#include "TransformArea.h"
#include "TransformGrid.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr int kBlobs = 1000;

// Lays the blobs out in 40 columns and 25 rows, 18 pixels apart starting at 20, each jittered by
// up to 3 pixels in x and y. For example, blob 41 sits near (38, 38). The blobs are allocated with
// new; the tracked list's remaining blobs are deleted after the loop.
BlobList frameOfBlobs(std::mt19937& rng)
{
    std::uniform_real_distribution<double> jitter(-3.0, 3.0);
    BlobList fresh;
    for (int i = 0; i < kBlobs; ++i) {
        Blob* b = new Blob(20.0 + 18.0 * (i % 40) + jitter(rng), 20.0 + 18.0 * (i / 40) + jitter(rng), 6, 6);
        b->kind = FingerBlob;
        fresh.add(b);
    }
    return fresh;
}

void BM_TrackSmoothAndWriteFrame(benchmark::State& state)
{
    std::mt19937 rng(1);
    BlobList tracked;
    Interpolation listSmoother(0.3), bezierSmoother(0.4), zoneSmoother(0.5);
    TransformGrid grid1, grid2;
    const std::vector<TVector> square{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}};
    const std::vector<TVector> screen{{0, 0}, {2000, 0}, {2000, 2000}, {0, 2000}};
    // Only grid1 gets a cell, mapping a 1000-unit square onto a 2000-unit screen square; grid2
    // stays empty.
    grid1.SetAreas({TransformArea(TPolygon(square), TPolygon(screen), TPolygon(square))});
    OcvUndistortion correction1, correction2;
    // Sized for a full list: one record of kFieldCount values per blob the list can hold.
    std::vector<double> out(BlobList::kCapacity * BlobOutputRecord::kFieldCount);

    for (auto _ : state) {
        tracked.mergeWith(frameOfBlobs(rng), 2);
        listSmoother.InertiaCurveFilter(&tracked, Interpolation::kAutomaticWeight);
        bezierSmoother.BezierCurveFilter(&tracked, false);
        for (Blob* b : tracked.blobs)
            zoneSmoother.InertiaCurveFilter(b, Interpolation::kAutomaticWeight);
        for (Interpolation* s : {&listSmoother, &bezierSmoother, &zoneSmoother})
            s->DropHistoriesNotIn(&tracked);
        benchmark::DoNotOptimize(
            tracked.ToArray(out.data(), &grid1, &grid2, &correction1, &correction2, nullptr));
    }
    // Frees the blobs still held by the tracked list after the last frame.
    for (Blob* b : tracked.blobs)
        delete b;
}
BENCHMARK(BM_TrackSmoothAndWriteFrame)->Unit(benchmark::kMillisecond);

} // namespace
