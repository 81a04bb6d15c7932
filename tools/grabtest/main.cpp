// grabtest: starts sensor 0 of one sensor library and previews its frames in
// an OpenCV window. The up and down arrow keys raise and lower the exposure,
// a left click toggles the filter, Esc or closing the window stops the sensor.

#include "model.h"
#include "sensor.h"

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>

#include <QAbstractScrollArea>
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using namespace grabtest;

constexpr char kWindowName[] = "Preview";
constexpr char kNoDeviceMessage[] = "No device connected!";
constexpr char kStartedMessage[] = "device started!";
constexpr char kRunningMessage[] = "running loop";
constexpr char kExposureMessage[] = "Exposure is now: ";
constexpr char kStoppedMessage[] = "sensor stopped normally.";
constexpr char kNoDisplayMessage[] = "grabtest: no display to show the preview on";

constexpr int kEscKey = 27;
// The arrow keys as highgui reports them: the codes of its Mac build, and the
// X keysyms that this build's waitKeyEx returns.
constexpr int kRaiseExposureKey = 0xF700;
constexpr int kLowerExposureKey = 0xF701;
constexpr int kUpArrowKeysym = 0xFF52;
constexpr int kDownArrowKeysym = 0xFF54;
constexpr int kKeyWaitMs = 16;

Sensor* mysens = nullptr;
cv::Mat img;
bool filterStatus = false;

// highgui aborts the process when it cannot open a window.
bool displayAvailable() {
    const char* display = std::getenv("DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return (display && *display) || (platform && std::strcmp(platform, "offscreen") == 0);
}

void mouseCB(int event, int, int, int, void*) {
    if (event != cv::EVENT_LBUTTONDOWN) return;
    filterStatus = !filterStatus;
    mysens->switchFilter(filterStatus);
}

// highgui draws the preview in a scroll view that takes the keyboard focus
// when it is clicked (the filter toggle) and from then on keeps the arrow
// keys for scrolling: they would no longer reach waitKeyEx. The view is kept
// from taking the focus, so that every key goes to the window.
void keepKeysForTheWindow() {
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* view = qobject_cast<QAbstractScrollArea*>(widget)) {
            view->setFocusPolicy(Qt::NoFocus);
            view->clearFocus();
        }
    }
}

// The user closed the preview through the window manager (its title bar's
// close button): highgui hides the window, and the next imshow would open it
// again.
bool previewClosed() { return cv::getWindowProperty(kWindowName, cv::WND_PROP_VISIBLE) < 1; }

void changeExposure(int& exposure, int delta) {
    exposure += delta;
    mysens->setExposure(exposure);
    std::printf("%s%d\n", kExposureMessage, exposure);
}

}  // namespace

int main() {
    // Lines reach a pipe as they are printed, as they do on a terminal.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    mysens = new Sensor();
    int exposure = kStartExposure;

    const int count = mysens->sensorNum();
    std::printf("%d\n", count);
    if (count <= 0) {
        std::printf("%s\n", kNoDeviceMessage);
        return 0;
    }
    if (!displayAvailable()) {
        std::fprintf(stderr, "%s\n", kNoDisplayMessage);
        return 1;
    }

    img = cv::Mat(kPreviewHeight, kPreviewWidth, CV_8UC1, cv::Scalar(0));
    mysens->start(0, img);
    std::printf("%s\n", kStartedMessage);

    mysens->setExposure(exposure);
    mysens->switchFilter(true);
    filterStatus = true;

    cv::namedWindow(kWindowName, cv::WINDOW_AUTOSIZE | cv::WINDOW_GUI_NORMAL);
    cv::setMouseCallback(kWindowName, mouseCB);
    keepKeysForTheWindow();
    std::printf("%s\n", kRunningMessage);

    cv::Mat shown;
    bool stopRequested = false;
    while (!mysens->isStopped.load(std::memory_order_acquire)) {
        if (stopRequested) {
            // The window is gone; wait for the library to report the stop.
            std::this_thread::sleep_for(std::chrono::milliseconds(kKeyWaitMs));
            continue;
        }
        mysens->copyPreview(shown);
        cv::imshow(kWindowName, shown);
        const int key = cv::waitKeyEx(kKeyWaitMs);
        if (key == kEscKey || previewClosed()) {
            cv::destroyWindow(kWindowName);
            mysens->stop();
            stopRequested = true;
        } else if (key == kRaiseExposureKey || key == kUpArrowKeysym) {
            changeExposure(exposure, kExposureStep);
        } else if (key == kLowerExposureKey || key == kDownArrowKeysym) {
            changeExposure(exposure, -kExposureStep);
        }
    }
    std::printf("%s\n", kStoppedMessage);
    return 0;
}
