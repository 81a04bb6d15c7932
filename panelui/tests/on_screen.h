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
#include <memory>
#include <string>
#include <vector>

#include "cut_parts.h"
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


// A text that a view shows: where its lines are laid out on the screen, in
// screen pixels, and the colour of its glyphs.
struct ShownText {
    std::string name;
    QRect laidOut;
    QRgb color;
};

// Every text shown in the view below top (the view's screen when null).
inline std::vector<ShownText> shownTexts(xserver::XServer& desktop, QQuickWidget* view, QQuickItem* top = nullptr)
{
    const xserver::Point corner = desktop.toScreen(windowOf(view), {0, 0});
    return onUiGet<std::vector<ShownText>>([=] {
        view->grabFramebuffer();  // lays out positioners before positions are read
        const qreal ratio = view->devicePixelRatioF();
        std::vector<ShownText> texts;
        for (QQuickItem* i : visualItems(top ? top : view->rootObject())) {
            if (!i->inherits("QQuickText") || !detail::shown(i) || i->property("text").toString().isEmpty())
                continue;
            const QSizeF content(i->property("contentWidth").toReal(), i->property("contentHeight").toReal());
            const QRectF r = i->mapRectToScene(detail::alignedContent(i, content));
            const QRectF onScreen(r.topLeft() * ratio, r.size() * ratio);
            texts.push_back({detail::describe(i).toStdString(),
                             onScreen.translated(corner.x, corner.y).toAlignedRect(),
                             i->property("color").value<QColor>().rgb()});
        }
        return texts;
    });
}

// Pixels of a glyph's own colour (the smoothed edges of a glyph are not).
inline InkTest inkOf(QRgb color)
{
    return [=](QRgb p) {
        return std::abs(qRed(p) - qRed(color)) + std::abs(qGreen(p) - qGreen(color)) +
                   std::abs(qBlue(p) - qBlue(color)) < 96;
    };
}

// Texts keep this far from the left and right edges of the area they are
// drawn in: a band wider than the space between two words of the panel's
// texts, so that a text cut by such an edge shows glyphs in it. Glyphs run
// down their whole height: a narrower band finds a text cut at the top or
// bottom edge, and leaves room to the texts beside the red bars that
// stand at those edges.
constexpr int kSideBand = 8;
constexpr int kEndBand = 3;

// No glyph of a shown text lies in the band along an edge of area (the view
// or the screen) that the text's rows or columns reach into: a text cut by
// that edge leaves glyphs there. With mustShow, each text also draws glyphs
// of its colour inside area.
inline void expectTextsInside(const xserver::Image& shot, const QRect& area, const std::vector<ShownText>& texts,
                              bool mustShow)
{
    for (const ShownText& t : texts) {
        SCOPED_TRACE(t.name);
        const InkTest ink = inkOf(t.color);
        const QRect near = t.laidOut.adjusted(-kSideBand, -kEndBand, kSideBand, kEndBand);
        const QRect rows(area.left(), t.laidOut.top(), area.width(), t.laidOut.height());
        const QRect columns(t.laidOut.left(), area.top(), t.laidOut.width(), area.height());
        const struct {
            const char* edge;
            QRect band;
        } bands[] = {
            {"left", QRect(area.left(), rows.top(), kSideBand, rows.height())},
            {"right", QRect(area.right() - kSideBand + 1, rows.top(), kSideBand, rows.height())},
            {"top", QRect(columns.left(), area.top(), columns.width(), kEndBand)},
            {"bottom", QRect(columns.left(), area.bottom() - kEndBand + 1, columns.width(), kEndBand)},
        };
        for (const auto& b : bands) {
            if (!b.band.intersects(near))
                continue;
            const QRect glyphs = inkBox(shot, b.band & area, ink);
            EXPECT_TRUE(glyphs.isEmpty()) << "glyphs at the " << b.edge << " edge from (" << glyphs.left() << ", "
                                          << glyphs.top() << ") to (" << glyphs.right() << ", " << glyphs.bottom()
                                          << "); the text is laid out from (" << t.laidOut.left() << ", "
                                          << t.laidOut.top() << ") to (" << t.laidOut.right() << ", "
                                          << t.laidOut.bottom() << ")";
        }
        if (mustShow) {
            EXPECT_FALSE(inkBox(shot, t.laidOut & area, ink).isEmpty()) << "the text shows no glyphs";
        }
    }
}

// The panel started with the laser curtain's pages on a private X desktop
// with openbox, its main window shown, and animations stepped by the test.
class PanelOnDesktop : public PanelTest {
protected:
    // prepare runs on the user-interface thread before the main window shows.
    void startOnDesktop(QSize screen, int laserModel, const std::function<void()>& prepare = {})
    {
        desktop = std::make_unique<xserver::XServer>(xserver::WindowManager::openbox, screen.width(), screen.height());
        ASSERT_TRUE(desktop->running());
        StartArgs a;
        a.isLc = true;
        a.laserModel = laserModel;
        startPanel(a);
        onUi([&] {
            if (prepare)
                prepare();
            closeSplash(true);
            setIsLoadedMainUI(true);
        });
        ASSERT_TRUE(desktop->waitViewable(windowOf(widget(viewer))));
        clock = SteppedAnimationClock::takeOver();
    }

    std::unique_ptr<xserver::XServer> desktop;
    SteppedAnimationClock* clock = nullptr;
};

}  // namespace panel_test
