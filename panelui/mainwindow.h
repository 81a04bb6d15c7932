#pragma once

#include <QString>
#include <QSystemTrayIcon>

#include "main.h"
#include "qmlapplicationviewer.h"

class QApplication;
class QMenu;
class QObject;
class Pipe;
typedef struct _AppIndicator AppIndicator;

// The panel's main window over main.qml: a fixed-size view whose close button
// hides it, with a presence in the notification area (an application
// indicator with a GTK menu and desktop notifications on Unity, a tray icon
// with a menu and balloon messages elsewhere). Show, hide and message
// requests travel as signals, so that any thread may make them.
class MainWindow : public QmlApplicationViewer {
    Q_OBJECT
public:
    MainWindow(QString appName, QString showLabel, QString exitLabel, QApplication* app);
    explicit MainWindow(QWidget* parent = nullptr);

    void showWindow();
    void hideWindow();
    void showMessage(QString text);
    void hideMessage();
    void hideIcon();
    QObject* getRoot();
    void setAppName(char* name);
    void createIndicator(QString showLabel, QString exitLabel);
    void createNotification(char* summary, char* body);

    QString appName;
    // Unity with a working GTK: the indicator and libnotify serve; otherwise the tray icon.
    bool isUnity = false;
    ButtonClickedCallback buttonClickedCallback = nullptr;
    Pipe* pipe = nullptr;
    QSystemTrayIcon* trayIcon = nullptr;
    QMenu* trayMenu = nullptr;
    QString message;
    AppIndicator* indicator = nullptr;

signals:
    void signalShowWindow();
    void signalHideWindow();
    void signalShowMessage(QString text);
    void signalHideMessage();

public slots:
    void slotShowWindow();
    void slotHideWindow();
    void slotShowMessage(QString text);
    void slotHideMessage();
    void slotTrayIconClicked(QSystemTrayIcon::ActivationReason reason = QSystemTrayIcon::Trigger);
    void slotExitClicked();
    void slotAppQuitting();
    void onButtonClickedEvent(int code);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void createTrayIcon(const QString& showLabel, const QString& exitLabel);
    void fitIntoPrimaryScreen();
};
