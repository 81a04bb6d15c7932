// Whole calibration runs on a small screen at the default settings, with one
// camera that sees the whole screen and with two cameras that each see their
// half of it, both sensors, upright and upside down. The program is built
// once per screen size (SCREEN_WIDTH x SCREEN_HEIGHT).
#include "endtoendhost.h"

#include <gtest/gtest.h>

#include <fstream>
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

// Two cameras that see the projection washed out (the projector's black
// nearly as bright as its white): the small dots of each half stand some 13
// grey levels above their reference, in a difference whose noise spreads
// about 2, too faint for their light to place a centre within half a pixel
// (the centres found lay up to 1.7 px off). A row whose dots' light cannot
// place them is not taken, in a line naming the point; the run either finds
// every dot where the camera saw it or returns 0 and leaves the earlier
// result.
TEST_F(ACEndToEnd, TwoCamerasWashedOutEveryDotWhereTheCameraSawItOrTheEarlierResultKept)
{
    camerasOnParts(kT3, 2, false, [](SimulatedCamera::Setup& setup) { setup.projectorBlack = 0.85; });
    const std::string earlier = "earlier result\n";
    std::ofstream(resultPath()) << earlier;

    testing::internal::CaptureStdout();
    const int result = run(kT3, true, 2);
    const std::string out = testing::internal::GetCapturedStdout();
    if (result == 1) {
        expectFirstSegmentWhereTheCameraSawIt(kT3);
        return;
    }
    EXPECT_EQ(result, 0);
    const size_t line = out.find("\n[AC] row ");
    ASSERT_NE(line, std::string::npos) << out;
    const std::string told = out.substr(line + 1, out.find('\n', line + 1) - line - 1);
    EXPECT_NE(told.find(" point "), std::string::npos) << told;
    EXPECT_NE(told.find(", the row is not taken"), std::string::npos) << told;
    expectEarlierResultKept(out, earlier);
}

} // namespace

