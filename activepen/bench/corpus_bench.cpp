// APConvert on the frames of the frame corpus, each beside the bare chain of
// a stylus detection on the same frame: threshold, contours, moments and one
// lens correction of a point per contour. The pen and the chain take each
// frame in turn, so that their ratio holds even when the machine's load
// changes during the run. The unit R, the bare chain on a frame with one
// stylus tip, is timed in the same benchmark just before.
//
// Counters (medians of single frames, microseconds): pen_us, chain_us, R_us;
// ratios pen_per_chain = pen_us / chain_us and pen_in_R = pen_us / R_us.
// The benchmark's own time is the mean of APConvert alone.
//
// Run on one core with repetitions to steady the figures, e.g.
//   taskset -c 3 activepen_corpus_bench --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true

#include "../tests/frame_corpus.h"

#include "OcvUndistortion.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>

namespace {

constexpr double kStylusThreshold = 245.0;
constexpr int kUnitRuns = 300;

// Threshold, contours, moments and one corrected point per contour.
class BareChain
{
public:
    explicit BareChain(bool lens)
    {
        if (lens) {
            const penapi::World world = corpus::worldFor(corpus::kT3, true);
            cv::Matx33d k = world.K;
            cv::Vec<double, 5> d = world.coefficients;
            correction.init(k.val, d.val);
        }
    }

    double run(const synthetic::Frame& frame)
    {
        const cv::Mat image(frame.height, frame.width, CV_8UC1, const_cast<unsigned char*>(frame.data()));
        cv::threshold(image, binary, kStylusThreshold, 255, cv::THRESH_BINARY);
        cv::findContours(binary, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
        double sum = 0.0;
        for (const std::vector<cv::Point>& contour : contours) {
            const cv::Moments m = cv::moments(contour);
            const double x = m.m00 > 0.0 ? m.m10 / m.m00 : 0.0;
            const double y = m.m00 > 0.0 ? m.m01 / m.m00 : 0.0;
            sum += correction.filter(TVector(x, y), false).x;
        }
        return sum;
    }

private:
    OcvUndistortion correction;
    cv::Mat binary;
    std::vector<std::vector<cv::Point>> contours;
};

class Median
{
public:
    template <typename F>
    double time(F&& f)
    {
        const auto start = std::chrono::steady_clock::now();
        f();
        const double us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        values.push_back(us);
        return us;
    }
    double value()
    {
        if (values.empty())
            return 0.0;
        std::nth_element(values.begin(), values.begin() + (long)values.size() / 2, values.end());
        return values[values.size() / 2];
    }

private:
    std::vector<double> values;
};

void BM_Corpus(benchmark::State& state, const corpus::Entry& entry)
{
    corpus::Case c = corpus::build(entry);
    APHandle pen = corpus::openPen(c);
    int count = 0;
    for (size_t f = 0; f < c.firstTimed; ++f)
        APConvert(pen, c.frames[f].data(), &count, 2);

    BareChain chain(c.lens);
    const penapi::World world = corpus::worldFor(corpus::kT3, c.lens);
    const synthetic::Frame oneTip = corpus::stylusTips(corpus::kT3, {world.camera(960, 540)});

    // R first, in a loop of its own: right after a speckle frame it would
    // run with cold caches and come out several times larger.
    BareChain unitChain(c.lens);
    Median unitTimes;
    for (int i = 0; i < kUnitRuns; ++i)
        unitTimes.time([&] { benchmark::DoNotOptimize(unitChain.run(oneTip)); });

    Median penTimes, chainTimes;
    size_t next = c.firstTimed;
    for (auto _ : state) {
        synthetic::Frame& frame = c.frames[next];
        next = next + 1 < c.endTimed ? next + 1 : c.firstTimed;
        const double us = penTimes.time([&] { benchmark::DoNotOptimize(APConvert(pen, frame.data(), &count, 2)); });
        state.SetIterationTime(us * 1e-6);
        chainTimes.time([&] { benchmark::DoNotOptimize(chain.run(frame)); });
    }
    const double converted = penTimes.value();
    const double bare = chainTimes.value();
    const double unit = unitTimes.value();
    state.counters["pen_us"] = converted;
    state.counters["chain_us"] = bare;
    state.counters["R_us"] = unit;
    state.counters["pen_per_chain"] = bare > 0.0 ? converted / bare : 0.0;
    state.counters["pen_in_R"] = unit > 0.0 ? converted / unit : 0.0;
    state.counters["records"] = count;
}

const bool registered = [] {
    for (const corpus::Entry& entry : corpus::cases())
        benchmark::RegisterBenchmark(entry.name, BM_Corpus, entry)->UseManualTime()->Unit(benchmark::kMicrosecond);
    return true;
}();

} // namespace
