// The full-screen calibration views: crosshair, accessory and offset correction.

#include <QScreen>

#include "panel_host.h"

using namespace panel_test;

namespace {

// Reads a named property on the UI thread through onUiGet and hands it back as a QVariant, so
// tests can inspect QML items from the test thread.
QVariant prop(QObject* o, const char* name)
{
    return onUiGet<QVariant>([=] { return o->property(name); });
}

class ViewsTest : public PanelTest {
protected:
    // Each test starts from a freshly started panel.
    void SetUp() override { startPanel(); }
};

TEST_F(ViewsTest, ScreenSizeIsThePrimaryScreens)
{
    const QRect g = onUiGet<QRect>([] { return QGuiApplication::primaryScreen()->geometry(); });
    // QRect::right() is left() + width() - 1, so the +1 restores the width; for example, left 0
    // and right 1919 give 1920.
    EXPECT_EQ(getScreenWidth(), g.right() - g.left() + 1);
    EXPECT_EQ(getScreenHeight(), g.bottom() - g.top() + 1);
}

TEST_F(ViewsTest, CrosshairScalesWithTheScreenAndGlidesToItsTarget)
{
    onUi([] { showCalibration(); });
    QQuickWidget* view = widget(calibviewer);
    EXPECT_TRUE(onUiGet<bool>([&] { return view->isVisible(); }));
    EXPECT_EQ(onUiGet<QRect>([&] { return view->geometry(); }),
              onUiGet<QRect>([] { return QGuiApplication::primaryScreen()->geometry(); }));

    // Crosshair sizes scale against a 1440-pixel reference width; a 2880-wide screen gives ratio
    // 2.0 and a crosshair 68 pixels wide.
    const double ratio = getScreenWidth() / 1440.0;
    EXPECT_DOUBLE_EQ(prop(calibCrosshair, "ratioSize").toDouble(), ratio);
    EXPECT_NEAR(prop(calibCrosshair, "width").toDouble(), 34 * ratio, 1e-9);

    struct Case {
        int x, y;
    };
    // The cases cover the top-left corner, an inner point and the bottom-right pixel.
    for (const Case& c : {Case{0, 0}, Case{300, 200}, Case{getScreenWidth() - 1, getScreenHeight() - 1}}) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        onUi([&] { moveCrosshairTo(c.x, c.y); });
        // The item's x and y are its top-left corner, so its centre sits half a width further on;
        // waitUntil polls because the crosshair glides rather than jumps.
        const double half = 34 * ratio / 2;
        ASSERT_TRUE(waitUntil([&] {
            return std::abs(calibCrosshair->x() - (c.x - half)) < 1e-6 &&
                   std::abs(calibCrosshair->y() - (c.y - half)) < 1e-6;
        })) << "the crosshair's centre reaches the target";
    }
    // The red centre dot is drawn on screen where the host put the target.
    onUi([] { moveCrosshairTo(300, 200); });
    // 17 * ratio is half of 34 * ratio, so this waits until the centre is at x = 300 before the
    // frame is grabbed.
    ASSERT_TRUE(waitUntil([=] { return std::abs(calibCrosshair->x() + 17 * ratio - 300) < 1e-6; }));
    const QRgb red = onUiGet<QImage>([&] { return view->grabFramebuffer(); }).pixel(300, 200);
    EXPECT_GT(qRed(red), 200);
    EXPECT_LT(qGreen(red), 60);

    onUi([] { hideCalibration(); });
    EXPECT_FALSE(onUiGet<bool>([&] { return view->isVisible(); }));
}

TEST_F(ViewsTest, AccessoryViewShowsThePointNumber)
{
    auto number = [] { return prop(item(oroot, "crosshairNo"), "text").toString(); };
    // The number set after a hide still shows, even though the view is not visible.
    onUi([] { hideTarselCalibration(); setTarselCrossHairNo(4); });
    EXPECT_EQ(number(), QStringLiteral("4"));
    onUi([] { hideTarselCalibration(); });
    EXPECT_EQ(number(), QStringLiteral("1")) << "reset also when the view was not shown";
    // Negative numbers are shown as given.
    onUi([] { showTarselCalibration(); setTarselCrossHairNo(-3); });
    EXPECT_TRUE(onUiGet<bool>([] { return widget(tarselCalibViewer)->isVisible(); }));
    EXPECT_EQ(number(), QStringLiteral("-3"));
}

TEST_F(ViewsTest, OffsetViewIsBuiltOnceReportsEachShowAndEveryClick)
{
    onUi([] { showOffsetCorrectionWindow(); });
    // Kept so the second show can be checked to reuse the same viewer.
    QmlApplicationViewer* first = offsetCorrectionViewer;
    ASSERT_NE(first, nullptr);
    onUi([] { hideOffsetCorrectionWindow(); showOffsetCorrectionWindow(); });
    EXPECT_EQ(offsetCorrectionViewer, first);
    // Over two shows, code 1000 is recorded once and 1001 twice, all with empty text, matching one
    // build and a report per show.
    EXPECT_EQ(Recorder::get().all(), (std::vector<Event>{{1000, ""}, {1001, ""}, {1001, ""}}));
    QQuickWidget* view = widget(offsetCorrectionViewer);
    EXPECT_TRUE(onUiGet<bool>([&] { return view->isVisible() && view->windowFlags().testFlag(Qt::Tool); }));
    EXPECT_TRUE(prop(offsetCorr, "isLoading").toBool());

    // Clicks count also while the loading cover is shown. (QTest takes the
    // point (0, 0) for "the widget's centre", so the corner case uses (1, 2).)
    const std::vector<std::pair<int, int>> points = {{10, 20}, {1, 2}, {getScreenWidth() - 1, getScreenHeight() - 1}};
    // Clicks must be recorded in order, with the same coordinates they were sent with.
    for (auto p : points)
        onUi([&] { QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(p.first, p.second)); });
    EXPECT_EQ(Recorder::get().mouseClicks(), points);

    // Marking the UI as loaded clears the isLoading cover.
    onUi([] { setIsLoadedOffsetUI(true); });
    EXPECT_FALSE(prop(offsetCorr, "isLoading").toBool());
    onUi([] { hideOffsetCorrectionWindow(); });
    EXPECT_FALSE(onUiGet<bool>([&] { return view->isVisible(); }));
}

}  // namespace
