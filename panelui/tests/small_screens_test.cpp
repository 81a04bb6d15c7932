// The full-screen views and the notification dialog on the screens of
// common projectors, 800 x 600 and 1024 x 768 (Xvfb with openbox), with the
// English texts: in every state of both laser-alignment screens, in the
// crosshair and accessory views and in the dialog, every text shows whole
// inside its view, read back from the X server's screen. One X server per
// screen size and laser screen serves all their states. Set
// PANELUI_SCREENSHOT_DIR to keep a screenshot of each state.

#include "scene_walk.h"

using namespace panel_test;

namespace {

struct ScreenSize {
    const char* name;
    QSize size;
};

void PrintTo(const ScreenSize& s, std::ostream* os) { *os << s.name; }

const ScreenSize kSizes[] = {
    {"800x600", {800, 600}},
    {"1024x768", {1024, 768}},
};

// A message as long as a host's longest, over several lines.
const char* const kLongMessage =
    "The touch unit was disconnected while the calibration ran. Check that its USB cable is plugged in "
    "and that its power supply is switched on, then press OK to look for it again. Press Cancel to keep "
    "working without touch until the unit is back.";

class SmallScreens : public SceneWalk, public ::testing::WithParamInterface<ScreenSize> {
protected:
    QSize screen() const { return GetParam().size; }

    // Shows each scene in the view the getter gives, lets its animations end
    // and checks every text it shows on the screen.
    void walk(const std::function<QQuickWidget*()>& view, const std::vector<Scene>& scenes)
    {
        SceneWalk::walk(view, scenes, [this](QQuickWidget* v, const Scene& s) {
            const xserver::Image shot = settledScreen(*desktop);
            keepScreenshot(*desktop, v, QStringLiteral("%1_%2").arg(GetParam().name, s.name));
            QQuickItem* top = s.cover ? onUiGet<QQuickItem*>([=] { return item(v->rootObject(), s.cover); }) : nullptr;
            ASSERT_TRUE(!s.cover || top) << s.cover;
            const std::vector<ShownText> texts = shownTexts(*desktop, v, top);
            expectTextsInside(shot, windowOnScreen(*desktop, v) & QRect(QPoint(), screen()), texts, true);
        });
    }
};

TEST_P(SmallScreens, CalibrationViewsAndDialogsShowTheirTextsWhole)
{
    startOnDesktop(screen(), 0);
    walk([] { return widget(calibviewer); }, {{"crosshair_view", [] {
                                                   showCalibration();
                                                   moveCrosshairTo(300, 200);
                                               }}});
    walk([] { return widget(tarselCalibViewer); }, {{"accessory_view", [] {
                                                         hideCalibration();
                                                         showTarselCalibration();
                                                         setTarselCrossHairNo(3);
                                                     }}});
    walk([] { return widget(notificationDialog); },
         {{"notification_dialog", [] {
               hideTarselCalibration();
               showNotificationDialog("Vintara", "Calibration finished.", false);
           }},
          {"notification_dialog_long_text_with_cancel", [] {
               closeNotificationDialog();
               showNotificationDialog("Vintara", kLongMessage, true);
           }}});
}

TEST_P(SmallScreens, OwnUnitLaserScreenShowsItsTextsWhole)
{
    startOnDesktop(screen(), 0);
    onUi([] { showLaserAlign(); });
    walk([] { return widget(laseralignViewer); }, ownUnitStates(screen()));
}

TEST_P(SmallScreens, EditionUnitLaserScreenShowsItsTextsWhole)
{
    startOnDesktop(screen(), 1);
    onUi([] { showLaserAlign(); });
    walk([] { return widget(laseralignViewer); }, editionUnitStates(screen()));
}

INSTANTIATE_TEST_SUITE_P(ProjectorScreens, SmallScreens, ::testing::ValuesIn(kSizes),
                         [](const ::testing::TestParamInfo<ScreenSize>& info) { return std::string(info.param.name); });

}  // namespace
