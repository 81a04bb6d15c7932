// ShowImage, the engine's debug window, the undistortion preview and the
// debug snapshot through the exported functions: with Qt's offscreen
// platform the windows really open; without any display nothing aborts and
// everything but the window calls still happens.

#include "pen_api_support.h"
#include "tempdir.h"

#include <gtest/gtest.h>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

using namespace penapi;

namespace {

// Window names the tests look up: ShowImage's calls open "Preview", and the engine's
// lens-correction preview opens "undistortion".
const char* const kPreviewWindow = "Preview";
const char* const kUndistortionWindow = "undistortion";

std::string debugWindow(int id)
{
    // The debug window is named after the id handed to APSetDebug, so id 3 gives "Debug_simple -
    // 3" and ids 3 and 5 never share a window.
    return "Debug_simple - " + std::to_string(id);
}

// highgui answers -1 for a window it does not know, and throws while it
// has no window at all.
bool windowExists(const std::string& name)
{
    try {
        // The autosize property is read only as a probe: any answer of 0 or more means highgui
        // knows the window, whatever its autosize value.
        return cv::getWindowProperty(name, cv::WND_PROP_AUTOSIZE) >= 0;
    } catch (const cv::Exception&) {
        return false;
    }
}

void useOffscreenDisplay()
{
    // The overwrite flag 1 replaces any platform already set, so Qt renders windows offscreen.
    // DISPLAY is removed so no X server is used instead.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("DISPLAY");
}

void removeEveryDisplay()
{
    // With all three variables gone, highgui finds no display at all, and the tests check that the
    // window calls are skipped without aborting.
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
}

// A frame of `width` x `height` bytes exactly (any overrun is caught by
// the address sanitizer), a ramp of all grey values.
std::vector<unsigned char> ramp(int width, int height)
{
    // The product is taken in size_t, so the vector holds exactly width times height bytes.
    std::vector<unsigned char> data((size_t)width * height);
    // 7 is odd, so any 256 bytes in a row take every grey value once; byte 37, for example, holds
    // 259 % 256 = 3.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (unsigned char)(i * 7 % 256);
    return data;
}

// ShowImage thresholds rows of exactly `width` bytes in place, whatever
// the width.
void expectShowImageThresholds()
{
    struct Case
    {
        const char* what;
        int width;
        int height;
        int threshold;
        // False for thresholds outside 0..255, where ShowImage must leave every byte as it was.
        bool thresholded;
    };
    const Case cases[] = {
        {"T3 frame at 128", 752, 480, 128, true},
        {"T2 frame at 128", 640, 480, 128, true},
        {"odd width at 128", 641, 3, 128, true},
        {"three pixels wide at 0", 3, 5, 0, true},
        {"at 255 nothing is brighter", 33, 7, 255, true},
        {"300 shows the frame unchanged", 641, 3, 300, false},
        {"-1 shows the frame unchanged", 641, 3, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<unsigned char> original = ramp(c.width, c.height);
        std::vector<unsigned char> data = original;
        ShowImage(data.data(), c.width, c.height, c.threshold);
        for (size_t i = 0; i < data.size(); ++i) {
            // Only bytes strictly above the threshold become 255: at 128, byte value 128 turns to
            // 0 and 129 turns to 255.
            const unsigned char expected =
                c.thresholded ? (original[i] > c.threshold ? 255 : 0) : original[i];
            ASSERT_EQ(data[i], expected) << "byte " << i;
        }
    }
    // Nothing to show: nothing happens.
    ShowImage(nullptr, 752, 480, 128);
    // A single byte with width 0 or height -1: ShowImage must neither read nor write it, so it
    // keeps its 200.
    unsigned char one = 200;
    ShowImage(&one, 0, 480, 128);
    ShowImage(&one, 1, -1, 128);
    EXPECT_EQ(one, 200);
}

// Each test gets an offscreen display and a fresh pen in LC mode 0, calibrated on a 5 x 5 grid
// whose camera points are the world's exact images of the screen points.
class DebugViews : public ::testing::Test
{
protected:
    void SetUp() override
    {
        useOffscreenDisplay();
        // Cleared before the pen exists, so the log holds only this test's callbacks.
        callbackLog().clear();
        pen = createPen();
        setUpEngine(pen);
        APSetLCMode(pen, 0);
        const std::vector<cv::Point2d> screen = serpentineScreenGrid(5);
        std::vector<cv::Point2d> camera;
        for (const cv::Point2d& s : screen)
            camera.push_back(world.camera(s.x, s.y));
        calibrate(pen, flatten(camera), flatten(screen), 5);
    }

    World world;
    APHandle pen = nullptr;
};

TEST_F(DebugViews, ShowImageThresholdsInPlaceAndShowsThePreviewWindow)
{
    expectShowImageThresholds();
    // The window comes from the ShowImage calls made just above, not from the engine.
    EXPECT_TRUE(windowExists(kPreviewWindow));
}

TEST_F(DebugViews, TheDebugWindowComesAndGoesWithSetDebug)
{
    // Switching off before any window was shown, and twice, does nothing.
    APSetDebug(pen, false, false, 3);
    // The repeated call checks that switching off is idempotent.
    APSetDebug(pen, false, false, 3);

    // Four corners spanning (40, 40) to (700, 440): both spots of the frame below lie inside, so
    // the filter keeps two records.
    double polygon[] = {40, 40, 700, 40, 700, 440, 40, 440};
    APSetBlobFilter(pen, polygon, 8);
    APSetDebug(pen, true, false, 3);
    EXPECT_FALSE(windowExists(debugWindow(3))) << "the window opens with the next frame";

    synthetic::Frame frame = stylusAt({{300, 200}, {500, 300}});
    const std::vector<Record> shown = convert(pen, frame);
    EXPECT_EQ(shown.size(), 2u) << "the debug view changes no result";
    EXPECT_TRUE(windowExists(debugWindow(3)));

    // Finger detection draws its squares into the same window.
    APSetLCMode(pen, 1);
    // The four frames run finger detection while window 3 is open; only the absence of failures is
    // checked, along with the window staying open.
    CurtainFrames curtain(5);
    for (int k = 0; k < 4; ++k) {
        synthetic::Frame glow = curtain({world.camera(900, 500)});
        convert(pen, glow);
    }
    APSetLCMode(pen, 0);

    // Off with another id: the window of that name goes, the one shown stays.
    APSetDebug(pen, false, false, 4);
    EXPECT_TRUE(windowExists(debugWindow(3)));
    APSetDebug(pen, false, false, 3);
    EXPECT_FALSE(windowExists(debugWindow(3)));

    // On again under a new id: the next frame shows into the new window.
    APSetDebug(pen, true, false, 5);
    convert(pen, frame);
    EXPECT_TRUE(windowExists(debugWindow(5)));
    APSetDebug(pen, false, false, 5);
    EXPECT_FALSE(windowExists(debugWindow(5)));
}

TEST_F(DebugViews, ThePreviewShowsTheLensCorrectionInsteadOfDetecting)
{
    synthetic::Frame frame = stylusAt({{300, 200}});
    cv::Matx33d k = world.K;
    // Only the first radial coefficient is set, so the lens model bends the image without any
    // tangential part.
    cv::Vec<double, 5> d(-0.15, 0.0, 0.0, 0.0, 0.0);
    std::vector<double> chainGrid;
    const World distorted(d);
    // 7 x 7 points in serpentine order: even blocks run bottom to top (row 6 - i), odd blocks top
    // to bottom. That gives 49 pairs, or 98 doubles.
    for (int block = 0; block < 7; ++block) {
        for (int i = 0; i < 7; ++i) {
            const int row = block % 2 == 0 ? 6 - i : i;
            const cv::Point2d c = distorted.camera(480 + block * World::kScreenUnit, 60 + row * World::kScreenUnit);
            chainGrid.push_back(c.x);
            chainGrid.push_back(c.y);
        }
    }
    struct Lens
    {
        const char* what;
        std::function<void()> set;
    };
    // The setups apply on one pen one after another, so the chain is set on top of the matrix
    // model from the previous case.
    const Lens lenses[] = {
        {"no lens model", [] {}},
        {"a camera matrix and coefficients", [&] { APInitUndistortion(pen, k.val, d.val); }},
        {"a chain of two stages", [&] { ASSERT_TRUE(APInitUndistortion4(pen, 1, chainGrid.data(), 7, 7, 1.0)); }},
    };
    for (const Lens& lens : lenses) {
        SCOPED_TRACE(lens.what);
        lens.set();
        // The second flag turns the preview on; while it is on, frames give neither records nor
        // callbacks.
        APSetDebug(pen, false, true, 0);
        callbackLog().clear();
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(convert(pen, frame, 0).empty());
        EXPECT_TRUE(callbackLog().empty());
        EXPECT_TRUE(windowExists(kUndistortionWindow));
        APSetDebug(pen, false, false, 0);
        EXPECT_EQ(convert(pen, frame, 0).size(), 1u) << "detection is back";
        // With hold time 0, two empty frames release the touch and then drop it, so the next lens
        // case starts with nothing tracked.
        synthetic::Frame empty = stylusAt({});
        convert(pen, empty, 0);
        convert(pen, empty, 0);
    }
}

TEST_F(DebugViews, TheSnapshotSavesTheFrameAndLosesUnwritableOnesSilently)
{
    const scratch::TempDir scratchDir;
    const std::filesystem::path& dir = scratchDir.path();
    synthetic::Frame frame = stylusAt({{300, 200}});

    const std::string png = (dir / "frame.png").string();
    // The exported function takes a non-const char*, hence the cast.
    APMakeDebugSnapshot(pen, const_cast<char*>(png.c_str()), frame.data());
    // IMREAD_UNCHANGED keeps the single channel, so the CV_8UC1 check tests what was written
    // rather than a conversion.
    const cv::Mat saved = cv::imread(png, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(saved.type(), CV_8UC1);
    ASSERT_EQ(saved.cols, kFrameWidth);
    ASSERT_EQ(saved.rows, kFrameHeight);
    EXPECT_TRUE(std::equal(frame.pixels.begin(), frame.pixels.end(), saved.data));

    // One path has a missing directory and one an unknown extension: neither may leave a file
    // behind or abort.
    for (const std::string& path : {(dir / "missing" / "frame.png").string(), (dir / "frame.unknown").string()}) {
        SCOPED_TRACE(path);
        APMakeDebugSnapshot(pen, const_cast<char*>(path.c_str()), frame.data());
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // A null path and a null frame must both return quietly.
    APMakeDebugSnapshot(pen, nullptr, frame.data());
    APMakeDebugSnapshot(pen, const_cast<char*>(png.c_str()), nullptr);
}

TEST(WithoutDisplay, NothingAbortsAndOnlyTheWindowsAreSkipped)
{
    removeEveryDisplay();
    expectShowImageThresholds();

    callbackLog().clear();
    APHandle pen = createPen();
    setUpEngine(pen);
    APSetLCMode(pen, 0);
    // Switching off before on, on, and then off twice all run with no display available.
    APSetDebug(pen, false, false, 1);
    APSetDebug(pen, true, false, 1);
    synthetic::Frame frame = stylusAt({{300, 200}});
    EXPECT_EQ(convert(pen, frame).size(), 1u);
    APSetDebug(pen, false, false, 1);
    APSetDebug(pen, false, false, 1);

    // The preview still replaces detection.
    APSetDebug(pen, false, true, 1);
    synthetic::Frame other = stylusAt({{500, 300}});
    // The frame's spot at (500, 300) is not detected while the preview is on. The one record is
    // the touch from (300, 200), with state 2 and its old raw position.
    const std::vector<Record> records = convert(pen, other);
    ASSERT_EQ(records.size(), 1u) << "only the earlier touch, held";
    EXPECT_EQ(records[0][Field::State], 2.0);
    EXPECT_NEAR(records[0][Field::RawX], 300, 0.05);
}

} // namespace
