/*
 * Test host that stands in for the camera driver during end-to-end calibration runs. It reads the
 * virtual X server's screen, turns it grey, and renders it through simulated cameras on demand.
 * The shared Host object holds the screen history, the lagging-camera clock, the late and hidden
 * dot rows, and each camera's last rendered state. The wrapped cv::waitKey advances that clock and
 * records every newly shown screen. getImage then chooses the screen a camera would see,
 * optionally alters it, and renders it or only re-noises the last frame.
 */
#include "endtoendhost.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <locale>

#include <dlfcn.h>

namespace kvactest {

Host host;

namespace {
GreyScreen greyScreen;
} // namespace

// Converts the screen only when screenReads has moved on, so repeated frames of an unchanged
// screen reuse one grey picture. An empty screen gives an all-black picture of the environment's
// size.
const GreyScreen& screenNow()
{
    const xserver::Image& screen = host.server->screen();
    const int version = host.server->screenReads();
    if (version == greyScreen.version)
        return greyScreen;
    // A new picture each time: the lagging camera keeps the earlier ones.
    greyScreen.grey = cv::Mat(XServerEnvironment::screen(), CV_8UC1, cv::Scalar(0));
    if (!screen.empty()) {
        const cv::Mat bgra(screen.height, screen.width, CV_8UC4, const_cast<std::uint32_t*>(screen.pixels.data()));
        cv::cvtColor(bgra, greyScreen.grey, cv::COLOR_BGRA2GRAY);
    }
    greyScreen.version = version;
    return greyScreen;
}

// Dot centres span the whole screen between the margins. For example, width 1920, sideMargin 60
// and 9 columns give steps of 225, so c=2 lands at x=510. Height 1080, verticalMargin 50 and 5
// rows give steps of 245, so r=1 lands at y=295.
cv::Point2d screenDot(int c, int r)
{
    const cv::Size screen = XServerEnvironment::screen();
    const double usable = screen.width - 2 * host.sideMargin;
    const double margin = host.verticalMargin;
    return cv::Point2d(host.sideMargin + c * usable / (host.grid.columns - 1),
                       margin + r * (screen.height - 2 * margin) / (host.grid.rows - 1));
}

// Unlike screenDot, this lays the grid over one camera's strip, keeps a right margin only for a
// single camera, truncates usable width and margin to ints, and truncates the result. For example,
// two cameras on 1920 give a 960 strip and usable 900; with 9 columns, c=3 gives 397.5, truncated
// to 397.
cv::Point2d drawnDotOfFirstSegment(int c, int r)
{
    const cv::Size screen = XServerEnvironment::screen();
    const int segments = static_cast<int>(host.cameras.size());
    const int width = screen.width / segments;
    const double right = segments == 1 ? host.sideMargin : 0.0;
    const int usable = static_cast<int>(width - (host.sideMargin + right));
    const int margin = static_cast<int>(host.verticalMargin);
    const double x = host.sideMargin + c * (usable / (host.grid.columns - 1.0));
    const double y = margin + r * ((screen.height - 2.0 * margin) / (host.grid.rows - 1));
    return cv::Point2d(std::trunc(x), std::trunc(y));
}

namespace {

// Paints over the dots of one row where they show white on black, as if
// the camera could not see them; black dots on a lit screen stay.
cv::Mat hideWhiteDots(const cv::Mat& screen, int row)
{
    // The copy keeps the picture that screenNow and the lagging camera's history share unchanged.
    cv::Mat edited = screen.clone();
    for (int c = 0; c < host.grid.columns; ++c) {
        const cv::Point centre(screenDot(c, row));
        // A dot counts as white on black when its centre is bright and the point 40 pixels below
        // it is dark. That point is clamped to the last row.
        const cv::Point below(centre.x, std::min(centre.y + 40, screen.rows - 1));
        if (screen.at<unsigned char>(centre) > 128 && screen.at<unsigned char>(below) < 128)
            cv::circle(edited, centre, 30, cv::Scalar(0), cv::FILLED);
    }
    return edited;
}

// Whether the screen shows the dots of the row white on black.
bool showsWhiteDots(const cv::Mat& screen, int row)
{
    // Only column 0 is checked, so the row counts as shown once its first dot is white on black.
    const cv::Point centre(screenDot(0, row));
    const cv::Point below(centre.x, std::min(centre.y + 40, screen.rows - 1));
    return screen.at<unsigned char>(centre) > 128 && screen.at<unsigned char>(below) < 128;
}

// The picture a camera sees of the screen now when the window draws the
// late row's picture late: while the row is first shown, the picture the
// cameras saw before it.
const cv::Mat& pictureOfLateWindow(const cv::Mat& screen, int version)
{
    // Each new screen version shifts the previous picture into screenBefore. The late row is
    // caught once only: the first version that shows it, provided an earlier picture exists. That
    // version is answered with the earlier picture.
    if (version != host.lastVersion) {
        host.screenBefore = host.lastScreen;
        host.lastScreen = screen;
        host.lastVersion = version;
        if (host.lateRowVersion < 0 && !host.screenBefore.empty() && showsWhiteDots(screen, host.lateRow))
            host.lateRowVersion = version;
    }
    return version == host.lateRowVersion ? host.screenBefore : screen;
}

// Everything the library shows is drawn while it waits in its window.
void screenShownDuringWait(int waitedMs)
{
    // Records happen only when a lagging camera is used and a server exists. Each version is
    // recorded once, stamped with the clock before this wait is added, so it counts as shown from
    // the wait's start.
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
    // Keeps the last screen shown at or before clockMs - lagMs, else index 0. For example, screens
    // at 0, 100 and 250 with clock 300 and lag 120 give a threshold of 180, so the screen from 100
    // is seen.
    size_t seen = 0;
    for (size_t i = 0; i < host.shown.size(); ++i)
        if (host.shown[i].fromMs <= host.clockMs - host.lagMs)
            seen = i;
    return host.shown[seen];
}

} // namespace

void useCamera(const Sensor& sensor, bool upsideDown)
{
    // A single camera sees the whole screen width.
    host.cameras.resize(1);
    host.cameras[0].sim = cameraOnPart(sensor, 0, XServerEnvironment::screen().width, upsideDown);
}

SimulatedCamera::Setup cameraSetup(const Sensor& sensor, double left, double right, bool upsideDown)
{
    const cv::Size screen = XServerEnvironment::screen();
    SimulatedCamera::Setup setup = SimulatedCamera::typicalSetup(screen, sensor.frame, upsideDown);
    setup.exposureScale = sensor.exposureScale;
    const float l = static_cast<float>(left);
    const float r = static_cast<float>(right);
    const float h = static_cast<float>(screen.height);
    // The corners run from top-left clockwise, in screen pixels, and bound the strip between left
    // and right.
    setup.screenCorners = {{l, 0}, {r, 0}, {r, h}, {l, h}};
    return setup;
}

std::unique_ptr<SimulatedCamera> cameraOnPart(const Sensor& sensor, double left, double right, bool upsideDown)
{
    return std::unique_ptr<SimulatedCamera>(new SimulatedCamera(cameraSetup(sensor, left, right, upsideDown)));
}

void camerasOnParts(const Sensor& sensor, int count, bool upsideDown,
                    const std::function<void(SimulatedCamera::Setup&)>& adjust)
{
    // Clearing first discards the old cameras' rendered version and exposure, so each new camera
    // renders afresh.
    host.cameras.clear();
    host.cameras.resize(count);
    // The cameras split the screen into equal strips. For example, a width of 1920 with 3 cameras
    // gives 0–640, 640–1280 and 1280–1920.
    const double part = static_cast<double>(XServerEnvironment::screen().width) / count;
    for (int i = 0; i < count; ++i) {
        SimulatedCamera::Setup setup = cameraSetup(sensor, i * part, (i + 1) * part, upsideDown);
        if (adjust)
            adjust(setup);
        host.cameras[i].sim.reset(new SimulatedCamera(setup));
    }
}

void setExposure(int exposure)
{
    // getImage notices the change against each camera's renderedExposure and renders anew.
    host.exposure = exposure;
}

// The returned pointer points into host.frame, which the next call replaces. An out-of-range index
// gives nullptr.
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
    if (host.lateRow >= 0)
        screen = pictureOfLateWindow(screen, version);
    // The camera's picture changes when the screen or the exposure does;
    // otherwise the next frame differs only by its noise.
    if (version == camera.renderedVersion && host.exposure == camera.renderedExposure) {
        host.frame = camera.sim->retake();
        return host.frame.data;
    }
    camera.renderedVersion = version;
    camera.renderedExposure = host.exposure;
    // Hiding happens after the cache check, so the rendered-state key stays the screen version,
    // not the edited picture.
    if (host.hiddenWhiteRow >= 0)
        screen = hideWhiteDots(screen, host.hiddenWhiteRow);
    host.frame = camera.sim->render(screen, host.exposure);
    return host.frame.data;
}

// '#' greedily takes one or more digits and every other character must match exactly, with the
// whole name used. "cam#.png" matches "cam12.png" but not "cam.png", and "#1" never matches "21"
// because '#' eats the '1'.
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
    // The classic locale keeps '.' as the decimal point whatever the global locale is.
    in.imbue(std::locale::classic());
    std::vector<double> values;
    double v;
    // Reading stops at the first token that is not a number. A missing file gives an empty vector.
    while (in >> v)
        values.push_back(v);
    return values;
}

void writeSettings(const std::string& dir, const Settings& settings)
{
    const Corrections& k = settings.corrections;
    // The host margins follow the settings so that screenDot places dots where the written file
    // says they are drawn.
    host.sideMargin = settings.sideMargin;
    host.verticalMargin = settings.verticalMargin;
    std::ofstream out(dir + "/ACConf.txt");
    // The grid size comes from host.grid, not settings. Several thresholds and the unused lines
    // are written as fixed values.
    out << "columns: " << host.grid.columns << "\n"
        << "rows: " << host.grid.rows << "\n"
        << "dot radius: " << settings.dotRadius << "\n"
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

cv::Size XServerEnvironment::screen_;
std::unique_ptr<xserver::XServer> XServerEnvironment::server_;

void XServerEnvironment::SetUp()
{
    // The runtime directory must be set before the X server starts.
    setenv("XDG_RUNTIME_DIR", runtimeDir_.path().c_str(), 1);
    screen_ = size_;
    server_.reset(new xserver::XServer(xserver::WindowManager::openbox, screen_.width, screen_.height));
}

} // namespace kvactest

// The library's waits in its window pass through here on their way to the
// window system, which draws what the library showed; the lagging camera's
// clock counts them.
namespace cv {
__attribute__((visibility("default"))) int waitKey(int delay)
{
    using WaitKey = int (*)(int);
    // The mangled name is cv::waitKey(int); RTLD_NEXT finds the definition after this one,
    // resolved once. Default visibility lets this wrapper take the library's calls.
    static const WaitKey windowSystemWait = reinterpret_cast<WaitKey>(dlsym(RTLD_NEXT, "_ZN2cv7waitKeyEi"));
    const int key = windowSystemWait(delay);
    // Recording after the real wait captures what the window system drew during it.
    kvactest::screenShownDuringWait(delay);
    return key;
}
} // namespace cv

