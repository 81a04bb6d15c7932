// Building the scan-area mask of a full T3 frame through a lens correction.
#include "OcvUndistortion.h"
#include "TPolygon.h"

#include <benchmark/benchmark.h>

#include <iostream>

namespace {

void BM_CroppingMaskThroughCameraModel(benchmark::State& state)
{
    OcvUndistortion lens;
    double k[9] = {600, 0, 376, 0, 610, 240, 0, 0, 1};
    double d[5] = {-0.25, 0.08, 0.001, -0.0005, 0};
    lens.init(k, d);
    TPolygon scanArea({{40, 30}, {712, 25}, {720, 455}, {30, 450}});
    std::cout.setstate(std::ios::failbit); // the vertex lines are not measured
    for (auto _ : state) {
        cv::Mat mask = cv::Mat::zeros(480, 752, CV_8UC1);
        scanArea.CreateCroppingMask(mask, &lens);
        benchmark::DoNotOptimize(mask.data);
    }
    std::cout.clear();
}
BENCHMARK(BM_CroppingMaskThroughCameraModel)->Unit(benchmark::kMillisecond);

} // namespace
