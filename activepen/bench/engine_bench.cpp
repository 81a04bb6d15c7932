// ProcessImage of the laser-curtain engine on synthetic frames: stylus mode
// with 0, 1 and 10 tips and finger mode with 0, 1, 5 and 10 spots, on both
// sensor frame sizes; finger frames reported apart for the normal frame, the
// periodic background-update frame and the background-reset frame.
//
// Each frame is timed on its own; the counters median_us and p99_us give the
// median and the 99th percentile of the single-frame times.

#include "../tests/engine_test_support.h"
#include "../tests/synthetic_frames.h"

#include "OcvUndistortion.h"
#include "lasercurtaintrackingengine2.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

namespace {

// Callbacks that do nothing, so the engine has exposure and mode-change targets while being timed.
void noCallback(int) {}

// Single-frame times of one benchmark run.
class FrameTimes
{
public:
    // Measures only the call it is given, in microseconds on the steady clock, and keeps one entry
    // per call for report.
    template <typename F>
    void time(F&& processFrame)
    {
        const auto start = std::chrono::steady_clock::now();
        processFrame();
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }

    void report(benchmark::State& state)
    {
        if (times.empty())
            return;
        // Sorting lets both counters be read by index. The median is element n / 2, which is the
        // upper of the two middle values when n is even.
        std::sort(times.begin(), times.end());
        state.counters["median_us"] = times[times.size() / 2];
        // The p99 index is 0.99 n truncated and capped at n - 1. For n = 1000 it is element 990;
        // for n = 50, 49.5 truncates to 49, the slowest frame.
        state.counters["p99_us"] = times[std::min(times.size() - 1, (size_t)(0.99 * times.size()))];
    }

private:
    std::vector<double> times;
};

// Spreads count tips evenly across the width with 40-pixel margins, each centred in its slot, and
// steps each tip 25 rows lower. At width 752 with two tips: x = 208.3 and 544.3, y = 100.6 and
// 125.6. max(count, 1) keeps the divisor nonzero.
std::vector<synthetic::Tip> tips(int count, int width)
{
    std::vector<synthetic::Tip> result;
    for (int i = 0; i < count; ++i)
        result.push_back({40.3 + (width - 80) * (i + 0.5) / std::max(count, 1), 100.6 + 25.0 * i});
    return result;
}

// The frame is built once and every iteration processes that same frame. Only ProcessImage and
// take fall inside the timed lambda.
void BM_Stylus(benchmark::State& state)
{
    const int width = (int)state.range(0);
    const int count = (int)state.range(1);
    LaserCurtainTrackingEngine2 engine(width, synthetic::kSensorHeight, 0);
    engine.SetExposureCallback(noCallback);
    engine.SetModeChangedCallback(noCallback);
    engine.setUserMode(Stylus);
    const synthetic::Frame frame = synthetic::stylusFrame(width, synthetic::kSensorHeight, tips(count, width));
    FrameTimes times;
    for (auto _ : state) {
        enginetest::Blobs blobs;
        times.time([&] { blobs = enginetest::take(engine.ProcessImage(frame.data())); });
        benchmark::DoNotOptimize(blobs.data());
    }
    times.report(state);
}

// Which frame of the background cycle is measured.
enum FingerFrame { NormalFrame, UpdateFrame, ResetFrame };

void BM_Finger(benchmark::State& state)
{
    const int width = (int)state.range(0);
    const int count = (int)state.range(1);
    // range(2) carries a FingerFrame value as its integer.
    const FingerFrame kind = (FingerFrame)state.range(2);
    const int height = synthetic::kSensorHeight;

    OcvUndistortion lens;
    LaserCurtainTrackingEngine2 engine(width, height, 0);
    engine.SetExposureCallback(noCallback);
    engine.SetModeChangedCallback(noCallback);
    engine.setParams(0, 0, 40000, 200000, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 245.0, 12.0, nullptr, 0, 0, nullptr, 0,
                     0, false, false, 0);
    engine.setUndistortion(&lens);
    // The horizontal scale grows with width / 752, so at a width of 752 it is 650 / 1920.
    const cv::Matx33d view(650.0 / 1920.0 * width / 752.0, 0, 50, 0, 400.0 / 1080.0, 40, 0, 0, 1);
    enginetest::Calibration calibration(view, 1920, 1080);
    calibration.applyTo(engine);
    engine.setUserMode(Finger);

    // A fixed seed gives every run the same noise.
    std::mt19937 rng(7);
    auto makeFrame = [&](int spots) {
        synthetic::Scene scene(width, height);
        scene.addGlow(30.0, 60.0, 0.01);
        // Spots start 80 pixels from each side and are spread evenly across the width. Their rows
        // cycle through five heights 15 apart (i % 5). With no spots the loop does not run, so
        // nothing divides by zero.
        for (int i = 0; i < spots; ++i)
            scene.addGaussian(80.3 + (width - 160) * (i + 0.5) / spots, 260.7 + 15.0 * (i % 5), 2.0, 120.0);
        scene.addNoise(rng, 1.5);
        synthetic::Frame frame = scene.render();
        synthetic::writeImageDetails(frame);
        return frame;
    };
    const synthetic::Frame empty = makeFrame(0);
    const synthetic::Frame frame = makeFrame(count);
    // Five spot-free frames are processed before any timing, so the timed frames follow frames
    // without spots.
    for (int i = 0; i < 5; ++i)
        enginetest::take(engine.ProcessImage(empty.data()));

    // Background counter: 0 on the update frame, any other value otherwise.
    auto advanceTo = [&](bool update) {
        // Processes the spot frame until "counter equals 21" matches update. When it already
        // matches, no frame is processed.
        while ((engine.getBackgroundFrameCounter() == 21) != update)
            enginetest::take(engine.ProcessImage(frame.data()));
    };
    FrameTimes times;
    size_t found = 0;
    for (auto _ : state) {
        // Advancing and resetting run with timing paused, so the benchmark time, like FrameTimes,
        // covers only the one processed frame.
        state.PauseTiming();
        if (kind == UpdateFrame)
            advanceTo(true);
        else
            advanceTo(false);
        // The reset comes after advancing to a non-update frame, so the timed frame is the first
        // one after a reset.
        if (kind == ResetFrame)
            engine.resetBackgroundTable();
        state.ResumeTiming();
        enginetest::Blobs blobs;
        times.time([&] { blobs = enginetest::take(engine.ProcessImage(frame.data())); });
        // Only the last iteration's count is kept; the frame is the same every time.
        found = blobs.size();
    }
    times.report(state);
    state.counters["blobs"] = (double)found;
}

// Two widths times three tip counts give six stylus runs.
void stylusArgs(benchmark::internal::Benchmark* b)
{
    for (int width : {synthetic::kT3Width, synthetic::kT2Width})
        for (int count : {0, 1, 10})
            b->Args({width, count});
    b->ArgNames({"width", "tips"});
}

// Two widths, four spot counts and three frame kinds give 24 finger runs.
void fingerArgs(benchmark::internal::Benchmark* b)
{
    for (int width : {synthetic::kT3Width, synthetic::kT2Width})
        for (int count : {0, 1, 5, 10})
            for (int kind : {NormalFrame, UpdateFrame, ResetFrame})
                b->Args({width, count, kind});
    b->ArgNames({"width", "spots", "frame"});
}

} // namespace

BENCHMARK(BM_Stylus)->Apply(stylusArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Finger)->Apply(fingerArgs)->Unit(benchmark::kMicrosecond);
