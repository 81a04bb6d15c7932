// Whole calibration runs on a small screen at the default settings, with one
// camera that sees the whole screen and with two cameras that each see their
// half of it, both sensors, upright and upside down. The program is built
// once per screen size (SCREEN_WIDTH x SCREEN_HEIGHT).
#include "endtoendhost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kvactest;

const cv::Size kScreen(SCREEN_WIDTH, SCREEN_HEIGHT);
::testing::Environment* const xserverEnvironment =
    ::testing::AddGlobalTestEnvironment(new XServerEnvironment(kScreen));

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
    // Camera 0 sees the left half of the screen, camera 1 the right half.
    camerasOnParts(*c.sensor, c.cameras, c.upsideDown);
    expectEveryRowTakenAtItsFirstCapture(*c.sensor);
}

std::string runName(const ::testing::TestParamInfo<Cameras>& info)
{
    const Cameras& c = info.param;
    return std::to_string(kScreen.width) + "x" + std::to_string(kScreen.height) + "_" + c.sensor->name + "_" +
           std::to_string(c.cameras) + (c.cameras == 1 ? "Camera" : "Cameras") +
           (c.upsideDown ? "_UpsideDown" : "_Upright");
}

INSTANTIATE_TEST_SUITE_P(, ACEndToEndSmallScreen,
                         ::testing::Values(Cameras{&kT3, 2, true}, Cameras{&kT2, 2, false}, Cameras{&kT3, 1, true}),
                         runName);

} // namespace
