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
    double exposureScale = 0; // the exposure that gives 63% of full scale on white; 0: the sensor's
};

void PrintTo(const Cameras& c, std::ostream* out)
{
    *out << c.sensor->name << ", " << c.cameras << (c.cameras == 1 ? " camera" : " cameras")
         << (c.upsideDown ? ", upside down" : ", upright");
    if (c.exposureScale != 0)
        *out << ", dim view (exposure scale " << c.exposureScale << ")";
}

class ACEndToEndSmallScreen : public ACEndToEnd, public ::testing::WithParamInterface<Cameras> {};

// Every row is taken where it was projected, at its first capture: two
// cameras capture through the view of the camera chosen for the segment,
// not through the view of the camera probed last. A camera that sees the
// projection dimly (the exposure search runs to its greatest exposure, the
// run takes a third of it) sees the dots some 25 grey levels above their
// reference, clear of its noise: its rows are taken as well.
TEST_P(ACEndToEndSmallScreen, EveryDotWhereTheCameraSawIt)
{
    const Cameras& c = GetParam();
    // Camera 0 sees the left half of the screen, camera 1 the right half.
    camerasOnParts(*c.sensor, c.cameras, c.upsideDown, [&](SimulatedCamera::Setup& setup) {
        if (c.exposureScale != 0)
            setup.exposureScale = c.exposureScale;
    });
    expectEveryRowTakenAtItsFirstCapture(*c.sensor);
}

std::string runName(const ::testing::TestParamInfo<Cameras>& info)
{
    const Cameras& c = info.param;
    return std::to_string(kScreen.width) + "x" + std::to_string(kScreen.height) + "_" + c.sensor->name + "_" +
           std::to_string(c.cameras) + (c.cameras == 1 ? "Camera" : "Cameras") +
           (c.upsideDown ? "_UpsideDown" : "_Upright") +
           (c.exposureScale != 0 ? "_Dim" + std::to_string(static_cast<int>(c.exposureScale)) : "");
}

// The dim view on the smallest screen only, where its dots are smallest.
std::vector<Cameras> runs()
{
    std::vector<Cameras> runs = {Cameras{&kT3, 2, true}, Cameras{&kT2, 2, false}, Cameras{&kT3, 1, true}};
    if (kScreen.width == 800)
        runs.push_back(Cameras{&kT3, 1, true, 3250});
    return runs;
}

INSTANTIATE_TEST_SUITE_P(, ACEndToEndSmallScreen, ::testing::ValuesIn(runs()), runName);

} // namespace
