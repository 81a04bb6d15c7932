// Whole calibration runs on a 1920 x 1080 screen: one camera in the
// mountings, grids and settings users have, a camera that lags the screen,
// the corrections of the settings file and two cameras sharing the screen.
#include "endtoendhost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace kvactest;

const cv::Size kScreen(1920, 1080);
::testing::Environment* const xserverEnvironment =
    ::testing::AddGlobalTestEnvironment(new XServerEnvironment(kScreen));

// Dark dots on a lit screen, and a camera that sees half the screen with
// dots twice as large, are found less precisely.
const double kInvertedPassAccuracyPx = 1.0;
const double kHalfScreenAccuracyPx = 1.0;

// The grids, mountings and sensors users have: every dot of the result file
// at its screen position's place, whichever way up the camera hangs.
struct Mounting {
    const Sensor* sensor;
    Grid grid;
    bool upsideDown;
};

void PrintTo(const Mounting& m, std::ostream* out)
{
    *out << m.sensor->name << ", " << m.grid.columns << " x " << m.grid.rows
         << (m.upsideDown ? ", upside down" : ", upright");
}

class ACEndToEndMounting : public ACEndToEnd, public ::testing::WithParamInterface<Mounting> {};

TEST_P(ACEndToEndMounting, EveryDotWhereTheCameraSawIt)
{
    const Mounting& m = GetParam();
    const Sensor& sensor = *m.sensor;
    host.grid = m.grid;
    Settings settings;
    settings.exposure = sensor.exposure;
    writeSettings(dir_.path(), settings);
    useCamera(sensor, m.upsideDown);

    testing::internal::CaptureStdout();
    const int result = run(sensor);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 1);
    expectDotsWhereTheCameraSawThem(sensor);
    if (sensor.type == kT2.type) {
        EXPECT_EQ(host.exposure, sensor.exposure.start) << "the T2 sensor keeps the start exposure";
        EXPECT_NE(out.find("T2: setting exposure 160000\n"), std::string::npos);
    }
}

std::string mountingName(const ::testing::TestParamInfo<Mounting>& info)
{
    const Mounting& m = info.param;
    return std::string(m.sensor->name) + "_" + std::to_string(m.grid.columns) + "x" + std::to_string(m.grid.rows) +
           (m.upsideDown ? "_UpsideDown" : "_Upright");
}

INSTANTIATE_TEST_SUITE_P(, ACEndToEndMounting,
                         ::testing::Values(Mounting{&kT3, {8, 8}, false}, Mounting{&kT3, {8, 8}, true},
                                           Mounting{&kT3, {9, 9}, false}, Mounting{&kT3, {9, 9}, true},
                                           Mounting{&kT2, {8, 8}, false}, Mounting{&kT2, {8, 8}, true},
                                           Mounting{&kT2, {9, 9}, false}, Mounting{&kT2, {9, 9}, true}),
                         mountingName);

// Rows whose dots, grown row by row or moved by a large vertical margin,
// reach past the middle of the screen, behind which the lower half is lit
// while the first rows are shown: each dot where the camera saw it all the
// same.
struct GrownDots {
    const Sensor* sensor;
    Grid grid;
    double growth;
    double verticalMargin;
    bool upsideDown;
};

void PrintTo(const GrownDots& g, std::ostream* out)
{
    *out << g.sensor->name << ", " << g.grid.columns << " x " << g.grid.rows << ", growth " << g.growth
         << ", vertical margin " << g.verticalMargin << (g.upsideDown ? ", upside down" : ", upright");
}

class ACEndToEndGrownDots : public ACEndToEnd, public ::testing::WithParamInterface<GrownDots> {};

TEST_P(ACEndToEndGrownDots, RowReachingPastTheMiddleWhereTheCameraSawIt)
{
    const GrownDots& g = GetParam();
    host.grid = g.grid;
    Settings settings;
    settings.exposure = g.sensor->exposure;
    settings.dotGrowth = g.growth;
    settings.verticalMargin = g.verticalMargin;
    writeSettings(dir_.path(), settings);
    useCamera(*g.sensor, g.upsideDown);

    testing::internal::CaptureStdout();
    const int result = run(*g.sensor);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 1);
    expectDotsWhereTheCameraSawThem(*g.sensor);
}

std::string grownDotsName(const ::testing::TestParamInfo<GrownDots>& info)
{
    const GrownDots& g = info.param;
    return std::string(g.sensor->name) + "_" + std::to_string(g.grid.columns) + "x" + std::to_string(g.grid.rows) +
           "_Growth" + std::to_string(static_cast<int>(g.growth * 100 + 0.5)) + "_Margin" +
           std::to_string(static_cast<int>(g.verticalMargin)) + (g.upsideDown ? "_UpsideDown" : "_Upright");
}

INSTANTIATE_TEST_SUITE_P(, ACEndToEndGrownDots,
                         ::testing::Values(GrownDots{&kT3, {7, 7}, 0.3, 60, false},
                                           GrownDots{&kT2, {11, 7}, 0.15, 60, true},
                                           GrownDots{&kT3, {8, 6}, 0.05, 400, false}),
                         grownDotsName);

// Margins narrower than the dots drawn at them (radius 15 in row 0, grown
// to 20 in row 7): part of each outer dot would fall off the screen and the
// camera would see a cut dot, its centre moved. Such settings are told
// before the window opens, in a line naming the setting, and the earlier
// result stays. A margin that is no number reads as 0. Margins just wide
// enough for the largest dots find every dot where the camera saw it.
struct Margins {
    const char* name;
    const char* side;     // value text of settings line 3
    const char* vertical; // value text of settings line 4
    const char* refusal;  // start of the line told; nullptr: the run goes ahead
};

void PrintTo(const Margins& m, std::ostream* out)
{
    *out << "side margin \"" << m.side << "\", vertical margin \"" << m.vertical << "\"";
}

class ACEndToEndMargins : public ACEndToEnd, public ::testing::WithParamInterface<Margins> {};

TEST_P(ACEndToEndMargins, DotsCutByTheScreenEdgeAreToldBeforeTheWindowOpens)
{
    const Margins& m = GetParam();
    Settings settings;
    settings.sideMargin = std::strtod(m.side, nullptr);
    settings.verticalMargin = std::strtod(m.vertical, nullptr);
    writeSettings(dir_.path(), settings);
    setSettingsLine(3, std::string("side margin: ") + m.side);
    setSettingsLine(4, std::string("vertical margin: ") + m.vertical);
    useCamera(kT3, false);
    const std::string earlier = "earlier result\n";
    std::ofstream(resultPath()) << earlier;

    testing::internal::CaptureStdout();
    const int result = run();
    const std::string out = testing::internal::GetCapturedStdout();
    if (!m.refusal) {
        EXPECT_EQ(result, 1) << out;
        expectDotsWhereTheCameraSawThem();
        return;
    }
    EXPECT_EQ(result, 0);
    const size_t told = out.find(std::string("\n") + m.refusal);
    ASSERT_NE(told, std::string::npos) << out;
    EXPECT_NE(out.find(", exitting\n", told), std::string::npos) << out;
    EXPECT_EQ(out.find("[AC] showing fullscreen"), std::string::npos) << "no window";
    EXPECT_EQ(host.frames, 0);
    std::ifstream in(resultPath());
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), earlier);
}

std::string marginsName(const ::testing::TestParamInfo<Margins>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    , ACEndToEndMargins,
    ::testing::Values(Margins{"Vertical0", "100", "0", "[AC] settings line 4 (vertical margin 0): "},
                      Margins{"VerticalMinus5", "100", "-5", "[AC] settings line 4 (vertical margin -5): "},
                      Margins{"Vertical10", "100", "10", "[AC] settings line 4 (vertical margin 10): "},
                      Margins{"Vertical15", "100", "15", "[AC] settings line 4 (vertical margin 15): "},
                      Margins{"Vertical20", "100", "20", "[AC] settings line 4 (vertical margin 20): "},
                      Margins{"VerticalText", "100", "abc", "[AC] settings line 4 (vertical margin 0): "},
                      Margins{"VerticalEmpty", "100", "", "[AC] settings line 4 (vertical margin 0): "},
                      Margins{"Side0", "0", "60", "[AC] settings line 3 (side margin 0): "},
                      Margins{"Side10", "10", "60", "[AC] settings line 3 (side margin 10): "},
                      Margins{"Side20", "20", "60", "[AC] settings line 3 (side margin 20): "},
                      Margins{"SideNan", "nan", "60", "[AC] settings line 3 (side margin 0): "},
                      Margins{"JustWideEnough", "21", "21", nullptr}),
    marginsName);

// Cameras that see the projection dimly: the exposure search runs to its
// greatest exposure and the run takes a third of it (T3), the start exposure
// is short for the view (T2), or the projector's black is nearly as bright as
// its white. The dots stand 15 to 25 grey levels above their reference, in a
// difference whose noise reaches about 10 across the camera's view: every
// row is taken at its first capture, each dot where the camera saw it.
struct DimView {
    const char* name;
    const Sensor* sensor;
    int cameras;
    bool upsideDown;
    double exposureScale;  // exposure that gives 63% of full scale on white
    double projectorBlack; // light of a black projected pixel
};

void PrintTo(const DimView& d, std::ostream* out)
{
    *out << d.name;
}

class ACEndToEndDimView : public ACEndToEnd, public ::testing::WithParamInterface<DimView> {};

TEST_P(ACEndToEndDimView, EveryRowTakenAtItsFirstCapture)
{
    const DimView& d = GetParam();
    camerasOnParts(*d.sensor, d.cameras, d.upsideDown, [&](SimulatedCamera::Setup& setup) {
        setup.exposureScale = d.exposureScale;
        setup.projectorBlack = d.projectorBlack;
    });
    expectEveryRowTakenAtItsFirstCapture(*d.sensor);
}

std::string dimViewName(const ::testing::TestParamInfo<DimView>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(, ACEndToEndDimView,
                         ::testing::Values(DimView{"T3_Scale4000", &kT3, 1, false, 4000, 0.04},
                                           DimView{"T3_TwoCameras_Scale4000", &kT3, 2, false, 4000, 0.04},
                                           DimView{"T2_Scale2000000", &kT2, 1, false, 2e6, 0.04},
                                           DimView{"T3_ProjectorBlack85", &kT3, 1, false, kT3.exposureScale, 0.85}),
                         dimViewName);

// A camera whose pictures flicker: every second picture it takes is seen a
// few grey levels brighter all over, so that a row's frame and the reference
// it is compared with differ by that much, brighter for some rows and darker
// for others. Dim dots (some 20 grey levels above their reference) and
// bright ones (some 160): every row is taken where the camera saw it, and no
// line tells of a row not taken.
struct Flicker {
    const char* name;
    double exposureScale; // exposure that gives 63% of full scale on white
    double levels;        // added to every second picture
};

void PrintTo(const Flicker& f, std::ostream* out)
{
    *out << f.name;
}

class ACEndToEndFlicker : public ACEndToEnd, public ::testing::WithParamInterface<Flicker> {};

TEST_P(ACEndToEndFlicker, EveryRowTakenWhereTheCameraSawIt)
{
    const Flicker& f = GetParam();
    camerasOnParts(kT3, 1, false, [&](SimulatedCamera::Setup& setup) {
        setup.exposureScale = f.exposureScale;
        setup.flicker = f.levels;
    });
    Settings settings;
    settings.exposure = kT3.exposure;
    writeSettings(dir_.path(), settings);
    testing::internal::CaptureStdout();
    const int result = run();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 1) << out;
    EXPECT_EQ(out.find("the row is not taken"), std::string::npos) << out;
    expectFirstSegmentWhereTheCameraSawIt(kT3);
}

std::string flickerName(const ::testing::TestParamInfo<Flicker>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(, ACEndToEndFlicker,
                         ::testing::Values(Flicker{"DimDots_3Levels", 4000, 3},
                                           Flicker{"BrightDots_5Levels", kT3.exposureScale, 5}),
                         flickerName);

// A camera whose picture comes a quarter of a second after the screen's.
class ACEndToEndLaggingCamera : public ACEndToEnd {
protected:
    int runWithInitialDelay(int initialDelay)
    {
        Settings settings;
        settings.initialDelay = initialDelay;
        writeSettings(dir_.path(), settings);
        useCamera(kT3, false);
        host.lagMs = 250;
        const GreyScreen& now = screenNow();
        host.shown.push_back({0, now.grey, now.version});
        return run();
    }
};

TEST_F(ACEndToEndLaggingCamera, AnInitialDelayLongerThanTheLagFindsEveryDot)
{
    EXPECT_EQ(runWithInitialDelay(800), 1);
    expectDotsWhereTheCameraSawThem();
}

TEST_F(ACEndToEndLaggingCamera, AShorterInitialDelayEndsTheRunWithoutAFile)
{
    // The delay measured is too short: the rows are captured while the
    // camera still shows what the screen showed before them. No row is
    // found, and no file of misplaced dots is written.
    EXPECT_EQ(runWithInitialDelay(300), 0);
    EXPECT_TRUE(resultFiles().empty());
}

// Where the corrections of the settings file put the dots that the camera
// saw at seen[c][r] (screen column c, screen row r). They work on the rows
// in the order they were captured and on the columns in the camera's x
// order; a camera that sees the screen upside down gets the row ratios
// negated and the column ratios negated and swapped. The grid is 8 x 8.
std::vector<std::vector<cv::Point2d>> corrected(std::vector<std::vector<cv::Point2d>> seen, const Corrections& k,
                                                bool upsideDown)
{
    const int columns = 8;
    const int rows = 8;
    // Share of the "first" ratio by list index, falling from the first list
    // towards the middle, and of the "last" ratio, rising from the middle.
    const double firstShare[8] = {1.0, 0.75, 0.5, 0.25, 0, 0, 0, 0};
    const double lastShare[8] = {0, 0, 0, 0, 0, 0.25, 0.5, 0.75};
    const double sign = upsideDown ? -1.0 : 1.0;
    const double yFirst = sign * k.yFirst;
    const double yLast = sign * k.yLast;
    const double xFirst = upsideDown ? -k.xLast : k.xFirst;
    const double xLast = upsideDown ? -k.xFirst : k.xLast;
    auto at = [&](int list, int r) -> cv::Point2d& { return seen[upsideDown ? columns - 1 - list : list][r]; };
    for (int list = 0; list < columns; ++list)
        for (int r = 0; r < rows; ++r) {
            cv::Point2d& p = at(list, r);
            p.y += firstShare[r] * yFirst + lastShare[r] * yLast;
            p.x += firstShare[list] * xFirst + lastShare[list] * xLast;
            if (list == 0)
                p.x += k.sideShift;
            if (list == columns - 1)
                p.x -= k.sideShift;
        }
    // Then the first points, then the last points of the outer lists move
    // towards the centre of all points by their factor.
    for (int pass = 0; pass < 2; ++pass) {
        cv::Point2d centre(0, 0);
        for (const auto& column : seen)
            for (const cv::Point2d& p : column)
                centre += p;
        centre *= 1.0 / (columns * rows);
        const int r = pass == 0 ? 0 : rows - 1;
        const double factor = pass == 0 ? k.cornerFirst : k.cornerLast;
        for (int list : {0, columns - 1}) {
            cv::Point2d& p = at(list, r);
            p += factor * (centre - p);
        }
    }
    return seen;
}

// Corrections with distinct values and signs, each larger than the
// accuracy of a found dot.
Corrections distinctCorrections()
{
    Corrections k;
    k.sideShift = 6;
    k.cornerFirst = 0.1;
    k.cornerLast = 0.2;
    k.xFirst = 8;
    k.xLast = -10;
    k.yFirst = 7;
    k.yLast = 9;
    return k;
}

class ACEndToEndCorrections : public ACEndToEnd {
protected:
    void runWithCorrections(bool upsideDown)
    {
        const Corrections k = distinctCorrections();
        Settings settings;
        settings.corrections = k;
        writeSettings(dir_.path(), settings);
        useCamera(kT3, upsideDown);
        EXPECT_EQ(run(), 1);
        std::vector<std::vector<cv::Point2d>> seen(host.grid.columns);
        for (int c = 0; c < host.grid.columns; ++c)
            for (int r = 0; r < host.grid.rows; ++r)
                seen[c].push_back(host.cameras[0].sim->cameraPointOf(screenDot(c, r)));
        const auto moved = corrected(seen, k, upsideDown);
        expectResult(resultPath(), header(kT3), *host.cameras[0].sim, screenDot, kAccuracyPx, &moved);
    }
};

TEST_F(ACEndToEndCorrections, UprightCamera)
{
    runWithCorrections(false);
}

TEST_F(ACEndToEndCorrections, UpsideDownCameraGetsTheRatiosNegatedAndSwapped)
{
    runWithCorrections(true);
}

// A corner factor that sends the corrected corners beyond any number: the
// run that found every dot fails, and the host keeps its earlier result.
TEST_F(ACEndToEnd, CorrectionsBeyondAnyNumberKeepTheEarlierResult)
{
    Settings settings;
    settings.corrections.cornerFirst = 1e308;
    writeSettings(dir_.path(), settings);
    useCamera(kT3, false);
    const std::string earlier = "earlier result\n";
    {
        std::ofstream old(resultPath());
        old << earlier;
    }

    testing::internal::CaptureStdout();
    const int result = run();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    std::ifstream in(resultPath());
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, earlier);
    EXPECT_EQ(resultFiles(), std::vector<std::string>{"ACSRC0"});
    EXPECT_NE(out.find("\n[AC] corrected dot positions are not finite numbers"), std::string::npos) << out;
    EXPECT_EQ(out.find("[AC] done ,returning succesfully"), std::string::npos);
}

TEST_F(ACEndToEnd, RowMissedInWhiteIsFoundInverted)
{
    const int hidden = 2;
    useCamera(kT3, false);
    host.hiddenWhiteRow = hidden;
    const std::string debug = dir_.path() + "/debug/";
    ASSERT_TRUE(std::filesystem::create_directory(debug));

    testing::internal::CaptureStdout();
    const int result = run();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 1);
    expectDotsWhereTheCameraSawThem(kT3, kInvertedPassAccuracyPx);

    // Three failed white attempts, each reported after the number of points
    // found, in order.
    size_t at = 0;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const std::string report = " " + std::to_string(attempt) + "\n";
        size_t found = out.find(report, at);
        while (found != std::string::npos && (found == 0 || !std::isdigit(static_cast<unsigned char>(out[found - 1]))))
            found = out.find(report, found + 1);
        ASSERT_NE(found, std::string::npos) << "attempt " << attempt;
        at = found + report.size();
    }

    // The debug images tell the story: the inverted frames of the hidden
    // row, and the final picture of the found points.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(debug))
        names.push_back(entry.path().filename().string());
    auto has = [&](const std::string& pattern) {
        return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return matches(n, pattern); });
    };
    const std::string r = std::to_string(hidden);
    EXPECT_TRUE(has("raw_inv#row-" + r + "-cam0.png"));
    EXPECT_TRUE(has("mask_inv#row-" + r + "-cam-0.png"));
    EXPECT_TRUE(has("new_white_Top#row-" + r + "--cam-0.png"));
    EXPECT_TRUE(has("out#row-" + r + "-0.png"));
    EXPECT_FALSE(has("raw_inv#row-1-cam0.png")) << "other rows are found in white";
    EXPECT_TRUE(has("black_Top#-interframedelay-#-row-0-cam-0.png"));
    // Row 2 reuses the dark reference of row 0 until its second miss; its
    // third attempt starts with a new one.
    EXPECT_TRUE(has("black_Top#-interframedelay-#-row-" + r + "-cam-0.png"));
    EXPECT_TRUE(has("black_Bottom#row-4-cam-0.png"));
    EXPECT_TRUE(has("raw#row-0-cam-0.png"));
    EXPECT_TRUE(has("max_contrast_exp-#-cam-0.png"));
    EXPECT_TRUE(has("black#-cam-0.png"));
    EXPECT_TRUE(has("reslt-cam-0.png"));
}

// A screen a little wider than the camera's view: the outermost dots lie
// partly beyond the frame's edge, and the detector would take the centre of
// the part inside, moved inwards. Such a row is not taken, with a line naming
// the point at the edge; as no row can be found whole, the run ends with 0
// and leaves the earlier result. A screen just inside the frame is taken,
// every dot where the camera saw it.
TEST_F(ACEndToEnd, DotsCutByTheFrameEdgeAreNotTakenButAScreenJustInsideIs)
{
    // The screen's corners as parts of the frame's width and height.
    auto runWithScreenBetween = [&](float left, float right, const std::string& earlier) {
        host = Host();
        host.server = XServerEnvironment::server();
        camerasOnParts(kT3, 1, false, [&](SimulatedCamera::Setup& setup) {
            const float w = static_cast<float>(setup.frame.width);
            const float h = static_cast<float>(setup.frame.height);
            setup.cameraCorners = {{left * w, 0.05f * h}, {right * w, 0.05f * h}, {right * w, 0.95f * h},
                                   {left * w, 0.95f * h}};
        });
        std::ofstream(resultPath()) << earlier;
        testing::internal::CaptureStdout();
        const int result = run();
        return std::make_pair(result, testing::internal::GetCapturedStdout());
    };

    const std::string earlier = "earlier result\n";
    const auto wider = runWithScreenBetween(-0.03f, 1.03f, earlier);
    EXPECT_EQ(wider.first, 0);
    const std::string told = "\n[AC] row ";
    const std::string cut = ": the camera does not see the whole dot at point ";
    const size_t line = wider.second.find(cut);
    ASSERT_NE(line, std::string::npos) << wider.second;
    EXPECT_EQ(wider.second.rfind(told, line), wider.second.rfind('\n', line)) << "one line from its start";
    // The point named lies at the frame's left or right edge.
    const double x = std::strtod(wider.second.c_str() + wider.second.find('(', line) + 1, nullptr);
    EXPECT_TRUE(x < 10 || x > kT3.frame.width - 10) << wider.second.substr(line, 120);
    expectEarlierResultKept(wider.second, earlier);

    const auto inside = runWithScreenBetween(0.01f, 0.99f, earlier);
    EXPECT_EQ(inside.first, 1);
    EXPECT_EQ(inside.second.find("the row is not taken"), std::string::npos) << inside.second;
    expectFirstSegmentWhereTheCameraSawIt(kT3);
}

// Frames that can mislead the detector: a window that draws a row's picture
// late (a busy host or compositor), so that every frame of the row's first
// capture shows the row before it, real dots at that row's place; frames
// JPEG-compressed at a low quality, in which the detector may take a spot
// beside a dot and the compression moves the dots' light; noise shared by
// the pixels of a column, which moves the light of a dim dot sideways. The
// run either finds every dot where the camera saw it or returns 0 and leaves
// the earlier result: never 1 with a dot elsewhere.
struct MisleadingFrames {
    const char* name;
    double exposureScale;    // exposure that gives 63% of full scale on white
    double projectorBlack;   // light of a black projected pixel
    int lateRow;             // the row whose picture is drawn late; -1: none
    int jpegQuality;         // 0: frames uncompressed
    double columnNoiseSigma; // noise shared by the pixels of a column, new in every frame
    double accuracy;         // how near the view lets the detector place a dot, camera pixels
};

void PrintTo(const MisleadingFrames& m, std::ostream* out)
{
    *out << m.name;
}

class ACEndToEndMisleadingFrames : public ACEndToEnd, public ::testing::WithParamInterface<MisleadingFrames> {};

TEST_P(ACEndToEndMisleadingFrames, EveryDotWhereTheCameraSawItOrTheEarlierResultKept)
{
    const MisleadingFrames& m = GetParam();
    camerasOnParts(kT3, 1, false, [&](SimulatedCamera::Setup& setup) {
        setup.exposureScale = m.exposureScale;
        setup.projectorBlack = m.projectorBlack;
        setup.jpegQuality = m.jpegQuality;
        setup.columnNoiseSigma = m.columnNoiseSigma;
    });
    host.lateRow = m.lateRow;
    const std::string earlier = "earlier result\n";
    std::ofstream(resultPath()) << earlier;

    testing::internal::CaptureStdout();
    const int result = run();
    const std::string out = testing::internal::GetCapturedStdout();
    if (m.lateRow >= 0) {
        // The row is not taken from the late picture, in a line that names
        // it, and is captured again.
        const std::string told = "\n[AC] row " + std::to_string(m.lateRow) + ": point ";
        const size_t line = out.find(told);
        EXPECT_NE(line, std::string::npos) << out;
        const std::string why = " row spacings from the same column's dot of row " +
                                std::to_string(m.lateRow - 1) + ", the row is not taken\n";
        if (line != std::string::npos) {
            EXPECT_NE(out.find(why, line), std::string::npos) << out.substr(line, 200);
        }
    }
    if (result == 1) {
        expectFirstSegmentWhereTheCameraSawIt(kT3, m.accuracy);
        return;
    }
    EXPECT_EQ(result, 0);
    EXPECT_NE(out.find(", the row is not taken\n"), std::string::npos) << out;
    expectEarlierResultKept(out, earlier);
}

std::string misleadingFramesName(const ::testing::TestParamInfo<MisleadingFrames>& info)
{
    return info.param.name;
}

// The late row's picture gets past the detector where the view is dim enough
// for the noise to make up most of what it sees (a third of the greatest
// exposure on a view that needs 6000): the row after the first is judged by
// the spacing the screen's grid gives row 0, later rows by the spacing
// measured. That view places its dots within 0.6 px of where the camera saw
// them; a row at the previous row's place lies some 40 px off, the spot the
// detector took beside a dot of row 7 in the JPEG frames 30 px. The JPEG
// frames of a washed-out view move the dots' light by up to 1.8 px, and
// column noise of 2 to 2.5 grey levels in a dim view (a third of the
// greatest exposure on a view that needs 4000) by up to 1.5 px: such rows
// are not taken, and so are those of a washed-out view with column noise of
// 2 grey levels. A dim view through JPEG frames of quality 50, whose flat
// parts then differ by nothing at all, still places every dot.
INSTANTIATE_TEST_SUITE_P(
    , ACEndToEndMisleadingFrames,
    ::testing::Values(MisleadingFrames{"LateRow1_Dim", 6000, 0.04, 1, 0, 0, 1.0},
                      MisleadingFrames{"LateRow3_Dim", 6000, 0.04, 3, 0, 0, 1.0},
                      MisleadingFrames{"Jpeg20_WashedOut", kT3.exposureScale, 0.85, -1, 20, 0, kAccuracyPx},
                      MisleadingFrames{"ColumnNoise2_Dim", 4000, 0.04, -1, 0, 2, kAccuracyPx},
                      MisleadingFrames{"ColumnNoise2_5_Dim", 4000, 0.04, -1, 0, 2.5, kAccuracyPx},
                      MisleadingFrames{"ColumnNoise2_WashedOut", kT3.exposureScale, 0.85, -1, 0, 2, kAccuracyPx},
                      MisleadingFrames{"Jpeg50_Dim", 4000, 0.04, -1, 50, 0, kAccuracyPx}),
    misleadingFramesName);

// A screen that reaches to one of the frame's edges or a little past it, in
// the keystoned view users have: blurred dots 1% past each edge, and large
// dots at the top edge, lie whole in the frame although the faint tail of
// the outermost ones, well above the noise, reaches the frame's edge. Every
// row is taken at its first capture, each dot where the camera saw it.
// Farther past the edge the outermost dots lie partly beyond it, blurred or
// large (large dots 1% past the bottom edge already show their full light on
// the frame's last row; small ones are refused sideways above): the row is
// not taken, the line names a point at that edge, and the run ends with 0
// and leaves the earlier result.
enum class Edge { Bottom, Left, Right, Top };

struct Spot {
    const char* name;
    double blurSigma; // of the camera's optics, in camera pixels
    double dotRadius; // settings line 2
};
const Spot kSmallSpot{"Small", 1.2, 8};
const Spot kBlurredSpot{"Blurred", 3.5, 8};
const Spot kLargeSpot{"Large", 2.5, 16};

struct FrameEdge {
    Edge edge;
    double past; // how far the screen reaches past that edge, as a share of the frame's side
    const Spot* spot;
    bool whole; // whether the camera sees every dot whole
};

const char* edgeName(Edge e)
{
    return e == Edge::Bottom ? "Bottom" : e == Edge::Left ? "Left" : e == Edge::Right ? "Right" : "Top";
}

std::string frameEdgeName(const FrameEdge& f)
{
    return std::string(f.spot->name) + "_" + edgeName(f.edge) + "_" +
           std::to_string(static_cast<int>(f.past * 100 + 0.5)) + "PercentPast";
}

void PrintTo(const FrameEdge& f, std::ostream* out)
{
    *out << frameEdgeName(f);
}

class ACEndToEndFrameEdge : public ACEndToEnd, public ::testing::WithParamInterface<FrameEdge> {};

TEST_P(ACEndToEndFrameEdge, WholeDotsTakenCutDotsNot)
{
    const FrameEdge& f = GetParam();
    Settings settings;
    settings.dotRadius = f.spot->dotRadius;
    writeSettings(dir_.path(), settings);
    camerasOnParts(kT3, 1, false, [&](SimulatedCamera::Setup& setup) {
        // The keystoned view users have, but on the edge tested.
        const float w = static_cast<float>(setup.frame.width);
        const float h = static_cast<float>(setup.frame.height);
        const float past = static_cast<float>(f.past);
        std::vector<cv::Point2f>& corners = setup.cameraCorners; // top left, top right, bottom right, bottom left
        if (f.edge == Edge::Left)
            corners[0].x = corners[3].x = -past * w;
        if (f.edge == Edge::Right)
            corners[1].x = corners[2].x = (1 + past) * w;
        if (f.edge == Edge::Top)
            corners[0].y = corners[1].y = -past * h;
        if (f.edge == Edge::Bottom)
            corners[2].y = corners[3].y = (1 + past) * h;
        setup.blurSigma = f.spot->blurSigma;
    });
    const std::string earlier = "earlier result\n";
    std::ofstream(resultPath()) << earlier;

    testing::internal::CaptureStdout();
    const int result = run();
    const std::string out = testing::internal::GetCapturedStdout();
    if (f.whole) {
        EXPECT_EQ(result, 1) << out;
        EXPECT_EQ(out.find("the row is not taken"), std::string::npos) << out;
        expectFirstSegmentWhereTheCameraSawIt(kT3);
        return;
    }
    EXPECT_EQ(result, 0);
    const size_t line = out.find(": the camera does not see the whole dot at point ");
    ASSERT_NE(line, std::string::npos) << out;
    EXPECT_EQ(out.rfind("\n[AC] row ", line), out.rfind('\n', line)) << "one line from its start";
    // The point named lies at the edge tested.
    const char* at = out.c_str() + out.find('(', line) + 1;
    char* end;
    const double x = std::strtod(at, &end);
    const double y = std::strtod(end + 1, nullptr);
    const double fromEdge = f.edge == Edge::Left    ? x
                            : f.edge == Edge::Right ? kT3.frame.width - 1 - x
                            : f.edge == Edge::Top   ? y
                                                    : kT3.frame.height - 1 - y;
    EXPECT_LT(fromEdge, 20) << out.substr(line, 120);
    expectEarlierResultKept(out, earlier);
}

std::string frameEdgeTestName(const ::testing::TestParamInfo<FrameEdge>& info)
{
    return frameEdgeName(info.param);
}

INSTANTIATE_TEST_SUITE_P(, ACEndToEndFrameEdge,
                         ::testing::Values(FrameEdge{Edge::Bottom, 0.01, &kBlurredSpot, true},
                                           FrameEdge{Edge::Left, 0.01, &kBlurredSpot, true},
                                           FrameEdge{Edge::Right, 0.01, &kBlurredSpot, true},
                                           FrameEdge{Edge::Top, 0.01, &kBlurredSpot, true},
                                           FrameEdge{Edge::Top, 0, &kLargeSpot, true},
                                           FrameEdge{Edge::Bottom, 0.01, &kLargeSpot, false},
                                           FrameEdge{Edge::Bottom, 0.05, &kBlurredSpot, false}),
                         frameEdgeTestName);

// Dots of the left segment when the screen is shared by two cameras.
cv::Point2d leftSegmentDot(int c, int r)
{
    const double segment = kScreen.width / 2.0;
    return cv::Point2d(host.sideMargin + c * (segment - host.sideMargin) / (host.grid.columns - 1),
                       host.verticalMargin + r * (kScreen.height - 2 * host.verticalMargin) / (host.grid.rows - 1));
}

TEST_F(ACEndToEnd, TwoCamerasTheOneThatSeesTheFirstSegmentCapturesIt)
{
    // Camera 0 looks at the right half of the screen, camera 1 at the left.
    host.cameras.resize(2);
    host.cameras[0].sim = cameraOnPart(kT3, kScreen.width / 2.0, kScreen.width, false);
    host.cameras[1].sim = cameraOnPart(kT3, 0, kScreen.width / 2.0, false);

    EXPECT_EQ(run(kT3, true, 2), 1);
    EXPECT_FALSE(std::ifstream(dir_.path() + "/ACSRC0").good());
    std::vector<double> leftSegment = header(kT3);
    leftSegment[2] = 0;
    leftSegment[3] = host.sideMargin / (kScreen.width / 2.0);
    expectResult(dir_.path() + "/ACSRC1", leftSegment, *host.cameras[1].sim, leftSegmentDot, kHalfScreenAccuracyPx);
}

} // namespace
