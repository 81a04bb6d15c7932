// Rows of dots the detector finds in the frames of a simulated camera, and
// whether the run takes them. The library projects its own pictures and
// captures its own frames; the host photographs every picture the library
// shows with the simulated camera, without a display (Qt's offscreen
// platform).
#include "autocalibration.h"
#include "simulatedcamera.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <opencv2/highgui.hpp>

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using kvac::AutoCalibration;
using kvac::CalibPoint;
using kvac::CalibrationHelper;
using kvac::ImageSource;
using kvac::PointList;
using kvac::PointLists;
using kvactest::SimulatedCamera;

// The host: the picture the library showed last and the cameras that see it.
struct PhotographingHost {
    cv::Mat shown;
    int shownVersion = 0;
    std::vector<std::unique_ptr<SimulatedCamera>> cameras;
    std::vector<int> renderedVersion;
    int exposure = 0;
    cv::Mat frame;
};
PhotographingHost host;

void setExposure(int exposure)
{
    host.exposure = exposure;
}

// A frame of the picture shown last: a new picture is photographed anew,
// the same picture again only with new noise.
unsigned char* photograph(int cameraIndex)
{
    if (cameraIndex < 0 || cameraIndex >= static_cast<int>(host.cameras.size()) || host.shown.empty())
        return nullptr;
    SimulatedCamera& camera = *host.cameras[cameraIndex];
    int& rendered = host.renderedVersion[cameraIndex];
    host.frame = rendered == host.shownVersion ? camera.retake() : camera.render(host.shown, host.exposure);
    rendered = host.shownVersion;
    return host.frame.data;
}

} // namespace

// Every picture the library shows passes through here on its way to the
// window system.
namespace cv {
__attribute__((visibility("default"))) void imshow(const String& name, InputArray picture)
{
    using Show = void (*)(const String&, InputArray);
    static const Show windowSystemShow = reinterpret_cast<Show>(
        dlsym(RTLD_NEXT, "_ZN2cv6imshowERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayE"));
    host.shown = picture.getMat().clone();
    ++host.shownVersion;
    windowSystemShow(name, picture);
}
} // namespace cv

namespace {

// A screen of segments side by side, one camera each, with the settings
// users have: 8 x 8 dots of radius 8 (for 1024 pixels), 100 pixels from the
// screen's sides, 60 from its top and bottom, growing 5% a row.
class FoundRows : public ::testing::Test {
protected:
    void SetUp() override { setenv("QT_QPA_PLATFORM", "offscreen", 1); }

    // A run on the screen that T3 cameras see as their set-ups say, at an
    // exposure; segment i is camera i's.
    void project(cv::Size screen, int exposure, const std::vector<SimulatedCamera::Setup>& setups)
    {
        ac_.reset();
        sources_.clear();
        host = PhotographingHost();
        host.exposure = exposure;
        ImageSource::getImageCB = photograph;
        ImageSource::setExposureCB = setExposure;
        const cv::Size frame = setups[0].frame;
        std::string dir = dir_.path();
        ac_.reset(new AutoCalibration(&dir[0], &dir[0], setups.size() > 1, frame.width, frame.height, screen.width,
                                      screen.height));
        for (const SimulatedCamera::Setup& setup : setups) {
            host.cameras.emplace_back(new SimulatedCamera(setup));
            host.renderedVersion.push_back(-1);
            sources_.emplace_back(new ImageSource(static_cast<int>(sources_.size()), frame.width, frame.height));
        }
        ac_->cameraCount = static_cast<int>(setups.size());
        ac_->screenWidth = screen.width / static_cast<double>(setups.size());
        ac_->columns = 8;
        ac_->rows = 8;
        ac_->dotRadius = ac_->screenWidth / 1024.0 * 8;
        ac_->sideMargin = 100;
        ac_->verticalMargin = 60;
        ac_->dotGrowth = 0.05;
        ac_->initialDelay = 1;
        ac_->classifier->setParams(frame.width, frame.height, 1);
        ac_->showFullScreenWindow();
        double right;
        double left;
        double vertical;
        const int radius = static_cast<int>(ac_->dotRadius);
        const PointList grid = CalibrationHelper::calcCalibrationPoints(
            8, 8, static_cast<int>(ac_->screenWidth), screen.height, radius, radius, setups.size() > 1 ? 0 : 100, 100,
            60, 0, 0, &right, &left, &vertical);
        firstSegmentRows_ = CalibrationHelper::extractRows(grid, 8, 8, true);
    }

    // Measures camera's view of the first segment and its dark background.
    void measureView(int camera) { ac_->getBackground(sources_[camera].get(), 0, firstSegmentRows_); }

    // Row 0 of the first segment as the run captures it with camera, through
    // the view measured last: the contrast area alone as the reference, then
    // the row's white dots; what the detector finds there, and whether the
    // run takes it (the line told, empty when it does). brightnessChange
    // makes the frames after the reference that many grey levels brighter.
    struct Capture {
        cv::Mat frame;
        cv::Mat reference;
        PointList found;
        std::string refusal;
    };
    Capture captureFirstRow(int camera, double brightnessChange = 0)
    {
        ImageSource* source = sources_[camera].get();
        Capture c;
        ac_->showPattern(firstSegmentRows_, -1, 0, false);
        c.reference = ac_->getMaxContrastImage(source, ac_->projectionMask);
        host.cameras[camera]->setBrightness(brightnessChange);
        ac_->showPattern(firstSegmentRows_, 0, 0, false);
        c.frame = ac_->getImage(source, ac_->projectionMask, false);
        c.found = ac_->classifier->findPattern(c.frame, c.reference, ac_->columns, 0, camera, false);
        c.refusal = ac_->foundRowRefusal(c.found, 0, c.frame, c.reference, false);
        return c;
    }

    // Each point found for row 0 lies within a pixel of where the first
    // camera sees its drawn dot.
    void expectEachPointAtItsDot(const PointList& found) const
    {
        for (size_t i = 0; i < found.size(); ++i) {
            const CalibPoint& drawn = firstSegmentRows_[0][i];
            const cv::Point2d dot = host.cameras[0]->cameraPointOf(
                cv::Point2d(static_cast<int>(drawn.x), static_cast<int>(drawn.y)));
            EXPECT_LT(std::hypot(found[i].x - dot.x, found[i].y - dot.y), 1.0) << "point " << i;
        }
    }

    scratch::TempDir dir_;
    std::unique_ptr<AutoCalibration> ac_;
    std::vector<std::unique_ptr<ImageSource>> sources_;
    PointLists firstSegmentRows_;
};

// A camera that sees one screen whole: upright, a T3 sensor.
std::vector<SimulatedCamera::Setup> oneCamera(cv::Size screen, double exposureScale, double projectorBlack)
{
    SimulatedCamera::Setup setup = SimulatedCamera::typicalSetup(screen, cv::Size(752, 480), false);
    setup.exposureScale = exposureScale;
    setup.projectorBlack = projectorBlack;
    return {setup};
}

// Two T3 cameras upside down, each seeing its half of the screen and a
// little of the other half.
std::vector<SimulatedCamera::Setup> twoCameras(cv::Size screen)
{
    std::vector<SimulatedCamera::Setup> halves;
    const float half = screen.width / 2.0f;
    const float h = static_cast<float>(screen.height);
    for (int i = 0; i < 2; ++i) {
        SimulatedCamera::Setup setup = SimulatedCamera::typicalSetup(screen, cv::Size(752, 480), true);
        const float l = half * i;
        setup.screenCorners = {{l, 0}, {l + half, 0}, {l + half, h}, {l, h}};
        halves.push_back(setup);
    }
    return halves;
}

// Camera 0 captures the first row of the first segment through a camera's
// view of that segment. A camera that sees the projection dimly sees the
// dots 15 to 25 grey levels above their reference, while the noise of the
// difference reaches about 10 across its view: the row is taken, each point
// at its dot. Seen through the view of the other of two cameras sharing an
// 800 x 600 screen (as the run did when it kept the last probed camera's
// view), the row lies outside camera 0's part of that view, a strip beside
// the screen; the detector picks a row from the noise there, several spots
// twice, and the frame shows no dot at any of its points.
TEST_F(FoundRows, TakenWhereTheFrameShowsDotsAboveItsNoise)
{
    struct Case {
        const char* what;
        cv::Size screen;
        std::vector<SimulatedCamera::Setup> cameras;
        int exposure;
        int viewOf; // the camera whose view of the segment the row is captured through
        bool dots;  // whether camera 0 sees the row's dots there
    };
    const cv::Size fullHd(1920, 1080);
    const cv::Size small(800, 600);
    const Case cases[] = {
        {"the exposure a third of the greatest, the view dim", fullHd, oneCamera(fullHd, 4000, 0.04), 333, 0, true},
        {"the projector's black nearly as bright as its white", fullHd, oneCamera(fullHd, 250, 0.85), 333, 0, true},
        {"through the other camera's view", small, twoCameras(small), 266, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        project(c.screen, c.exposure, c.cameras);
        measureView(c.viewOf);
        Capture row = captureFirstRow(0);
        if (c.dots) {
            ASSERT_EQ(row.found.size(), 8u) << "the detector finds the row";
            EXPECT_EQ(row.refusal, "");
            expectEachPointAtItsDot(row.found);
            continue;
        }
        // The detector does not pick a row from every frame of noise.
        for (int capture = 1; capture < 10 && row.found.size() != 8; ++capture)
            row = captureFirstRow(0);
        ASSERT_EQ(row.found.size(), 8u) << "the detector picked no row from the noise";
        EXPECT_NE(row.refusal, "");
        for (size_t i = 0; i < row.found.size(); ++i)
            EXPECT_EQ(ac_->foundRowRefusal({row.found[i]}, 0, row.frame, row.reference, false)
                          .rfind("[AC] row 0: the frame shows no dot at point 0 ", 0),
                      0u)
                << "point " << i << " (" << row.found[i].x << ", " << row.found[i].y << ")";
    }
}

// The camera's picture grows a few grey levels brighter or darker all over
// between the reference and the frame of the row (auto-exposure drifting, a
// lamp switched on or flickering): the row is taken all the same, dim dots
// (about 20 grey levels above the reference) and bright ones (about 120),
// each point at its dot, and no line says otherwise. Frames of the contrast
// area alone, without the dots, show no dot where the camera would see them.
// (Dim dots on a frame 5 levels brighter are left out: the detector's own
// threshold then takes the noise around them for spots and finds no row,
// which the run captures again.)
TEST_F(FoundRows, TakenWhenTheFrameIsBrighterOrDarkerThanItsReference)
{
    struct Case {
        const char* what;
        double exposureScale;
        int exposure;
        double change; // grey levels the frames after the reference are brighter by
    };
    const Case cases[] = {
        {"dim dots, the frame 5 levels darker", 4000, 333, -5},
        {"dim dots, the frame 3 levels darker", 4000, 333, -3},
        {"dim dots, the frame 3 levels brighter", 4000, 333, 3},
        {"bright dots, the frame 5 levels darker", 250, 180, -5},
        {"bright dots, the frame 3 levels darker", 250, 180, -3},
        {"bright dots, the frame 3 levels brighter", 250, 180, 3},
        {"bright dots, the frame 5 levels brighter", 250, 180, 5},
    };
    const cv::Size fullHd(1920, 1080);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        project(fullHd, c.exposure, oneCamera(fullHd, c.exposureScale, 0.04));
        measureView(0);
        testing::internal::CaptureStdout();
        const Capture row = captureFirstRow(0, c.change);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("the row is not taken"), std::string::npos) << out;
        ASSERT_EQ(row.found.size(), 8u) << "the detector finds the row";
        EXPECT_EQ(row.refusal, "");
        expectEachPointAtItsDot(row.found);

        PointList whereTheDotsWouldBe;
        for (const CalibPoint& drawn : firstSegmentRows_[0]) {
            const cv::Point2d dot = host.cameras[0]->cameraPointOf(
                cv::Point2d(static_cast<int>(drawn.x), static_cast<int>(drawn.y)));
            whereTheDotsWouldBe.push_back(CalibPoint(dot.x, dot.y));
        }
        host.cameras[0]->setBrightness(0);
        ac_->showPattern(firstSegmentRows_, -1, 0, false);
        const cv::Mat reference = ac_->getMaxContrastImage(sources_[0].get(), ac_->projectionMask);
        host.cameras[0]->setBrightness(c.change);
        const cv::Mat withoutDots = ac_->getImage(sources_[0].get(), ac_->projectionMask, false);
        const std::string refusal = ac_->foundRowRefusal(whereTheDotsWouldBe, 0, withoutDots, reference, false);
        EXPECT_EQ(refusal.rfind("[AC] row 0: the frame shows no dot at point 0 ", 0), 0u) << refusal;
    }
}

} // namespace
