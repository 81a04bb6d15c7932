// Touches that reach beyond the fold of a taken lens model, through
// the pen interface and on into libtapinject as a host hands records on:
// each touch ends with exactly one release, and no contact stays down on
// the simulated touch device.

#include "MultitouchReplay.h"
#include "UinputSimulator.h"
#include "lens_models.h"
#include "pen_api_support.h"
#include "synthetic_frames.h"
#include "touchapi.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <functional>
#include <string>
#include <vector>

using namespace penapi;
using namespace lensmodels;

namespace {

// libtapinject as a host loads it: by its path, its functions looked up by
// name.
class TapInject
{
public:
    TapInject() : library(dlopen(TAPINJECT_PATH, RTLD_NOW | RTLD_LOCAL))
    {
        EXPECT_NE(library, nullptr) << dlerror();
    }
    TapInject(const TapInject&) = delete;
    TapInject& operator=(const TapInject&) = delete;

    template <typename F>
    F* function(const char* name) const
    {
        void* symbol = library ? dlsym(library, name) : nullptr;
        EXPECT_NE(symbol, nullptr) << name;
        return reinterpret_cast<F*>(symbol);
    }

private:
    void* library;
};

// A host's touch road: each record of a new blob puts its contact down, of a
// tracked or held one moves it, of a released one lifts it.
class TouchHost
{
public:
    TouchHost()
        : create(tapinject.function<decltype(createReference)>("createReference")),
          down(tapinject.function<decltype(handleDown)>("handleDown")),
          move(tapinject.function<decltype(handleMove)>("handleMove")),
          up(tapinject.function<decltype(handleUp)>("handleUp")),
          remove(tapinject.function<decltype(dispose)>("dispose")), device(create(kScreenWidth, kScreenHeight))
    {
    }
    ~TouchHost() { remove(device); }

    void handOn(const std::vector<Record>& records)
    {
        for (const Record& r : records) {
            const int id = (int)r[Field::SessionId];
            const cv::Point2d p = screenPosition(r);
            switch ((int)r[Field::State]) {
            case BlobNew: down(device, p.x, p.y, id); break;
            case BlobTracked: move(device, p.x, p.y, id); break;
            case BlobReleased: up(device, p.x, p.y, id); break;
            }
        }
    }

    // What the desktop reads from the device: no contact may be down, and
    // every contact begun has ended.
    void expectNoContactDown() const
    {
        uinputsim::MultitouchReplay replay(256);
        replay.feed(desktop.events());
        EXPECT_TRUE(replay.faults().empty());
        EXPECT_TRUE(replay.current().empty()) << replay.current().size() << " contacts stay down";
        EXPECT_GT(replay.contactsBegun(), 0);
        EXPECT_EQ(replay.contactsBegun(), replay.contactsEnded());
    }

private:
    uinputsim::UinputSimulator desktop;
    TapInject tapinject;
    decltype(createReference)* create;
    decltype(handleDown)* down;
    decltype(handleMove)* move;
    decltype(handleUp)* up;
    decltype(dispose)* remove;
    TouchController* device;
};

// k1 -4 at f 1500 about the frame's centre, taken: its fold lies 289 px out.
const LensModel kFold289{"k1 of -4 at f 1500", {1500, 0, 376, 0, 1500, 240, 0, 0, 1}, {-4, 0, 0, 0, 0}};
// k1 -0.6 at f 600 about the frame's centre, taken: its fold lies 298 px
// out, and camera point (72, 88) lies beyond it.
const LensModel kFold298{"k1 of -0.6 at f 600", {600, 0, 376, 0, 600, 240, 0, 0, 1}, {-0.6, 0, 0, 0, 0}};
// No distortion.
const LensModel kPinhole{"a pinhole", {600, 0, 376, 0, 600, 240, 0, 0, 1}, {0, 0, 0, 0, 0}};

void giveModel(APHandle pen, const LensModel& m)
{
    cv::Matx33d matrix = m.matrix;
    cv::Vec<double, 5> coefficients = m.coefficients;
    testing::internal::CaptureStdout();
    APInitUndistortion(pen, matrix.val, coefficients.val);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << m.what << " is taken";
}

// A calibrated stylus pen whose screen is seen through `screenLens`.
APHandle calibratedPen(const LensModel& screenLens, double fill)
{
    APHandle pen = createStylusPen();
    const ScreenThroughLens screen(screenLens, kFrameWidth, kFrameHeight, fill);
    calibrate(pen, screen.calibrationCamera(5), ScreenThroughLens::calibrationScreen(5), 5);
    return pen;
}

// `frames` positions from `from` to `to`.
std::vector<cv::Point2d> stroke(cv::Point2d from, cv::Point2d to, int frames)
{
    std::vector<cv::Point2d> path;
    for (int f = 0; f < frames; ++f)
        path.push_back(from + (to - from) * (f / (frames - 1.0)));
    return path;
}

// The records of a stylus stroke along `path`, then of frames without it
// until the pen has released it; `beforeFrame(f)` runs before frame f.
std::vector<std::vector<Record>> strokeRecords(APHandle pen, const std::vector<cv::Point2d>& path,
                                               const std::function<void(int)>& beforeFrame = [](int) {})
{
    std::vector<std::vector<Record>> frames;
    for (int f = 0; f < (int)path.size() + 6; ++f) {
        beforeFrame(f);
        synthetic::Frame frame = stylusAt(f < (int)path.size() ? std::vector<cv::Point2d>{path[f]}
                                                               : std::vector<cv::Point2d>());
        frames.push_back(convert(pen, frame));
    }
    return frames;
}

// Each session ends with one release, and the host lifts every contact.
void expectEveryTouchEnds(const std::vector<std::vector<Record>>& frames)
{
    TouchHost host;
    SessionLog sessions;
    for (const std::vector<Record>& records : frames) {
        sessions.add(records);
        host.handOn(records);
    }
    EXPECT_GT(sessions.expectAllReleased(), 0u);
    host.expectNoContactDown();
}

void expectEveryRecordCorrected(const std::vector<std::vector<Record>>& frames, const LensModel& m)
{
    for (size_t f = 0; f < frames.size(); ++f)
        for (const Record& r : frames[f])
            EXPECT_TRUE(recordHasCorrection(m, r))
                << "frame " << f << ": a record of the tip at " << rawCentre(r) << ", beyond the fold";
}

} // namespace

// A stroke from the middle of the frame into its corner, beyond the fold of
// the model, where it rests and lifts: its records stop where the model
// stops correcting, and it ends with its release like a touch that leaves
// the camera's view.
TEST(LensReachInjection, ATouchMovingWhereTheModelCannotCorrectItEnds)
{
    APHandle pen = calibratedPen(kFold289, 0.5);
    giveModel(pen, kFold289);
    std::vector<cv::Point2d> path = stroke({376, 240}, {20, 20}, 40);
    path.insert(path.end(), 10, cv::Point2d(20, 20));
    const auto frames = strokeRecords(pen, path);
    expectEveryRecordCorrected(frames, kFold289);
    expectEveryTouchEnds(frames);
}

// A stroke that starts in the corner, beyond the fold, and moves into the
// middle: it starts where the model corrects it, and ends with its release.
TEST(LensReachInjection, ATouchStartingWhereTheModelCannotCorrectItStartsWhereItCan)
{
    APHandle pen = calibratedPen(kFold289, 0.5);
    giveModel(pen, kFold289);
    const auto frames = strokeRecords(pen, stroke({20, 20}, {376, 240}, 40));
    expectEveryRecordCorrected(frames, kFold289);
    expectEveryTouchEnds(frames);
    EXPECT_TRUE(frames.front().empty()) << "the touch started beyond the fold";
}

// A stylus rests at camera point (72, 88) of a calibrated pen while the host
// takes a model beyond whose fold the point lies: the touch holds still where
// it was last reported until the pen releases it.
TEST(LensReachInjection, ATouchRestingWhereANewModelCannotCorrectItEnds)
{
    const cv::Point2d resting(72, 88);
    ASSERT_FALSE(hasCorrection(kFold298, resting));
    APHandle pen = calibratedPen(kPinhole, 0.95);
    const int loadedBefore = 10;
    const auto frames = strokeRecords(pen, std::vector<cv::Point2d>(20, resting), [&](int f) {
        if (f == loadedBefore)
            giveModel(pen, kFold298);
    });
    ASSERT_EQ(frames[loadedBefore - 1].size(), 1u);
    const Record last = frames[loadedBefore - 1][0];
    for (size_t f = loadedBefore; f < frames.size(); ++f) {
        for (const Record& r : frames[f]) {
            EXPECT_EQ(screenPosition(r), screenPosition(last)) << "frame " << f;
            EXPECT_EQ(undistortedCentre(r), undistortedCentre(last)) << "frame " << f;
        }
    }
    expectEveryTouchEnds(frames);
}
