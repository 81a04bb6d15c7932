// Time of one APConvert at 752 x 480, through the pen interface as a host
// calls it: stylus and finger mode, 0 to 10 touches, a 5 x 5 and a 15 x 15
// calibration grid. Besides the mean, each run reports the median and the
// 99th percentile of the single frames (microseconds).

#include "../tests/pen_api_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <tuple>

using namespace penapi;

namespace {

// Touch positions on the screen, far enough apart to stay separate blobs.
std::vector<cv::Point2d> touchesOnScreen(int count)
{
    std::vector<cv::Point2d> touches;
    for (int row = 0; row < 3 && (int)touches.size() < count; ++row)
        for (int column = 0; column < 4 && (int)touches.size() < count; ++column)
            touches.emplace_back(300 + column * 420, 250 + row * 300);
    return touches;
}

struct Session
{
    APHandle pen = nullptr;
    std::vector<synthetic::Frame> frames; // taken in turn
};

Session makeSession(bool finger, int touches, int gridSize)
{
    const World world;
    Session session;
    session.pen = createPen();
    setUpEngine(session.pen);
    const std::vector<cv::Point2d> screen = serpentineScreenGrid(gridSize);
    std::vector<cv::Point2d> camera;
    for (const cv::Point2d& s : screen)
        camera.push_back(world.camera(s.x, s.y));
    calibrate(session.pen, flatten(camera), flatten(screen), (unsigned)gridSize);
    APSetLCMode(session.pen, finger ? 1 : 0);

    std::vector<cv::Point2d> spots;
    for (const cv::Point2d& t : touchesOnScreen(touches))
        spots.push_back(world.camera(t.x, t.y));
    if (finger) {
        CurtainFrames curtain(11);
        for (int i = 0; i < 4; ++i)
            session.frames.push_back(curtain(spots));
        // A settled background model before the first timed frame.
        synthetic::Frame glow = curtain({});
        for (int i = 0; i < 25; ++i)
            convert(session.pen, glow);
    } else {
        session.frames.push_back(stylusAt(spots));
    }
    return session;
}

Session& sessionFor(bool finger, int touches, int gridSize)
{
    static std::map<std::tuple<bool, int, int>, Session> sessions;
    const auto key = std::make_tuple(finger, touches, gridSize);
    auto found = sessions.find(key);
    if (found == sessions.end())
        found = sessions.emplace(key, makeSession(finger, touches, gridSize)).first;
    return found->second;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    const size_t k = std::min(values.size() - 1, (size_t)(fraction * (values.size() - 1) + 0.5));
    std::nth_element(values.begin(), values.begin() + (long)k, values.end());
    return values[k];
}

void BM_APConvert(benchmark::State& state)
{
    const bool finger = state.range(0) != 0;
    const int touches = (int)state.range(1);
    const int gridSize = (int)state.range(2);
    Session& session = sessionFor(finger, touches, gridSize);

    std::vector<double> frameMicroseconds;
    int count = 0;
    size_t next = 0;
    for (auto _ : state) {
        synthetic::Frame& frame = session.frames[next++ % session.frames.size()];
        const auto start = std::chrono::steady_clock::now();
        double* records = APConvert(session.pen, frame.data(), &count, 2);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(records);
        frameMicroseconds.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    state.counters["median_us"] = percentile(frameMicroseconds, 0.5);
    state.counters["p99_us"] = percentile(frameMicroseconds, 0.99);
    state.counters["records"] = count;
}

BENCHMARK(BM_APConvert)
    ->ArgNames({"finger", "touches", "grid"})
    ->ArgsProduct({{0, 1}, {0, 1, 5, 10}, {5, 15}})
    ->Unit(benchmark::kMicrosecond);

} // namespace
