/*
 * Declares the panel's global state as exported variables with C linkage, which gives them
 * unmangled symbol names. Qt types appear only as forward declarations, so including this header
 * needs no Qt headers. Its class declarations and extern "C" block make it C++ only.
 */
#pragma once

// The panel's exported state: set by the library, readable by the host.
// Everything is null or zero until start() builds it.

#include "main.h"

class QApplication;
class QSplashScreen;
class QWidget;
class QObject;
class QQuickItem;
class MainWindow;
class QmlApplicationViewer;
class BlobContainer;
class PreviewImageProvider;

extern "C" {
// Pipe and MainWindow have members with these two callback names, and their methods read those
// members instead of these globals.
VINTARA_EXPORT extern ButtonClickedCallback buttonClickedCallback;
VINTARA_EXPORT extern MouseClickedCallback mouseClickedCallback;
VINTARA_EXPORT extern int lasermodel;
VINTARA_EXPORT extern QApplication* app;
VINTARA_EXPORT extern QSplashScreen* splash;
VINTARA_EXPORT extern QWidget* loading;
VINTARA_EXPORT extern MainWindow* viewer;
VINTARA_EXPORT extern QObject* root;
VINTARA_EXPORT extern QmlApplicationViewer* calibviewer;
VINTARA_EXPORT extern QObject* croot;
VINTARA_EXPORT extern QQuickItem* calibCrosshair;
VINTARA_EXPORT extern QmlApplicationViewer* tarselCalibViewer;
VINTARA_EXPORT extern QObject* oroot;
VINTARA_EXPORT extern QQuickItem* isConnectedStatus;
VINTARA_EXPORT extern QQuickItem* isCalibratedStatus;
VINTARA_EXPORT extern QQuickItem* isTarselStatus;
VINTARA_EXPORT extern QQuickItem* calibrationContent;
VINTARA_EXPORT extern QQuickItem* troubleshootingContent;
VINTARA_EXPORT extern QQuickItem* pauseResumeCalibBtn;
VINTARA_EXPORT extern BlobContainer* blobs;
VINTARA_EXPORT extern PreviewImageProvider* preview;
VINTARA_EXPORT extern QmlApplicationViewer* laseralignViewer;
VINTARA_EXPORT extern QObject* laserroot;
VINTARA_EXPORT extern BlobContainer* laserAlignDots;
VINTARA_EXPORT extern QmlApplicationViewer* offsetCorrectionViewer;
VINTARA_EXPORT extern QObject* offsetCorr;
VINTARA_EXPORT extern QmlApplicationViewer* notificationDialog;
}
