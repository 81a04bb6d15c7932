#pragma once

// The host of the end-to-end runs: a whole calibration run through the
// exported function, as a host drives it. The library projects into its
// full-screen window on a private X server, the host's frame callback
// photographs that screen through a simulated camera, and the result file
// must hold where the camera saw every dot. A test program gives the size of
// its screen to XServerEnvironment; the server and the window system's
// connection stay the same for the whole program.
#include "cexport.h"
#include "simulatedcamera.h"
#include "tempdir.h"
#include "xserver.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace kvactest {

// Where a found dot may lie from the truth, in camera pixels: what the
// upright runs reach (their worst dot lies 0.44 px from it).
inline constexpr double kAccuracyPx = 0.5;

// Start exposure and search step in the units of the sensor's driver.
struct Exposure {
    int start;
    int step;
};

// The two sensors as a host drives them.
struct Sensor {
    const char* name;
    int type;
    cv::Size frame;
    Exposure exposure;
    double exposureScale; // exposure that gives 63% of full scale on white
};
inline const Sensor kT3{"T3", 1, cv::Size(752, 480), {300, 100}, 250};
inline const Sensor kT2{"T2", 0, cv::Size(640, 480), {160000, 40000}, 60000};

struct Grid {
    int columns;
    int rows;
};

// A screen picture the camera may see, and the camera's time from which on
// the screen showed it.
struct ShownScreen {
    long long fromMs;
    cv::Mat screen;
    int version;
};

// The host side: the camera the callbacks serve and what they saw.
struct HostCamera {
    std::unique_ptr<SimulatedCamera> sim;
    int renderedVersion = -1;
    int renderedExposure = -1;
};

struct Host {
    xserver::XServer* server = nullptr;
    std::vector<HostCamera> cameras;
    Grid grid{8, 8};
    double sideMargin = 100;
    double verticalMargin = 60;
    cv::Mat frame;
    int exposure = 0;
    int frames = 0;
    int hiddenWhiteRow = -1; // the camera misses this row's dots when they are white on black
    // A window that draws this row's white dots late, as a busy host or
    // compositor would: the frames taken while the row is first shown still
    // show the picture before it.
    int lateRow = -1;
    int lateRowVersion = -1;   // the screen version of that first showing
    int lastVersion = -1;      // the screen version the cameras saw last ...
    cv::Mat lastScreen;        // ... its picture ...
    cv::Mat screenBefore;      // ... and the picture seen before it

    // A camera that lags the screen sees it as it was lagMs ago, and the
    // host hands over its newest frame at once. The camera's clock runs on
    // the time the library waits in its window, not on the wall clock: there
    // the time this host takes to read the screen and render a frame would
    // count as well, and how much that hides of the lag would depend on the
    // machine's load. The same run sees the same frames every time.
    int lagMs = 0;
    long long clockMs = 0;
    std::vector<ShownScreen> shown;
};
extern Host host;

// The screen as the cameras see it, in 8-bit grey, and its version: the
// server reads the screen again only when something was drawn since the
// last look, and only a screen read again is converted again.
struct GreyScreen {
    cv::Mat grey;
    int version = -1;
};
const GreyScreen& screenNow();

// Screen position of the dot in column c and row r: the dots are spread
// evenly between the side margins and between the vertical margins.
cv::Point2d screenDot(int c, int r);
// Where the first segment's dot in column c and row r is drawn, with one
// segment per camera of the host: the segment's dots spread from its left
// margin to its right edge (the screen's right margin when it is the only
// segment), each drawn at the whole pixel its position falls in.
cv::Point2d drawnDotOfFirstSegment(int c, int r);
// One camera that sees the whole screen, upright or upside down.
void useCamera(const Sensor& sensor, bool upsideDown);
// How a camera sees only the screen between left and right.
SimulatedCamera::Setup cameraSetup(const Sensor& sensor, double left, double right, bool upsideDown);
// A camera that sees only the screen between left and right.
std::unique_ptr<SimulatedCamera> cameraOnPart(const Sensor& sensor, double left, double right, bool upsideDown);
// count cameras side by side, camera i seeing the i-th of count equal parts
// of the screen's width; adjust, when given, changes each camera's set-up.
void camerasOnParts(const Sensor& sensor, int count, bool upsideDown,
                    const std::function<void(SimulatedCamera::Setup&)>& adjust = nullptr);

// The host's callbacks.
void setExposure(int exposure);
unsigned char* getImage(int cameraIndex);

// Whether name is pattern with each '#' standing for one or more digits.
bool matches(const std::string& name, const std::string& pattern);
std::vector<double> readNumbers(const std::string& path);

// The hand-tuned corrections of the settings file (lines 5 and 14 to 19).
struct Corrections {
    double sideShift = 0;
    double cornerFirst = 0;
    double cornerLast = 0;
    double xFirst = 0;
    double xLast = 0;
    double yFirst = 0;
    double yLast = 0;
};

struct Settings {
    Exposure exposure = kT3.exposure;
    Corrections corrections;
    int initialDelay = 300;
    double sideMargin = 100;
    double verticalMargin = 60;
    double dotGrowth = 0.05;
    double dotRadius = 8; // for a segment 1024 pixels wide
};

void writeSettings(const std::string& dir, const Settings& settings);

// One X server for the whole program: the window system's connection is
// made once per process and stays bound to the first display.
class XServerEnvironment : public ::testing::Environment {
public:
    explicit XServerEnvironment(cv::Size screen) : size_(screen) {}
    void SetUp() override;
    void TearDown() override { server_.reset(); }
    static xserver::XServer* server() { return server_.get(); }
    static cv::Size screen() { return screen_; }

private:
    scratch::TempDir runtimeDir_;
    cv::Size size_;
    static cv::Size screen_;
    static std::unique_ptr<xserver::XServer> server_;
};

class ACEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(XServerEnvironment::server() && XServerEnvironment::server()->running())
            << "Xvfb with openbox could not be started";
        host = Host();
        host.server = XServerEnvironment::server();
        writeSettings(dir_.path(), Settings());
    }

    int run(const Sensor& sensor = kT3, bool multiCamera = false, int cameraCount = 1)
    {
        std::string save = dir_.path();
        std::string conf = dir_.path();
        return start(&save[0], &conf[0], multiCamera, sensor.frame.width, sensor.frame.height, setExposure, getImage,
                     sensor.type, cameraCount, XServerEnvironment::screen().width,
                     XServerEnvironment::screen().height);
    }

    std::string resultPath() const { return dir_.path() + "/ACSRC0"; }

    // Puts text in place of one line of the settings file.
    void setSettingsLine(int line, const std::string& text) const
    {
        const std::string path = dir_.path() + "/ACConf.txt";
        std::vector<std::string> lines;
        std::ifstream in(path);
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        lines.at(line) = text;
        std::ofstream out(path);
        for (const std::string& l : lines)
            out << l << "\n";
    }

    std::vector<double> header(const Sensor& sensor) const
    {
        const cv::Size screen = XServerEnvironment::screen();
        return {static_cast<double>(host.grid.columns), static_cast<double>(host.grid.rows),
                host.sideMargin / screen.width, host.sideMargin / screen.width, host.verticalMargin / screen.height,
                0, 0, static_cast<double>(sensor.frame.width), 480};
    }

    void expectDotsWhereTheCameraSawThem(const Sensor& sensor = kT3, double accuracy = kAccuracyPx)
    {
        expectResult(resultPath(), header(sensor), *host.cameras[0].sim, screenDot, accuracy);
    }

    // A whole run at the sensor's start exposure with one segment per camera
    // of the host: every row taken at its first capture (no line tells of a
    // row not taken) and the first segment's result file written.
    void expectEveryRowTakenAtItsFirstCapture(const Sensor& sensor)
    {
        Settings settings;
        settings.exposure = sensor.exposure;
        writeSettings(dir_.path(), settings);
        const int cameras = static_cast<int>(host.cameras.size());
        testing::internal::CaptureStdout();
        const int result = run(sensor, cameras > 1, cameras);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, 1) << out;
        EXPECT_EQ(out.find("the row is not taken"), std::string::npos) << out;
        EXPECT_EQ(resultFiles(), std::vector<std::string>{"ACSRC0"});
        expectFirstSegmentWhereTheCameraSawIt(sensor);
    }

    // The result file of the first segment, one segment per camera of the
    // host, captured by camera 0: its margins as parts of the segment's
    // width, each dot where the camera saw it drawn.
    void expectFirstSegmentWhereTheCameraSawIt(const Sensor& sensor, double accuracy = kAccuracyPx)
    {
        const int segments = static_cast<int>(host.cameras.size());
        const double part = static_cast<double>(XServerEnvironment::screen().width) / segments;
        std::vector<double> firstSegment = header(sensor);
        firstSegment[2] = (segments == 1 ? host.sideMargin : 0.0) / part;
        firstSegment[3] = host.sideMargin / part;
        expectResult(resultPath(), firstSegment, *host.cameras[0].sim, drawnDotOfFirstSegment, accuracy);
    }

    // The result file holds the header and then, column by column with
    // every odd column from the bottom row up, where the camera saw each dot.
    // moved, when given, says where each dot should be instead of where the
    // camera saw it.
    void expectResult(const std::string& path, const std::vector<double>& header, const SimulatedCamera& camera,
                      cv::Point2d (*dotAt)(int c, int r), double accuracy = kAccuracyPx,
                      const std::vector<std::vector<cv::Point2d>>* moved = nullptr)
    {
        const int columns = host.grid.columns;
        const int rows = host.grid.rows;
        const std::vector<double> values = readNumbers(path);
        ASSERT_EQ(values.size(), header.size() + 2u * columns * rows);
        for (size_t i = 0; i < header.size(); ++i)
            EXPECT_NEAR(values[i], header[i], 1e-12) << "header value " << i;

        double worst = 0.0;
        int misplaced = 0;
        for (int c = 0; c < columns; ++c)
            for (int k = 0; k < rows; ++k) {
                const int r = c % 2 == 0 ? k : rows - 1 - k;
                const cv::Point2d truth = moved ? (*moved)[c][r] : camera.cameraPointOf(dotAt(c, r));
                const size_t at = header.size() + 2 * (static_cast<size_t>(c) * rows + k);
                const double error = std::hypot(values[at] - truth.x, values[at + 1] - truth.y);
                worst = std::max(worst, error);
                if (error >= accuracy && ++misplaced <= 5)
                    ADD_FAILURE() << "column " << c << " row " << r << ": found (" << values[at] << ", "
                                  << values[at + 1] << "), truth (" << truth.x << ", " << truth.y << ")";
            }
        EXPECT_EQ(misplaced, 0) << "dots farther than " << accuracy << " px from the truth (worst " << worst
                                << " px)";
        RecordProperty("worst_error_px", std::to_string(worst));
    }

    // A run that returned 0 after it printed out: it says it did not end
    // successfully, and the result file still holds earlier.
    void expectEarlierResultKept(const std::string& out, const std::string& earlier) const
    {
        EXPECT_EQ(out.find("[AC] done ,returning succesfully"), std::string::npos);
        std::ifstream kept(resultPath());
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), earlier);
    }

    // Result files a host would find in the save directory.
    std::vector<std::string> resultFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("ACSRC", 0) == 0)
                names.push_back(name);
        }
        return names;
    }

    scratch::TempDir dir_;
};

} // namespace kvactest
