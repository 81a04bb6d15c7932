// Every screen as a user sees it on an X desktop with a window manager
// (Xvfb 1280 x 1024, openbox): the main window's pages and panels, both
// calibration views and each state of both laser screens show every text and
// picture whole. Set PANELUI_SCREENSHOT_DIR to keep a screenshot of each,
// read back from the X server, for a look.

#include "scene_walk.h"

using namespace panel_test;

namespace {

const QRect kScreen(0, 0, 1280, 1024);

class ScreensOnX : public SceneWalk {
protected:
    // Shows each scene in view, checks that nothing is cut once its
    // animations have ended and keeps a screenshot when asked to.
    void walk(QQuickWidget* view, const std::vector<Scene>& scenes)
    {
        SceneWalk::walk([view] { return view; }, scenes, [this](QQuickWidget* v, const Scene& s) {
            keepScreenshot(*desktop, v, QString::fromLatin1(s.name));
        });
    }
};

void openPage(const char* name)
{
    QMetaObject::invokeMethod(root, "openCalibrationPage");
    QMetaObject::invokeMethod(root, "unToggleAllButtonsAndContent");
    QMetaObject::invokeMethod(item(root, name), "open");
}

TEST_F(ScreensOnX, MainWindowAndCalibrationViews)
{
    startOnDesktop(kScreen.size(), 0);
    walk(widget(viewer), {
        {"main_calibration", [] {
             setLCEB();
             setIsCalibrated(true);
             setIsSignal(true);
             showUpdatesAvailable();
         }},
        {"main_calibration_advanced", [] {
             calibrationContent->setProperty("advancedOptionsVisible", true);
             showProgress(40);
             showProcessingDetails(4.5, 60, 59, 61, 1234, 0, 0, 752, 480);
         }},
        {"main_accessory", [] { openPage("tarselContent"); }},
        {"main_troubleshooting", [] {
             openPage("troubleshootingContent");
             showOffsetCorrectionBtn();
         }},
        {"main_disturbance_report", [] { showDisturbanceInfo(); }},
        {"main_not_calibrated", [] { showNotCalibratedInfo(); }},
        {"main_ambient_light", [] { showTooBrightForTouchInfo(); }},
        {"main_disconnected", [] { showNoDevice(true); }},
    });
    walk(widget(calibviewer), {{"crosshair_view", [] {
                                    showCalibration();
                                    moveCrosshairTo(300, 200);
                                }}});
    walk(widget(tarselCalibViewer), {{"accessory_view", [] {
                                          hideCalibration();
                                          showTarselCalibration();
                                          setTarselCrossHairNo(3);
                                      }}});
}

TEST_F(ScreensOnX, OwnUnitLaserScreen)
{
    startOnDesktop(kScreen.size(), 0);
    onUi([] { showLaserAlign(); });
    walk(widget(laseralignViewer), ownUnitStates(kScreen.size()));
}

TEST_F(ScreensOnX, EditionUnitLaserScreen)
{
    startOnDesktop(kScreen.size(), 1);
    onUi([] { showLaserAlign(); });
    walk(widget(laseralignViewer), editionUnitStates(kScreen.size()));
}

}  // namespace
