// A whole calibration run through the exported function, as a host drives
// it: the library projects into its full-screen window on a private X server,
// the host's frame callback photographs that screen through a simulated
// camera, and the result file must hold where the camera saw every dot.
#include "cexport.h"
#include "simulatedcamera.h"
#include "tempdir.h"
#include "xserver.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace {

using kvactest::SimulatedCamera;
using scratch::TempDir;
using xserver::WindowManager;
using xserver::XServer;

const cv::Size kScreen(1920, 1080);

// Where a found dot may lie from the truth, in camera pixels: what the
// upright runs reach (their worst dot lies 0.44 px from it).
const double kAccuracyPx = 0.5;
// Dark dots on a lit screen, and a camera that sees half the screen with
// dots twice as large, are found less precisely.
const double kInvertedPassAccuracyPx = 1.0;
const double kHalfScreenAccuracyPx = 1.0;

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
const Sensor kT3{"T3", 1, cv::Size(752, 480), {300, 100}, 250};
const Sensor kT2{"T2", 0, cv::Size(640, 480), {160000, 40000}, 60000};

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
    XServer* server = nullptr;
    std::vector<HostCamera> cameras;
    Grid grid{8, 8};
    double sideMargin = 100;
    double verticalMargin = 60;
    cv::Mat frame;
    int exposure = 0;
    int frames = 0;
    int hiddenWhiteRow = -1; // the camera misses this row's dots when they are white on black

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
Host host;

// The screen as the cameras see it, in 8-bit grey, and its version: the
// server reads the screen again only when something was drawn since the
// last look, and only a screen read again is converted again.
struct GreyScreen {
    cv::Mat grey;
    int version = -1;
};
GreyScreen greyScreen;

const GreyScreen& screenNow()
{
    const xserver::Image& screen = host.server->screen();
    const int version = host.server->screenReads();
    if (version == greyScreen.version)
        return greyScreen;
    // A new picture each time: the lagging camera keeps the earlier ones.
    greyScreen.grey = cv::Mat(kScreen, CV_8UC1, cv::Scalar(0));
    if (!screen.empty()) {
        const cv::Mat bgra(screen.height, screen.width, CV_8UC4, const_cast<std::uint32_t*>(screen.pixels.data()));
        cv::cvtColor(bgra, greyScreen.grey, cv::COLOR_BGRA2GRAY);
    }
    greyScreen.version = version;
    return greyScreen;
}

// Screen position of the dot in column c and row r: the dots are spread
// evenly between the side margins and between the vertical margins.
cv::Point2d screenDot(int c, int r)
{
    const double usable = kScreen.width - 2 * host.sideMargin;
    const double margin = host.verticalMargin;
    return cv::Point2d(host.sideMargin + c * usable / (host.grid.columns - 1),
                       margin + r * (kScreen.height - 2 * margin) / (host.grid.rows - 1));
}

// Paints over the dots of one row where they show white on black, as if
// the camera could not see them; black dots on a lit screen stay.
cv::Mat hideWhiteDots(const cv::Mat& screen, int row)
{
    cv::Mat edited = screen.clone();
    for (int c = 0; c < host.grid.columns; ++c) {
        const cv::Point centre(screenDot(c, row));
        const cv::Point below(centre.x, std::min(centre.y + 40, screen.rows - 1));
        if (screen.at<unsigned char>(centre) > 128 && screen.at<unsigned char>(below) < 128)
            cv::circle(edited, centre, 30, cv::Scalar(0), cv::FILLED);
    }
    return edited;
}

void useCamera(const Sensor& sensor, bool upsideDown)
{
    SimulatedCamera::Setup setup = SimulatedCamera::typicalSetup(kScreen, sensor.frame, upsideDown);
    setup.exposureScale = sensor.exposureScale;
    host.cameras.resize(1);
    host.cameras[0].sim.reset(new SimulatedCamera(setup));
}

// Everything the library shows is drawn while it waits in its window.
void screenShownDuringWait(int waitedMs)
{
    if (host.lagMs > 0 && host.server) {
        const GreyScreen& now = screenNow();
        if (host.shown.empty() || host.shown.back().version != now.version)
            host.shown.push_back({host.clockMs, now.grey, now.version});
    }
    host.clockMs += waitedMs;
}

// What a lagging camera sees now: the last screen shown lagMs ago or
// earlier (the first one before that).
const ShownScreen& screenSeenByLaggingCamera()
{
    size_t seen = 0;
    for (size_t i = 0; i < host.shown.size(); ++i)
        if (host.shown[i].fromMs <= host.clockMs - host.lagMs)
            seen = i;
    return host.shown[seen];
}

void setExposure(int exposure)
{
    host.exposure = exposure;
}

unsigned char* getImage(int cameraIndex)
{
    if (cameraIndex < 0 || cameraIndex >= static_cast<int>(host.cameras.size()))
        return nullptr;
    HostCamera& camera = host.cameras[cameraIndex];
    ++host.frames;
    cv::Mat screen;
    int version;
    if (host.lagMs > 0) {
        const ShownScreen& seen = screenSeenByLaggingCamera();
        screen = seen.screen;
        version = seen.version;
    } else {
        const GreyScreen& now = screenNow();
        screen = now.grey;
        version = now.version;
    }
    // The camera's picture changes when the screen or the exposure does;
    // otherwise the next frame differs only by its noise.
    if (version == camera.renderedVersion && host.exposure == camera.renderedExposure) {
        host.frame = camera.sim->retake();
        return host.frame.data;
    }
    camera.renderedVersion = version;
    camera.renderedExposure = host.exposure;
    if (host.hiddenWhiteRow >= 0)
        screen = hideWhiteDots(screen, host.hiddenWhiteRow);
    host.frame = camera.sim->render(screen, host.exposure);
    return host.frame.data;
}

} // namespace

// The library's waits in its window pass through here on their way to the
// window system, which draws what the library showed; the lagging camera's
// clock counts them.
namespace cv {
__attribute__((visibility("default"))) int waitKey(int delay)
{
    using WaitKey = int (*)(int);
    static const WaitKey windowSystemWait = reinterpret_cast<WaitKey>(dlsym(RTLD_NEXT, "_ZN2cv7waitKeyEi"));
    const int key = windowSystemWait(delay);
    screenShownDuringWait(delay);
    return key;
}
} // namespace cv

namespace {

// Whether name is pattern with each '#' standing for one or more digits.
bool matches(const std::string& name, const std::string& pattern)
{
    size_t n = 0;
    for (size_t p = 0; p < pattern.size(); ++p) {
        if (pattern[p] == '#') {
            const size_t digitsStart = n;
            while (n < name.size() && std::isdigit(static_cast<unsigned char>(name[n])))
                ++n;
            if (n == digitsStart)
                return false;
        } else if (n >= name.size() || name[n++] != pattern[p]) {
            return false;
        }
    }
    return n == name.size();
}

std::vector<double> readNumbers(const std::string& path)
{
    std::ifstream in(path);
    in.imbue(std::locale::classic());
    std::vector<double> values;
    double v;
    while (in >> v)
        values.push_back(v);
    return values;
}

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
};

void writeSettings(const std::string& dir, const Settings& settings)
{
    const Corrections& k = settings.corrections;
    host.sideMargin = settings.sideMargin;
    host.verticalMargin = settings.verticalMargin;
    std::ofstream out(dir + "/ACConf.txt");
    out << "columns: " << host.grid.columns << "\n"
        << "rows: " << host.grid.rows << "\n"
        << "dot radius: 8\n"
        << "side margin: " << settings.sideMargin << "\n"
        << "vertical margin: " << settings.verticalMargin << "\n"
        << "side column shift: " << k.sideShift << "\n"
        << "max weight ratio: 2.5\n"
        << "max distance ratio: 1.6\n"
        << "max angle: 12\n"
        << "min exposure: 50\n"
        << "unused: 0\n"
        << "exposure: " << settings.exposure.start << "\n"
        << "exposure step: " << settings.exposure.step << "\n"
        << "unused: 0\n"
        << "corner factor first: " << k.cornerFirst << "\n"
        << "corner factor last: " << k.cornerLast << "\n"
        << "x ratio first: " << k.xFirst << "\n"
        << "x ratio last: " << k.xLast << "\n"
        << "y ratio first: " << k.yFirst << "\n"
        << "y ratio last: " << k.yLast << "\n"
        << "dot growth: " << settings.dotGrowth << "\n"
        << "initial delay: " << settings.initialDelay << "\n";
}

// One X server for the whole program: the window system's connection is
// made once per process and stays bound to the first display.
class XServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        setenv("XDG_RUNTIME_DIR", runtimeDir_.path().c_str(), 1);
        server_.reset(new XServer(WindowManager::openbox, kScreen.width, kScreen.height));
    }
    void TearDown() override { server_.reset(); }
    static XServer* server() { return server_.get(); }

private:
    TempDir runtimeDir_;
    static std::unique_ptr<XServer> server_;
};
std::unique_ptr<XServer> XServerEnvironment::server_;
::testing::Environment* const xserverEnvironment = ::testing::AddGlobalTestEnvironment(new XServerEnvironment);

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
                     sensor.type, cameraCount, kScreen.width, kScreen.height);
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
        return {static_cast<double>(host.grid.columns), static_cast<double>(host.grid.rows),
                host.sideMargin / kScreen.width, host.sideMargin / kScreen.width,
                host.verticalMargin / kScreen.height, 0, 0, static_cast<double>(sensor.frame.width), 480};
    }

    void expectDotsWhereTheCameraSawThem(const Sensor& sensor = kT3, double accuracy = kAccuracyPx)
    {
        expectResult(resultPath(), header(sensor), *host.cameras[0].sim, screenDot, accuracy);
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

    TempDir dir_;
};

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

// A camera that sees only the screen between left and right.
SimulatedCamera* cameraOnPart(double left, double right)
{
    SimulatedCamera::Setup setup = SimulatedCamera::typicalSetup(kScreen, kT3.frame, false);
    const float h = static_cast<float>(kScreen.height);
    setup.screenCorners = {{static_cast<float>(left), 0}, {static_cast<float>(right), 0},
                           {static_cast<float>(right), h}, {static_cast<float>(left), h}};
    return new SimulatedCamera(setup);
}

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
    host.cameras[0].sim.reset(cameraOnPart(kScreen.width / 2.0, kScreen.width));
    host.cameras[1].sim.reset(cameraOnPart(0, kScreen.width / 2.0));

    EXPECT_EQ(run(kT3, true, 2), 1);
    EXPECT_FALSE(std::ifstream(dir_.path() + "/ACSRC0").good());
    std::vector<double> leftSegment = header(kT3);
    leftSegment[2] = 0;
    leftSegment[3] = host.sideMargin / (kScreen.width / 2.0);
    expectResult(dir_.path() + "/ACSRC1", leftSegment, *host.cameras[1].sim, leftSegmentDot, kHalfScreenAccuracyPx);
}

} // namespace
