// The main window: status labels, pages, modes and panels as the host sets
// them, and the window shell with its tray icon.

#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>

#include "cut_parts.h"
#include "panel_host.h"

using namespace panel_test;

namespace {

// Reads a property on the user-interface thread and blocks the test thread until the value comes
// back, so tests never touch QML objects from their own thread.
QVariant prop(QObject* o, const char* name)
{
    // The lambda copies the object pointer and the name, because it runs on the other thread while
    // this call waits.
    return onUiGet<QVariant>([=] { return o->property(name); });
}

// Looks the item up by object name anywhere below the root screen; isVisible() is false if any
// ancestor is hidden, not just the item itself.
bool shown(const char* name)
{
    return onUiGet<bool>([=] { return item(root, name)->isVisible(); });
}

// Radios share one object name, so they are found by the code they send; see radio() for the match
// on bIndex.
bool checked(int radioCode)
{
    return onUiGet<bool>([=] { return radio(root, radioCode)->property("checked").toBool(); });
}

class MainScreenTest : public PanelTest {
protected:
    // startPanel() returns once the panel reports 1000; showMainLoaded() then clears the Recorder,
    // so each test starts with no recorded events and can expect an empty list.
    void SetUp() override
    {
        startPanel();
        showMainLoaded();
    }
};

TEST_F(MainScreenTest, PauseResumeButtonFollowsTheCalibrationState)
{
    // nextCode is the code the button sends when clicked in that state.
    struct Case {
        const char* what;
        bool calibrated;
        const char* shownText;
        int nextCode;
    };
    // Not calibrated shows "Resume Calibration" and a click sends 12; calibrated shows "Pause
    // Calibration" and sends 11. Both send the same text.
    const Case cases[] = {
        {"not calibrated", false, "Resume Calibration", 12},
        {"calibrated", true, "Pause Calibration", 11},
    };
    // The troubleshooting page is opened so the button is on screen; click() would otherwise wait
    // for something that covers it.
    onUi([] { QMetaObject::invokeMethod(root, "unToggleAllButtonsAndContent");
              QMetaObject::invokeMethod(troubleshootingContent, "open"); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        onUi([&] { setIsCalibrated(c.calibrated); });
        // The status label's isActive flag mirrors the flag the host set.
        EXPECT_EQ(prop(isCalibratedStatus, "isActive").toBool(), c.calibrated);
        // The button's caption is the first child that has a text property; isValid() tells which
        // children have one at all.
        QQuickItem* label = onUiGet<QQuickItem*>([] {
            for (QQuickItem* child : pauseResumeCalibBtn->childItems())
                if (child->property("text").isValid())
                    return child;
            return static_cast<QQuickItem*>(nullptr);
        });
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(prop(label, "text").toString(), QString::fromLatin1(c.shownText));
        // Clears the recorder so only the click's own event is compared.
        Recorder::get().clear();
        click(widget(viewer), pauseResumeCalibBtn);
        EXPECT_EQ(Recorder::get().all(), (std::vector<Event>{{c.nextCode, "Pause Calibration"}}));
    }
}

TEST_F(MainScreenTest, StatusLabelsShowTheirStateTexts)
{
    // Returns the first text-bearing child's text, or an empty QString when the label has none, as
    // the signal label does before setIsSignal.
    auto text = [](QQuickItem* label) {
        return onUiGet<QString>([=] {
            for (QQuickItem* child : label->childItems())
                if (child->property("text").isValid())
                    return child->property("text").toString();
            return QString();
        });
    };
    // The count in the text comes from StartArgs::numConnected, which defaults to 1.
    EXPECT_EQ(text(isConnectedStatus), QStringLiteral("Connected (1)"));
    onUi([] { setIsConnected(false); setIsTarsel(true); setIsCalibrated(true); });
    EXPECT_EQ(text(isConnectedStatus), QStringLiteral("Disconnected"));
    EXPECT_EQ(text(isTarselStatus), QStringLiteral("Tarsel calibrated"));
    EXPECT_EQ(text(isCalibratedStatus), QStringLiteral("Calibrated"));
    QQuickItem* signalLabel = item(root, "isSignalStatus");
    EXPECT_EQ(text(signalLabel), QString());
    onUi([] { setIsSignal(true); });
    EXPECT_EQ(text(signalLabel), QStringLiteral("signal"));
    // Hiding the accessory hides both its status label and its menu button. Showing it again is
    // checked on the menu button only.
    onUi([] { hideTarsel(); });
    EXPECT_FALSE(shown("isTarselStatus"));
    EXPECT_FALSE(shown("tarselMenuBtn"));
    onUi([] { showTarsel(); });
    EXPECT_TRUE(shown("tarselMenuBtn"));
}

TEST_F(MainScreenTest, ModeExportsSelectRadiosWithoutSendingCodes)
{
    struct Case {
        const char* what;
        // Each case names the host export that selects the mode.
        void (*mode)();
        int checkedCode;
        std::vector<int> uncheckedCodes;
    };
    const Case cases[] = {
        {"stylus", setStylusOnlyMode, 23, {24, 25}},
        {"finger", setFingerOnlyMode, 24, {23, 25}},
        {"auto sensing", setAutoSensingOnlyMode, 25, {23, 24}},
        {"touch", setTouchMode, 31, {30}},
        {"mouse only", setMouseOnlyMode, 30, {31}},
        {"ac demo", setAcDemoMode, 36, {35}},
        {"ac normal", setAcNormalMode, 35, {36}},
        {"laser demo", setLaserAlignDemoMode, 38, {37}},
        {"laser normal", setLaserAlignNormalMode, 37, {38}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases run in order without a reset, so each one also checks that its export unchecks the
        // radio the previous case checked.
        onUi(c.mode);
        EXPECT_TRUE(checked(c.checkedCode));
        for (int code : c.uncheckedCodes)
            EXPECT_FALSE(checked(code)) << code;
    }
    // Mode exports only move radios: nothing reaches the button callback.
    EXPECT_TRUE(Recorder::get().all().empty());
}

TEST_F(MainScreenTest, RadioClicksSendEveryTimeAndLeaveOthersToTheHost)
{
    onUi([] { setLCEB(); });
    // Clicking at the radio's left box twice sends code 23 twice; an already checked radio still
    // sends.
    click(widget(viewer), radio(root, 23), true);
    click(widget(viewer), radio(root, 23), true);
    EXPECT_EQ(Recorder::get().all(), (std::vector<Event>{{23, ""}, {23, ""}}));
    EXPECT_TRUE(checked(23));
    // The other radio is not unchecked by the click; only the host's setStylusOnlyMode export
    // clears it.
    EXPECT_TRUE(checked(24)) << "the finger radio stays checked until the host answers";
    onUi([] { setStylusOnlyMode(); });
    EXPECT_FALSE(checked(24));
}

TEST_F(MainScreenTest, PanelsAndTheirWayBack)
{
    // The ambient-light report also selects the stylus radio (23) and sends that code, as the
    // recorder shows.
    onUi([] { showTooBrightForTouchInfo(); });
    EXPECT_EQ(Recorder::get().all(), (std::vector<Event>{{23, ""}}));
    EXPECT_TRUE(checked(23));
    EXPECT_TRUE(shown("ambientLightPanel"));
    EXPECT_FALSE(shown("mainGrid"));

    Recorder::get().clear();
    // The button is looked up inside the panel, then clicked. It leads to the calibration page.
    click(widget(viewer), item(item(root, "ambientLightPanel"), "goToCalibrationBtn"));
    EXPECT_FALSE(shown("ambientLightPanel"));
    EXPECT_TRUE(shown("calibrationContent"));

    // A disconnection replaces a calibration-failed report.
    onUi([] { showACFailedInfo(); });
    EXPECT_TRUE(shown("acFailedReport"));
    // Both calls run in one user-interface call: the window is hidden and then a disconnection
    // brings it back.
    onUi([] { hideWindow(); showNoDevice(true); });
    EXPECT_TRUE(onUiGet<bool>([] { return widget(viewer)->isVisible(); })) << "shown as by showUI";
    EXPECT_FALSE(shown("acFailedReport"));
    EXPECT_TRUE(shown("disconnectedView"));
    EXPECT_TRUE(shown("disconnectedExitBtn"));
    EXPECT_FALSE(shown("controls"));
    onUi([] { showNoDevice(false); });
    EXPECT_FALSE(shown("disconnectedView"));
    EXPECT_TRUE(shown("controls"));

    // Go Back of a report returns to the calibration page.
    onUi([] { QMetaObject::invokeMethod(root, "unToggleAllButtonsAndContent"); showDisturbanceInfo(); });
    click(widget(viewer), item(item(root, "disturbanceReport"), "goBackBtn"));
    EXPECT_FALSE(shown("disturbanceReport"));
    EXPECT_TRUE(shown("calibrationContent"));
    EXPECT_TRUE(prop(item(root, "calibrationMenuBtn"), "active").toBool());
}

TEST_F(MainScreenTest, CalibrationPageOptions)
{
    // StartArgs leaves isLc false, so these options start hidden until setLCEB().
    EXPECT_FALSE(shown("alignFingerTouchBtn")) << "isLc was false";
    EXPECT_FALSE(shown("inputModeRow"));
    onUi([] { setLCEB(); });
    EXPECT_TRUE(shown("alignFingerTouchBtn"));
    EXPECT_TRUE(shown("inputModeRow"));
    onUi([] { hideHidModeOptions(); });
    EXPECT_FALSE(shown("pointerRow"));

    // Progress 42 is shown as the text "42%".
    onUi([] { showProgress(42); });
    EXPECT_TRUE(shown("updateBlock"));
    EXPECT_EQ(prop(item(root, "progressText"), "text").toString(), QStringLiteral("42%"));
    // With updates downloaded, only the apply button shows; the failed and cancel buttons stay
    // hidden.
    onUi([] { showUpdatesDownloaded(true); });
    EXPECT_TRUE(shown("applyUpdateBtn"));
    EXPECT_FALSE(shown("failedUpdateBtn"));
    EXPECT_FALSE(shown("cancelUpdateBtn"));
    onUi([] { hideProgress(); });
    EXPECT_FALSE(shown("updateBlock"));
}

TEST_F(MainScreenTest, LoadingStatePointerRowAndSignalExports)
{
    struct Case {
        const char* what;
        void (*act)();
        std::vector<const char*> visible, hidden;
    };
    const Case cases[] = {
        {"loading again", [] { setIsLoadedMainUI(false); }, {"loadingIndicator"}, {"mainGrid"}},
        {"loaded", [] { setIsLoadedMainUI(true); }, {"mainGrid"}, {"loadingIndicator"}},
        {"pointer row hidden", [] { hideTouchMode(); }, {"inputModeRow"}, {"pointerRow"}},
        {"rows shown again", [] { setLCEB(); }, {"pointerRow", "manualStartBtn", "alignFingerTouchBtn"}, {}},
    };
    // setLCEB() first makes the optional rows exist. The last case relies on it showing again the
    // pointer row that the third case hid, so the case order matters.
    onUi([] { setLCEB(); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        onUi(c.act);
        for (const char* name : c.visible)
            EXPECT_TRUE(shown(name)) << name;
        for (const char* name : c.hidden)
            EXPECT_FALSE(shown(name)) << name;
    }
    QQuickItem* signalLabel = item(root, "isSignalStatus");
    onUi([] { setIsSignal(true); });
    EXPECT_TRUE(prop(signalLabel, "isActive").toBool());
    onUi([] { setIsSignal(false); });
    EXPECT_FALSE(prop(signalLabel, "isActive").toBool());
    // Loading, row and signal exports send nothing to the button callback.
    EXPECT_TRUE(Recorder::get().all().empty());
}

TEST_F(MainScreenTest, ProfileSelection)
{
    struct Case {
        int profile;
        bool low, high;
    };
    // Profiles 1 and 2 check radio 17; 0 and 5 check radio 16, so a value outside 0–2 behaves like
    // 0 here.
    const Case cases[] = {{2, false, true}, {1, false, true}, {0, true, false}, {5, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        onUi([&] { toggleProfile(c.profile); });
        EXPECT_EQ(checked(16), c.low);
        EXPECT_EQ(checked(17), c.high);
    }
}

TEST_F(MainScreenTest, RunOnStartupCheckboxFollowsTheHostUntilClicked)
{
    // The checkbox sits on the troubleshooting page, which must be open for click() to reach it.
    onUi([] { QMetaObject::invokeMethod(root, "unToggleAllButtonsAndContent");
              QMetaObject::invokeMethod(troubleshootingContent, "open"); });
    QQuickItem* box = item(root, "autoStartCheckbox");
    onUi([] { setAutoStartCheckbox(false); });
    EXPECT_FALSE(prop(box, "isToggled").toBool());
    onUi([] { setAutoStartCheckbox(true); });
    EXPECT_TRUE(prop(box, "isToggled").toBool());
    // The click flips the box to unchecked and sends 29. The host's later true no longer reaches
    // isToggled.
    click(widget(viewer), box, true);
    EXPECT_EQ(Recorder::get().all(), (std::vector<Event>{{29, ""}}));
    onUi([] { setAutoStartCheckbox(true); });
    EXPECT_FALSE(prop(box, "isToggled").toBool()) << "a click breaks the binding";
}

TEST_F(MainScreenTest, WindowShellTrayAndCloseButton)
{
    // The tray icon is found as a child object of the main window.
    QSystemTrayIcon* tray = onUiGet<QSystemTrayIcon*>([] { return mainWindow()->findChild<QSystemTrayIcon*>(); });
    ASSERT_NE(tray, nullptr) << "not on Unity: a tray icon";
    EXPECT_TRUE(prop(tray, "visible").toBool());

    onUi([] { hideWindow(); });
    // The window must be hidden before the activations, so a reason that shows it can be told
    // apart.
    ASSERT_TRUE(waitUntil([] { return !widget(viewer)->isVisible(); }));
    struct Case {
        QSystemTrayIcon::ActivationReason reason;
        bool shows;
    };
    // Trigger comes last: once it has shown the window, a later reason could no longer show its
    // own effect.
    for (const Case& c : {Case{QSystemTrayIcon::DoubleClick, false}, Case{QSystemTrayIcon::MiddleClick, false},
                          Case{QSystemTrayIcon::Context, false}, Case{QSystemTrayIcon::Trigger, true}}) {
        SCOPED_TRACE(c.reason);
        // Emitting activated directly stands in for a user acting on the icon.
        onUi([&] { emit tray->activated(c.reason); });
        EXPECT_EQ(onUiGet<bool>([] { return widget(viewer)->isVisible(); }), c.shows);
    }

    // The close button hides the window and sends nothing.
    onUi([] { widget(viewer)->close(); });
    EXPECT_FALSE(onUiGet<bool>([] { return widget(viewer)->isVisible(); }));
    EXPECT_TRUE(Recorder::get().all().empty());

    // The menu's entries carry the labels given to start(); the show entry shows the window.
    EXPECT_EQ(onUiGet<QString>([&] { return tray->contextMenu()->actions().at(0)->text(); }),
              QStringLiteral("Show"));
    EXPECT_EQ(onUiGet<QString>([&] { return tray->contextMenu()->actions().at(1)->text(); }),
              QStringLiteral("Exit"));
    // Action 0 is the show entry and action 1 the exit entry, labelled from StartArgs::showLabel
    // and exitLabel.
    onUi([&] { tray->contextMenu()->actions().at(0)->trigger(); });
    EXPECT_TRUE(onUiGet<bool>([] { return widget(viewer)->isVisible(); }));
    EXPECT_TRUE(Recorder::get().all().empty());

    // Withdrawing a balloon leaves the icon in place.
    onUi([] { hideMessage(); });
    EXPECT_TRUE(prop(tray, "visible").toBool());

    // The tray's exit entry hides the icon and sends 8; withdrawing a balloon
    // afterwards does not bring the icon back.
    onUi([&] { tray->contextMenu()->actions().at(1)->trigger(); });
    // Exit sends code 8 with empty text.
    EXPECT_EQ(Recorder::get().all(), (std::vector<Event>{{8, ""}}));
    EXPECT_FALSE(prop(tray, "visible").toBool());
    onUi([] { hideMessage(); });
    EXPECT_FALSE(prop(tray, "visible").toBool());
}

TEST_F(MainScreenTest, HideIconStaysHiddenAfterAMessageIsWithdrawn)
{
    QSystemTrayIcon* tray = onUiGet<QSystemTrayIcon*>([] { return mainWindow()->findChild<QSystemTrayIcon*>(); });
    ASSERT_NE(tray, nullptr);
    onUi([] { hideIcon(); });
    EXPECT_FALSE(prop(tray, "visible").toBool());
    // Called on the test thread. The empty onUi call after it waits until the user-interface
    // thread has worked through what was queued before it.
    hideMessage();  // from the host thread: posted
    onUi([] {});
    EXPECT_FALSE(prop(tray, "visible").toBool());
    EXPECT_TRUE(Recorder::get().all().empty());
}

TEST_F(MainScreenTest, MessagesCarryTheirOwnTextAcrossThreads)
{
    // The spy is made on the user-interface thread so it lives there; it is deleted there as well.
    QSignalSpy* spy = onUiGet<QSignalSpy*>([] {
        return new QSignalSpy(mainWindow(), SIGNAL(signalShowMessage(QString)));
    });
    // From the host thread, two requests in a row.
    showTooltip("first message", 5);
    showTooltip("second message", -1);
    // The messages reach the window asynchronously, so the test polls until both have arrived.
    ASSERT_TRUE(waitUntil([&] { return spy->count() == 2; }));
    onUi([&] {
        EXPECT_EQ(spy->at(0).at(0).toString(), QStringLiteral("first"));
        EXPECT_EQ(spy->at(1).at(0).toString(), QStringLiteral("second message"));
        // The window title is the one StartArgs passes to start().
        EXPECT_EQ(mainWindow()->property("windowTitle").toString(), QStringLiteral("Vintara 2.1"));
        delete spy;
    });
    // Withdraws the balloon and waits for the user-interface thread before teardown.
    hideMessage();
    onUi([] {});
}

// At the window's fixed size every page and panel shows its texts and
// pictures whole, with the default texts.
TEST_F(MainScreenTest, NothingIsCutAtTheDefaultWindowSize)
{
    // Makes a closure that closes every page and then opens the named one, so exactly one page is
    // shown.
    auto page = [](const char* name) {
        return [name] {
            QMetaObject::invokeMethod(root, "unToggleAllButtonsAndContent");
            QMetaObject::invokeMethod(item(root, name), "open");
        };
    };
    // Makes a closure that calls the root screen's function of that name, which shows a report
    // panel.
    auto panel = [](const char* function) { return [function] { QMetaObject::invokeMethod(root, function); }; };
    struct Case {
        const char* what;
        std::function<void()> show;
    };
    // The two calibration cases run one after the other on the same page, so the second adds
    // downloaded updates to the first case's rows.
    const Case cases[] = {
        {"calibration page, every row", [] {
             setLCEB();
             showProgress(40);
             calibrationContent->setProperty("advancedOptionsVisible", true);
             showProcessingDetails(4.5, 60, 59, 61, 1234, 0, 0, 752, 480);
         }},
        {"calibration page, updates downloaded", [] { showUpdatesDownloaded(true); }},
        {"accessory page", page("tarselContent")},
        {"troubleshooting page", [=] {
             // The page closure is built and called at once, then the troubleshooting page gets
             // its optional button, signal and updates.
             page("troubleshootingContent")();
             showOffsetCorrectionBtn();
             setIsSignal(true);
             showUpdatesAvailable();
         }},
        {"disturbance report", panel("showDisturbanceInfo")},
        {"calibration-failed report", panel("showACFailedInfo")},
        {"connection report", panel("showBadUSBInfo")},
        {"not calibrated", panel("showNotCalibratedInfo")},
        {"ambient light", panel("showTooBrightForTouchInfo")},
        {"disconnected", panel("showDisconnected")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case's setup runs on the user-interface thread before its frame is laid out and
        // checked.
        onUi(c.show);
        EXPECT_EQ(onUiGet<std::string>([] {
                      widget(viewer)->grabFramebuffer();  // lays the screen out
                      return cutParts(widget(viewer));
                  }),
                  "");
    }
}

}  // namespace
