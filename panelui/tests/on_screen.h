#pragma once

// What a view shows on a private X server: where its items lie in screen
// pixels, the screen once it has settled, and where a text's ink lies there.

#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QRect>

#include <functional>

#include "panel_host.h"
#include "xserver.h"

namespace panel_test {

inline unsigned long windowOf(QQuickWidget* view)
{
    return onUiGet<unsigned long>([=] { return static_cast<unsigned long>(view->winId()); });
}

// Where the view's window lies on the screen, in screen pixels, as the X
// server places it.
inline QRect windowOnScreen(xserver::XServer& desktop, QQuickWidget* view)
{
    const QSize size = onUiGet<QSize>([=] { return view->size() * view->devicePixelRatioF(); });
    const xserver::Point corner = desktop.toScreen(windowOf(view), {0, 0});
    return QRect(QPoint(corner.x, corner.y), size);
}

// Where an item of the view lies on the screen, in screen pixels.
inline QRect itemOnScreen(xserver::XServer& desktop, QQuickWidget* view, QQuickItem* item)
{
    const QRectF scene = onUiGet<QRectF>([=] {
        view->grabFramebuffer();  // lays out positioners before the position is read
        const qreal ratio = view->devicePixelRatioF();
        const QRectF r = item->mapRectToScene(item->boundingRect());
        return QRectF(r.topLeft() * ratio, r.size() * ratio);
    });
    const xserver::Point corner = desktop.toScreen(windowOf(view), {0, 0});
    return scene.translated(corner.x, corner.y).toAlignedRect();
}

// Counts the frames a view's screen renders.
struct FrameCounter : QObject {
    explicit FrameCounter(QQuickWidget* view) : QObject(view)
    {
        connect(view->quickWindow(), &QQuickWindow::afterRendering, this, [this] { ++count; },
                Qt::DirectConnection);
    }
    int count = 0;
};

// Waits until the view has rendered its screen as it stands now and painted
// it on its window.
inline bool renderedAsNow(QQuickWidget* view)
{
    FrameCounter* frames = onUiGet<FrameCounter*>([=] { return new FrameCounter(view); });
    onUi([=] { view->quickWindow()->update(); });
    const bool rendered = waitUntil([=] { return frames->count > 0; });
    onUi([=] {
        view->repaint();
        delete frames;
    });
    return rendered;
}

// The whole screen once it stays the same from one read to the next (the
// last read if it keeps changing).
inline xserver::Image settledScreen(xserver::XServer& desktop)
{
    const xserver::Area all{0, 0, desktop.width(), desktop.height()};
    xserver::Image shot = desktop.grab(all);
    for (int reads = 0; reads < 50; ++reads) {
        xserver::Image next = desktop.grab(all);
        if (next == shot)
            break;
        shot = std::move(next);
    }
    return shot;
}

inline QImage toQImage(const xserver::Image& shot)
{
    return QImage(reinterpret_cast<const uchar*>(shot.pixels.data()), shot.width, shot.height,
                  QImage::Format_RGB32)
        .copy();
}

// Keeps what the screen shows of the view's window and its frame in
// PANELUI_SCREENSHOT_DIR, when that is set, for a look.
inline void keepScreenshot(xserver::XServer& desktop, QQuickWidget* view, const QString& name)
{
    const char* dir = getenv("PANELUI_SCREENSHOT_DIR");
    if (!dir)
        return;
    const xserver::Image shot = settledScreen(desktop);
    const QRect window = windowOnScreen(desktop, view);
    const QRect screen(0, 0, shot.width, shot.height);
    const int frame = window.size() == screen.size() ? 0 : 30;
    toQImage(shot)
        .copy(window.adjusted(-frame, -frame, frame, frame) & screen)
        .save(QDir(QString::fromLocal8Bit(dir)).filePath(name + QStringLiteral(".png")));
}

using InkTest = std::function<bool(QRgb)>;

inline bool darkInk(QRgb p) { return qGray(p) < 150; }
inline bool lightInk(QRgb p) { return qGray(p) > 150; }

// The box around the pixels of area (clipped to the screenshot) that are
// ink; empty when there is none.
inline QRect inkBox(const xserver::Image& shot, QRect area, const InkTest& ink)
{
    area &= QRect(0, 0, shot.width, shot.height);
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (ink(shot.at(x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

}  // namespace panel_test
