// Every screen as a user sees it on an X desktop with a window manager
// (Xvfb 1280 x 1024, openbox): the main window's pages and panels, both
// calibration views and each state of both laser screens show every text and
// picture whole. Set PANELUI_SCREENSHOT_DIR to keep a screenshot of each,
// read back from the X server, for a look.

#include "cut_parts.h"
#include "on_screen.h"

using namespace panel_test;
using xserver::WindowManager;
using xserver::XServer;

namespace {

const QRect kScreen(0, 0, 1280, 1024);

struct Scene {
    const char* name;
    std::function<void()> show;  // on the user-interface thread
};

class ScreensOnX : public PanelTest {
protected:
    void startOnDesktop(int laserModel)
    {
        desktop = std::make_unique<XServer>(WindowManager::openbox, kScreen.width(), kScreen.height());
        ASSERT_TRUE(desktop->running());
        StartArgs a;
        a.isLc = true;
        a.laserModel = laserModel;
        startPanel(a);
        onUi([] {
            closeSplash(true);
            setIsLoadedMainUI(true);
        });
        ASSERT_TRUE(desktop->waitViewable(windowOf(widget(viewer))));
        clock = SteppedAnimationClock::takeOver();
    }

    // Shows each scene in view, checks that nothing is cut once its
    // animations have ended and keeps a screenshot when asked to.
    void walk(QQuickWidget* view, const std::vector<Scene>& scenes)
    {
        for (const Scene& s : scenes) {
            SCOPED_TRACE(s.name);
            onUi(s.show);
            ASSERT_TRUE(desktop->waitViewable(windowOf(view)));
            for (int step = 0; step < 2; ++step)  // a glide's end may start a fade
                onUi([this] { clock->step(1000); });
            ASSERT_TRUE(renderedAsNow(view));
            EXPECT_EQ(onUiGet<std::string>([=] { return cutParts(view); }), "");
            keepScreenshot(*desktop, view, QString::fromLatin1(s.name));
        }
    }

    std::unique_ptr<XServer> desktop;
    SteppedAnimationClock* clock = nullptr;
};

void openPage(const char* name)
{
    QMetaObject::invokeMethod(root, "openCalibrationPage");
    QMetaObject::invokeMethod(root, "unToggleAllButtonsAndContent");
    QMetaObject::invokeMethod(item(root, name), "open");
}

TEST_F(ScreensOnX, MainWindowAndCalibrationViews)
{
    startOnDesktop(0);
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

// Two dots on the lower half of the screen, as the host lays them out.
void twoDots()
{
    int dots[] = {400, 640, 880, 640};
    int refs[] = {410, 650, 870, 630};
    setLaserAlignDots(dots, refs, 2, 12);
    int both[] = {0, 1};
    setActiveLaserAlignDots(both, 2);
}

std::vector<Scene> ownUnitStates()
{
    return {
        {"laser_own_multi_unit", [] {
             hideTarselCalibration();
             showLaserAlign();
             setIsLoadedLaserUI(true);
             showMultiLaserScreen(3, 1, 1280);
         }},
        {"laser_own_attach_markers", [] {
             showMultiLaserScreen(1, 0, 1280);
             twoDots();
             setAttachMarkerAngle(0, 20);
             setAttachMarkerAngle(1, -20);
             showAlignState(0);
         }},
        {"laser_own_physical_vertical", [] {
             setAttachMarkerAngle(0, -1);
             setAttachMarkerAngle(1, -1);
             setLaserAlignInfoType(0, 0);
             int right[] = {1};
             setRightAlignOnDots(right, 1);
             setLaserAlignAccuracy(60, 0, nullptr);
             showAlignState(1);
         }},
        {"laser_own_physical_clockwise", [] {
             setRightAlignOnDots(nullptr, 0);
             setLaserAlignInfoType(0, 1);
             showAlignState(16);
         }},
        {"laser_own_physical_counter_clockwise", [] {
             setLaserAlignInfoType(0, 2);
             int left[] = {1};
             setLeftAlignOnDots(left, 1);
             showAlignState(18);
         }},
        {"laser_own_physical_done", [] {
             setLeftAlignOnDots(nullptr, 0);
             setLaserAlignInfoType(0, -1);
             setLaserAlignAccuracy(100, 0, nullptr);
             setLaserAlignAccuracy(100, 1, nullptr);
             setIsPhysicalDone(true);
         }},
        {"laser_own_detach_markers", [] { showAlignState(2); }},
        {"laser_own_auto_correction", [] {
             twoDots();
             int hands[] = {0};
             setShowHandOnDots(hands, 1, false);
             setLaserAlignAccuracy(70, 1, nullptr);
             showAlignState(3);
         }},
        {"laser_own_auto_correction_one_dot", [] {
             int hands[] = {1};
             setShowHandOnDots(hands, 1, true);
             showAlignState(4);
         }},
        {"laser_own_switch_on_all", [] {
             setShowHandOnDots(nullptr, 0, false);
             showAlignState(14);
         }},
        {"laser_own_disturbance", [] { showLaserAlignRetryCancelView(true); }},
        {"laser_own_dot_tracing", [] {
             showLaserAlignRetryCancelView(false);
             showAlignState(5);
         }},
        {"laser_own_loading", [] { setIsLoadedLaserUI(false); }},
    };
}

std::vector<Scene> editionUnitStates()
{
    return {
        {"laser_edition_multi_unit", [] {
             hideTarselCalibration();
             showLaserAlign();
             setIsLoadedLaserUI(true);
             showMultiLaserScreen(2, 0, 1280);
         }},
        {"laser_edition_vertical_align", [] {
             twoDots();
             setLaserAlignInfoType(0, 0);
             setLaserAlignAccuracy(40, 0, nullptr);
             showAlignState(6);
         }},
        {"laser_edition_horizontal_align", [] {
             setLaserAlignInfoType(0, -1);
             setLaserAlignInfoType(1, 1);
             showAlignState(9);
         }},
        {"laser_edition_auto_correction_one_dot", [] {
             setLaserAlignInfoType(1, -1);
             setPartialColor(true);
             setLaserAlignAccuracy(100, 0, nullptr);
             int hands[] = {1};
             setShowHandOnDots(hands, 1, false);
             showAlignState(4);
         }},
        {"laser_edition_switch_on_all", [] {
             setShowHandOnDots(nullptr, 0, false);
             showAlignState(14);
         }},
        {"laser_edition_disturbance", [] { showLaserAlignRetryCancelView(true); }},
    };
}

TEST_F(ScreensOnX, OwnUnitLaserScreen)
{
    startOnDesktop(0);
    onUi([] { showLaserAlign(); });
    walk(widget(laseralignViewer), ownUnitStates());
}

TEST_F(ScreensOnX, EditionUnitLaserScreen)
{
    startOnDesktop(1);
    onUi([] { showLaserAlign(); });
    walk(widget(laseralignViewer), editionUnitStates());
}

}  // namespace
