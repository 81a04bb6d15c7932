// What the screens draw: pixels read back from the rendered views. Set
// PANELUI_SCREENSHOT_DIR to keep the screenshots for a look.

#include <QDir>

#include "panel_host.h"

using namespace panel_test;

namespace {

// Grabs the view's framebuffer on the user-interface thread. When PANELUI_SCREENSHOT_DIR is set,
// it also writes the image there as the name plus ".png", ignoring a failed save, and returns the
// image either way.
QImage shoot(QQuickWidget* view, const char* name)
{
    const QImage shot = onUiGet<QImage>([=] { return view->grabFramebuffer(); });
    if (const char* dir = getenv("PANELUI_SCREENSHOT_DIR"))
        shot.save(QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(name) + ".png"));
    return shot;
}

// Compares red, green and blue each within the tolerance and ignores alpha: with 12, (245, 250,
// 255) is near white but (240, 255, 255) is not, since 255 - 240 = 15.
bool near(QRgb a, QColor b, int tolerance = 12)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

class ScreensTest : public PanelTest {};

TEST_F(ScreensTest, MainWindowDrawsStatusBarMenuAndCalibrationPage)
{
    startPanel();
    showMainLoaded();
    onUi([] { setLCEB(); showProgress(30); });
    const QImage shot = shoot(widget(viewer), "main_calibration");
    // The size is checked first so that the fixed pixel positions below lie inside the image.
    ASSERT_EQ(shot.size(), QSize(550, 550));
    EXPECT_TRUE(near(shot.pixel(540, 520), QColor("#d5d5d5"), 8)) << "page area gradient";
    EXPECT_TRUE(near(shot.pixel(6, 32 + 6), QColor(0, 0, 0), 40)) << "the active menu button is black";
    EXPECT_TRUE(near(shot.pixel(25, 34 + 500), QColor("#333333"))) << "window background below the menu";
}

TEST_F(ScreensTest, LaserViewDrawsDotsInTheirColours)
{
    startPanel();
    onUi([] {
        showLaserAlign();
        widget(laseralignViewer)->setGeometry(0, 0, 800, 600);
        // These are pairs of x and y: three dots at x 150, 400 and 650 on row 450, each with its
        // reference at the same place.
        int dots[] = {150, 450, 400, 450, 650, 450};
        int refs[] = {150, 450, 400, 450, 650, 450};
        setLaserAlignDots(dots, refs, 3, 10);
        // Dots 0 and 1 are active; dot 2 stays inactive, which the white samples at x 650 rely on.
        int active[] = {0, 1};
        setActiveLaserAlignDots(active, 2);
        setLaserAlignAccuracy(100, 1, nullptr);
        showAlignState(1);
    });
    QQuickItem* second = nullptr;
    // An item whose accuracy reads 100 shows that the posted accuracy has reached the scene, so
    // the shot is taken after it.
    ASSERT_TRUE(waitUntil([&] {
        for (QQuickItem* i : visualItems(qobject_cast<QQuickItem*>(laserroot)))
            if (i->property("accuracy").toInt() == 100)
                second = i;
        return second != nullptr;
    }));
    const QImage shot = shoot(widget(laseralignViewer), "laser_own_unit");
    EXPECT_TRUE(near(shot.pixel(150 + 12, 450), QColor("#039be5"))) << "active dot, off its white centre";
    EXPECT_TRUE(near(shot.pixel(400 + 14, 450 + 8), QColor("#0a8f08"))) << "done dot";
    for (int dx : {-20, -12, 12, 19})
        EXPECT_TRUE(near(shot.pixel(650 + dx, 450), QColor(255, 255, 255))) << dx << ": inactive dot is transparent";
}

TEST_F(ScreensTest, EditionLaserViewAndCrosshair)
{
    StartArgs a;
    a.laserModel = 1;
    startPanel(a);
    onUi([] {
        showLaserAlign();
        widget(laseralignViewer)->setGeometry(0, 0, 800, 600);
        showMultiLaserScreen(2, 0, 800);
        showAlignState(6);
        showCalibration();
        moveCrosshairTo(100, 100);
    });
    // Shooting before the fades end could catch colours partway through.
    ASSERT_TRUE(waitUntil([] { return fadesSettled(qobject_cast<QQuickItem*>(laserroot)); }));
    const QImage laser = shoot(widget(laseralignViewer), "laser_edition_vertical");
    // This unit's red line stands at a quarter of the width on top.
    EXPECT_TRUE(near(laser.pixel(200 + 2, 10), QColor(255, 0, 0), 30));
    EXPECT_TRUE(near(laser.pixel(600 + 2, 10), QColor(255, 255, 255))) << "the other unit's line is hidden";

    // Crosshair sizes scale from a 1440 px wide screen: at 1920 px the ratio is 4/3, so the
    // crosshair's x settles at 100 - 17 * 4/3, about 77.33.
    const double ratio = getScreenWidth() / 1440.0;
    ASSERT_TRUE(waitUntil([=] { return std::abs(calibCrosshair->x() - (100 - 17 * ratio)) < 1e-6; }));
    const QImage cross = shoot(widget(calibviewer), "crosshair");
    EXPECT_TRUE(near(cross.pixel(100, 100), QColor(255, 0, 0), 40)) << "red centre";
    EXPECT_TRUE(near(cross.pixel(100 + int(15 * ratio), 100), QColor(128, 128, 128), 40)) << "grey ring";
}

}  // namespace
