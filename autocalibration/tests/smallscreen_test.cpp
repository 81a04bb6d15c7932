// Whole calibration runs on a small screen at the default settings, with one
// camera that sees the whole screen and with two cameras that each see their
// half of it, both sensors, upright and upside down. The program is built
// once per screen size (SCREEN_WIDTH x SCREEN_HEIGHT).
#include "endtoendhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace kvactest;

const cv::Size kScreen(SCREEN_WIDTH, SCREEN_HEIGHT);
::testing::Environment* const xserverEnvironment =
    ::testing::AddGlobalTestEnvironment(new XServerEnvironment(kScreen));

const char kRowRefused[] = "the row is not taken";

// Where the first segment's dot in column c and row r is drawn: the
// segment's dots spread from its left margin to its right edge (the screen's
// right margin when it is the only segment), each drawn at the whole pixel
// its position falls in.
cv::Point2d drawnDotOfFirstSegment(int c, int r)
{
    const int segments = static_cast<int>(host.cameras.size());
    const int width = kScreen.width / segments;
    const double right = segments == 1 ? host.sideMargin : 0.0;
    const int usable = static_cast<int>(width - (host.sideMargin + right));
    const int margin = static_cast<int>(host.verticalMargin);
    const double x = host.sideMargin + c * (usable / (host.grid.columns - 1.0));
    const double y = margin + r * ((kScreen.height - 2.0 * margin) / (host.grid.rows - 1));
    return cv::Point2d(std::trunc(x), std::trunc(y));
}

struct Cameras {
    const Sensor* sensor;
    int cameras;
    bool upsideDown;
};

void PrintTo(const Cameras& c, std::ostream* out)
{
    *out << c.sensor->name << ", " << c.cameras << (c.cameras == 1 ? " camera" : " cameras")
         << (c.upsideDown ? ", upside down" : ", upright");
}

class ACEndToEndSmallScreen : public ACEndToEnd, public ::testing::WithParamInterface<Cameras> {};

// Every row is taken where it was projected, at its first capture: two
// cameras capture through the view of the camera chosen for the segment,
// not through the view of the camera probed last.
TEST_P(ACEndToEndSmallScreen, EveryDotWhereTheCameraSawIt)
{
    const Cameras& c = GetParam();
    Settings settings;
    settings.exposure = c.sensor->exposure;
    writeSettings(dir_.path(), settings);
    // Camera 0 sees the left half of the screen, camera 1 the right half.
    host.cameras.resize(c.cameras);
    const double part = static_cast<double>(kScreen.width) / c.cameras;
    for (int i = 0; i < c.cameras; ++i)
        host.cameras[i].sim = cameraOnPart(*c.sensor, i * part, (i + 1) * part, c.upsideDown);

    testing::internal::CaptureStdout();
    const int result = run(*c.sensor, c.cameras > 1, c.cameras);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 1) << out;
    EXPECT_EQ(out.find(kRowRefused), std::string::npos) << out;
    EXPECT_EQ(resultFiles(), std::vector<std::string>{"ACSRC0"});
    // The first segment's margins, as parts of its width.
    std::vector<double> firstSegment = header(*c.sensor);
    firstSegment[2] = (c.cameras == 1 ? host.sideMargin : 0.0) / part;
    firstSegment[3] = host.sideMargin / part;
    expectResult(resultPath(), firstSegment, *host.cameras[0].sim, drawnDotOfFirstSegment);
}

std::string runName(const ::testing::TestParamInfo<Cameras>& info)
{
    const Cameras& c = info.param;
    return std::to_string(kScreen.width) + "x" + std::to_string(kScreen.height) + "_" + c.sensor->name + "_" +
           std::to_string(c.cameras) + (c.cameras == 1 ? "Camera" : "Cameras") +
           (c.upsideDown ? "_UpsideDown" : "_Upright");
}

INSTANTIATE_TEST_SUITE_P(, ACEndToEndSmallScreen,
                         ::testing::Values(Cameras{&kT3, 2, true}, Cameras{&kT2, 2, false}, Cameras{&kT3, 1, true}), runName);

} // namespace
