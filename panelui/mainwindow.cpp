// GTK's headers use "signals" as a name; keep Qt's keyword macro away from them.
#pragma push_macro("signals")
#undef signals
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#pragma pop_macro("signals")

#include <X11/XF86keysym.h>

#include "mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QQuickItem>
#include <QScreen>

#include <algorithm>
#include <cstdio>

#include "pipe.h"

namespace {
const char* const kWindowIcon = ":/Res/Kavrel.png";
const char* const kMainScreen = "main.qml";
const char* const kIndicatorIcon = "/usr/local/bin/Vintara/KavrelSmall.png";
const char* const kNotificationIcon = "/usr/local/bin/Vintara/Kavrel.png";
const char* const kIndicatorId = "example";
const char* const kIndicatorIconName = "indicator-messages";
const char* const kNotifyAppName = "example";
const char* const kDesktopVariable = "XDG_CURRENT_DESKTOP";
const char* const kUnityDesktop = "unity";
const char* const kButtonClickedLine = "Button clicked!";
const char* const kQuittingLine = "quitting";
const int kWindowSide = 550;
// Room left on the screen for the window manager's title bar and borders.
const int kFrameAllowance = 32;
const int kBalloonMs = 10000;
const int kExitCode = 8;

void printLine(const char* line)
{
    std::puts(line);
    std::fflush(stdout);
}

// GTK menu handlers; they run inside the application's event loop, which
// dispatches the GLib main context.
void onShow(GtkMenuItem*, gpointer window)
{
    static_cast<MainWindow*>(window)->showWindow();
}

void onQuit(GtkMenuItem*, gpointer window)
{
    static_cast<MainWindow*>(window)->onButtonClickedEvent(kExitCode);
}

bool desktopIsUnity()
{
    return qgetenv(kDesktopVariable).toLower() == kUnityDesktop;
}

// The indicator's menu needs GTK; a process without a usable display for GTK
// falls back to the tray icon.
bool gtkReady()
{
    static const bool ready = gtk_init_check(nullptr, nullptr);
    return ready;
}
}  // namespace

MainWindow::MainWindow(QWidget* parent) : QmlApplicationViewer(parent) {}

MainWindow::MainWindow(QString name, QString showLabel, QString exitLabel, QApplication*)
{
    connect(this, &MainWindow::signalHideWindow, this, &MainWindow::slotHideWindow);
    connect(this, &MainWindow::signalShowMessage, this, &MainWindow::slotShowMessage);
    connect(this, &MainWindow::signalHideMessage, this, &MainWindow::slotHideMessage);

    setWindowIcon(QIcon(kWindowIcon));
    appName = name;
    setMainQmlFile(kMainScreen);
    fitIntoPrimaryScreen();
    setWindowIcon(QIcon(kWindowIcon));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    centreOnPrimary();

    isUnity = desktopIsUnity() && gtkReady();
    if (isUnity)
        createIndicator(showLabel, exitLabel);
    else
        createTrayIcon(showLabel, exitLabel);

    if (QQuickItem* root = rootObject())
        pipe = root->findChild<Pipe*>("pipe");
    connect(this, &MainWindow::signalShowWindow, this, &MainWindow::slotShowWindow);
}

// The screen is laid out for a window of 550 x 550. A host's application may
// scale the desktop, and the window then takes more screen pixels than the
// screen may have: it shrinks to the primary screen's available area, with
// room for its frame, and the screen is drawn scaled down with it, so that
// every part keeps its proportions.
void MainWindow::fitIntoPrimaryScreen()
{
    int side = kWindowSide;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize area = screen->availableGeometry().size();
        side = std::clamp(std::min(area.width(), area.height()) - kFrameAllowance, 1, kWindowSide);
    }
    setFixedSize(side, side);
    QQuickItem* screenRoot = rootObject();
    if (side == kWindowSide || !screenRoot)
        return;
    // The screen keeps its own size; the view no longer hands it its own.
    setResizeMode(QQuickWidget::SizeViewToRootObject);
    screenRoot->setTransformOrigin(QQuickItem::TopLeft);
    screenRoot->setScale(double(side) / kWindowSide);
}

void MainWindow::createTrayIcon(const QString& showLabel, const QString& exitLabel)
{
    trayIcon = new QSystemTrayIcon(QIcon(kWindowIcon), this);
    trayIcon->setVisible(true);
    trayMenu = new QMenu(this);
    QAction* show = trayMenu->addAction(showLabel);
    connect(show, &QAction::triggered, this, [this] { slotTrayIconClicked(); });
    QAction* exit = trayMenu->addAction(exitLabel);
    connect(exit, &QAction::triggered, this, &MainWindow::slotExitClicked);
    trayIcon->setContextMenu(trayMenu);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::slotTrayIconClicked);
    connect(trayIcon, &QSystemTrayIcon::messageClicked, this, &MainWindow::slotShowWindow);
}

void MainWindow::createIndicator(QString showLabel, QString exitLabel)
{
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* show = gtk_menu_item_new_with_label(showLabel.toUtf8().constData());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), show);
    g_signal_connect(show, "activate", G_CALLBACK(onShow), this);
    gtk_widget_show(show);
    GtkWidget* exit = gtk_menu_item_new_with_label(exitLabel.toUtf8().constData());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), exit);
    g_signal_connect(exit, "activate", G_CALLBACK(onQuit), this);
    gtk_widget_show(exit);

    indicator = app_indicator_new(kIndicatorId, kIndicatorIconName,
                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_icon_full(indicator, kIndicatorIcon, "");
}

void MainWindow::createNotification(char* summary, char* body)
{
    if (!notify_init(kNotifyAppName))
        return;
    NotifyNotification* note = notify_notification_new(summary, body, kNotificationIcon);
    notify_notification_show(note, nullptr);
    // Set after showing, so that the notification server's own display time applies.
    notify_notification_set_timeout(note, 1);
    g_object_unref(note);
    notify_uninit();
}

void MainWindow::showWindow() { emit signalShowWindow(); }
void MainWindow::hideWindow() { emit signalHideWindow(); }
void MainWindow::showMessage(QString text) { emit signalShowMessage(text); }
void MainWindow::hideMessage() { emit signalHideMessage(); }

void MainWindow::hideIcon()
{
    if (!isUnity && trayIcon)
        trayIcon->hide();
}

QObject* MainWindow::getRoot() { return rootObject(); }

void MainWindow::setAppName(char* name) { appName = QString::fromLocal8Bit(name); }

void MainWindow::slotShowWindow()
{
    show();
    activateWindow();
    raise();
}

void MainWindow::slotHideWindow() { hide(); }

void MainWindow::slotShowMessage(QString text)
{
    message = text;
    if (isUnity) {
        QByteArray summary = appName.toUtf8();
        QByteArray body = message.toUtf8();
        createNotification(summary.data(), body.data());
    } else if (trayIcon) {
        trayIcon->showMessage(appName, message, QSystemTrayIcon::Information, kBalloonMs);
    }
}

void MainWindow::slotHideMessage()
{
    // An icon that hideIcon() or the exit entry took away stays away.
    if (!isUnity && trayIcon && trayIcon->isVisible()) {
        // Hiding and showing the icon withdraws a balloon that is still shown.
        trayIcon->hide();
        trayIcon->show();
    }
}

void MainWindow::slotTrayIconClicked(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger)
        emit signalShowWindow();
}

void MainWindow::slotExitClicked()
{
    if (!isUnity && trayIcon)
        trayIcon->hide();
    onButtonClickedEvent(kExitCode);
}

void MainWindow::slotAppQuitting()
{
    printLine(kQuittingLine);
    close();
    if (buttonClickedCallback)
        buttonClickedCallback(kExitCode, "");
}

void MainWindow::onButtonClickedEvent(int code)
{
    printLine(kButtonClickedLine);
    if (buttonClickedCallback)
        buttonClickedCallback(code, "");
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    hide();
    event->ignore();
}

void MainWindow::showEvent(QShowEvent* event) { QmlApplicationViewer::showEvent(event); }
void MainWindow::hideEvent(QHideEvent* event) { QmlApplicationViewer::hideEvent(event); }

// With the standard X keymap, F10 pressed with Ctrl and Alt is the keysym
// XF86Switch_VT_10, and the X server keeps its press for its own terminal
// switch: only the release reaches the window. The screen gets it as the
// Ctrl+Alt+F10 press it knows.
void MainWindow::keyReleaseEvent(QKeyEvent* event)
{
    if (event->nativeVirtualKey() == XF86XK_Switch_VT_10) {
        QKeyEvent chord(QEvent::KeyPress, Qt::Key_F10, Qt::ControlModifier | Qt::AltModifier);
        QmlApplicationViewer::keyPressEvent(&chord);
        return;
    }
    QmlApplicationViewer::keyReleaseEvent(event);
}
