// Start-up modes, the splash screen, titles and the end of the event loop.

#include <QIcon>
#include <QSplashScreen>

#include "blobcontainer.h"
#include "panel_host.h"

using namespace panel_test;

namespace {

class StartupTest : public PanelTest {};

TEST_F(StartupTest, NormalModeBuildsThePanelAndReportsStartOnce)
{
    startPanel();
    EXPECT_EQ(Recorder::get().all(), (std::vector<Event>{{1000, ""}}));
    EXPECT_NE(viewer, nullptr);
    EXPECT_NE(root, nullptr);
    EXPECT_NE(calibCrosshair, nullptr);
    EXPECT_NE(oroot, nullptr);
    EXPECT_NE(blobs, nullptr);
    EXPECT_NE(pauseResumeCalibBtn, nullptr);
    EXPECT_FALSE(onUiGet<bool>([] { return widget(viewer)->isVisible(); }))
        << "start itself never shows the main window";
}
}  // namespace
