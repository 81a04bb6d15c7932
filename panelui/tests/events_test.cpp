// Every control of the panel's screens sends its event code and text to the
// host's button callback: real clicks and keys, codes read from the callback.

#include "panel_host.h"

using namespace panel_test;

namespace {

// Click and ClickBox both click the control, ClickBox passing true as click's last argument and
// used for radio buttons and check boxes; Key sends a key to the view and uses no control.
enum class Action { Click, ClickBox, Key };

// One row of a table: run() performs setUp, then the action, then compares the events the callback
// received with expected.
struct ControlCase {
    const char* what;
    std::function<QQuickWidget*()> view;
    std::function<void()> setUp;             // on the user-interface thread
    std::function<QQuickItem*()> control;    // null for keys
    Action action;
    // Read only for Key; the click rows leave it value-initialised with {}.
    Qt::Key key;
    // Compared in full, so an empty list means no event may arrive and a duplicate event fails the
    // row.
    std::vector<Event> expected;
};

// Functions, so each viewer pointer is read when a row runs, after startPanel, not when the table
// is built.
QQuickWidget* mainView() { return widget(viewer); }
QQuickWidget* crosshairView() { return widget(calibviewer); }
QQuickWidget* accessoryView() { return widget(tarselCalibViewer); }
QQuickWidget* laserView() { return widget(laseralignViewer); }

// Calls a QML function of the object by name, with no arguments and its result ignored.
void call(QObject* target, const char* function) { QMetaObject::invokeMethod(target, function); }

// Back to the calibration page with the controls shown and no panel open.
void calibrationPage()
{
    // The panel is marked connected and loaded before the page opens; then every report panel that
    // an earlier row may have shown is hidden, so none covers the controls the next row clicks.
    call(root, "showConnected");
    call(root, "setLoaded");
    call(root, "openCalibrationPage");
    for (const char* panel : {"disturbanceReport", "acFailedReport", "connectionReport",
                              "notCalibratedPanel", "ambientLightPanel"})
        item(root, panel)->setVisible(false);
}

void troubleshootingPage()
{
    calibrationPage();
    // Other content is closed first, so only the troubleshooting content shows its controls.
    call(root, "unToggleAllButtonsAndContent");
    call(troubleshootingContent, "open");
}

void run(const std::vector<ControlCase>& cases)
{
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared per row, so only this row's events are compared.
        Recorder::get().clear();
        // setUp runs on the user-interface thread, since it calls QML functions and changes items.
        onUi(c.setUp);
        if (c.action == Action::Key) {
            key(c.view(), c.key);
        } else {
            // An ASSERT here returns from run(), so a missing or hidden control also skips every
            // later row of the table.
            QQuickItem* target = onUiGet<QQuickItem*>(c.control);
            ASSERT_NE(target, nullptr);
            ASSERT_TRUE(onUiGet<bool>([&] { return target->isVisible(); }));
            click(c.view(), target, c.action == Action::ClickBox);
        }
        EXPECT_EQ(Recorder::get().all(), c.expected);
    }
}

class EventCodeTest : public PanelTest {};

TEST_F(EventCodeTest, MainWindowControlsSendTheirCodes)
{
    startPanel();
    showMainLoaded();
    // byName and radioCode return lookups, not items, so each item is found on the user-interface
    // thread when its row runs, after setUp.
    auto byName = [](const char* name) { return [name] { return item(root, name); }; };
    auto radioCode = [](int code) { return [code] { return radio(root, code); }; };
    // Opens the calibration page, then calls the named QML function, for rows whose control sits
    // on a panel that function shows.
    auto show = [](const char* function) {
        return [function] { calibrationPage(); call(root, function); };
    };
    // Rows run in order and some rely on the state the row before left: the pause button sends 11
    // on its first click and 12 on its second, and the startup check box sends 29 then 28, with
    // the same text or none each time.
    const std::vector<ControlCase> cases = {
        {"calibration menu", mainView, calibrationPage, byName("calibrationMenuBtn"), Action::Click, {}, {{2, ""}}},
        {"accessory menu", mainView, calibrationPage, byName("tarselMenuBtn"), Action::Click, {}, {{3, ""}}},
        {"troubleshooting menu", mainView, calibrationPage, byName("troubleshootingMenuBtn"), Action::Click, {}, {{4, ""}}},
        {"quit menu", mainView, calibrationPage, byName("quitMenuBtn"), Action::Click, {}, {{8, ""}}},
        {"Start Manual", mainView, calibrationPage, byName("manualStartBtn"), Action::Click, {}, {{0, "Start Manual"}}},
        {"Start Automatic", mainView, calibrationPage, byName("autoStartBtn"), Action::Click, {}, {{1, "Start Automatic"}}},
        {"finger-touch alignment", mainView, [] { calibrationPage(); setLCEB(); }, byName("alignFingerTouchBtn"), Action::Click, {}, {{27, "Align Finger Touch Module"}}},
        {"stylus radio", mainView, [] { calibrationPage(); setLCEB(); }, radioCode(23), Action::ClickBox, {}, {{23, ""}}},
        {"finger radio", mainView, [] { calibrationPage(); setLCEB(); }, radioCode(24), Action::ClickBox, {}, {{24, ""}}},
        {"single-pointer radio", mainView, calibrationPage, radioCode(30), Action::ClickBox, {}, {{30, ""}}},
        {"multi-pointer radio", mainView, calibrationPage, radioCode(31), Action::ClickBox, {}, {{31, ""}}},
        {"update label", mainView, show("showUpdatesAvailable"), byName("isUpdateAvailable"), Action::Click, {}, {{34, "Start Update"}}},
        {"Cancel download", mainView, [] { calibrationPage(); showProgress(10); }, byName("cancelUpdateBtn"), Action::Click, {}, {{39, "Cancel"}}},
        {"Apply Updates", mainView, [] { calibrationPage(); showUpdatesDownloaded(true); }, byName("applyUpdateBtn"), Action::Click, {}, {{40, "Apply Updates"}}},
        {"OK after failed download", mainView, [] { calibrationPage(); showUpdatesDownloaded(false); }, byName("failedUpdateBtn"), Action::Click, {}, {{41, "OK"}}},
        {"accessory start", mainView, [] { calibrationPage(); call(root, "unToggleAllButtonsAndContent"); item(root, "tarselContent")->setVisible(true); }, byName("startTarselBtn"), Action::Click, {}, {{13, "Start Tarsel Calibration"}}},
        {"pause", mainView, troubleshootingPage, byName("pauseResumeCalibBtn"), Action::Click, {}, {{11, "Pause Calibration"}}},
        {"resume", mainView, troubleshootingPage, byName("pauseResumeCalibBtn"), Action::Click, {}, {{12, "Pause Calibration"}}},
        {"run on startup unchecked", mainView, troubleshootingPage, byName("autoStartCheckbox"), Action::ClickBox, {}, {{29, ""}}},
        {"run on startup checked", mainView, troubleshootingPage, byName("autoStartCheckbox"), Action::ClickBox, {}, {{28, ""}}},
        {"troubleshoot document", mainView, troubleshootingPage, byName("troubleshootDocLink"), Action::Click, {}, {{32, ""}}},
        {"troubleshoot offset", mainView, [] { troubleshootingPage(); showOffsetCorrectionBtn(); }, byName("troubleshootOffsetBtn"), Action::Click, {}, {{42, "TroubleShoot Offset"}}},
        {"disturbance Try Again", mainView, show("showDisturbanceInfo"), [] { return item(item(root, "disturbanceReport"), "tryAgainBtn"); }, Action::Click, {}, {{0, "Try Again"}}},
        {"calibration-failed Try Again", mainView, show("showACFailedInfo"), [] { return item(item(root, "acFailedReport"), "tryAgainBtn"); }, Action::Click, {}, {{1, "Try Again"}}},
        {"Go Back", mainView, show("showACFailedInfo"), [] { return item(item(root, "acFailedReport"), "goBackBtn"); }, Action::Click, {}, {{-1, "Go Back"}}},
        {"Help Me", mainView, show("showDisturbanceInfo"), [] { return item(item(root, "disturbanceReport"), "helpMeBtn"); }, Action::Click, {}, {{33, "Help Me"}}},
        {"connection report Exit", mainView, show("showBadUSBInfo"), [] { return item(item(root, "connectionReport"), "exitBtn"); }, Action::Click, {}, {{8, "Exit"}}},
        {"not calibrated: go to calibration", mainView, show("showNotCalibratedInfo"), [] { return item(item(root, "notCalibratedPanel"), "goToCalibrationBtn"); }, Action::Click, {}, {{4, "Go to calibration"}}},
        {"ambient light: go to calibration", mainView, [] { calibrationPage(); item(root, "ambientLightPanel")->setVisible(true); }, [] { return item(item(root, "ambientLightPanel"), "goToCalibrationBtn"); }, Action::Click, {}, {{4, "Go to calibration"}}},
        {"disconnected Exit", mainView, show("showDisconnected"), byName("disconnectedExitBtn"), Action::Click, {}, {{8, "Exit"}}},
    };
    run(cases);
}

TEST_F(EventCodeTest, AdvancedRowsAppearWithControlAltF10AndSendTheirCodes)
{
    startPanel();
    showMainLoaded();
    onUi(calibrationPage);
    EXPECT_FALSE(calibrationContent->property("advancedOptionsVisible").toBool());
    // Control+Alt+F10 shows the advanced rows; the same keys hide them again once every row has
    // been clicked.
    key(mainView(), Qt::Key_F10, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(calibrationContent->property("advancedOptionsVisible").toBool());

    auto byName = [](const char* name) { return [name] { return item(root, name); }; };
    auto radioCode = [](int code) { return [code] { return radio(root, code); }; };
    // No setUp: the page opened above stays, and clicking these controls leaves the advanced rows
    // shown.
    auto none = [] {};
    run({
        {"Debug View", mainView, none, byName("debugViewBtn"), Action::Click, {}, {{2000, "Debug View"}}},
        {"Processing Time", mainView, none, byName("processingTimeBtn"), Action::Click, {}, {{5006, "Processing Time"}}},
        {"Undistortion View", mainView, none, byName("undistortionViewBtn"), Action::Click, {}, {{3000, "Undistortion View"}}},
        {"auto-calibration Normal", mainView, none, radioCode(35), Action::ClickBox, {}, {{35, "Normal"}}},
        {"auto-calibration Demo", mainView, none, radioCode(36), Action::ClickBox, {}, {{36, "Demo"}}},
        {"laser-alignment Normal", mainView, none, radioCode(37), Action::ClickBox, {}, {{37, "Normal"}}},
        {"laser-alignment Demo", mainView, none, radioCode(38), Action::ClickBox, {}, {{38, "Demo"}}},
    });

    key(mainView(), Qt::Key_F10, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(calibrationContent->property("advancedOptionsVisible").toBool());
}

TEST_F(EventCodeTest, CalibrationViewsSendTheirKeys)
{
    startPanel();
    // Each key goes to the view shown last, as the user sees it.
    auto crosshair = [] { hideTarselCalibration(); showCalibration(); };
    // Each lambda hides the other calibration view before showing its own.
    auto accessory = [] { hideCalibration(); showTarselCalibration(); };
    // Codes depend on the view: Esc sends 9 in the crosshair view and 15 in the accessory view, B
    // sends 10 and 14, and an unhandled key such as A sends nothing.
    run({
        {"Esc in the crosshair view", crosshairView, crosshair, nullptr, Action::Key, Qt::Key_Escape, {{9, ""}}},
        {"B in the crosshair view", crosshairView, crosshair, nullptr, Action::Key, Qt::Key_B, {{10, ""}}},
        {"B in the accessory view", accessoryView, accessory, nullptr, Action::Key, Qt::Key_B, {{14, ""}}},
        {"Esc in the accessory view", accessoryView, accessory, nullptr, Action::Key, Qt::Key_Escape, {{15, ""}}},
        {"another key in the crosshair view", crosshairView, crosshair, nullptr, Action::Key, Qt::Key_A, {}},
    });
}

TEST_F(EventCodeTest, LaserViewsSendTheirCodes)
{
    StartArgs a;
    a.laserModel = 0;
    startPanel(a);
    onUi([] { showLaserAlign(); });
    ASSERT_NE(laserroot, nullptr);
    auto byName = [](const char* name) { return [name] { return item(laserroot, name); }; };
    auto none = [] {};
    // Finish and Cancel send the same code, 5000, told apart only by their text; Retry and Cancel
    // need the retry view, and the tracing Finish needs state 5 with that view hidden.
    run({
        {"Continue", laserView, none, byName("continueBtn"), Action::Click, {}, {{5004, "Continue"}}},
        {"Finish", laserView, none, byName("finishBtn"), Action::Click, {}, {{5000, "Finish Alignment"}}},
        {"Retry", laserView, [] { showLaserAlignRetryCancelView(true); }, byName("retryBtn"), Action::Click, {}, {{5011, "Retry"}}},
        {"Cancel", laserView, [] { showLaserAlignRetryCancelView(true); }, byName("disturbanceCancelBtn"), Action::Click, {}, {{5000, "Cancel"}}},
        {"dot tracing Finish", laserView, [] { showLaserAlignRetryCancelView(false); showAlignState(5); }, byName("tracingFinishBtn"), Action::Click, {}, {{5000, "Finish Alignment"}}},
        {"Esc", laserView, none, nullptr, Action::Key, Qt::Key_Escape, {{9, ""}}},
    });
    // Polled rather than read once, so the screen may close some time after the last Finish click.
    EXPECT_TRUE(waitUntil([] { return !item(laserroot, "dotTracing")->isVisible(); })) << "Finish closes the tracing screen";
}

TEST_F(EventCodeTest, EditionLaserViewSendsItsRadios)
{
    StartArgs a;
    a.laserModel = 1;
    startPanel(a);
    onUi([] {
        showLaserAlign();
        showAlignState(6);  // shows the surface and distance rows
    });
    ASSERT_NE(laserroot, nullptr);
    auto radioCode = [](int code) { return [code] { return radio(laserroot, code); }; };
    auto none = [] {};
    // Clicks run top to bottom, so the last click of the distance row is Close, 6003, and of the
    // surface row Uneven, 6006; the checks below rely on this order.
    run({
        {"Far", laserView, none, radioCode(6001), Action::ClickBox, {}, {{6001, "Far"}}},
        {"Medium", laserView, none, radioCode(6002), Action::ClickBox, {}, {{6002, "Medium"}}},
        {"Close", laserView, none, radioCode(6003), Action::ClickBox, {}, {{6003, "Close"}}},
        {"Even", laserView, none, radioCode(6004), Action::ClickBox, {}, {{6004, "Even"}}},
        {"Moderate", laserView, none, radioCode(6005), Action::ClickBox, {}, {{6005, "Moderate"}}},
        {"Uneven", laserView, none, radioCode(6006), Action::ClickBox, {}, {{6006, "Uneven"}}},
        {"Continue", laserView, none, [] { return item(laserroot, "continueBtn"); }, Action::Click, {}, {{5004, "Continue"}}},
        {"Esc", laserView, none, nullptr, Action::Key, Qt::Key_Escape, {{9, ""}}},
    });
    // The rows are exclusive: only the last click of each row stays checked.
    EXPECT_TRUE(radio(laserroot, 6003)->property("checked").toBool());
    EXPECT_FALSE(radio(laserroot, 6001)->property("checked").toBool());
    EXPECT_TRUE(radio(laserroot, 6006)->property("checked").toBool());
    EXPECT_FALSE(radio(laserroot, 6004)->property("checked").toBool());
}

TEST_F(EventCodeTest, NotificationDialogButtonsSendWithoutText)
{
    startPanel();
    onUi([] { showNotificationDialog("Note", "Something happened", true); });
    QQuickWidget* dialog = widget(notificationDialog);
    // The root object is read once on the user-interface thread and kept for both rows, which look
    // their buttons up inside it.
    QObject* dialogRoot = onUiGet<QObject*>([&] { return (QObject*)dialog->rootObject(); });
    // OK sends 8 and Cancel 35, both with empty text, unlike the main window's buttons, which send
    // their labels.
    run({
        {"OK", [&] { return dialog; }, [] {}, [&] { return item(dialogRoot, "okBtn"); }, Action::Click, {}, {{8, ""}}},
        {"Cancel", [&] { return dialog; }, [] {}, [&] { return item(dialogRoot, "cancelBtn"); }, Action::Click, {}, {{35, ""}}},
    });
}

}  // namespace
