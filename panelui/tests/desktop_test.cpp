// The panel on a private X server (the test runs under dbus-run-session):
// the Unity indicator with its GTK menu, and full-screen views.

#pragma push_macro("signals")
#undef signals
#include <gtk/gtk.h>
#pragma pop_macro("signals")

#include <QScreen>
#include <QSystemTrayIcon>

#include "panel_host.h"
#include "xserver.h"

using namespace panel_test;

namespace {

// The items of the indicator's menu by label (GTK keeps a menu in a popup
// window of its own).
std::vector<GtkMenuItem*> indicatorMenuItems()
{
    std::vector<GtkMenuItem*> items;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
        if (!child || !GTK_IS_MENU(child))
            continue;
        GList* entries = gtk_container_get_children(GTK_CONTAINER(child));
        for (GList* e = entries; e; e = e->next)
            if (GTK_IS_MENU_ITEM(e->data))
                items.push_back(GTK_MENU_ITEM(e->data));
        g_list_free(entries);
    }
    g_list_free(windows);
    return items;
}

class DesktopTest : public PanelTest {
protected:
    void startOnX(const char* desktop)
    {
        ASSERT_TRUE(x.running());
        setenv("XDG_CURRENT_DESKTOP", desktop, 1);
        startPanel();
    }

    xserver::XServer x;
};

TEST_F(DesktopTest, UnityGetsTheIndicatorMenuInsteadOfTheTrayIcon)
{
    startOnX("Unity");
    EXPECT_EQ(onUiGet<QSystemTrayIcon*>([] { return mainWindow()->findChild<QSystemTrayIcon*>(); }), nullptr);

    std::vector<std::string> labels;
    onUi([&] {
        for (GtkMenuItem* i : indicatorMenuItems())
            labels.push_back(gtk_menu_item_get_label(i));
    });
    ASSERT_EQ(labels, (std::vector<std::string>{"Show", "Exit"}));

    Recorder::get().clear();
    onUi([] { gtk_menu_item_activate(indicatorMenuItems()[1]); });
    EXPECT_EQ(Recorder::get().all(), (std::vector<Event>{{8, ""}}));

    onUi([] { gtk_menu_item_activate(indicatorMenuItems()[0]); });
    EXPECT_TRUE(waitUntil([] { return widget(viewer)->isVisible(); }));

    // Messages go to the notification service (none runs here: dropped); the
    // indicator stays whatever the host asks.
    showTooltip("Calibration done", -1);
    onUi([] { hideIcon(); hideMessage(); });
    onUi([&] { EXPECT_EQ(indicatorMenuItems().size(), 2u); });
}

TEST_F(DesktopTest, FullScreenViewsCoverTheScreen)
{
    startOnX("GNOME");
    onUi([] { showCalibration(); showTarselCalibration(); showOffsetCorrectionWindow(); });
    const QRect screen = onUiGet<QRect>([] { return QGuiApplication::primaryScreen()->geometry(); });
    EXPECT_EQ(screen.width(), getScreenWidth());
    for (QmlApplicationViewer* view : {calibviewer, tarselCalibViewer, offsetCorrectionViewer}) {
        QQuickWidget* w = widget(view);
        EXPECT_TRUE(waitUntil([&] { return w->isVisible() && w->geometry() == screen; }))
            << onUiGet<QString>([&] { return w->rootObject()->metaObject()->className(); }).toStdString();
    }
}

}  // namespace
