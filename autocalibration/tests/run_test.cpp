// The calibration run as far as it goes without a picture to look at: the
// failure paths of start, the exposure search, the projection-delay
// measurement and the exposure each camera is given. Frames come from a
// scripted camera whose contrast depends on the exposure the host was told.
#include "autocalibration.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using kvac::AutoCalibration;
using kvac::ImageSource;
using scratch::TempDir;

const int kCamWidth = 8;
const int kCamHeight = 8;

// The scripted camera: every frame is half dark, half bright around 128, so
// that its quality (mean absolute deviation) is exactly contrast(exposure).
struct ScriptedCamera {
    std::function<int(int)> contrast = [](int) { return 0; };
    std::vector<int> exposures;
    int exposure = 0;
    int frames = 0;
    std::vector<std::vector<unsigned char>> script; // frames to hand out first, in order
    bool deliverNothing = false;
    cv::Size size{kCamWidth, kCamHeight}; // of the frames of the contrast pattern
    double noise = 0.0;                   // sigma of the seeded noise on each of them
    cv::RNG rng{20261217};
    std::vector<unsigned char> buffer;
};
ScriptedCamera camera;

void recordExposure(int exposure)
{
    camera.exposure = exposure;
    camera.exposures.push_back(exposure);
}

unsigned char* scriptedFrame(int)
{
    ++camera.frames;
    if (camera.deliverNothing)
        return nullptr;
    if (!camera.script.empty()) {
        camera.buffer = camera.script.front();
        camera.script.erase(camera.script.begin());
        return camera.buffer.data();
    }
    const int a = std::max(0, std::min(127, camera.contrast(camera.exposure)));
    const cv::Size size = camera.size;
    camera.buffer.assign(static_cast<size_t>(size.area()), 0);
    cv::Mat frame(size, CV_8UC1, camera.buffer.data());
    frame.colRange(0, size.width / 2).setTo(128 - a);
    frame.colRange(size.width / 2, size.width).setTo(128 + a);
    if (camera.noise > 0.0) {
        cv::Mat noise(size, CV_16SC1);
        camera.rng.fill(noise, cv::RNG::NORMAL, 0.0, camera.noise);
        cv::Mat noisy;
        cv::add(frame, noise, noisy, cv::noArray(), CV_8UC1);
        noisy.copyTo(frame);
    }
    return camera.buffer.data();
}

// A peak of contrast 100 at the given exposure, falling by one per ten.
std::function<int(int)> peakAt(int best)
{
    return [best](int e) { return 100 - std::abs(e - best) / 10; };
}

class ACRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        camera = ScriptedCamera();
    }

    std::unique_ptr<AutoCalibration> make(int camWidth = kCamWidth, int camHeight = kCamHeight,
                                          cv::Size screen = cv::Size(320, 240), bool multiCamera = false)
    {
        // A finished run removes the process-wide callbacks: set them again.
        ImageSource::getImageCB = scriptedFrame;
        ImageSource::setExposureCB = recordExposure;
        std::string dir = dir_.path();
        auto ac = std::unique_ptr<AutoCalibration>(
            new AutoCalibration(&dir[0], &dir[0], multiCamera, camWidth, camHeight, screen.width, screen.height));
        ac->sensorType = 1;
        return ac;
    }

    // One settings file line per value, in order.
    void writeSettingsLines(const std::vector<double>& values)
    {
        std::ofstream out(dir_.path() + "/ACConf.txt");
        for (double v : values)
            out << "value: " << v << "\n";
    }

    // A grid of 8 rows on the 320 x 240 screen.
    void writeSettings(int columns, int exposure, int step, int initialDelay = 1)
    {
        writeSettingsLines({static_cast<double>(columns), 8, 4, 10, 10, 0, 2.5, 1.6, 12, 50, 0,
                            static_cast<double>(exposure), static_cast<double>(step), 0, 0, 0, 0, 0, 0, 0, 0,
                            static_cast<double>(initialDelay)});
    }

    int runStart(AutoCalibration& ac, int sensorType, int cameraCount = 1)
    {
        testing::internal::CaptureStdout();
        const int result = ac.start(recordExposure, scriptedFrame, sensorType, cameraCount);
        output_ = testing::internal::GetCapturedStdout();
        return result;
    }

    bool printed(const std::string& text) const { return output_.find(text) != std::string::npos; }

    TempDir dir_;
    std::string output_;
};

TEST_F(ACRun, ExposureSearch)
{
    struct Case {
        const char* what;
        int sensorType;
        int start;
        double step;
        double minExposure;
        std::function<int(int)> contrast;
        std::vector<int> tried;
        int best;
    };
    const Case cases[] = {
        {"coarse climb to the peak, fine climb stops at once", 1, 300, 100, 0, peakAt(700),
         {300, 400, 500, 600, 700, 800, 720}, 700},
        {"climb stops above 1000 and the fine climb goes on from the best", 1, 850, 100, 0,
         [](int e) { return e / 10; }, {850, 950, 970, 990}, 990},
        {"T2 values: the step above is best, every further try is above 1000", 0, 160000, 40000, 0,
         [](int e) { return e / 2000; }, {160000, 200000}, 200000},
        {"best below the start: fine descent", 1, 500, 100, 0, peakAt(300),
         {500, 600, 400, 380, 360, 340, 320}, 320},
        {"fine descent bounded by the minimum exposure", 1, 500, 100, 350, peakAt(300),
         {500, 600, 400, 380, 360}, 360},
        {"near the best, slightly less", 1, 500, 100, 0, peakAt(490), {500, 600, 400, 480}, 500},
        {"near the best, slightly more", 1, 500, 100, 0, peakAt(510), {500, 600, 400, 520}, 500},
        {"T3 exposures above 999 are sent as 999", 1, 950, 100, 0, [](int) { return 5; },
         {950, 999, 850, 970}, 950},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        camera = ScriptedCamera();
        camera.contrast = c.contrast;
        auto ac = make();
        ac->sensorType = c.sensorType;
        ac->exposureStep = c.step;
        ac->minExposure = c.minExposure;
        testing::internal::CaptureStdout();
        ImageSource cam(0, kCamWidth, kCamHeight);
        const int best = ac->findBestExposure(c.start, &cam);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(best, c.best);
        EXPECT_EQ(camera.exposures, c.tried);
        EXPECT_EQ(camera.frames, static_cast<int>(c.tried.size()) * 11) << "every try takes 11 frames";
    }
    auto ac = make();
    EXPECT_EQ(ac->findBestExposure(300, nullptr), 0);
}

std::vector<unsigned char> flatFrame(int width, int height, unsigned char value)
{
    return std::vector<unsigned char>(static_cast<size_t>(width) * height, value);
}

TEST_F(ACRun, ProjectionDelay)
{
    // A 20 x 2 frame has ten sampled pixels, all in its first row.
    struct Case {
        const char* what;
        int initialDelay;
        std::vector<unsigned char> levels; // reference, then one frame per 100 ms
        int delay;
        int patternWait;
    };
    const Case cases[] = {
        {"fading over three frames", 600, {100, 90, 60, 30, 20, 20, 0}, 400, 480},
        {"nothing fades", 300, {0, 0, 0, 0}, 100, 120},
        {"a short delay still takes three frames", 250, {50, 10, 5, 5}, 200, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        camera = ScriptedCamera();
        for (unsigned char level : c.levels)
            camera.script.push_back(flatFrame(20, 2, level));
        auto ac = make(20, 2);
        ac->initialDelay = c.initialDelay;
        ac->canvas = cv::Mat::zeros(240, 320, CV_8UC1);
        ImageSource cam(0, 20, 2);
        testing::internal::CaptureStdout();
        const int delay = ac->getDelayInProjection(&cam);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(delay, c.delay);
        EXPECT_EQ(ac->patternWait, c.patternWait);
        EXPECT_EQ(ac->initialDelay, c.patternWait);
        EXPECT_EQ(camera.frames, static_cast<int>(c.levels.size()));
        EXPECT_NE(out.find("delayFactor: " + std::to_string(c.delay) + "\n"), std::string::npos) << out;
    }

    camera = ScriptedCamera();
    camera.deliverNothing = true;
    auto ac = make(20, 2);
    ac->initialDelay = 700;
    ac->patternWait = 33;
    ImageSource cam(0, 20, 2);
    EXPECT_EQ(ac->getDelayInProjection(&cam), 100);
    EXPECT_EQ(ac->initialDelay, 700) << "without a first frame nothing changes";
    EXPECT_EQ(ac->patternWait, 33);
}

TEST_F(ACRun, SetExposureKeepsToWhatTheSensorTakes)
{
    struct Case { const char* what; int sensorType; int asked; int sent; };
    const Case cases[] = {
        {"T3: at most 999", 1, 1500, 999},
        {"T2: no upper limit", 0, 1500, 1500},
        {"T3: nothing below 0", 1, -5, 0},
        {"T2: nothing below 0", 0, -40000, 0},
    };
    ImageSource cam(0, kCamWidth, kCamHeight);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        camera = ScriptedCamera();
        auto ac = make();
        ac->sensorType = c.sensorType;
        ac->currentExposure = 42;
        testing::internal::CaptureStdout();
        ac->setExposure(&cam, c.asked);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(camera.exposures, std::vector<int>{c.sent});
        EXPECT_EQ(out, "old exposure: 42 new exposure: " + std::to_string(c.sent));
        EXPECT_EQ(ac->currentExposure, c.sent);
        ac->setExposure(nullptr, 5);
        EXPECT_EQ(camera.exposures.size(), 1u);
    }
}

TEST_F(ACRun, MissingCallbacksStopBeforeAnything)
{
    writeSettings(3, 300, 100);
    auto ac = make();
    testing::internal::CaptureStdout();
    EXPECT_EQ(ac->start(recordExposure, nullptr, 1, 1), 0);
    EXPECT_EQ(ac->start(nullptr, scriptedFrame, 1, 1), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Callbacks are not set! SetExposureCB and GetImageCB need to be set. Exit.\n"),
              std::string::npos);
    EXPECT_EQ(out.find("[AC] reading config"), std::string::npos);
    EXPECT_EQ(out.find("[AC] showing fullscreen"), std::string::npos);
    EXPECT_EQ(camera.frames, 0);
}

// The points the detector returns for a row are taken only where the frame
// shows a whole dot at each, inside the camera's view of the segment, each
// dot found once. The frame is 64 x 48, the reference flat, the camera's view
// of the segment x 8 to 55, y 8 to 39 (or the whole frame); a dot is a disc
// brighter than the reference by its contrast (darker in the inverted pass),
// of one pixel unless told. Frame and reference may carry seeded noise: a dot
// must stand above what the noise of their difference reaches in the view.
TEST_F(ACRun, FoundRowsThatCannotBeTheDotsAreNotTaken)
{
    struct Dot {
        cv::Point at;
        int contrast;
        int radius = 0;
    };
    struct Case {
        const char* what;
        kvac::PointList row;
        std::vector<Dot> dots;
        bool blackDots; // the frame shows black dots on a lit reference
        bool inverted;  // the pass that looks for black dots
        const char* refusal; // the start of the line; nullptr: taken
        double noise = 0.0;       // spread of the noise in frame and reference
        bool wholeFrameView = false; // the camera sees the segment up to the frame's edges
    };
    const std::vector<Dot> rowOfDots = {{{12, 24}, 100}, {{24, 24}, 100}, {{36, 24}, 100}, {{48, 24}, 100}};
    const kvac::PointList centres = {{12.2, 24.1}, {23.9, 23.8}, {36, 24}, {48.3, 24.4}};
    const std::vector<Dot> dotsTo56 = {{{12, 24}, 100}, {{24, 24}, 100}, {{36, 24}, 100}, {{56, 24}, 100}};
    const std::vector<Dot> dimDots = {{{12, 24}, 16, 2}, {{24, 24}, 16, 2}, {{36, 24}, 16, 2}, {{48, 24}, 16, 2}};
    const kvac::PointList dotAtTheLeftEdge = {{1.4, 24}, {24, 24}, {36, 24}, {48, 24}};
    const double nan = std::nan("");
    const Case cases[] = {
        {"a row of dots", centres, rowOfDots, false, false, nullptr},
        {"black dots on a lit reference", centres, rowOfDots, true, true, nullptr},
        {"black dots taken for white ones", centres, rowOfDots, true, false,
         "[AC] row 3: the frame shows no dot at point 0 "},
        {"white dots taken for black ones", centres, rowOfDots, false, true,
         "[AC] row 3: the frame shows no dot at point 0 "},
        {"one dot found twice", {{12, 24}, {24, 24}, {24, 24}, {48, 24}}, rowOfDots, false, false,
         "[AC] row 3: points 1 and 2 were found at one place (24, 24), the row is not taken"},
        {"two points 0.9 px apart", {{12, 24}, {24, 24}, {24.9, 24}, {48, 24}}, rowOfDots, false, false,
         "[AC] row 3: points 1 and 2 were found at one place "},
        {"two points 1 px apart", {{12, 24}, {24, 24}, {25, 24}, {48, 24}}, rowOfDots, false, false, nullptr},
        {"a point on the last pixel of the segment's view", {{12, 24}, {24, 24}, {36, 24}, {55.4, 24}}, dotsTo56,
         false, false, nullptr},
        {"a point one pixel beyond it", {{12, 24}, {24, 24}, {36, 24}, {55.6, 24}}, dotsTo56, false, false,
         "[AC] row 3: point 3 (55.6, 24) lies outside the camera's view of the segment, the row is not taken"},
        {"a point above the view", {{12, 24}, {24, 24}, {36, 7.4}, {48, 24}}, rowOfDots, false, false,
         "[AC] row 3: point 2 (36, 7.4) lies outside "},
        {"a point outside the frame", {{-3, 24}, {24, 24}, {36, 24}, {48, 24}}, rowOfDots, false, false,
         "[AC] row 3: point 0 (-3, 24) lies outside "},
        {"a point that is no number", {{12, 24}, {24, 24}, {36, nan}, {48, 24}}, rowOfDots, false, false,
         "[AC] row 3: point 2 (36, nan) lies outside "},
        {"a frame without dots", centres, {}, false, false,
         "[AC] row 3: the frame shows no dot at point 0 (12.2, 24.1), the row is not taken"},
        {"dim dots clear of the noise", centres, dimDots, false, false, nullptr, 2.0},
        {"dim black dots clear of the noise", centres, dimDots, true, true, nullptr, 2.0},
        {"the same dots in a noise five times as strong", centres, dimDots, false, false,
         "[AC] row 3: the frame shows no dot at point ", 10.0},
        {"a point where only the noise is", {{12, 24}, {24, 31}, {36, 24}, {48, 24}}, dimDots, false, false,
         "[AC] row 3: the frame shows no dot at point 1 (24, 31), the row is not taken", 2.0},
        {"a dot's peak 2 px from the point", centres,
         {{{12, 24}, 100}, {{26, 22}, 100}, {{36, 24}, 100}, {{48, 24}, 100}}, false, false, nullptr},
        {"a dot's peak 3 px from the point", centres,
         {{{12, 24}, 100}, {{27, 24}, 100}, {{36, 24}, 100}, {{48, 24}, 100}}, false, false,
         "[AC] row 3: the frame shows no dot at point 1 "},
        {"a dot whose spot reaches the frame's left edge", dotAtTheLeftEdge,
         {{{1, 24}, 100, 2}, {{24, 24}, 100}, {{36, 24}, 100}, {{48, 24}, 100}}, false, false,
         "[AC] row 3: the camera does not see the whole dot at point 0 (1.4, 24), the row is not taken", 0.0, true},
        {"one whose spot ends a pixel inside it", {{3, 24}, {24, 24}, {36, 24}, {48, 24}},
         {{{3, 24}, 100, 2}, {{24, 24}, 100}, {{36, 24}, 100}, {{48, 24}, 100}}, false, false, nullptr, 0.0, true},
        {"a black dot whose spot reaches the frame's bottom edge", {{12, 24}, {24, 24}, {36, 24}, {48, 46.2}},
         {{{12, 24}, 100}, {{24, 24}, 100}, {{36, 24}, 100}, {{48, 46}, 100, 2}}, true, true,
         "[AC] row 3: the camera does not see the whole dot at point 3 ", 0.0, true},
        {"a spot clear of the edge whose centre lies nearer to it than the spot's radius",
         {{1, 24}, {24, 24}, {36, 24}, {48, 24}},
         {{{1, 20}, 100}, {{1, 21}, 100}, {{1, 22}, 100}, {{1, 23}, 100}, {{1, 24}, 100}, {{1, 25}, 100},
          {{1, 26}, 100}, {{1, 27}, 100}, {{1, 28}, 100}, {{24, 24}, 100}, {{36, 24}, 100}, {{48, 24}, 100}},
         false, false, "[AC] row 3: the camera does not see the whole dot at point 0 ", 0.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const unsigned char level = c.blackDots ? 200 : 20;
        cv::Mat reference(48, 64, CV_8UC1, cv::Scalar(level));
        cv::Mat frame = reference.clone();
        for (const Dot& d : c.dots)
            cv::circle(frame, d.at, d.radius, cv::Scalar(c.blackDots ? level - d.contrast : level + d.contrast),
                       cv::FILLED);
        cv::RNG rng(20261218);
        for (cv::Mat* image : {&reference, &frame}) {
            cv::Mat noise(image->size(), CV_16SC1);
            rng.fill(noise, cv::RNG::NORMAL, 0.0, c.noise);
            cv::add(*image, noise, *image, cv::noArray(), CV_8UC1);
        }
        auto ac = make(64, 48);
        ac->columns = 4;
        ac->projectionMask = cv::Mat::zeros(48, 64, CV_8UC1);
        ac->projectionMask(c.wholeFrameView ? cv::Rect(0, 0, 64, 48) : cv::Rect(8, 8, 48, 32)).setTo(255);
        const std::string refusal = ac->foundRowRefusal(c.row, 3, frame, reference, c.inverted);
        if (!c.refusal)
            EXPECT_EQ(refusal, "");
        else
            EXPECT_EQ(refusal.rfind(c.refusal, 0), 0u) << refusal;
    }

    // Before the camera's view is measured the whole frame counts.
    auto ac = make(64, 48);
    cv::Mat reference(48, 64, CV_8UC1, cv::Scalar(20));
    cv::Mat frame = reference.clone();
    frame.at<unsigned char>(1, 1) = 120;
    EXPECT_EQ(ac->foundRowRefusal({{1, 1}}, 0, frame, reference, false), "");
}

// A frame a few grey levels brighter or darker all over than its reference
// (auto-exposure, a lamp switched on, flicker) moves neither the level a dot
// must stand above nor the dot's extent: both are measured from the
// difference's own typical level. The frames are 752 x 480, each with
// noise of spread 1.5; a row of six dots in mid-frame (discs of radius 4,
// blurred as by the optics) stands 20 or 120 grey levels above a dark
// reference, or as far below a lit one in the inverted pass. The row is
// taken whichever way the brightness moved; the same frames without dots,
// or a point beside a dot where only the noise is, are not.
TEST_F(ACRun, AUniformChangeOfBrightnessMovesNeitherTheNoiseLevelNorTheDotsExtent)
{
    const cv::Size size(752, 480);
    const kvac::PointList row = {{150, 240}, {240, 240}, {330, 240}, {420, 240}, {510, 240}, {600, 240}};
    kvac::PointList besideADot = row;
    besideADot[3].y += 12;
    cv::RNG rng(20261218);
    auto noisy = [&](const cv::Mat& light) {
        cv::Mat noise(size, CV_32FC1);
        rng.fill(noise, cv::RNG::NORMAL, 0.0, 1.5);
        cv::Mat image;
        cv::Mat(light + noise).convertTo(image, CV_8UC1);
        return image;
    };
    for (bool inverted : {false, true})
        for (int contrast : {0, 20, 120})
            for (int change : {-5, -3, 3, 5}) {
                SCOPED_TRACE((inverted ? "black dots " : "white dots ") + std::to_string(contrast) +
                             " levels from the reference, the frame " + std::to_string(change) + " levels brighter");
                const cv::Mat light(size, CV_32FC1, cv::Scalar(inverted ? 200.0 : 30.0));
                cv::Mat dots = cv::Mat::zeros(size, CV_32FC1);
                for (const kvac::CalibPoint& p : row)
                    cv::circle(dots, cv::Point(static_cast<int>(p.x), static_cast<int>(p.y)), 4, cv::Scalar(contrast),
                               cv::FILLED);
                cv::GaussianBlur(dots, dots, cv::Size(0, 0), 1.2);
                const cv::Mat reference = noisy(light);
                const cv::Mat frame = noisy((inverted ? light - dots : light + dots) + change);
                auto ac = make(size.width, size.height);
                ac->columns = 6;
                ac->projectionMask = cv::Mat(size, CV_8UC1, cv::Scalar(255));
                const std::string refusal = ac->foundRowRefusal(row, 2, frame, reference, inverted);
                if (contrast == 0) {
                    EXPECT_EQ(refusal.rfind("[AC] row 2: the frame shows no dot at point 0 (150, 240), ", 0), 0u)
                        << refusal;
                    continue;
                }
                EXPECT_EQ(refusal, "");
                EXPECT_EQ(ac->foundRowRefusal(besideADot, 2, frame, reference, inverted),
                          "[AC] row 2: the frame shows no dot at point 3 (420, 252), the row is not taken");
            }
}

// Settings as users have them: 8 x 8 dots of radius 8 on a 1920 x 1080
// screen, 60 pixels from the top and the bottom, growing 5% a row.
std::vector<double> usersSettings()
{
    return {8, 8, 8, 100, 60, 0, 2.5, 1.6, 12, 50, 0, 300, 100, 0, 0, 0, 0, 0, 0, 0, 0.05, 300};
}

TEST_F(ACRun, SettingsThatCanNeverWorkAreTold)
{
    struct Case {
        const char* what;
        std::map<int, double> lines; // settings lines changed from the users' ones
        const char* refusal;         // the start of the line printed; nullptr: the run goes ahead
    };
    const Case cases[] = {
        {"as users have them", {}, nullptr},
        {"9 x 9", {{0, 9}, {1, 9}}, nullptr},
        {"7 rows: row 3 reaches into the lit half, which yields to its dots", {{1, 7}}, nullptr},
        {"6 rows: row 3 lies in the lower half, lit while it is shown", {{1, 6}},
         "[AC] settings line 1 (rows 6): the dots of row 3 lie inside the area lit while that row is shown"},
        {"3 rows: the last row is a top row", {{1, 3}}, "[AC] settings line 1 (rows 3): the dots of row 2 "},
        {"16 columns", {{0, 16}}, nullptr},
        {"17 columns", {{0, 17}}, "[AC] settings line 0 (columns 17): "},
        {"17 columns in 1 row", {{0, 17}, {1, 1}}, nullptr},
        {"a radius below 0", {{2, -3}}, "[AC] settings line 2 (dot radius -3): "},
        {"a radius cut to 0", {{2, -0.5}}, nullptr},
        {"a growth that gives the last row a radius below 0", {{20, -0.2}},
         "[AC] settings line 20 (dot growth -0.2): row 6 "},
        {"a growth that shrinks the dots", {{20, -0.1}}, nullptr},
        {"an initial delay of 0", {{21, 0}}, "[AC] settings line 21 (initial delay 0): "},
        {"an initial delay below 0", {{21, -300}}, "[AC] settings line 21 (initial delay -300): "},
        {"an initial delay above 10 s", {{21, 10001}}, "[AC] settings line 21 (initial delay 10001): "},
        {"an initial delay of 10 s", {{21, 10000}}, nullptr},
        {"an initial delay of 1 ms", {{21, 1}}, nullptr},
        {"a radius beyond any screen", {{2, 1e308}},
         "[AC] settings lines 2 and 20 (dot radius 2.14748e+09, dot growth 0.05): row 0 would be drawn with a radius "
         "of 2147483647, "},
        {"dots taller than the screen", {{2, 300}},
         "[AC] settings lines 2 and 20 (dot radius 300, dot growth 0.05): row 0 would be drawn with a radius of 562, "},
        {"a growth beyond any screen", {{20, 1e308}},
         "[AC] settings lines 2 and 20 (dot radius 8, dot growth 1e+308): row 1 would be drawn with a radius of "
         "2147483647, "},
        {"a vertical margin beyond any screen", {{4, 1e308}},
         "[AC] settings lines 1 and 4 (rows 8, vertical margin 2.14748e+09): rows 0 and 1 would be drawn at one "
         "height or in reverse order, "},
        {"a vertical margin below any screen", {{4, -1e308}},
         "[AC] settings line 4 (vertical margin -2.14748e+09): the dots of row 0, "},
        // Rows 0 to 7 are drawn with radii 15, 15, 16, 17, 18, 18, 19 and 20.
        {"a vertical margin that cuts the last row's grown dots", {{4, 20}},
         "[AC] settings line 4 (vertical margin 20): the dots of row 7, drawn with a radius of 20 (settings lines 2 "
         "and 20), would reach off the screen and be seen cut, exitting"},
        {"a vertical margin just wide enough for the last row", {{4, 21}}, nullptr},
        {"a vertical margin below 0", {{4, -5}}, "[AC] settings line 4 (vertical margin -5): the dots of row 0, "},
        {"a growth that takes the last row's dots off the screen", {{20, 0.5}},
         "[AC] settings line 4 (vertical margin 60): the dots of row 7, drawn with a radius of 67 "},
        {"a side margin that cuts the right column's grown dots", {{3, 20}},
         "[AC] settings line 3 (side margin 20): the dot of row 7, column 7, drawn with a radius of 20 (settings "
         "lines 2 and 20), would reach off the screen and be seen cut, exitting"},
        {"a side margin just wide enough", {{3, 21}}, nullptr},
        {"a side margin below 0", {{3, -5}}, "[AC] settings line 3 (side margin -5): the dot of row 0, column 0, "},
        {"a side margin beyond any screen", {{3, 1e308}}, "[AC] settings line 3 (side margin 1e+308): "},
        {"a vertical margin past the middle: the rows in reverse order", {{4, 600}},
         "[AC] settings lines 1 and 4 (rows 8, vertical margin 600): rows 0 and 1 would be drawn at one height or in "
         "reverse order, "},
        {"a vertical margin of half the screen: the rows at one height", {{4, 540}},
         "[AC] settings lines 1 and 4 (rows 8, vertical margin 540): rows 0 and 1 "},
        {"a vertical margin that crowds the rows, each shown alone", {{4, 520}}, nullptr},
        {"a side margin past the middle: the columns change places", {{3, 1000}},
         "[AC] settings lines 0, 2, 3 and 20 (columns 8, dot radius 8, side margin 1000, dot growth 0.05): the dots "
         "of columns 0 and 1 of row 0 would touch or change places, "},
        {"a side margin that crowds the columns until the grown dots touch", {{3, 830}},
         "[AC] settings lines 0, 2, 3 and 20 (columns 8, dot radius 8, side margin 830, dot growth 0.05): the dots "
         "of columns 0 and 1 of row 4 "},
        {"a side margin that leaves the columns apart", {{3, 800}}, nullptr},
        {"rows beyond what a run can hold", {{1, 5000}}, "[AC] settings line 1 (rows 5000): "},
        {"columns beyond what a run can hold, in 1 row", {{0, 5000}, {1, 1}}, "[AC] settings line 0 (columns 5000): "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> values = usersSettings();
        for (const auto& line : c.lines)
            values[line.first] = line.second;
        writeSettingsLines(values);
        auto ac = make(752, 480, cv::Size(1920, 1080));
        testing::internal::CaptureStdout();
        ASSERT_TRUE(ac->loadConf(QString::fromStdString(dir_.path() + "/ACConf.txt")));
        testing::internal::GetCapturedStdout();
        const std::string refusal = ac->settingsRefusal();
        if (c.refusal) {
            EXPECT_EQ(refusal.rfind(c.refusal, 0), 0u) << refusal;
            EXPECT_EQ(refusal.find('\n'), std::string::npos) << "one line";
        } else {
            EXPECT_EQ(refusal, "");
        }
    }

    // A file without its last line has no initial delay.
    std::vector<double> shortFile = usersSettings();
    shortFile.pop_back();
    writeSettingsLines(shortFile);
    auto ac = make(752, 480, cv::Size(1920, 1080));
    testing::internal::CaptureStdout();
    ac->loadConf(QString::fromStdString(dir_.path() + "/ACConf.txt"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ac->settingsRefusal().rfind("[AC] settings line 21 (initial delay 0): ", 0), 0u);
}

TEST_F(ACRun, SettingsThatCannotBeUsedStopTheRunBeforeItProjects)
{
    std::vector<double> sixRows = usersSettings();
    sixRows[1] = 6;
    std::vector<double> noDelay = usersSettings();
    noDelay[21] = 0;
    std::vector<double> hugeGrowth = usersSettings();
    hugeGrowth[20] = 1e308;
    struct Case { const char* what; std::vector<double> settings; const char* told; };
    const Case cases[] = {
        {"no settings file", {}, "Could not load configuration, exitting\n"},
        {"8 x 6 dots", sixRows,
         "[AC] settings line 1 (rows 6): the dots of row 3 lie inside the area lit while that row is shown "
         "and cannot be seen, exitting\n"},
        {"no initial delay", noDelay, "[AC] settings line 21 (initial delay 0): "},
        {"dots that grow beyond any screen", hugeGrowth, "[AC] settings lines 2 and 20 (dot radius 8, dot growth "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        camera = ScriptedCamera();
        std::filesystem::remove(dir_.path() + "/ACConf.txt");
        if (!c.settings.empty())
            writeSettingsLines(c.settings);
        auto ac = make(kCamWidth, kCamHeight, cv::Size(1920, 1080));
        EXPECT_EQ(runStart(*ac, 1), 0);
        EXPECT_TRUE(printed(c.told)) << output_;
        EXPECT_FALSE(printed("[AC] showing fullscreen"));
        EXPECT_EQ(camera.frames, 0);
        EXPECT_TRUE(camera.exposures.empty());
    }
}

// Cameras that share the screen each take a segment of it, with dots drawn
// for the segment's width: two cameras on 1920 pixels draw radius 7 in row 0,
// grown to 10 in row 7, where one camera draws 15 to 20. The side margin lies
// at the screen's outer edges only. Settings the run can use go on to look
// for a display, of which there is none here.
TEST_F(ACRun, DotsAreWeighedInTheSegmentsThatDrawThem)
{
    unsetenv("DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    struct Case { double sideMargin; int cameras; const char* told; };
    const Case cases[] = {
        {15, 1, "[AC] settings line 3 (side margin 15): the dot of row 0, column 7, drawn with a radius of 15 "},
        {15, 2, "[AC] no display to project on"},
        {10, 2, "[AC] settings line 3 (side margin 10): the dot of row 7, column 7, drawn with a radius of 10 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cameras) + " cameras, side margin " + std::to_string(c.sideMargin));
        std::vector<double> settings = usersSettings();
        settings[3] = c.sideMargin;
        writeSettingsLines(settings);
        auto ac = make(kCamWidth, kCamHeight, cv::Size(1920, 1080), true);
        EXPECT_EQ(runStart(*ac, 1, c.cameras), 0);
        EXPECT_TRUE(printed(std::string("\n") + c.told)) << output_;
        EXPECT_EQ(camera.frames, 0);
    }
}

TEST_F(ACRun, NoDisplayEndsTheRunInsteadOfTheHost)
{
    writeSettings(3, 300, 100);
    unsetenv("DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    auto ac = make();
    EXPECT_EQ(runStart(*ac, 1), 0);
    EXPECT_TRUE(printed("[AC] no display to project on")) << output_;
    EXPECT_EQ(camera.frames, 0);

    setenv("DISPLAY", ":9876", 1); // no server there
    auto again = make();
    EXPECT_EQ(runStart(*again, 1), 0);
    EXPECT_TRUE(printed("[AC] no display to project on")) << output_;
}

// Whole runs on Qt's offscreen platform: the window exists but nobody sees
// it, so the camera finds no dots and the run ends with 0 after choosing the
// camera's exposure.
class ACOffscreenRun : public ACRun {
protected:
    void SetUp() override
    {
        ACRun::SetUp();
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
};

TEST_F(ACOffscreenRun, ExposureGivenToEachCamera)
{
    struct Case {
        const char* what;
        int sensorType;
        int start;
        int step;
        std::function<int(int)> contrast;
        size_t searchTries;
        int given;
        int toldTooMuch; // exposure in the "too much exposure" lines, 0 when they are not printed
    };
    const Case cases[] = {
        {"T3, best at or above the start: a third", 1, 300, 100, peakAt(600), 6, 200, 200},
        {"T3, best below the start: a half", 1, 500, 100, peakAt(300), 7, 160, 0},
        // 1500 is sent as 999 but found best: a third is 500, then the 500-700 rule.
        {"T3, a third between 500 and 700 is given 450", 1, 800, 700, [](int e) { return e / 20; }, 2, 450, 500},
        {"T2 keeps the start exposure", 0, 160000, 40000, [](int) { return 10; }, 4, 160000, 0},
        {"T2 between 500 and 700 is given 450", 0, 600, 100, peakAt(900), 8, 450, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        camera = ScriptedCamera();
        camera.contrast = c.contrast;
        writeSettings(3, c.start, c.step);
        auto ac = make();
        EXPECT_EQ(runStart(*ac, c.sensorType), 0);
        ASSERT_GT(camera.exposures.size(), c.searchTries);
        EXPECT_EQ(camera.exposures[c.searchTries], c.given);
        const std::string tooMuch = "Too much exposure seems like very small screen use less exposure final exposure ";
        if (c.toldTooMuch != 0) {
            const std::string line = tooMuch + std::to_string(c.toldTooMuch);
            EXPECT_TRUE(printed(line + "\n" + line + "old exposure")) << output_;
        } else {
            EXPECT_FALSE(printed(tooMuch)) << output_;
        }
        EXPECT_TRUE(printed("[AC] connected cameras: 1\n"));
        // Row 0 is missed three times in white, then inverted: the run ends
        // at once, without the message of a failed segment.
        EXPECT_TRUE(printed("0 1\n") && printed("0 2\n") && printed("0 3\n")) << output_;
        EXPECT_FALSE(printed("[AC] failed, returning"));
        EXPECT_FALSE(std::ifstream(dir_.path() + "/ACSRC0").good());
    }
}

// A search step larger than the start exposure: the try below the start
// would be negative and is made at 0.
TEST_F(ACOffscreenRun, NoExposureBelowZeroReachesTheHost)
{
    struct Case { const char* what; std::function<int(int)> contrast; std::vector<int> sent; };
    const Case cases[] = {
        {"best at the start: a third of it", peakAt(300), {300, 700, 0, 220, 100}},
        {"best at the try made at 0", peakAt(0), {300, 700, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        camera = ScriptedCamera();
        camera.contrast = c.contrast;
        writeSettings(3, 300, 400);
        auto ac = make();
        EXPECT_EQ(runStart(*ac, 1), 0);
        EXPECT_EQ(camera.exposures, c.sent) << "every exposure the run sent";
    }
}

// Row 0 missed in every pass, told by the debug images: a dark reference
// before each white attempt, the background and mask taken again after the
// second miss, then the lit reference, the mask and the inverted frames.
// The run's images carry its running number, the detector's their own.
TEST_F(ACOffscreenRun, RowMissedInBothPassesLeavesItsDebugImages)
{
    const std::string debug = dir_.path() + "/debug/";
    ASSERT_TRUE(std::filesystem::create_directory(debug));
    writeSettings(3, 300, 100);
    camera.contrast = peakAt(300);
    auto ac = make();
    EXPECT_EQ(runStart(*ac, 1), 0);

    // No frame changes in the delay measurement: 100 ms, waits of 120 ms.
    const std::string top = "-interframedelay-120-row-0-cam-0.png";
    const std::set<std::string> runImages = {
        "max_contrast_exp-100-cam-0.png", // a third of the best exposure 300
        "black0-cam-0.png",               // background of the segment
        "black_Top1" + top,  "raw2row-0-cam-0.png", "out3row-0-cam-0.png",
        "black_Top4" + top,  "raw5row-0-cam-0.png", "out6row-0-cam-0.png",
        "black7-cam-0.png",               // background again after the second miss
        "black_Top8" + top,  "raw9row-0-cam-0.png", "out10row-0-cam-0.png",
        "new_white_Top11row-0--cam-0.png", "mask_inv12row-0-cam-0.png", "raw_inv13row-0-cam0.png",
        "out14row-0-0.png",
    };
    const std::set<std::string> detectorStems = {"border_sub", "border_thresh", "border_contour", "mask",
                                                 "subimg",     "thresholdimg",  "intensities",    "subpix"};
    std::set<std::string> found;
    std::map<std::string, std::set<int>> detectorCounters;
    for (const auto& entry : std::filesystem::directory_iterator(debug)) {
        const std::string name = entry.path().filename().string();
        // A detector image is a stem, its counter and "-cam-0.png".
        const size_t digits = name.find_first_of("0123456789");
        const size_t end = name.find_first_not_of("0123456789", digits);
        if (digits != std::string::npos && detectorStems.count(name.substr(0, digits)) &&
            name.substr(end) == "-cam-0.png")
            detectorCounters[name.substr(0, digits)].insert(std::stoi(name.substr(digits, end - digits)));
        else
            found.insert(name);
    }
    EXPECT_EQ(found, runImages);
    // The detector counts 2 per mask (border images, then the mask) and 1 per
    // search for a row.
    const std::map<std::string, std::set<int>> expectedCounters = {
        {"border_sub", {0, 4}}, {"border_thresh", {0, 4}}, {"border_contour", {0, 4}}, {"mask", {1, 5}},
        {"subimg", {3, 4, 7, 8}}, {"thresholdimg", {3, 4, 7, 8}}, {"intensities", {3, 4, 7, 8}},
        {"subpix", {3, 4, 7, 8}},
    };
    EXPECT_EQ(detectorCounters, expectedCounters);
    EXPECT_EQ(ac->imageCounter, 15);
}

// A camera that sees nothing but its own noise: the detector picks rows of
// three from the noise, none of which is taken, and the run ends with the
// line of the refusal and leaves the earlier result.
TEST_F(ACOffscreenRun, RowsPickedFromNoiseEndTheRunAndKeepTheEarlierResult)
{
    writeSettings(3, 300, 100);
    camera.contrast = peakAt(300);
    camera.size = cv::Size(64, 48);
    camera.noise = 4.0;
    const std::string earlier = "earlier result\n";
    std::ofstream(dir_.path() + "/ACSRC0") << earlier;
    auto ac = make(64, 48);
    EXPECT_EQ(runStart(*ac, 1), 0);
    EXPECT_TRUE(printed("\n[AC] row 0: ")) << output_;
    std::ifstream in(dir_.path() + "/ACSRC0");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), earlier);
}

TEST_F(ACOffscreenRun, NoCamerasNoRun)
{
    writeSettings(3, 300, 100);
    auto ac = make();
    EXPECT_EQ(runStart(*ac, 1, 0), 0);
    EXPECT_TRUE(printed("[AC] all cameras enumerated and set to best exposure \n")) << output_;
    EXPECT_FALSE(printed("caps.size != 0"));
    EXPECT_EQ(camera.frames, 0);
}

TEST_F(ACOffscreenRun, TooFewColumnsFailTheSegment)
{
    writeSettings(1, 300, 100);
    camera.contrast = peakAt(300);
    auto ac = make();
    EXPECT_EQ(runStart(*ac, 1, 3), 0) << "three cameras, but multiCamera is off";
    EXPECT_TRUE(printed("[AC] connected cameras: 1\n"));
    EXPECT_TRUE(printed("fullScreenWidth: 320.000000, screenWidth: 320.000000, screenHeight: 240.000000\n"))
        << "one segment as wide as the screen: " << output_;
    EXPECT_TRUE(printed("[AC] failed, returning\n")) << output_;
}

} // namespace

namespace {

// Rows of a screen image that are white across the given columns.
bool rowsLit(const cv::Mat& img, int y0, int y1, int x0, int x1, unsigned char value)
{
    const cv::Mat area = img(cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1));
    return cv::countNonZero(area != value) == 0;
}

class ACProjection : public ACRun {
protected:
    std::unique_ptr<AutoCalibration> screen1080(double segmentWidth, double radius, int rows)
    {
        ImageSource::getImageCB = scriptedFrame;
        ImageSource::setExposureCB = recordExposure;
        std::string dir = dir_.path();
        auto ac = std::unique_ptr<AutoCalibration>(
            new AutoCalibration(&dir[0], &dir[0], false, kCamWidth, kCamHeight, 1920, 1080));
        ac->screenWidth = segmentWidth;
        ac->dotRadius = radius;
        ac->rows = rows;
        return ac;
    }
};

TEST_F(ACProjection, BorderImage)
{
    auto ac = screen1080(1920, 10, 5);
    cv::Mat img(1080, 1920, CV_8UC1, cv::Scalar(77));
    ac->showBorderImage(img);
    EXPECT_TRUE(rowsLit(img, 0, 179, 0, 1919, 255));
    EXPECT_TRUE(rowsLit(img, 180, 864, 0, 1919, 0));
    EXPECT_TRUE(rowsLit(img, 865, 1079, 0, 1919, 255));
}

TEST_F(ACProjection, ContrastAreas)
{
    struct Case {
        const char* what;
        double segmentWidth;
        int shiftX;
        bool top;
        bool inverted;
        int litFrom, litTo; // rows of the band that show the contrast area
        int bandFrom, bandTo; // columns of the band (clipped to the screen)
    };
    const Case cases[] = {
        {"top rows, whole screen", 1920, 0, true, false, 550, 1079, 0, 1919},
        {"top rows, inverted", 1920, 0, true, true, 550, 1079, 0, 1919},
        {"bottom rows: a strip of two row heights", 1920, 0, false, false, 0, 442, 0, 1919},
        {"second of two segments, widened by twice the radius", 960, 960, true, false, 550, 1079, 940, 1919},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto ac = screen1080(c.segmentWidth, 10, 5);
        cv::Mat img(1080, 1920, CV_8UC1, cv::Scalar(77));
        testing::internal::CaptureStdout();
        if (c.top)
            ac->contrastHelperImageTopRows(c.shiftX, img, c.inverted);
        else
            ac->contrastHelperImageBottomRows(c.shiftX, img, c.inverted);
        const std::string out = testing::internal::GetCapturedStdout();
        const unsigned char area = c.inverted ? 0 : 255;
        const unsigned char rest = c.inverted ? 255 : 0;
        EXPECT_TRUE(rowsLit(img, c.litFrom, c.litTo, c.bandFrom, c.bandTo, area));
        const int restFrom = c.litFrom == 0 ? c.litTo + 1 : 0;
        const int restTo = c.litFrom == 0 ? 1079 : c.litFrom - 1;
        EXPECT_TRUE(rowsLit(img, restFrom, restTo, c.bandFrom, c.bandTo, rest));
        if (c.bandFrom > 0) {
            EXPECT_TRUE(rowsLit(img, 0, 1079, 0, c.bandFrom - 1, 77)) << "outside the band nothing changes";
        }
        if (c.top && !c.inverted && c.shiftX == 0) {
            EXPECT_NE(out.find("start: -20, 550\n"), std::string::npos) << out;
        }
    }
}

TEST_F(ACProjection, PatternOfARowTheSegmentLacks)
{
    // A row the segment has shows its dots over the contrast area; one it
    // lacks (the camera probe projects row 0 of a segment without rows)
    // shows the contrast area alone.
    struct Case { const char* what; kvac::PointLists rows; int row; bool inverted; bool dot; };
    const Case cases[] = {
        {"row 0 of one", {{kvac::CalibPoint(100, 100)}}, 0, false, true},
        {"row 7 of one", {{kvac::CalibPoint(100, 100)}}, 7, false, false},
        {"row 0 of none, inverted", {}, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto ac = screen1080(1920, 10, 5);
        testing::internal::CaptureStdout();
        const cv::Mat shown = ac->patternImage(c.rows, c.row, 0, c.inverted);
        cv::Mat area(1080, 1920, CV_8UC1, cv::Scalar(0));
        if (c.inverted)
            area.setTo(255);
        if (c.row < 4)
            ac->contrastHelperImageTopRows(0, area, c.inverted);
        else
            ac->contrastHelperImageBottomRows(0, area, c.inverted);
        testing::internal::GetCapturedStdout();
        const int differing = cv::countNonZero(shown != area);
        if (c.dot) {
            EXPECT_GT(differing, 0);
            EXPECT_EQ(shown.at<unsigned char>(100, 100), 255) << "the dot";
        } else {
            EXPECT_EQ(differing, 0) << "the contrast area alone";
        }
    }
}

// The area lit behind a row never covers the row's dots as they are drawn
// (grown by their row's share of the growth): a white dot on the lit area,
// or a black one on the dark area of the inverted pass, would lose the part
// that lies there, and its centre would move. Where no row reaches into it,
// the area begins where it always does; otherwise right below the lowest
// dot shown with it.
TEST_F(ACProjection, LitAreaKeepsClearOfTheDotsShownWithIt)
{
    struct Case {
        const char* what;
        int columns, rows;
        double verticalMargin, growth;
        int litFrom; // first lit screen row behind the top rows
        int stripTo; // last lit screen row behind the later rows
    };
    const Case cases[] = {
        {"8 x 8 as users have them: no row near the area", 8, 8, 60, 0.05, 555, 285},
        {"7 x 7: row 3 reaches 3 px into the lower half", 7, 7, 60, 0.05, 558, 323},
        {"7 x 7, growth 0.3", 7, 7, 60, 0.3, 569, 323},
        {"11 x 7, growth 0.15", 11, 7, 60, 0.15, 562, 323},
        {"8 x 6, vertical margin 400: row 3 straddles the middle", 8, 6, 400, 0.05, 586, 375},
        {"3 x 30, growth 0.8: row 4 reaches up into the top strip", 3, 30, 0, 0.8, 555, 84},
    };
    const double radius = 15; // 8 for 1024 pixels, on a 1920-pixel segment
    const double sideMargin = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto ac = screen1080(1920, radius, c.rows);
        ac->columns = c.columns;
        ac->verticalMargin = c.verticalMargin;
        ac->sideMargin = sideMargin;
        ac->dotGrowth = c.growth;
        const kvac::PointLists patternRows = kvac::CalibrationHelper::extractRows(
            kvac::CalibrationHelper::calcCalibrationPoints(c.columns, c.rows, 1920, 1080, 15, 15, sideMargin,
                                                           sideMargin, static_cast<int>(c.verticalMargin), 0, 0,
                                                           nullptr, nullptr, nullptr),
            c.columns, c.rows, true);
        ASSERT_EQ(patternRows.size(), static_cast<size_t>(c.rows));

        // The contrast areas alone, as the dark and lit references show them.
        testing::internal::CaptureStdout();
        cv::Mat areas[2][2]; // [top rows, bottom rows][plain, inverted]
        for (int bottom = 0; bottom < 2; ++bottom)
            for (int inverted = 0; inverted < 2; ++inverted) {
                cv::Mat& area = areas[bottom][inverted];
                area = cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(inverted ? 255 : 0));
                if (bottom)
                    ac->contrastHelperImageBottomRows(0, area, inverted);
                else
                    ac->contrastHelperImageTopRows(0, area, inverted);
            }
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(rowsLit(areas[0][0], 0, c.litFrom - 1, 0, 1919, 0));
        EXPECT_TRUE(rowsLit(areas[0][0], c.litFrom, 1079, 0, 1919, 255));
        EXPECT_TRUE(rowsLit(areas[1][0], 0, c.stripTo, 0, 1919, 255)) << "the strip of two row heights";
        EXPECT_TRUE(rowsLit(areas[1][0], c.stripTo + 1, 1079, 0, 1919, 0));

        for (int r = 0; r < c.rows; ++r) {
            // The screen rows the row's dots cover, as they are drawn.
            const int dotRadius = static_cast<int>(radius * (1 + r * c.growth));
            const int y = static_cast<int>(patternRows[r].front().y);
            const cv::Rect band(0, std::max(y - dotRadius, 0), 1920,
                                std::min(y + dotRadius, 1079) - std::max(y - dotRadius, 0) + 1);
            cv::Mat dots(band.size(), CV_8UC1, cv::Scalar(0));
            for (const kvac::CalibPoint& p : patternRows[r])
                cv::circle(dots, cv::Point(static_cast<int>(p.x), static_cast<int>(p.y) - band.y), dotRadius,
                           cv::Scalar(255), cv::FILLED);
            for (int inverted = 0; inverted < 2; ++inverted) {
                SCOPED_TRACE("row " + std::to_string(r) + (inverted ? ", inverted" : ""));
                const cv::Mat area = areas[r < 4 ? 0 : 1][inverted](band);
                const cv::Mat contrast = inverted ? area == 0 : area == 255;
                EXPECT_EQ(cv::countNonZero(dots & contrast), 0) << "dot pixels inside the contrast area";
                // The picture shown is that area with the dots; the last top
                // row and the first bottom row stand for all.
                if (r != 3 && r != 4)
                    continue;
                testing::internal::CaptureStdout();
                const cv::Mat shown = ac->patternImage(patternRows, r, 0, inverted);
                testing::internal::GetCapturedStdout();
                EXPECT_EQ(cv::countNonZero((shown(band) != area) & (dots == 0)), 0)
                    << "the picture is the area and the dots";
            }
        }
    }
}

TEST_F(ACProjection, CaptureThroughTheMask)
{
    camera.contrast = [](int) { return 50; };
    auto ac = screen1080(1920, 10, 5);
    ImageSource cam(0, kCamWidth, kCamHeight);
    cv::Mat mask = cv::Mat::zeros(kCamHeight, kCamWidth, CV_8UC1);
    mask(cv::Rect(2, 0, 4, 8)).setTo(255);
    const cv::Mat white = ac->getImage(&cam, mask, true);
    EXPECT_EQ(white.at<unsigned char>(3, 2), 78) << "inside the mask: the frame";
    EXPECT_EQ(white.at<unsigned char>(3, 5), 178) << "inside the mask: the frame";
    EXPECT_EQ(white.at<unsigned char>(3, 1), 255) << "outside the mask: white";
    EXPECT_EQ(white.at<unsigned char>(3, 6), 255) << "outside the mask: white";
    const cv::Mat black = ac->getImage(&cam, mask, false);
    EXPECT_EQ(black.at<unsigned char>(3, 6), 0);
    EXPECT_EQ(black.at<unsigned char>(3, 5), 178);
    EXPECT_EQ(camera.frames, 22) << "each capture takes 11 frames";
}

TEST_F(ACProjection, BackgroundSetsTheInsetByItsBrightness)
{
    struct Case { unsigned char level; const char* printed; };
    const Case cases[] = {
        {60, "tRatio: 7.000000, avg_ratio: 0.500000"},
        {200, "tRatio: 2.000000, avg_ratio: 0.000000"},
        {0, "tRatio: 12.000000, avg_ratio: 1.000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.level));
        camera = ScriptedCamera();
        camera.script.push_back(flatFrame(kCamWidth, kCamHeight, c.level));
        auto ac = screen1080(1920, 10, 5);
        ac->initialDelay = 1;
        ImageSource cam(0, kCamWidth, kCamHeight);
        testing::internal::CaptureStdout();
        ac->getBackground(&cam, 0, {});
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        ASSERT_FALSE(ac->background.empty());
        EXPECT_EQ(ac->background.at<unsigned char>(0, 0), c.level);
        EXPECT_EQ(ac->projectionMask.size(), cv::Size(kCamWidth, kCamHeight));
        EXPECT_EQ(ac->imageCounter, 1);
    }

    camera = ScriptedCamera();
    camera.deliverNothing = true;
    auto ac = screen1080(1920, 10, 5);
    ac->initialDelay = 1;
    ImageSource cam(0, kCamWidth, kCamHeight);
    EXPECT_EQ(ac->getBackground(&cam, 0, {}), -1.0);
    EXPECT_TRUE(ac->background.empty());
    EXPECT_EQ(ac->imageCounter, 0);
}

} // namespace
