/*
 * Shows sensor frames in a QML screen hosted by a QQuickWidget and feeds it from a background
 * display thread. The constructor loads the screen with the image provider already registered and
 * looks up its Pipe child. setSensor sizes the window to the source and starts the thread. The
 * thread fetches a frame only when the Pipe reports the last one drawn, hands it to the provider
 * as an 8-bit indexed QImage, and asks the screen to reload it through a signal. Frames marked by
 * their first byte carry statistics, which are written to root properties on the Viewer's thread.
 * When the source stops, the loop hides the window and ends the application.
 */
#include "viewer.h"

#include "genericimageprovider.h"
#include "ivideosource.h"
#include "pipe.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScreen>
#include <QStyle>
#include <QUrl>
#include <QtQml>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace {

constexpr char kScreenUrl[] = "qrc:/camscope.qml";
constexpr char kIcon[] = ":/kvlicon.png";
constexpr char kTitle[] = "camscope";
constexpr char kProviderName[] = "img";
constexpr char kPipeName[] = "pipe";
constexpr int kInitialWidth = 640;
constexpr int kInitialHeight = 480;

constexpr std::uint8_t kDetailsMarker = 11;
constexpr int kStartDelayMs = 400;
constexpr int kSlowPollMs = 300;
constexpr int kPollMs = 10;
constexpr int kSlowImages = 3;
constexpr int kFrameWaitMs = 200;
constexpr int kFpsPeriodMs = 1000;

// Little-endian: the bytes 0x34, 0x12 give 0x1234, which is 4660.
int le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
int le32(const unsigned char* p) {
    // Built in unsigned arithmetic, so a top byte of 0x80 or more does not shift into a signed
    // int's sign bit.
    return static_cast<int>(std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                            (std::uint32_t(p[3]) << 24));
}

long long nowMs() {
    using namespace std::chrono;
    // A steady clock, so the one-second fps windows are not moved by wall-clock changes.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

Viewer::Viewer(QApplication* application, QObject* parent)
    : QObject(parent), application(application), view(nullptr), provider(nullptr) {
    colorTable.reserve(256);
    // Grey scale: entry i has red, green and blue all equal to i with full alpha, e.g. i = 0x80
    // gives 0xFF808080.
    for (int i = 0; i < 256; ++i) colorTable.append(0xFF000000u + QRgb(i) * 0x010101u);
    // The signal is emitted from the display thread; the Viewer lives on another thread, so the
    // automatic connection queues it and updateImage runs on the Viewer's thread.
    connect(this, &Viewer::signalUpdateImage, this, &Viewer::showImageRequested);
    // Registered before setSource, so the screen's Pipe type resolves as the QML loads.
    qmlRegisterType<Pipe>("com.kvl", 1, 0, "Pipe");

    view = new QQuickWidget();
    view->setResizeMode(QQuickWidget::SizeRootObjectToView);
    view->setWindowIcon(QIcon(kIcon));
    QApplication::setWindowIcon(QIcon(kIcon));
    // The provider comes first: the screen's image asks for its first picture as it loads.
    provider = new GenericImageProvider();
    view->engine()->addImageProvider(kProviderName, provider);  // the engine owns it
    view->setSource(QUrl(kScreenUrl));
    view->setWindowTitle(kTitle);
    root = view->rootObject();
    // Without a root or a Pipe, isImageDrawingFinished stays false and no frame is ever fetched.
    if (root) pipe = root->findChild<Pipe*>(kPipeName);
    view->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint |
                         Qt::WindowMinimizeButtonHint);
}

Viewer::~Viewer() {
    // Clearing running ends the display loop at its next check; the join comes before the widget
    // is deleted.
    running = false;
    if (displayThread.joinable()) displayThread.join();
    delete view;
}

void Viewer::show(bool visible) {
    if (!visible) {
        running = false;
        shown = false;
        view->hide();
        return;
    }
    // The window is fixed at 640 by 480 until setSensor resizes it, and is centred on the primary
    // screen's available area.
    view->setFixedSize(kInitialWidth, kInitialHeight);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    view->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, view->size(), area));
    view->show();
    view->activateWindow();
    view->raise();
    running = true;
    shown = true;
}

bool Viewer::isOpen() const { return shown && view->isVisible(); }

void Viewer::setSensor(IVideoSource* s) {
    source = s;
    if (pipe) pipe->setSource(s);
    if (source) {
        // The window grows with the screen's content: the tool bar may be
        // wider than the frame.
        const int contentWidth = root ? static_cast<int>(std::ceil(root->implicitWidth())) : 0;
        // A 640-pixel frame with a screen whose implicit width is 700.3 gives a window 701 wide.
        view->setFixedWidth(std::max(source->frameWidth(), contentWidth));
        // The frame height plus the tool bar's 90, e.g. 480 + 90 = 570.
        view->setFixedHeight(source->frameHeight() + kToolBarHeight);
        // The thread is created once; later calls only resize the window and update the Pipe.
        if (!displayThread.joinable()) displayThread = std::thread(&Viewer::displayLoop, this);
    }
    if (root) QMetaObject::invokeMethod(root, "initViewer");
}

// The queued lambda copies the pointer, not the text, so name must stay valid until it runs; every
// caller here passes a string literal.
void Viewer::setRootProperty(const char* name, int value) {
    // Called from the display thread: the screen is touched on its own thread.
    QMetaObject::invokeMethod(
        this, [this, name, value] { if (root) root->setProperty(name, value); }, Qt::QueuedConnection);
}

void Viewer::showFpsDfps(int fps, int dfps) {
    setRootProperty("fps", fps);
    setRootProperty("dfps", dfps);
}

void Viewer::showHBlanking(int hblank) { setRootProperty("hblank", hblank); }

void Viewer::showDataLen(int datalen) { setRootProperty("datalen", datalen); }

void Viewer::showSensorBlocked() {
    if (root) QMetaObject::invokeMethod(root, "showSensorBlocked");
}

bool Viewer::isImageDrawingFinished() const { return shown && pipe && pipe->isImageDrawingFinished(); }

void Viewer::showImage(unsigned char* frame, int width, int height) {
    // A frame that arrives while the previous picture is still being drawn is dropped.
    if (!isImageDrawingFinished()) return;
    // Cleared before the hand-over, so the display thread fetches nothing more until the screen
    // acknowledges.
    pipe->setImageDrawingFinished(false);
    // Wraps the mailbox frame without a copy; it stays valid until the next
    // fetch, which waits for the screen's acknowledgement.
    auto* image = new QImage(frame, width, height, width, QImage::Format_Indexed8);
    // The table maps each byte, one per pixel with rows width bytes apart, to its grey.
    image->setColorTable(colorTable);
    provider->setImage(image);
    emit signalUpdateImage();
}

void Viewer::showImageRequested() {
    if (root) QMetaObject::invokeMethod(root, "updateImage");
}

void Viewer::displayLoop() {
    // Waits before the first poll.
    sleepMs(kStartDelayMs);
    long long t0 = nowMs();
    int frames = 0;
    int imagesShown = 0;
    while (running) {
        // The first three images are polled every 300 ms, later ones every 10 ms.
        sleepMs(imagesShown < kSlowImages ? kSlowPollMs : kPollMs);
        if (isImageDrawingFinished()) {
            // getImage waits at most 200 ms; a null result skips straight to the stop check.
            if (unsigned char* f = source->getImage(kFrameWaitMs)) {
                // Statistics record: bytes 1-2 fps, 3-4 dfps and 5-6 hblank as 16-bit values,
                // bytes 7-10 the data length as a 32-bit value, all little-endian; bytes 0x1E,
                // 0x00 at 1-2 give fps 30.
                if (f[0] == kDetailsMarker) {
                    showFpsDfps(le16(f + 1), le16(f + 3));
                    showHBlanking(le16(f + 5));
                    showDataLen(le32(f + 7));
                } else {
                    ++frames;
                    const long long now = nowMs();
                    // Counts ordinary frames over windows of at least 1000 ms: 25 frames by 1003
                    // ms report fps 25 and dfps 0.
                    if (now - t0 >= kFpsPeriodMs) {
                        showFpsDfps(frames, 0);
                        frames = 0;
                        t0 = now;
                    }
                }
                // Statistics frames are drawn as images too.
                showImage(f, source->frameWidth(), source->frameHeight());
                ++imagesShown;
            }
        }
        // Checked on every pass, even without a frame; the window and application are touched only
        // through a queued call on the Viewer's thread.
        if (source->hasStopped()) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    view->hide();
                    application->exit(0);
                },
                Qt::QueuedConnection);
            break;
        }
    }
}
