// camscope: the live image of sensor 0 of whichever sensor library has
// sensors attached, with exposure, filter, window and speed controls.

#include "videosourcefacade.h"
#include "viewer.h"

#include <QApplication>

#include <cstdio>

namespace {
constexpr char kNoDevice[] = "no device connected";
constexpr int kSensorIndex = 0;

// Handles the events that came during a step of start-up. Qt ends the
// program on the last window's close only inside the event loop: a close
// handled here is seen by the window having gone, and ends start-up.
bool windowStaysOpen(const Viewer& viewer) {
    QApplication::processEvents();
    return viewer.isOpen();
}
}  // namespace

int main(int argc, char** argv) {
    // Lines reach a pipe as they are printed, as they do on a terminal.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    static int argcStorage = argc;  // the application keeps a reference to it
    QApplication application(argcStorage, argv);
    Viewer viewer(&application);
    viewer.show(true);
    // A close during start-up ends the program as a close in the event loop
    // does: with status 0, stopping nothing.
    if (!windowStaysOpen(viewer)) return 0;

    // Lives until the process ends: the library may call back into its source.
    static VideoSourceFacade* facade = new VideoSourceFacade(VideoSourceFacade::kAutomatic);
    if (facade->getSensorCount(-1) < 1) {
        viewer.setSensor(nullptr);
        std::printf("%s\n", kNoDevice);
    } else if (facade->start(kSensorIndex)) {
        if (!windowStaysOpen(viewer)) return 0;
        facade->switchFilter(true);
        if (!windowStaysOpen(viewer)) return 0;
        facade->switchFilter(false);
        facade->setWindow(0, 0, facade->frameWidth(), facade->frameHeight());
        viewer.setSensor(facade);
    } else {
        viewer.showSensorBlocked();
    }
    return application.exec();
}
