// The main window on a 1280 x 1024 X screen with openbox, in the panel's own
// application and in one its host made before start(), with and without Qt's
// screen scale factor 2: the whole window shows on the screen, and texts of
// one pixel size are drawn at one height, whatever font size the application
// gives texts that name none. Read back from the X server.

#include "on_screen.h"

using namespace panel_test;
using xserver::WindowManager;
using xserver::XServer;

namespace {

const QSize kScreen(1280, 1024);
// Every measured text reads this, so that their ink heights match when
// their pixel sizes do.
const char* const kSample = "Hg";

struct Case {
    const char* name;
    bool hostMakesTheApplication;
    const char* scaleFactors;  // QT_SCREEN_SCALE_FACTORS, or null for none
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"OwnApplication", false, nullptr},
    {"OwnApplicationOnScaledScreen", false, "2"},
    {"HostApplication", true, nullptr},
    {"ScaledHostApplication", true, "2"},
};

// The texts of the calibration page that stand at the button texts' 12 px:
// labels beside radio buttons, a radio button's own label and the version.
struct Label {
    const char* property;  // the text property that sets it
    const char* item;      // the object name of the text item that shows it
    int radioCode;         // inside the radio button that sends this code; 0: on the page
};
const Label kLabels[] = {
    {"stylusModeText", "stylusModeLabel", 0},
    {"fingerTouchModeText", "fingerModeLabel", 0},
    {"mouseModeText", "mouseModeLabel", 0},
    {"touchModeText", "touchModeLabel", 0},
    {"acText", "acModeLabel", 0},
    {"normalModeText", "radioLabel", 35},
    {"version", "versionLabel", 0},
};

class HostApplication : public PanelTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        if (GetParam().scaleFactors)
            setenv("QT_SCREEN_SCALE_FACTORS", GetParam().scaleFactors, 1);
        else
            unsetenv("QT_SCREEN_SCALE_FACTORS");
        desktop = std::make_unique<XServer>(WindowManager::openbox, kScreen.width(), kScreen.height());
        ASSERT_TRUE(desktop->running());
        StartArgs a;
        a.isLc = true;
        if (GetParam().hostMakesTheApplication) {
            a.beforeStart = [] {
                static int argc = 0;
                new QApplication(argc, nullptr);
            };
        }
        startPanel(a);
    }

    std::unique_ptr<XServer> desktop;
};

TEST_P(HostApplication, MainWindowShowsWholeWithItsTextsAtOneScale)
{
    if (GetParam().hostMakesTheApplication && GetParam().scaleFactors) {
        ASSERT_EQ(onUiGet<qreal>([] { return app->devicePixelRatio(); }), 2.0) << "a scaled application";
    }
    NamedTexts texts = {{"manualStartTitle", kSample}};
    for (const Label& l : kLabels)
        texts.emplace_back(l.property, kSample);
    onUi([&] {
        setWholeTexts(texts);
        setLCEB();
        calibrationContent->setProperty("advancedOptionsVisible", true);
        closeSplash(true);
        setIsLoadedMainUI(true);
    });
    QQuickWidget* view = widget(viewer);
    ASSERT_TRUE(desktop->waitViewable(windowOf(view)));
    ASSERT_TRUE(waitUntil([] { return item(root, "mainGrid")->opacity() == 1.0; }));
    ASSERT_TRUE(renderedAsNow(view));
    const xserver::Image shot = settledScreen(*desktop);
    const QRect window = windowOnScreen(*desktop, view);
    keepScreenshot(*desktop, view, QString::fromLatin1(GetParam().name));

    // The whole window on the screen: the status bar at its top, the page's
    // bottom edge at its bottom, the window manager's frame around it.
    const QRect screen(QPoint(0, 0), kScreen);
    EXPECT_TRUE(screen.contains(window)) << "the window lies at (" << window.x() << ", " << window.y() << ") "
                                         << window.width() << " x " << window.height();
    const QRect frame = onUiGet<QRect>([=] {
        const QRect f = view->frameGeometry();
        const qreal ratio = view->devicePixelRatioF();
        return QRect(f.topLeft() * ratio, f.size() * ratio);
    });
    EXPECT_TRUE(screen.contains(frame)) << "the frame lies at (" << frame.x() << ", " << frame.y() << ") "
                                        << frame.width() << " x " << frame.height();
    const QRect statusBar = screen & QRect(window.topLeft(), QSize(window.width(), 4));
    const QRect pageBottom = screen & QRect(window.right() - 100, window.bottom() - 3, 80, 4);
    EXPECT_FALSE(statusBar.isEmpty()) << "the status bar lies off the screen";
    EXPECT_FALSE(pageBottom.isEmpty()) << "the page's bottom lies off the screen";
    EXPECT_EQ(inkBox(shot, statusBar, [](QRgb p) { return qGray(p) > 40; }), QRect()) << "the dark status bar";
    EXPECT_EQ(inkBox(shot, pageBottom, [](QRgb p) { return std::abs(qGray(p) - 0xd5) > 12; }), QRect())
        << "the page's light grey at the window's bottom";

    // Every label as tall as the button's text.
    QQuickItem* button = item(item(calibrationContent, "manualStartBtn"), "buttonLabel");
    ASSERT_NE(button, nullptr);
    const QRect buttonInk = inkBox(shot, itemOnScreen(*desktop, view, button), darkInk);
    ASSERT_GT(buttonInk.height(), 6) << "the button's text is drawn";
    for (const Label& l : kLabels) {
        SCOPED_TRACE(l.item);
        QQuickItem* label = item(l.radioCode ? radio(calibrationContent, l.radioCode) : calibrationContent, l.item);
        ASSERT_NE(label, nullptr);
        const QRect ink = inkBox(shot, itemOnScreen(*desktop, view, label).adjusted(-2, -2, 2, 2), darkInk);
        EXPECT_NEAR(double(ink.height()) / buttonInk.height(), 1.0, 0.15)
            << "label " << ink.height() << " px, button text " << buttonInk.height() << " px";
    }
}

INSTANTIATE_TEST_SUITE_P(Applications, HostApplication, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
