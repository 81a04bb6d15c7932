/*
 * Loads panel screens from one resource directory into a widget whose root object follows its
 * size, and places that widget on the primary screen, either covering it with the keyboard focus
 * or centred in its available area.
 */
#include "qmlapplicationviewer.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QScreen>
#include <QStyle>
#include <QUrl>

const char* const QmlApplicationViewer::screenDirectory = "qrc:/qml/KVL_Vintara_UI_Qt/";

QmlApplicationViewer::QmlApplicationViewer(QWidget* parent) : QQuickWidget(parent)
{
    setResizeMode(QQuickWidget::SizeRootObjectToView);
}

void QmlApplicationViewer::setMainQmlFile(const QString& fileName)
{
    // The name is appended to the prefix unchanged, so it must be a path relative to that
    // directory.
    setSource(QUrl(QString::fromLatin1(screenDirectory) + fileName));
}

void QmlApplicationViewer::setOrientation(ScreenOrientation) {}

void QmlApplicationViewer::showFullScreenOnPrimary()
{
    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(screen->geometry());
    showFullScreen();
    takeKeyboardFocus();
}

void QmlApplicationViewer::takeKeyboardFocus()
{
    raise();
    activateWindow();
    // Becomes the window's focus widget now and takes the focus as soon as the
    // window system has activated the window.
    setFocus(Qt::ActiveWindowFocusReason);
    // rootObject() is null until a screen has loaded, and then only the widget takes the focus.
    if (QQuickItem* screen = rootObject())
        screen->forceActiveFocus(Qt::ActiveWindowFocusReason);
}

void QmlApplicationViewer::centreOnPrimary()
{
    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
                                        screen->availableGeometry()));
}
