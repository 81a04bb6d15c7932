// Keys on a real X server, as a user presses them: the user clicks a button
// of the main window, the host answers by showing a full-screen view, and the
// keys pressed right after the show reach it. Nothing activates a window or
// sets a focus for the panel; the test waits for the X input focus the
// panel's show brings about and then presses keys through xdotool, with the
// server's standard keymap. Run with and without a window manager.

#include "panel_host.h"
#include "xserver.h"

using namespace panel_test;
using xserver::WindowManager;
using xserver::XServer;

namespace {

// A host that answers the panel's events as a calibration host does; an
// event is recorded once answered, so that the test sees the view it shows.
void hostAnswers(int code, const char* text)
{
    switch (code) {
    case 0: showCalibration(); break;         // Start Manual
    case 9: hideCalibration(); hideLaserAlign(); break;  // Esc: cancel
    case 13: showTarselCalibration(); break;  // accessory start
    case 15: hideTarselCalibration(); break;  // Esc in the accessory view
    case 27: showLaserAlign(); break;         // finger-touch alignment
    }
    Recorder::onButton(code, text);
}

unsigned long windowOf(QQuickWidget* view)
{
    return onUiGet<unsigned long>([=] { return static_cast<unsigned long>(view->winId()); });
}

class KeysOnX : public PanelTest, public ::testing::WithParamInterface<WindowManager> {
protected:
    void SetUp() override
    {
        desktop = std::make_unique<XServer>(GetParam());
        ASSERT_TRUE(desktop->running());
        StartArgs a;
        a.isLc = true;
        a.buttonCallback = &hostAnswers;
        startPanel(a);
        onUi([] {
            closeSplash(true);
            setIsLoadedMainUI(true);
        });
        ASSERT_TRUE(desktop->waitViewable(windowOf(widget(viewer))));
        ASSERT_TRUE(waitUntil([] { return item(root, "mainGrid")->opacity() == 1.0; }));
        Recorder::get().clear();
    }

    // Clicks the middle of a control of the main window where the X server shows it.
    void clickControl(const char* name)
    {
        QQuickWidget* view = widget(viewer);
        ASSERT_TRUE(waitUntil([=] { return item(root, name) && item(root, name)->isVisible(); })) << name;
        const QPoint pixel = onUiGet<QPoint>([=] {
            view->grabFramebuffer();  // lays out positioners before the position is read
            QQuickItem* control = item(root, name);
            const QPointF middle = control->mapToScene(QPointF(control->width() / 2, control->height() / 2));
            return (middle * view->devicePixelRatioF()).toPoint();
        });
        const xserver::Point at = desktop->toScreen(windowOf(view), {pixel.x(), pixel.y()});
        // A view hidden a moment ago may still cover the main window: its
        // window manager's frame goes a little after it. The user clicks on
        // what the screen shows.
        ASSERT_TRUE(desktop->waitOnTopAt(windowOf(view), at)) << name;
        desktop->clickOnScreen(at);
    }

    std::unique_ptr<XServer> desktop;
};

TEST_P(KeysOnX, KeysReachEveryFullScreenViewRightAfterItIsShown)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, int>> clicks;  // main-window controls and their codes
        std::function<QQuickWidget*()> view;              // what the host shows in answer
        std::vector<std::pair<const char*, int>> keys;    // keys and their codes, in order
    };
    const Case cases[] = {
        {"crosshair view", {{"manualStartBtn", 0}}, [] { return widget(calibviewer); }, {{"b", 10}, {"Escape", 9}}},
        {"accessory view", {{"tarselMenuBtn", 3}, {"startTarselBtn", 13}}, [] { return widget(tarselCalibViewer); },
         {{"b", 14}, {"Escape", 15}}},
        {"laser view", {{"calibrationMenuBtn", 2}, {"alignFingerTouchBtn", 27}}, [] { return widget(laseralignViewer); },
         {{"Escape", 9}}},
        {"crosshair view shown again", {{"manualStartBtn", 0}}, [] { return widget(calibviewer); }, {{"Escape", 9}}},
        {"laser view shown again", {{"alignFingerTouchBtn", 27}}, [] { return widget(laseralignViewer); },
         {{"F10", -1}, {"Escape", 9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder::get().clear();
        for (const auto& click : c.clicks) {
            clickControl(click.first);
            ASSERT_TRUE(Recorder::get().waitForCode(click.second)) << click.first << " sent nothing";
        }
        QQuickWidget* view = c.view();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(desktop->waitForFocus(windowOf(view))) << "the view never got the X input focus";
        for (const auto& key : c.keys) {
            desktop->xdotool({"key", key.first});
            if (key.second >= 0) {
                EXPECT_TRUE(Recorder::get().waitForCode(key.second)) << key.first << " was lost";
            } else {
                // F10 switches the laser view's debug mode on and sends nothing.
                EXPECT_TRUE(waitUntil([] { return laserroot->property("isDebug").toBool(); }))
                    << key.first << " was lost";
            }
        }
        // The user clicks on once the view has left the screen.
        ASSERT_TRUE(desktop->waitGone(windowOf(view))) << "the host hides the view after Esc";
    }
}

// Ctrl+Alt+F10 in the main window shows and hides the calibration page's
// advanced rows. The standard keymap gives F10 with Ctrl and Alt the keysym
// XF86Switch_VT_10, whose press the X server keeps for its own terminal
// switch: the panel sees the key's release, with F10 let go before Ctrl and
// Alt as a hand plays the chord.
TEST_P(KeysOnX, ControlAltF10InTheMainWindowTogglesTheAdvancedRows)
{
    QQuickWidget* main = widget(viewer);
    clickControl("versionLabel");  // the user brings the main window to the front
    ASSERT_TRUE(desktop->waitForFocus(windowOf(main)));
    auto advanced = [] { return calibrationContent->property("advancedOptionsVisible").toBool(); };
    const std::vector<std::string> chord = {"keydown", "ctrl+alt+F10", "keyup", "F10", "keyup", "ctrl+alt"};

    desktop->xdotool(chord);
    ASSERT_TRUE(waitUntil(advanced)) << "the chord did not reach the main window";
    clickControl("debugViewBtn");
    EXPECT_TRUE(Recorder::get().waitForCode(2000));
    EXPECT_EQ(Recorder::get().all(), (std::vector<Event>{{2000, "Debug View"}}));

    desktop->xdotool(chord);
    EXPECT_TRUE(waitUntil([&] { return !advanced(); }));
}

INSTANTIATE_TEST_SUITE_P(Desktops, KeysOnX, ::testing::Values(WindowManager::none, WindowManager::openbox),
                         [](const ::testing::TestParamInfo<WindowManager>& info) {
                             return std::string(xserver::nameOf(info.param));
                         });

}  // namespace
