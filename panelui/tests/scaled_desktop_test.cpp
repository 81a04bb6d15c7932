// The panel on a scaled desktop (Qt's screen scale factor 2 on a 1280 x 1024
// X screen with openbox): every coordinate the host gives or gets is a screen
// pixel, read back from the X server and clicked through xdotool. Run once
// with the application the panel makes and once with the application an
// OpenCV window made on the host's thread before start(); exitapp() leaves the
// host's OpenCV window open either way.

#include <QScreen>

#include <opencv2/highgui.hpp>

#include "panel_host.h"
#include "xserver.h"

using namespace panel_test;
using xserver::WindowManager;
using xserver::XServer;

namespace {

const char* const kHostWindow = "host preview";
const QSize kScreen(1280, 1024);

enum class Host { PanelMakesTheApplication, OpenCvWindowFirst };

void PrintTo(Host h, std::ostream* os)
{
    *os << (h == Host::PanelMakesTheApplication ? "PanelMakesTheApplication" : "OpenCvWindowFirst");
}

// A host's own window, as libKvAC or a debug view opens one.
void openHostWindow()
{
    cv::namedWindow(kHostWindow);
    cv::imshow(kHostWindow, cv::Mat(120, 160, CV_8UC3, cv::Scalar(90, 90, 90)));
}

bool hostWindowShown()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == QLatin1String(kHostWindow) && w->isVisible())
            return true;
    return false;
}

bool near(QRgb a, QColor b, int tolerance = 40)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

class ScaledDesktop : public PanelTest, public ::testing::WithParamInterface<Host> {
protected:
    void SetUp() override
    {
        setenv("QT_SCREEN_SCALE_FACTORS", "2", 1);
        desktop = std::make_unique<XServer>(WindowManager::openbox, kScreen.width(), kScreen.height());
        ASSERT_TRUE(desktop->running());
        StartArgs a;
        if (GetParam() == Host::OpenCvWindowFirst) {
            a.beforeStart = [this] {
                openHostWindow();
                hostApplication = QCoreApplication::instance();
            };
        }
        a.afterStart = [this] {
            applicationAfterStart = QCoreApplication::instance();
            hostWindowStillShown = hostWindowShown();
        };
        startPanel(a);
        if (GetParam() == Host::OpenCvWindowFirst) {
            ASSERT_EQ(app, hostApplication) << "the panel runs on the host's application";
            ASSERT_EQ(onUiGet<qreal>([] { return app->devicePixelRatio(); }), 2.0) << "a scaled application";
        } else {
            onUi(openHostWindow);  // a host's OpenCV window during the panel's life
        }
        onUi([] { closeSplash(false); });
    }

    // Polls the X server until the screen pixel at p satisfies test.
    bool screenShows(QPoint p, const std::function<bool(QRgb)>& test)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const xserver::Image shot = desktop->grab({p.x(), p.y(), 1, 1});
            if (!shot.empty() && test(shot.at(0, 0)))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::unique_ptr<XServer> desktop;
    QCoreApplication* hostApplication = nullptr;
    QCoreApplication* applicationAfterStart = nullptr;
    bool hostWindowStillShown = false;
};

TEST_P(ScaledDesktop, HostCoordinatesAreScreenPixels)
{
    EXPECT_EQ(onUiGet<int>(getScreenWidth), kScreen.width());
    EXPECT_EQ(onUiGet<int>(getScreenHeight), kScreen.height());

    // The crosshair: its red centre where the host put it, its ring sized for
    // this screen (a 34 px circle with a 5 px border on a 1440 px wide one).
    onUi([] {
        showCalibration();
        moveCrosshairTo(200, 150);
    });
    const double ratio = kScreen.width() / 1440.0;
    EXPECT_TRUE(screenShows({200, 150}, [](QRgb p) { return near(p, Qt::red); })) << "red centre";
    EXPECT_TRUE(screenShows({200 + int(15 * ratio), 150}, [](QRgb p) { return near(p, QColor("grey")); })) << "grey ring";
    EXPECT_TRUE(screenShows({200 + int(19 * ratio) + 2, 150}, [](QRgb p) { return near(p, Qt::white, 8); }))
        << "white view beyond the ring";

    // Clicks in the offset-correction view reach the host as screen pixels.
    onUi([] {
        hideCalibration();
        showOffsetCorrectionWindow();
    });
    const unsigned long offsetView = onUiGet<unsigned long>([] { return widget(offsetCorrectionViewer)->winId(); });
    ASSERT_TRUE(desktop->waitViewable(offsetView));
    const std::vector<std::pair<int, int>> clicks = {{300, 200}, {301, 201}, {kScreen.width() - 1, kScreen.height() - 1}};
    for (auto c : clicks) {
        // The crosshair view's frame may still be on the screen a moment.
        ASSERT_TRUE(desktop->waitOnTopAt(offsetView, {c.first, c.second}));
        desktop->clickOnScreen({c.first, c.second});
    }
    EXPECT_TRUE(waitUntil([&] { return Recorder::get().mouseClicks().size() >= clicks.size(); }));
    EXPECT_EQ(Recorder::get().mouseClicks(), clicks);

    // Laser dots and the units' red lines, read once the screen's texts have
    // faded in: the info column is drawn over the dots, and its multi-unit
    // text runs across the middle of the scaled screen: the dots keep clear
    // of it.
    onUi([] {
        hideOffsetCorrectionWindow();
        showLaserAlign();
        int dots[] = {400, 850, 1000, 700};
        setLaserAlignDots(dots, dots, 2, 0);
        int active[] = {0, 1};
        setActiveLaserAlignDots(active, 2);
        showMultiLaserScreen(2, 0, kScreen.width());
    });
    ASSERT_TRUE(waitUntil([] { return fadesSettled(qobject_cast<QQuickItem*>(laserroot)); }));
    const QColor activeColour("#039be5");
    for (QPoint dot : {QPoint(400, 850), QPoint(1000, 700)})
        EXPECT_TRUE(screenShows(dot + QPoint(15, 0), [&](QRgb p) { return near(p, activeColour, 12); })) << dot.x();
    EXPECT_TRUE(screenShows({3 * kScreen.width() / 4 + 2, 10}, [](QRgb p) { return near(p, Qt::red); }))
        << "the other unit's line at three quarters of the width";

    exitapp();
    host.join();
    EXPECT_TRUE(hostWindowStillShown) << "exitapp() closes only the panel's windows";
    if (GetParam() == Host::OpenCvWindowFirst) {
        EXPECT_EQ(applicationAfterStart, hostApplication) << "the host's application lives on";
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, ScaledDesktop,
                         ::testing::Values(Host::PanelMakesTheApplication, Host::OpenCvWindowFirst),
                         [](const ::testing::TestParamInfo<Host>& info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

}  // namespace
