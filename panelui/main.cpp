// The panel's exported functions and state. start() builds the application,
// the splash screen, the main window and the two calibration views on the
// calling thread and runs the event loop there until exitapp().

#include "main.h"

#include <QApplication>
#include <QBitmap>
#include <QIcon>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QSplashScreen>
#include <QThread>
#include <QVariant>
#include <QtQml>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "blobcontainer.h"
#include "mainwindow.h"
#include "panelstate.h"
#include "pipe.h"
#include "previewimageprovider.h"
#include "qmlapplicationviewer.h"

// A view copies this pointer into its Pipe when the view is built. A later
// setButtonClickedCallback therefore reaches only views built after it.
ButtonClickedCallback buttonClickedCallback = nullptr;
MouseClickedCallback mouseClickedCallback = nullptr;
// Chosen by start() and used as an index into kLaserScreens; showLaserAlign refuses any value
// other than 0 or 1.
int lasermodel = 0;
// Null until start() obtains an application; many exported functions return early while this or
// their view pointer is null.
QApplication* app = nullptr;
QSplashScreen* splash = nullptr;
QWidget* loading = nullptr;
MainWindow* viewer = nullptr;
// The main screen's objects are looked up by objectName in connectMainScreen. Any name that
// main.qml lacks leaves its pointer null, and setProp and callQml then do nothing with it.
QObject* root = nullptr;
QmlApplicationViewer* calibviewer = nullptr;
QObject* croot = nullptr;
QQuickItem* calibCrosshair = nullptr;
QmlApplicationViewer* tarselCalibViewer = nullptr;
QObject* oroot = nullptr;
QQuickItem* isConnectedStatus = nullptr;
QQuickItem* isCalibratedStatus = nullptr;
QQuickItem* isTarselStatus = nullptr;
QQuickItem* calibrationContent = nullptr;
QQuickItem* troubleshootingContent = nullptr;
QQuickItem* pauseResumeCalibBtn = nullptr;
BlobContainer* blobs = nullptr;
PreviewImageProvider* preview = nullptr;
QmlApplicationViewer* laseralignViewer = nullptr;
QObject* laserroot = nullptr;
// Looked up in the laser screen the first time showLaserAlign builds it; every dot setter does
// nothing while it is null.
BlobContainer* laserAlignDots = nullptr;
QmlApplicationViewer* offsetCorrectionViewer = nullptr;
QObject* offsetCorr = nullptr;
// Holds only the most recent dialog, so closeNotificationDialog closes that one and leaves earlier
// dialogs open.
QmlApplicationViewer* notificationDialog = nullptr;

namespace {

const char* const kModule = "com.kvl";
const char* const kWindowIcon = ":/Res/Kavrel.png";
const char* const kSplash = ":/Res/splash.png";
const char* const kSplashEdition = ":/Res/splash_BRASK_Edition.png";
const char* const kSplashV3 = ":/Res/splash_v3.png";
const char* const kSplashV3Edition = ":/Res/splash_v3_BRASK_Edition.png";
const char* const kNotificationScreen = "NotificationDialog.qml";
const char* const kCrosshairScreen = "Calibration.qml";
const char* const kAccessoryScreen = "TarselCalibration.qml";
const char* const kOffsetScreen = "OffsetCorrection.qml";
const char* const kLaserScreens[] = {"LaserAlignKvl3.qml", "LaserAlignBrask.qml"};
const char* const kEdgeBlendingSuffix = " (Edge Blending)";
const char* const kAppExecLine = "app exec";
const char* const kSetIsCalibratedLine = "set is calibrated";
const char* const kHideHidOptionsLine = "In hide hid options";
const char* const kOpeningDocLine = "opening the doc ";
const char* const kOffsetStyle = "background:transparent;";
const char* const kNoDisplayLine = "panelui: no display to show the panel on";
const char* const kForeignThreadLine =
    "panelui: the application object lives on another thread; call start() there";
const char* const kNoWidgetsLine = "panelui: the application object cannot show windows";
// Both codes go to the host through the button callback with empty text: 1000 just before the
// event loop, 1001 each time the offset view is shown.
const int kStartedCode = 1000;
const int kOffsetShownCode = 1001;
const int kDialogWidth = 520;
const int kDialogHeight = 100;
// The crosshair's ratioSize is the screen's pixel width divided by this; a 2880-pixel-wide screen
// gives 2.0.
const double kCrosshairDesignWidth = 1440.0;

// Passed as the count together with the null argv in takeApplication, so the application gets no
// command-line arguments.
int argumentCount = 0;  // QApplication keeps a reference for its whole life

// QApplication::exit() is lost while no event loop runs, so an exitapp() made
// before start() enters its loop (the host's answer to event 1000) is kept
// here and start() then returns without entering the loop.
bool eventLoopRunning = false;
bool exitRequestedBeforeLoop = false;

// Every window the panel made; exitapp() closes these and no other (a host's
// OpenCV windows share the application).
std::vector<QPointer<QWidget>> panelWindows;

// QPointer becomes null when its window is deleted, so exitapp() skips destroyed windows instead
// of touching freed memory. Returning the argument lets a window be created and registered in one
// expression.
template <typename Window>
Window* own(Window* window)
{
    panelWindows.emplace_back(window);
    return window;
}

// Flushes at once so that a host reading stdout sees each marker line as soon as it is printed.
void printLine(const char* line)
{
    std::puts(line);
    std::fflush(stdout);
}

// Decodes UTF-8 up to the terminating NUL and keeps the first len characters
// (code points; a negative len keeps all). A character takes at most four
// bytes, so no more than 4 x len bytes are ever read.
QString decodeUtf8Cut(const char* text, int len)
{
    if (!text)
        return QString();
    // With len 3, strnlen reads at most 12 bytes even when the text has no NUL within them.
    const size_t limit = len < 0 ? std::numeric_limits<size_t>::max() : size_t(len) * 4;
    const size_t bytes = strnlen(text, limit);
    // Clamped because QString::fromUtf8 takes an int length.
    const QString decoded = QString::fromUtf8(text, int(std::min<size_t>(bytes, INT32_MAX)));
    if (len < 0)
        return decoded;
    // Turns len code points into UTF-16 units, because a surrogate pair is one code point but two
    // units. For len 2 over "a", an emoji and "b", units goes 1 and then 3, keeping "a" and the
    // emoji.
    int units = 0;
    for (int points = 0; points < len && units < decoded.size(); ++points) {
        const bool pair = decoded[units].isHighSurrogate() && units + 1 < decoded.size() &&
                          decoded[units + 1].isLowSurrogate();
        units += pair ? 2 : 1;
    }
    return decoded.left(units);
}

QString decodeLatin1(const char* text)
{
    return text ? QString::fromLatin1(text) : QString();
}

QString decodeUtf8(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// Keeps the characters of Latin-1 and puts one "?" for every other character,
// also for one beyond the basic plane (two UTF-16 units).
QString reduceToLatin1(const QString& text)
{
    QString reduced;
    // toUcs4 joins each surrogate pair first, so a character beyond the basic plane becomes one
    // "?" rather than two.
    for (const uint code : text.toUcs4())
        reduced += code <= 0xFF ? QChar(code) : QLatin1Char('?');
    return reduced;
}

int truncToInt(double value)
{
    // The negated test also catches NaN, for which every comparison is false. NaN and out-of-range
    // values give 0; inside the range the cast truncates toward zero, so -2.7 gives -2.
    if (!(value > INT32_MIN - 1.0 && value < INT32_MAX + 1.0))
        return 0;
    return int(value);
}

// Calls a function of a screen: at once on the user-interface thread, posted
// to it from any other thread. A missing function only draws Qt's warning.
void callQml(QObject* target, const char* function)
{
    if (target)
        QMetaObject::invokeMethod(target, function, Qt::AutoConnection);
}

void setProp(QObject* target, const char* name, const QVariant& value)
{
    if (target)
        target->setProperty(name, value);
}

Pipe* pipeOf(QObject* screenRoot)
{
    // findChild searches recursively for the object named "pipe"; the result is null for a null
    // root or for a screen without one.
    return screenRoot ? screenRoot->findChild<Pipe*>("pipe") : nullptr;
}

void giveButtonCallback(QObject* screenRoot)
{
    // Copies the callback's current value, so the Pipe does not follow later changes to the
    // global.
    if (Pipe* pipe = pipeOf(screenRoot))
        pipe->buttonClickedCallback = buttonClickedCallback;
}

void report(int code)
{
    // Without a host callback the code is dropped.
    if (buttonClickedCallback)
        buttonClickedCallback(code, "");
}

QmlApplicationViewer* createView(const char* screen, Qt::WindowFlags flags)
{
    // Registered through own(), so exitapp() will close it. An empty flags value leaves the view's
    // own window flags unchanged.
    auto* view = own(new QmlApplicationViewer);
    view->setOrientation(QmlApplicationViewer::ScreenOrientationAuto);
    if (flags)
        view->setWindowFlags(flags);
    view->setMainQmlFile(QString::fromLatin1(screen));
    return view;
}

// Hands every click in a view to its screen's hitTest(x, y) in screen pixels.
// A widget gets its mouse position rounded to whole logical pixels, which on
// a scaled screen skips screen pixels; the event's screen position keeps the
// fraction.
class ScreenPixelClicks : public QObject {
public:
    // Parented to the view, so the filter is deleted together with it.
    explicit ScreenPixelClicks(QmlApplicationViewer* view) : QObject(view), view(view) {}

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease) {
            // The event's global position minus the view's top-left corner gives the offset inside
            // the view, fraction kept. Scaling by the ratio and flooring gives the screen pixel:
            // 10.5 logical at ratio 1.5 gives 15.
            const QPointF logical = static_cast<QMouseEvent*>(event)->screenPos() - view->mapToGlobal(QPoint());
            const qreal ratio = view->devicePixelRatioF();
            QMetaObject::invokeMethod(view->rootObject(), "hitTest",
                                      Q_ARG(QVariant, int(std::floor(logical.x() * ratio))),
                                      Q_ARG(QVariant, int(std::floor(logical.y() * ratio))));
        }
        // Returns false so the release still reaches the view and its QML.
        return false;
    }

private:
    QmlApplicationViewer* view;
};

QQuickItem* findItem(QObject* parent, const char* name)
{
    return parent ? parent->findChild<QQuickItem*>(name) : nullptr;
}

bool onUserInterfaceThread()
{
    // False before an application exists.
    return app && QThread::currentThread() == app->thread();
}

// Qt ends the process when its platform cannot start. A platform named by
// the environment other than X brings its own display (offscreen, wayland);
// the X platform, Qt's default here, needs an X server that answers.
bool displayAvailable()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // Any nonempty name that does not start with "xcb" counts as available without being checked.
    if (platform && *platform && std::strncmp(platform, "xcb", 3) != 0)
        return true;
    // A null display name makes xcb use DISPLAY. xcb_connect returns a connection in an error
    // state rather than null, and that connection still has to be disconnected.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool answers = !xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    return answers;
}

// The application the panel runs on: the host's own when it has one on this
// thread (an OpenCV window makes one on its first window), else a new one.
// Null, with the reason printed, when the panel cannot run here.
QApplication* takeApplication()
{
    // An existing application is taken only when it is a widget application owned by the calling
    // thread. In every other case the reason is printed and null is returned, so start() returns
    // without doing anything.
    if (QCoreApplication* existing = QCoreApplication::instance()) {
        auto* widgets = qobject_cast<QApplication*>(existing);
        const char* refusal = !widgets ? kNoWidgetsLine
                              : existing->thread() != QThread::currentThread() ? kForeignThreadLine
                                                                               : nullptr;
        if (refusal)
            printLine(refusal);
        return refusal ? nullptr : widgets;
    }
    if (!displayAvailable()) {
        printLine(kNoDisplayLine);
        return nullptr;
    }
    // Exported coordinates are screen pixels: a scaled desktop must not turn
    // the panel's own windows into logical pixels.
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    return new QApplication(argumentCount, nullptr);
}

// A dialog keeps its width; a text longer than a few lines makes it taller.
int dialogHeightFor(QObject* dialogRoot)
{
    // neededHeight is rounded up, so 143.2 gives 144. A missing property reads as 0, so the height
    // never falls below 100.
    const int needed = dialogRoot ? int(std::ceil(dialogRoot->property("neededHeight").toReal())) : 0;
    return std::max(kDialogHeight, needed);
}

void showNotificationOnly(int numConnected, const QString& title, const QString& zeroText,
                          const QString& minusOneText)
{
    QmlApplicationViewer* dialog = createView(kNotificationScreen, {});
    dialog->setWindowTitle(title);
    dialog->setWindowIcon(QIcon(kWindowIcon));
    QObject* dialogRoot = dialog->rootObject();
    // Zero connected picks zeroText; -1, the only other value that reaches here, picks
    // minusOneText.
    setProp(dialogRoot, "nText", numConnected == 0 ? zeroText : minusOneText);
    // A fixed size, unlike the resizable dialog made by showNotificationDialog.
    dialog->setFixedSize(kDialogWidth, dialogHeightFor(dialogRoot));
    dialog->centreOnPrimary();
    giveButtonCallback(dialogRoot);
    dialog->show();
    dialog->raise();
}

QString splashImage(const QString& title, int edition, QString& version)
{
    // A title containing "3." picks a version-3 splash, and edition 1 picks the edition image.
    if (title.contains(QLatin1String("3.")))
        return QString::fromLatin1(edition == 1 ? kSplashV3Edition : kSplashV3);
    // Any other title rewrites version's first character as "2", so "1.4.0" becomes "2.4.0"; an
    // empty version becomes "2". The rewritten version later reaches the main screen.
    version = QStringLiteral("2") + version.mid(1);
    return QString::fromLatin1(edition == 1 ? kSplashEdition : kSplash);
}

void createSplash(int numConnected, const QString& image)
{
    const QPixmap pixmap(image);
    // The mask is cut from the pixmap's transparency, so only the image's shape shows.
    splash = own(new QSplashScreen(pixmap));
    splash->setMask(pixmap.mask());
    // Any numConnected other than 0 or -1 reaches here, but only a positive count shows the
    // splash.
    if (numConnected > 0) {
        splash->setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint |
                               Qt::WindowStaysOnTopHint);
        splash->show();
        splash->raise();
    }
}

void createCalibrationViews()
{
    // Has to run before connectMainScreen, which hands the callback to oroot and croot.
    tarselCalibViewer = createView(kAccessoryScreen, Qt::FramelessWindowHint);
    oroot = tarselCalibViewer->rootObject();
    calibviewer = createView(kCrosshairScreen, Qt::FramelessWindowHint);
    croot = calibviewer->rootObject();
    calibCrosshair = findItem(croot, "crosshair");
}

// Finds the main screen's objects and hands the button callback to every view
// built so far. False when main.qml has no root object.
bool connectMainScreen(int numConnected, const QString& title, const QString& version, bool isLc)
{
    root = viewer->rootObject();
    if (!root)
        return false;
    giveButtonCallback(root);
    // The laser and offset views are not covered here; each receives the callback when it is
    // built.
    giveButtonCallback(croot);
    giveButtonCallback(oroot);
    viewer->buttonClickedCallback = buttonClickedCallback;

    isConnectedStatus = findItem(root, "isConnectedStatus");
    isCalibratedStatus = findItem(root, "isCalibratedStatus");
    isTarselStatus = findItem(root, "isTarselStatus");
    troubleshootingContent = findItem(root, "troubleshootingContent");
    calibrationContent = findItem(root, "calibrationContent");
    // Searched only under troubleshootingContent, so it stays null whenever that item is missing.
    pauseResumeCalibBtn = findItem(troubleshootingContent, "pauseResumeCalibBtn");
    blobs = troubleshootingContent ? troubleshootingContent->findChild<BlobContainer*>("blobs")
                                   : nullptr;

    viewer->setWindowIcon(QIcon(kWindowIcon));
    // Two or more connected devices add the edge-blending suffix to the title.
    viewer->setWindowTitle(numConnected >= 2 ? title + QLatin1String(kEdgeBlendingSuffix) : title);
    setProp(root, "numConnected", numConnected);
    setProp(root, "version", version);
    setProp(calibrationContent, "isLc", isLc);
    return true;
}

Blob2* laserDot(int i)
{
    return laserAlignDots ? laserAlignDots->record(i) : nullptr;
}

void refreshLaserDots()
{
    callQml(laserroot, "updateLaserAlignDots");
}

// Sets flag on the listed dots after clearing it on every dot.
void setDotFlags(int* indices, int n, bool Blob2::*flag, bool inverted = false,
                 bool setInverted = false)
{
    if (!laserAlignDots)
        return;
    // Clearing first makes each call a full replacement: indices {1, 3} after {0, 1} leave only
    // dots 1 and 3 set.
    for (Blob2& dot : laserAlignDots->records)
        dot.*flag = false;
    // laserDot skips indices outside the list; a duplicate index only sets the flag twice.
    for (int k = 0; indices && k < n; ++k) {
        if (Blob2* dot = laserDot(indices[k])) {
            dot->*flag = true;
            // Only setShowHandOnDots passes setInverted; every other caller leaves
            // handIconInverted as it was.
            if (setInverted)
                dot->handIconInverted = inverted;
        }
    }
    refreshLaserDots();
}

// State 13, negative states and states above 18 have no function, and showAlignState then does
// nothing.
const char* alignStateFunction(int state)
{
    switch (state) {
    case 0: return "showAttachMarker";
    case 1: return "showPhysicalAlignment";
    case 2: return "showDetachMarker";
    case 3: return "showAutoCorrection";
    case 4: return "showAutoCorrectionOneDot";
    case 5: return "showDotTrace";
    case 6: return "showPhysicalAlignmentOneDot_VerticalAlign";
    case 7: return "showPhysicalAlignmentOneDot_HorizontalCheck";
    case 8: return "showPhysicalAlignmentOneDot_HorizontalCheckNext";
    case 9: return "showPhysicalAlignmentOneDot_HorizontalAlign";
    case 10: return "showPhysicalAlignmentFineTune";
    case 11: return "showHalvPrealignScreen";
    case 12: return "showHalvPrealign2Screen";
    case 14: return "showSwitchOnAllLasers";
    case 15: return "showPenAutoCorrection";
    case 16: return "showPhysicalAlignRightDotVisible";
    case 17: return "showPhysicalAlignLeftDotVisible";
    case 18: return "showPhysicalAlignLeftDotInVisible";
    default: return nullptr;
    }
}

}  // namespace

// ---- start-up, callbacks and the event loop ----

void start(int numConnected, const char* titleText, int titleLen, const char* zeroTextIn,
           int zeroTextLen, const char* minusOneTextIn, int minusOneTextLen,
           const char* showLabelIn, int showLabelLen, const char* exitLabelIn, int exitLabelLen,
           const char* versionIn, int versionLen, int edition, bool isLc, int laserModel)
{
    if (app)
        return;  // one application per process
    lasermodel = laserModel;
    // Each text is cut to its given number of code points; a negative length keeps the whole text
    // up to the NUL.
    const QString title = decodeUtf8Cut(titleText, titleLen);
    const QString zeroText = decodeUtf8Cut(zeroTextIn, zeroTextLen);
    const QString minusOneText = decodeUtf8Cut(minusOneTextIn, minusOneTextLen);
    const QString showLabel = decodeUtf8Cut(showLabelIn, showLabelLen);
    const QString exitLabel = decodeUtf8Cut(exitLabelIn, exitLabelLen);
    QString version = decodeUtf8Cut(versionIn, versionLen);

    // Registered before any QML loads, so the screens can create both types from com.kvl 1.0.
    qmlRegisterType<Pipe>(kModule, 1, 0, "Pipe");
    qmlRegisterType<BlobContainer>(kModule, 1, 0, "BlobContainer");

    // 0 and -1 show only a dialog, with no main window or calibration views; every other count
    // builds the full panel.
    const bool notificationOnly = numConnected == 0 || numConnected == -1;
    app = takeApplication();
    if (!app)
        return;
    // The full panel lives in the notification area with its main window
    // hidden; closing a dialog or view then must not end the event loop, only
    // exitapp() does. The notification-only dialog ends it when closed. A
    // host's application gets its own setting back when start() returns.
    const bool quitOnLastWindowClosed = app->quitOnLastWindowClosed();
    if (!notificationOnly)
        app->setQuitOnLastWindowClosed(false);
    if (loading)
        loading->close();

    if (notificationOnly) {
        showNotificationOnly(numConnected, title, zeroText, minusOneText);
    } else {
        // splashImage may rewrite version before connectMainScreen passes it to the main screen.
        createSplash(numConnected, splashImage(title, edition, version));
        viewer = own(new MainWindow(title, showLabel, exitLabel, app));
        createCalibrationViews();
        // The engine takes ownership of the provider; the global keeps a pointer for
        // updatePreview.
        preview = new PreviewImageProvider;
        viewer->engine()->addImageProvider(QStringLiteral("preview"), preview);
        // On failure the host gets no started code, and no event loop runs.
        if (!connectMainScreen(numConnected, title, version, isLc)) {
            app->setQuitOnLastWindowClosed(quitOnLastWindowClosed);
            return;
        }
    }

    // The host hears 1000 before the loop starts, so an exitapp() made from its handler sets
    // exitRequestedBeforeLoop and the loop is never entered.
    report(kStartedCode);
    printLine(kAppExecLine);
    if (!exitRequestedBeforeLoop) {
        eventLoopRunning = true;
        app->exec();
        eventLoopRunning = false;
    }
    // Restored on both paths: after the loop ends, and when it was never entered.
    app->setQuitOnLastWindowClosed(quitOnLastWindowClosed);
}

void exitapp(void)
{
    if (!app)
        return;
    if (!onUserInterfaceThread()) {
        // Windows belong to the user-interface thread: close them there.
        QMetaObject::invokeMethod(app, [] { exitapp(); }, Qt::QueuedConnection);
        return;
    }
    // Ask every visible panel window in turn; one that refuses (the main
    // window only hides) must not keep the others open.
    for (const QPointer<QWidget>& window : panelWindows) {
        if (window && window->isVisible())
            window->close();
    }
    // Without a running loop, exit() would be lost, so the request is recorded for start() to see.
    if (eventLoopRunning)
        app->exit(0);
    else
        exitRequestedBeforeLoop = true;
}

void processEvents(void)
{
    // Runs the pending events once on the calling thread; does nothing before start() has an
    // application.
    if (app)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void setButtonClickedCallback(ButtonClickedCallback callback) { buttonClickedCallback = callback; }
void setMouseCallback(MouseClickedCallback callback) { mouseClickedCallback = callback; }

void closeSplash(bool showMain)
{
    if (splash)
        splash->close();
    if (showMain && viewer) {
        viewer->show();
        viewer->raise();
    }
}

// ---- main window, status labels and pages ----

void showUI(void)
{
    if (viewer)
        viewer->showWindow();
}

void hideWindow(void)
{
    if (viewer)
        viewer->hideWindow();
}

void hideIcon(void)
{
    if (viewer)
        viewer->hideIcon();
}

void showNoDevice(bool disconnected)
{
    // Either way the main window is then shown.
    callQml(root, disconnected ? "showDisconnected" : "showConnected");
    showUI();
}

void setIsLoadedMainUI(bool loaded) { callQml(root, loaded ? "setLoaded" : "setIsLoading"); }
void setIsConnected(bool connected) { setProp(isConnectedStatus, "isActive", connected); }

void setIsCalibrated(bool calibrated)
{
    printLine(kSetIsCalibratedLine);
    setProp(isCalibratedStatus, "isActive", calibrated);
    // The pause/resume button shows as toggled exactly when the device is not calibrated.
    setProp(pauseResumeCalibBtn, "toggled", !calibrated);
}

void setIsTarsel(bool tarsel) { setProp(isTarselStatus, "isActive", tarsel); }
void setIsSignal(bool signal) { callQml(root, signal ? "showSignal" : "hideSignal"); }
void showTarsel(void) { callQml(root, "showTarsel"); }
void hideTarsel(void) { callQml(root, "hideTarsel"); }
void showUpdatesAvailable(void) { callQml(root, "showUpdatesAvailable"); }
void showDisturbanceInfo(void) { callQml(root, "showDisturbanceInfo"); }
void showNotCalibratedInfo(void) { callQml(root, "showNotCalibratedInfo"); }
void showBadUSBInfo(void) { callQml(root, "showBadUSBInfo"); }
void showACFailedInfo(void) { callQml(root, "showACFailedInfo"); }
void showTooBrightForTouchInfo(void) { callQml(root, "showTooBrightForTouchInfo"); }
void setLCEB(void) { callQml(calibrationContent, "setLCEB"); }

void hideHidModeOptions(void)
{
    printLine(kHideHidOptionsLine);
    callQml(calibrationContent, "hideHidModeOptions");
}

void hideTouchMode(void) { callQml(calibrationContent, "hideTouchMode"); }
void setTouchMode(void) { callQml(calibrationContent, "setTouchMode"); }
void setMouseOnlyMode(void) { callQml(calibrationContent, "setMouseOnly"); }
void setStylusOnlyMode(void) { callQml(calibrationContent, "toggleStylus"); }
void setFingerOnlyMode(void) { callQml(calibrationContent, "toggleFinger"); }
void setAutoSensingOnlyMode(void) { callQml(calibrationContent, "toggleAutoSensing"); }
void setAcNormalMode(void) { callQml(calibrationContent, "setAcNormal"); }
void setAcDemoMode(void) { callQml(calibrationContent, "setAcDemo"); }
void setLaserAlignNormalMode(void) { callQml(calibrationContent, "setLaserAlignNormal"); }
void setLaserAlignDemoMode(void) { callQml(calibrationContent, "setLaserAlignDemo"); }

void showProgress(int percent)
{
    callQml(calibrationContent, "showProgress");
    setProp(calibrationContent, "progress", percent);
}

void hideProgress(void) { callQml(calibrationContent, "hideProgress"); }

void showUpdatesDownloaded(bool success)
{
    setProp(calibrationContent, "updateSuccessStatus", success);
    callQml(calibrationContent, "showUpdatesDownloaded");
}

// 0 selects the low profile and 2 the high profile; any other value, such as 1, changes nothing.
void toggleProfile(int profile)
{
    if (profile == 0)
        callQml(troubleshootingContent, "toggleLowProfile");
    else if (profile == 2)
        callQml(troubleshootingContent, "toggleHighProfile");
}

void showOffsetCorrectionBtn(void) { callQml(troubleshootingContent, "showOffsetCorrectionBtn"); }
// Only prints the marker line.
void openTroubleShootDocument(void) { printLine(kOpeningDocLine); }

// ---- calibration views ----

// Qt measures a scaled screen in logical pixels; the host gets screen pixels.
int getScreenWidth(void)
{
    // Logical width times the pixel ratio, rounded: 1280 logical at ratio 1.5 gives 1920. Answers
    // 0 before start() or when there is no screen.
    QScreen* screen = app ? QGuiApplication::primaryScreen() : nullptr;
    return screen ? qRound(screen->geometry().width() * screen->devicePixelRatio()) : 0;
}

int getScreenHeight(void)
{
    QScreen* screen = app ? QGuiApplication::primaryScreen() : nullptr;
    return screen ? qRound(screen->geometry().height() * screen->devicePixelRatio()) : 0;
}

void showCalibration(void)
{
    if (!calibviewer)
        return;
    setProp(calibCrosshair, "ratioSize", getScreenWidth() / kCrosshairDesignWidth);
    calibviewer->showFullScreenOnPrimary();
}

void hideCalibration(void)
{
    if (calibviewer)
        calibviewer->hide();
}

void moveCrosshairTo(int x, int y)
{
    setProp(calibCrosshair, "posx", x);
    setProp(calibCrosshair, "posy", y);
}

void showTarselCalibration(void)
{
    if (!tarselCalibViewer)
        return;
    tarselCalibViewer->showFullScreenOnPrimary();
    // The animation starts only after the view is on screen.
    callQml(oroot, "play");
}

void hideTarselCalibration(void)
{
    if (!tarselCalibViewer)
        return;
    tarselCalibViewer->hide();
    // On hide, the crosshair number goes back to "1" and the animation stops.
    setProp(oroot, "crosshairNoText", QStringLiteral("1"));
    callQml(oroot, "stop");
}

void setTarselCrossHairNo(int n) { setProp(oroot, "crosshairNoText", QString::number(n)); }

void showOffsetCorrectionWindow(void)
{
    if (!viewer)
        return;  // before start, or in the notification-only mode
    // Built on first use and reused by every later call.
    if (!offsetCorrectionViewer) {
        auto* view = own(new QmlApplicationViewer);
        view->setAttribute(Qt::WA_TranslucentBackground);
        view->setStyleSheet(QLatin1String(kOffsetStyle));
        view->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::CustomizeWindowHint);
        view->setMainQmlFile(QLatin1String(kOffsetScreen));
        view->installEventFilter(new ScreenPixelClicks(view));
        offsetCorrectionViewer = view;
        offsetCorr = view->rootObject();
        // Both callbacks are copied with their values at build time.
        if (Pipe* pipe = pipeOf(offsetCorr)) {
            pipe->buttonClickedCallback = buttonClickedCallback;
            pipe->mouseClickedCallback = mouseClickedCallback;
        }
    }
    offsetCorrectionViewer->showFullScreenOnPrimary();
    // Reported on every show, not only the first.
    report(kOffsetShownCode);
}

void hideOffsetCorrectionWindow(void)
{
    if (offsetCorrectionViewer)
        offsetCorrectionViewer->hide();
}

// The screen's isLoading is the inverse of the argument.
void setIsLoadedOffsetUI(bool loaded) { setProp(offsetCorr, "isLoading", !loaded); }

// ---- laser-alignment wizard ----

void showLaserAlign(void)
{
    // The range check keeps the kLaserScreens index within its two entries.
    if (!app || lasermodel < 0 || lasermodel > 1)
        return;  // no screen for this laser model
    // An existing view is shown again with its radio buttons reset and is not rebuilt.
    if (laseralignViewer) {
        laseralignViewer->showFullScreenOnPrimary();
        callQml(laserroot, "resetLaserAlignRadioButtons");
        return;
    }
    laseralignViewer = createView(kLaserScreens[lasermodel], Qt::FramelessWindowHint);
    laserroot = laseralignViewer->rootObject();
    laserAlignDots = laserroot ? laserroot->findChild<BlobContainer*>("laserAlignDots") : nullptr;
    giveButtonCallback(laserroot);
    // Set only when the view is first built.
    setProp(laserroot, "isAutoCorrect", false);
    laseralignViewer->showFullScreenOnPrimary();
}

void hideLaserAlign(void)
{
    if (laseralignViewer)
        laseralignViewer->hide();
}

void setIsLoadedLaserUI(bool loaded) { setProp(laserroot, "isLoading", !loaded); }

void setLaserAlignDots(int* dotXY, int* refXY, int n, double debugRadius)
{
    if (!laserAlignDots)
        return;
    laserAlignDots->clear();
    // dotXY and refXY each hold n pairs, with dot k at [2k] and [2k+1]. A null array or n <= 0
    // leaves the list empty, but the screen is still refreshed.
    for (int k = 0; dotXY && refXY && k < n; ++k) {
        Blob2 dot;
        dot.x = dotXY[2 * k];
        dot.y = dotXY[2 * k + 1];
        dot.debugX = refXY[2 * k];
        dot.debugY = refXY[2 * k + 1];
        // The second debug point starts at the dot itself until setLaserAlignAccuracy moves it.
        dot.debugX2 = dot.x;
        dot.debugY2 = dot.y;
        dot.visible = true;
        dot.attachMarkerAngle = -1;
        dot.infoType = -1;
        laserAlignDots->add(dot);
    }
    // Truncated but still passed as a double: 4.9 gives 4.0.
    setProp(laserroot, "debugRadius", std::trunc(debugRadius));
    refreshLaserDots();
}

void setLaserAlignDotPos(int* dotXY, int* refXY, int n)
{
    // A count that differs from the current list is ignored. No refresh follows, so the screen
    // shows the new positions at the next refreshing call.
    if (!laserAlignDots || !dotXY || !refXY || n != laserAlignDots->length())
        return;
    for (int k = 0; k < n; ++k) {
        Blob2& dot = laserAlignDots->records[k];
        dot.x = dotXY[2 * k];
        dot.y = dotXY[2 * k + 1];
        dot.debugX = refXY[2 * k];
        dot.debugY = refXY[2 * k + 1];
        dot.debugX2 = dot.x;
        dot.debugY2 = dot.y;
    }
}

void blobChangeToGreen(bool green, int i)
{
    if (Blob2* dot = laserDot(i))
        dot->changeToGreen = green;
    // Refreshes even when the index is outside the list.
    refreshLaserDots();
}

void setLaserAlignAccuracy(int accuracy, int i, int* pos)
{
    if (Blob2* dot = laserDot(i)) {
        // Marks the dot busy on every accuracy update; pos is optional and, when given, moves the
        // second debug point.
        dot->busy = true;
        dot->accuracy = accuracy;
        if (pos) {
            dot->debugX2 = pos[0];
            dot->debugY2 = pos[1];
        }
    }
    // Skips the refresh while the laser view has not been built.
    if (laseralignViewer)
        refreshLaserDots();
}

void setLaserAlignCustomDoneText(int i, const char* text)
{
    if (Blob2* dot = laserDot(i)) {
        // Read as Latin-1, unlike the custom accuracy text, which is read as UTF-8.
        dot->customDoneText = decodeLatin1(text);
        refreshLaserDots();
    }
}

void setLaserAlignInfoType(int i, int type)
{
    if (Blob2* dot = laserDot(i)) {
        dot->infoType = type;
        refreshLaserDots();
    }
}

void setLaserAlignDotIntensity(double intensity, double maxIntensity, int i)
{
    if (!laserAlignDots)
        return;
    if (Blob2* dot = laserDot(i)) {
        dot->intensity = intensity;
        dot->maxIntensity = maxIntensity;
    }
    refreshLaserDots();
}

void setAttachMarkerAngle(int i, int angle)
{
    if (!laserAlignDots)
        return;
    if (Blob2* dot = laserDot(i))
        dot->attachMarkerAngle = angle;
    refreshLaserDots();
}

void setDotVisible(int i, bool visible)
{
    if (!laserAlignDots)
        return;
    if (Blob2* dot = laserDot(i))
        dot->visible = visible;
    refreshLaserDots();
}

void setCustomAccuracyText(int i, const char* text)
{
    if (!laserAlignDots)
        return;
    // Decoded as UTF-8, then every character outside Latin-1 becomes "?".
    if (Blob2* dot = laserDot(i))
        dot->customAccuracyText = reduceToLatin1(decodeUtf8(text));
    refreshLaserDots();
}

void setActiveLaserAlignDots(int* indices, int n) { setDotFlags(indices, n, &Blob2::active); }

void setShowHandOnDots(int* indices, int n, bool inverted)
{
    setDotFlags(indices, n, &Blob2::handIcon, inverted, true);
}

void setLeftAlignOnDots(int* indices, int n) { setDotFlags(indices, n, &Blob2::leftAlignInfo); }
void setRightAlignOnDots(int* indices, int n) { setDotFlags(indices, n, &Blob2::rightAlignInfo); }

void setLaserAlignAccuracyThreshold(int threshold) { setProp(laserroot, "accuracyThreshold", threshold); }
void setPartialColor(bool partial) { setProp(laserroot, "partial", partial); }
void FlipLaserPos(void) { setProp(laserroot, "isLaserPosFlipped", true); }
void ResetLaserPos(void) { setProp(laserroot, "isLaserPosFlipped", false); }
void setLaserAlignDebugText(const char* text) { setProp(laserroot, "debugText", decodeLatin1(text)); }

void setLaserAlignBezelOptions(const char* options)
{
    if (!laserroot)
        return;
    setProp(laserroot, "bezelOptionStr", decodeUtf8(options));
    callQml(laserroot, "populateBezelOptions");
}

void setLaserAlignClosenessOptions(const char* options)
{
    if (!laserroot)
        return;
    setProp(laserroot, "closenessOptionStr", decodeUtf8(options));
    callQml(laserroot, "populateClosenessOptions");
}

void setBezelOptionSelect(int index)
{
    if (!laserroot)
        return;
    setProp(laserroot, "bezelOptionIndex", index);
    callQml(laserroot, "showBezelOptionSelect");
}

void setLaserClosenessOptionSelect(int index)
{
    if (!laserroot)
        return;
    setProp(laserroot, "closenessOptionIndex", index);
    callQml(laserroot, "showClosenessOptionSelect");
}

void showMultiLaserScreen(int totalLasers, int screenIndex, int screenWidth)
{
    if (!laserroot)
        return;
    setProp(laserroot, "totalLasers", totalLasers);
    setProp(laserroot, "screenIndex", screenIndex);
    setProp(laserroot, "screenWidth", screenWidth);
    callQml(laserroot, "showMultiLaserScreen");
}

void showAlignState(int state)
{
    if (const char* function = alignStateFunction(state))
        callQml(laserroot, function);
}

void setIsPhysicalDone(bool done)
{
    // Not done goes back to physical alignment (state 1).
    if (done)
        callQml(laserroot, "showPhysicalAlignmentDone");
    else
        showAlignState(1);
}

void hideLaserAlignInfo(void) { callQml(laserroot, "hideInfo"); }

void showLaserAlignRetryCancelView(bool show)
{
    callQml(laserroot, show ? "showDisturbanceFound" : "hideDisturbanceFound");
}

// ---- messages, dialogs and texts ----

void showNotificationDialog(const char* title, const char* text, bool showCancel)
{
    if (!app)
        return;
    // Each call makes a new view; earlier dialogs stay in panelWindows until closed.
    QmlApplicationViewer* dialog = createView(kNotificationScreen, {});
    dialog->setWindowTitle(decodeLatin1(title));
    dialog->setWindowIcon(QIcon(kWindowIcon));
    QObject* dialogRoot = dialog->rootObject();
    callQml(dialogRoot, showCancel ? "showCancelButton" : "hideCancelButton");
    setProp(dialogRoot, "nText", decodeUtf8(text));
    // Resized rather than fixed, unlike the notification-only dialog.
    dialog->resize(kDialogWidth, dialogHeightFor(dialogRoot));
    giveButtonCallback(dialogRoot);
    dialog->show();
    dialog->raise();
    notificationDialog = dialog;
}

void closeNotificationDialog(void)
{
    if (notificationDialog)
        notificationDialog->close();
}

void showTooltip(const char* text, int len)
{
    if (viewer)
        viewer->showMessage(decodeUtf8Cut(text, len));
}

void hideMessage(void)
{
    if (viewer)
        viewer->hideMessage();
}

void setText(const char** names, const char** values, const int* nameLens, const int* valueLens,
             int count)
{
    // names, values and both length arrays are parallel, with count entries each.
    if (count < 1 || !names || !values || !nameLens || !valueLens)
        return;
    for (int i = 0; i < count; ++i) {
        // The name goes back to UTF-8 bytes for setProperty; an empty name is skipped.
        const QByteArray name = decodeUtf8Cut(names[i], nameLens[i]).toUtf8();
        if (name.isEmpty())
            continue;
        const QString value = decodeUtf8Cut(values[i], valueLens[i]);
        // A screen not built yet is skipped and does not receive the text later.
        for (QObject* screenRoot : {root, croot, laserroot})
            setProp(screenRoot, name.constData(), value);
    }
}

// ---- troubleshooting preview, blob overlay and processing figures ----

void updatePreview(unsigned char* data, int width, int height)
{
    if (!preview)
        return;
    // 1 bit per pixel, leftmost pixel in the top bit, rows padded to 4 bytes.
    const int64_t bytesPerLine = (int64_t(width) + 31) / 32 * 4;
    const bool usable = data && width > 0 && height > 0 && bytesPerLine <= INT32_MAX;
    // This QImage constructor uses the caller's buffer without copying it, so data must stay valid
    // while the preview is shown. Unusable input gives a null image.
    auto* image = usable ? new QImage(data, width, height, int(bytesPerLine), QImage::Format_Mono)
                         : new QImage;
    if (usable)
        image->setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    preview->setImage(image);
    callQml(troubleshootingContent, "updateImage");
}

void showBlobs(int* x, int* y, int* width, int* height, int* id, int sensorId, double* angle1,
               double* angle2, double* area, int videoWidth, int videoHeight, int count)
{
    if (!blobs)
        return;
    // The list and the sensor id are reset even when the arrays are missing.
    blobs->clear();
    blobs->sensorID = sensorId;
    // All eight arrays are needed; the video size is set only when there are blobs to show.
    const bool arrays = x && y && width && height && id && angle1 && angle2 && area;
    if (count > 0 && arrays) {
        setProp(troubleshootingContent, "videoWidth", videoWidth);
        setProp(troubleshootingContent, "videoHeight", videoHeight);
        for (int k = 0; k < count; ++k) {
            Blob2 blob;
            blob.x = x[k];
            blob.y = y[k];
            blob.width = width[k];
            blob.height = height[k];
            blob.id = id[k];
            blob.angle1 = angle1[k];
            blob.angle2 = angle2[k];
            // The area arrives as a double and is truncated, with NaN or out-of-range values
            // becoming 0.
            blob.area = truncToInt(area[k]);
            blobs->add(blob);
        }
    }
    // Called even for an empty list, so the page drops the blobs it showed before.
    callQml(troubleshootingContent, "populateBlobs");
}

void showProcessingDetails(double processingTime, int fps, int dfps, int hblank, int frame,
                           int startX, int startY, int width, int height)
{
    // The troubleshooting page receives only the processing time; the calibration page receives
    // every figure.
    setProp(troubleshootingContent, "processingTime", processingTime);
    setProp(calibrationContent, "processingTime", processingTime);
    setProp(calibrationContent, "fps", fps);
    setProp(calibrationContent, "dfps", dfps);
    setProp(calibrationContent, "hblank", hblank);
    setProp(calibrationContent, "frame", frame);
    setProp(calibrationContent, "startX", startX);
    setProp(calibrationContent, "startY", startY);
    setProp(calibrationContent, "windowWidth", width);
    setProp(calibrationContent, "windowHeight", height);
}

void setK(double k0) { setProp(calibrationContent, "k0", k0); }

void setSensorResolution(int resolution1, int resolution2)
{
    setProp(troubleshootingContent, "sensorResolution1", resolution1);
    setProp(troubleshootingContent, "sensorResolution2", resolution2);
    callQml(troubleshootingContent, "setSensorResolution");
}

void setAutoStartCheckbox(bool on) { setProp(troubleshootingContent, "isAutoStart", on); }
