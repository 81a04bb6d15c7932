// Start-up modes, the splash screen, titles and texts given to start(), the
// callbacks' reach, and the end of the event loop.

#include <QImage>
#include <QPixmap>
#include <QSplashScreen>

#include "panel_host.h"

using namespace panel_test;

namespace {

// Reads a property of the main view's root on the user-interface thread; a name the root lacks
// gives an invalid QVariant.
QVariant rootProperty(const char* name)
{
    return onUiGet<QVariant>([name] { return root->property(name); });
}

// Equal up to rounding in the pixmap's conversions.
bool sameImage(const QPixmap& shown, const char* resource)
{
    // Both sides go to ARGB32 so that pixel() returns values of one format for the comparison.
    const QImage a = shown.toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage b = QImage(QString::fromLatin1(resource)).convertToFormat(QImage::Format_ARGB32);
    // A size mismatch fails, and a null shown pixmap fails even if the resource is null too.
    if (a.size() != b.size() || a.isNull())
        return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // Only pixels the resource draws are compared, each channel within 8 and alpha not at
            // all: a resource pixel (100, 100, 100) matches a shown (108, 92, 100) but not (109,
            // 100, 100).
            if (qAlpha(q) > 0 && (std::abs(qRed(p) - qRed(q)) > 8 || std::abs(qGreen(p) - qGreen(q)) > 8 ||
                                  std::abs(qBlue(p) - qBlue(q)) > 8))
                return false;
        }
    return true;
}

class StartupTest : public PanelTest {};

TEST_F(StartupTest, NormalModeBuildsThePanelReportsStartOnceAndLeavesTheWindowHidden)
{
    startPanel();
    // Event 1000 is recorded exactly once, and nothing else is recorded during start-up.
    EXPECT_EQ(Recorder::get().all(), (std::vector<Event>{{1000, ""}}));
    EXPECT_NE(root, nullptr);
    EXPECT_NE(calibCrosshair, nullptr);
    EXPECT_NE(oroot, nullptr);
    EXPECT_NE(blobs, nullptr);
    EXPECT_NE(pauseResumeCalibBtn, nullptr);
    EXPECT_NE(preview, nullptr);
    EXPECT_EQ(laseralignViewer, nullptr) << "built on first use";
    EXPECT_EQ(offsetCorrectionViewer, nullptr) << "built on first use";
    // The panel starts with its main window hidden, though it is already sized 550 by 550.
    EXPECT_FALSE(onUiGet<bool>([] { return widget(viewer)->isVisible(); }));
    EXPECT_EQ(onUiGet<QSize>([] { return widget(viewer)->size(); }), QSize(550, 550));
}

struct SplashCase {
    const char* what;
    // Passed to start(). Below -1 the table expects no splash, while 0 and -1 lead to the
    // dialog-only mode tested in NotificationOnlyTest.
    int numConnected;
    const char* title;
    const char* version;
    int edition;
    const char* splashImage;
    bool splashShown;
    // The version the root shows, which the table expects to differ from the given version for the
    // older titles and for an empty one.
    const char* shownVersion;
    const char* windowTitle;
};

void PrintTo(const SplashCase& c, std::ostream* os) { *os << c.what; }

// Each case runs in a panel of its own (one application per process), so the
// table is walked by parameterised cases.
class SplashTest : public PanelTest, public ::testing::WithParamInterface<SplashCase> {};

TEST_P(SplashTest, SplashVersionAndTitleFollowStartArguments)
{
    const SplashCase& c = GetParam();
    StartArgs a;
    a.numConnected = c.numConnected;
    a.title = c.title;
    a.version = c.version;
    a.edition = c.edition;
    startPanel(a);
    ASSERT_NE(splash, nullptr);
    // Runs on the user-interface thread, where the splash widget lives.
    EXPECT_TRUE(onUiGet<bool>([&] { return sameImage(splash->pixmap(), c.splashImage); }));
    EXPECT_EQ(onUiGet<bool>([] { return splash->isVisible(); }), c.splashShown);
    EXPECT_EQ(rootProperty("version").toString(), QString::fromUtf8(c.shownVersion));
    EXPECT_EQ(onUiGet<QString>([] { return widget(viewer)->windowTitle(); }),
              QString::fromUtf8(c.windowTitle));
    // The label puts a v before the shown version, for example "v2.9" for the older titles.
    EXPECT_EQ(item(root, "versionLabel")->property("text").toString(),
              QStringLiteral("v") + QString::fromUtf8(c.shownVersion));
}

// Read off the table: titles "Vintara 3.0" and "3.1" keep the given version and use the v3 splash,
// while the plain title shows 2.9 whatever version is given. An empty version shows 2, two
// connected sensors add "(Edge Blending)" to the window title, and edition 1 picks the
// BRASK_Edition images.
INSTANTIATE_TEST_SUITE_P(
    Modes, SplashTest,
    ::testing::Values(
        SplashCase{"v3 title", 1, "Vintara 3.0", "1.9", 0, ":/Res/splash_v3.png", true, "1.9", "Vintara 3.0"},
        SplashCase{"v3 edition", 1, "Vintara 3.0", "1.9", 1, ":/Res/splash_v3_BRASK_Edition.png", true, "1.9", "Vintara 3.0"},
        SplashCase{"older title", 1, "Vintara", "1.9", 0, ":/Res/splash.png", true, "2.9", "Vintara"},
        SplashCase{"older edition", 1, "Vintara", "1.9", 1, ":/Res/splash_BRASK_Edition.png", true, "2.9", "Vintara"},
        SplashCase{"empty version", 1, "Vintara", "", 0, ":/Res/splash.png", true, "2", "Vintara"},
        SplashCase{"two sensors", 2, "Vintara 3.1", "3.1", 0, ":/Res/splash_v3.png", true, "3.1", "Vintara 3.1 (Edge Blending)"},
        SplashCase{"below -1: splash never shown", -2, "Vintara 3.1", "3.1", 0, ":/Res/splash_v3.png", false, "3.1", "Vintara 3.1"}),
    [](const ::testing::TestParamInfo<SplashCase>& info) {
        // gtest names allow only letters, digits and underscores, so "below -1: splash never
        // shown" becomes "below__1__splash_never_shown".
        std::string name = info.param.what;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

struct NotificationOnlyCase {
    int numConnected;
    const char* text;
};

void PrintTo(const NotificationOnlyCase& c, std::ostream* os) { *os << c.numConnected; }

class NotificationOnlyTest : public PanelTest, public ::testing::WithParamInterface<NotificationOnlyCase> {};

// With numConnected 0 or -1, start() builds only a notification dialog, with no main window, root
// or splash.
TEST_P(NotificationOnlyTest, ShowsOnlyTheDialogWithItsText)
{
    StartArgs a;
    a.numConnected = GetParam().numConnected;
    a.title = "Vintara";
    startPanel(a);
    EXPECT_EQ(viewer, nullptr);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(splash, nullptr);
    // Takes the first top-level QQuickWidget; the test expects the dialog to be the only one.
    QQuickWidget* dialog = onUiGet<QQuickWidget*>([] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* v = qobject_cast<QQuickWidget*>(w))
                return v;
        return static_cast<QQuickWidget*>(nullptr);
    });
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(onUiGet<bool>([&] { return dialog->isVisible(); }));
    EXPECT_EQ(onUiGet<QSize>([&] { return dialog->size(); }), QSize(520, 100));
    EXPECT_EQ(onUiGet<QString>([&] { return dialog->windowTitle(); }), QStringLiteral("Vintara"));
    // The dialog's text follows numConnected: "No sensor found" for 0 and "Sensor busy" for -1,
    // per the case table.
    EXPECT_EQ(onUiGet<QString>([&] { return dialog->rootObject()->property("nText").toString(); }),
              QString::fromUtf8(GetParam().text));
    // Exports that need the main window do nothing in this mode.
    onUi([] {
        showUI();
        setIsCalibrated(true);
        showOffsetCorrectionWindow();
        showCalibration();
    });
    EXPECT_EQ(offsetCorrectionViewer, nullptr);
    // The screen size is still known without a main window.
    EXPECT_GT(getScreenWidth(), 0);

    // OK sends 8; closing the only window ends the loop as exitapp would.
    click(dialog, item(dialog->rootObject(), "okBtn"));
    // These are start's 1000 and the OK button's 8, in that order.
    EXPECT_EQ(Recorder::get().all(), (std::vector<Event>{{1000, ""}, {8, ""}}));
    onUi([&] { dialog->close(); });
    // Joining shows that start() returned once its last window closed.
    host.join();
    EXPECT_TRUE(returned);
}

INSTANTIATE_TEST_SUITE_P(Modes, NotificationOnlyTest,
                         ::testing::Values(NotificationOnlyCase{0, "No sensor found"},
                                           NotificationOnlyCase{-1, "Sensor busy"}),
                         [](const ::testing::TestParamInfo<NotificationOnlyCase>& info) {
                             // A numConnected of 0 names the case "zero"; anything else names it
                             // "minusOne".
                             return std::string(info.param.numConnected == 0 ? "zero" : "minusOne");
                         });

TEST_F(StartupTest, TextsAreCutByCharactersNotBytes)
{
    StartArgs a;
    a.title = "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\xA9";  // five two-byte letters
    // The length counts characters: 3 keeps the first three letters (six bytes), whereas a cut at
    // three bytes would split the second letter.
    a.titleLen = 3;
    startPanel(a);
    EXPECT_EQ(onUiGet<QString>([] { return widget(viewer)->windowTitle(); }),
              QString::fromUtf8("\xC3\xA4\xC3\xB6\xC3\xBC"));
}

TEST_F(StartupTest, ExitappEndsTheLoopAndKeepsTheWindows)
{
    startPanel();
    // closeSplash(true) followed by showCalibration() leaves the main window visible, as the next
    // assertion checks, before exitapp runs.
    onUi([] { closeSplash(true); showCalibration(); });
    ASSERT_TRUE(onUiGet<bool>([] { return widget(viewer)->isVisible(); }));
    exitapp();  // from another thread: carried to the user-interface thread
    // start() returns on the host thread once the loop ends.
    host.join();
    EXPECT_TRUE(returned);
    EXPECT_NE(viewer, nullptr);
    EXPECT_FALSE(widget(viewer)->isVisible()) << "the main window hides";
    EXPECT_FALSE(widget(calibviewer)->isVisible());
    EXPECT_TRUE(widget(viewer)->isHidden()) << "hidden, not destroyed";

    // Later exports act on the existing windows without a running loop.
    setIsCalibrated(true);
    // setIsCalibrated takes effect at once: the status item's isActive is already true without
    // waiting.
    EXPECT_TRUE(item(root, "isCalibratedStatus")->property("isActive").toBool());
    processEvents();
    exitapp();  // a second exit does nothing harmful
}

TEST_F(StartupTest, CallbacksReachOnlyViewsBuiltAfterTheyWereRegistered)
{
    StartArgs a;
    a.registerCallbacks = false;
    // Cleared before start so that every view built during start-up holds no callback.
    setButtonClickedCallback(nullptr);
    setMouseCallback(nullptr);
    startPanel(a);
    // Without callbacks every event is dropped and nothing crashes.
    onUi([] { closeSplash(true); setIsLoadedMainUI(true); });
    // The button click and the exit slot run with no callback and must simply be dropped.
    click(widget(viewer), item(root, "manualStartBtn"));
    onUi([] { QMetaObject::invokeMethod(mainWindow(), "slotExitClicked"); });

    // Registering now does not reach the main, crosshair or accessory views built earlier, as the
    // empty record below shows.
    setButtonClickedCallback(&Recorder::onButton);
    setMouseCallback(&Recorder::onMouse);
    click(widget(viewer), item(root, "manualStartBtn"));
    onUi([] { QMetaObject::invokeMethod(mainWindow(), "slotExitClicked"); });
    onUi([] { showCalibration(); });
    key(widget(calibviewer), Qt::Key_Escape);
    onUi([] { hideCalibration(); showTarselCalibration(); });
    key(widget(tarselCalibViewer), Qt::Key_B);
    EXPECT_TRUE(Recorder::get().all().empty()) << "views built before keep their empty callback";

    // Views built afterwards take the callbacks registered by then.
    onUi([] { hideTarselCalibration(); showLaserAlign(); });
    // The laser view is built only now, after registration, so its Continue button reports 5004
    // with its text.
    click(widget(laseralignViewer), item(laserroot, "continueBtn"));
    EXPECT_EQ(Recorder::get().all(), (std::vector<Event>{{5004, "Continue"}}));

    // Starts the record afresh for the views built from here on.
    Recorder::get().clear();
    onUi([] { hideLaserAlign(); showNotificationDialog("Note", "Text", false); });
    QQuickWidget* dialog = widget(notificationDialog);
    click(dialog, onUiGet<QQuickItem*>([&] { return item(dialog->rootObject(), "okBtn"); }));
    onUi([] { closeNotificationDialog(); showOffsetCorrectionWindow(); });
    onUi([] { QTest::mouseClick(widget(offsetCorrectionViewer), Qt::LeftButton, Qt::NoModifier, QPoint(7, 9)); });
    // The dialog's OK gives 8 and the click in the offset-correction window gives 1001, with the
    // mouse callback receiving its point (7, 9).
    EXPECT_EQ(Recorder::get().all(), (std::vector<Event>{{8, ""}, {1001, ""}}));
    EXPECT_EQ(Recorder::get().mouseClicks(), (std::vector<std::pair<int, int>>{{7, 9}}));
}

// With the main window hidden (the panel in the notification area), closing
// the last visible window must leave the panel running.
TEST_F(StartupTest, ClosingWindowsWhileTheMainWindowIsHiddenKeepsTheLoopRunning)
{
    startPanel();
    struct Case {
        const char* what;
        std::function<void()> open, close;
    };
    // Each case opens one window over the hidden main window and closes it a different way; the
    // loop must outlive all three.
    const Case cases[] = {
        {"notification dialog closed by the host", [] { showNotificationDialog("Note", "Done", true); },
         [] { closeNotificationDialog(); }},
        {"notification dialog closed by the user", [] { showNotificationDialog("Note", "Done", false); },
         [] { widget(notificationDialog)->close(); }},
        {"crosshair view closed by the user", [] { showCalibration(); }, [] { widget(calibviewer)->close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        onUi([&] {
            closeSplash(false);
            c.open();
        });
        onUi(c.close);
        // A blocking call would hang on an ended loop: post a mark and poll it.
        std::atomic<bool> handled{false};
        // Queued to app, this runs only if the event loop still turns, so handled stays false if
        // closing the window ended the loop.
        QMetaObject::invokeMethod(app, [&] { handled = true; }, Qt::QueuedConnection);
        // Polls for up to 10 s in 10 ms steps instead of waiting on the loop.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!handled && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(handled) << "the event loop ended";
        // start() has not returned either.
        EXPECT_FALSE(returned);
    }
}

TEST_F(StartupTest, UnityWithoutAUsableGtkFallsBackToTheTrayIcon)
{
    // Overwrites any XDG_CURRENT_DESKTOP the environment already has.
    setenv("XDG_CURRENT_DESKTOP", "UNITY", 1);
    unsetenv("DISPLAY");  // GTK cannot start: the indicator is not possible
    startPanel();
    // The fallback shows as a QSystemTrayIcon among the main window's children.
    EXPECT_TRUE(onUiGet<bool>([] {
        for (QObject* child : mainWindow()->children())
            if (child->inherits("QSystemTrayIcon"))
                return true;
        return false;
    }));
}

TEST_F(StartupTest, ScreenFunctionCallsFromAnotherThreadArePosted)
{
    startPanel();
    // Called on the host thread: they run on the user-interface thread.
    setIsLoadedMainUI(true);
    showDisturbanceInfo();
    EXPECT_TRUE(waitUntil([] { return item(root, "disturbanceReport")->isVisible(); }));
    // The test expects the loading indicator to hide once the main view is marked as loaded.
    EXPECT_TRUE(waitUntil([] { return !item(root, "loadingIndicator")->isVisible(); }));
    showUI();
    EXPECT_TRUE(waitUntil([] { return widget(viewer)->isVisible(); }));
    hideWindow();
    EXPECT_TRUE(waitUntil([] { return !widget(viewer)->isVisible(); }));
}

// A host may answer event 1000 by ending the panel at once: start() is still
// before its event loop then, and must return all the same.
TEST(PanelExitOnStart, ExitappInsideTheStartEventEndsStart)
{
    TempDir runtimeDir;
    useTestPlatform(runtimeDir);
    Recorder::get().clear();
    // Ends the panel from inside the handler of event 1000, while start() has not yet entered its
    // loop.
    setButtonClickedCallback([](int code, const char* text) {
        Recorder::onButton(code, text);
        if (code == 1000)
            exitapp();
    });
    // The host thread sets this after start() returns, and the test thread polls it.
    std::atomic<bool> returned{false};
    std::thread host([&] {
        start(1, "Vintara 2.1", -1, "", -1, "", -1, "Show", -1, "Exit", -1, "1.9", -1, 0, false, 0);
        returned = true;
    });
    // Waits at most 30 s for start() to return.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!returned && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(returned) << "start() kept running its event loop";
    if (!returned)
        exitapp();  // the loop runs by now: end it so that the thread can be joined
    host.join();
    // Only the start event was recorded, and the main window exists but stays hidden.
    EXPECT_EQ(Recorder::get().all(), (std::vector<Event>{{1000, ""}}));
    EXPECT_NE(viewer, nullptr);
    EXPECT_FALSE(widget(viewer)->isVisible());
}

// Every export runs before any start(). None may act or crash, and the screen queries give 0 with
// no application built.
TEST(PanelBeforeStart, ExportsDoNothingBeforeStart)
{
    int xy[] = {1, 2};
    const char* names[] = {"calibText2"};
    const char* values[] = {"x"};
    const int lens[] = {-1};
    showUI();
    hideWindow();
    showNoDevice(true);
    setIsCalibrated(true);
    showProgress(5);
    showCalibration();
    moveCrosshairTo(1, 2);
    showOffsetCorrectionWindow();
    showLaserAlign();
    setLaserAlignDots(xy, xy, 1, 1.0);
    setLaserAlignAccuracy(50, 0, xy);
    showAlignState(1);
    showNotificationDialog("t", "x", true);
    closeNotificationDialog();
    showTooltip("x", -1);
    setText(names, values, lens, lens, 1);
    updatePreview(nullptr, 10, 10);
    showBlobs(xy, xy, xy, xy, xy, 0, nullptr, nullptr, nullptr, 640, 480, 1);
    processEvents();
    closeSplash(true);
    exitapp();
    EXPECT_EQ(getScreenWidth(), 0);
    EXPECT_EQ(getScreenHeight(), 0);
    EXPECT_EQ(app, nullptr);
}

}  // namespace
