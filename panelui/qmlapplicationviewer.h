#pragma once

#include <QQuickWidget>
#include <QString>

// A view over one QML screen of the panel's resources; the screen's root
// object follows the view's size.
class QmlApplicationViewer : public QQuickWidget {
    Q_OBJECT
public:
    enum ScreenOrientation { ScreenOrientationLockPortrait, ScreenOrientationLockLandscape, ScreenOrientationAuto };

    explicit QmlApplicationViewer(QWidget* parent = nullptr);

    // Loads a screen by its file name, e.g. "main.qml".
    void setMainQmlFile(const QString& fileName);
    // Desktop windows follow the screen anyway; kept so that every view is set
    // up the same way.
    void setOrientation(ScreenOrientation orientation);
    // Covers the primary screen and shows the view full screen, in front and
    // with the keyboard. The geometry is set first, because without a window
    // manager a full-screen request alone may leave the window at its old size.
    void showFullScreenOnPrimary();
    // Raises and activates the view and gives its screen the keyboard focus. A
    // view shown while another panel window had the focus would otherwise get
    // no key until the user clicks into it.
    void takeKeyboardFocus();
    // Centres the view's own size within the available area of the primary screen.
    void centreOnPrimary();

    static const char* const screenDirectory;
};
