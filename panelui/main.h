/*
 * Declares the panel library's host-facing functions with C linkage, so that a host written in C
 * or C++ can drive the Qt panel through plain exported functions. Calls go from the host to the
 * panel, and the only way back is through the two callback types, which the panel's Pipe objects
 * and main window invoke. Text comes either as a pointer with a separate length or as a plain C
 * string, depending on the function. Including stdbool.h in C and cstdbool in C++ keeps bool the
 * same type on both sides.
 */
#pragma once

// The control panel's C interface. The host registers its callbacks, then
// calls start() on the thread that is to run the user interface; start()
// returns after exitapp(). Texts are UTF-8 unless a function says otherwise.

#include "vintara_export.h"

#ifdef __cplusplus
#include <cstdbool>
extern "C" {
#else
#include <stdbool.h>
#endif

// code: a panel event code; text: UTF-8, never null, valid during the call only.
typedef void (*ButtonClickedCallback)(int code, const char* text);
// A click in the offset-correction view, in pixels of that full-screen view.
typedef void (*MouseClickedCallback)(int x, int y);

// Start-up, callbacks and the event loop.
VINTARA_EXPORT void start(int numConnected, const char* title, int titleLen,
                          const char* zeroText, int zeroTextLen,
                          const char* minusOneText, int minusOneTextLen,
                          const char* showLabel, int showLabelLen,
                          const char* exitLabel, int exitLabelLen,
                          const char* version, int versionLen, int edition,
                          bool isLc, int lasermodel);
VINTARA_EXPORT void exitapp(void);
VINTARA_EXPORT void processEvents(void);
// Pipe and MainWindow each call their own member of this name and never the exported global, so a
// callback registered here reaches them only once it is copied into those members. MainWindow
// sends code 8 with an empty text when its exit entry or its indicator's quit item is chosen, and
// from slotAppQuitting().
VINTARA_EXPORT void setButtonClickedCallback(ButtonClickedCallback callback);
// Pipe::onMouseClickedEvent() prints "Mouse clicked!" to stdout and then calls its own copy of
// this callback; when that copy is null, only the line is printed.
VINTARA_EXPORT void setMouseCallback(MouseClickedCallback callback);
VINTARA_EXPORT void closeSplash(bool showMain);

// Main window, status labels and pages.
VINTARA_EXPORT void showUI(void);
// The main window's close button also only hides it, because closeEvent() ignores the close.
// MainWindow sends its own show and hide requests as signals, which Qt queues to the window's
// thread when they are emitted from another thread.
VINTARA_EXPORT void hideWindow(void);
// MainWindow::hideIcon() hides only the tray icon; on Unity with GTK it leaves the application
// indicator in place.
VINTARA_EXPORT void hideIcon(void);
VINTARA_EXPORT void showNoDevice(bool disconnected);
VINTARA_EXPORT void setIsLoadedMainUI(bool loaded);
VINTARA_EXPORT void setIsConnected(bool connected);
VINTARA_EXPORT void setIsCalibrated(bool calibrated);
VINTARA_EXPORT void setIsTarsel(bool tarsel);
VINTARA_EXPORT void setIsSignal(bool signal);
VINTARA_EXPORT void showTarsel(void);
VINTARA_EXPORT void hideTarsel(void);
VINTARA_EXPORT void showUpdatesAvailable(void);
VINTARA_EXPORT void showDisturbanceInfo(void);
VINTARA_EXPORT void showNotCalibratedInfo(void);
VINTARA_EXPORT void showBadUSBInfo(void);
VINTARA_EXPORT void showACFailedInfo(void);
VINTARA_EXPORT void showTooBrightForTouchInfo(void);
VINTARA_EXPORT void setLCEB(void);
VINTARA_EXPORT void hideHidModeOptions(void);
VINTARA_EXPORT void hideTouchMode(void);
VINTARA_EXPORT void setTouchMode(void);
VINTARA_EXPORT void setMouseOnlyMode(void);
VINTARA_EXPORT void setStylusOnlyMode(void);
VINTARA_EXPORT void setFingerOnlyMode(void);
VINTARA_EXPORT void setAutoSensingOnlyMode(void);
VINTARA_EXPORT void setAcNormalMode(void);
VINTARA_EXPORT void setAcDemoMode(void);
VINTARA_EXPORT void setLaserAlignNormalMode(void);
VINTARA_EXPORT void setLaserAlignDemoMode(void);
VINTARA_EXPORT void showProgress(int percent);
VINTARA_EXPORT void hideProgress(void);
VINTARA_EXPORT void showUpdatesDownloaded(bool success);
VINTARA_EXPORT void toggleProfile(int profile);
VINTARA_EXPORT void showOffsetCorrectionBtn(void);
VINTARA_EXPORT void openTroubleShootDocument(void);

// Calibration views.
VINTARA_EXPORT int getScreenWidth(void);
VINTARA_EXPORT int getScreenHeight(void);
VINTARA_EXPORT void showCalibration(void);
VINTARA_EXPORT void hideCalibration(void);
VINTARA_EXPORT void moveCrosshairTo(int x, int y);
VINTARA_EXPORT void showTarselCalibration(void);
VINTARA_EXPORT void hideTarselCalibration(void);
VINTARA_EXPORT void setTarselCrossHairNo(int n);
VINTARA_EXPORT void showOffsetCorrectionWindow(void);
VINTARA_EXPORT void hideOffsetCorrectionWindow(void);
VINTARA_EXPORT void setIsLoadedOffsetUI(bool loaded);

// Laser-alignment wizard.
VINTARA_EXPORT void showLaserAlign(void);
VINTARA_EXPORT void hideLaserAlign(void);
VINTARA_EXPORT void setIsLoadedLaserUI(bool loaded);
VINTARA_EXPORT void setLaserAlignDots(int* dotXY, int* refXY, int n, double debugRadius);
VINTARA_EXPORT void setLaserAlignDotPos(int* dotXY, int* refXY, int n);
VINTARA_EXPORT void blobChangeToGreen(bool green, int i);
VINTARA_EXPORT void setLaserAlignAccuracy(int accuracy, int i, int* pos);
VINTARA_EXPORT void setLaserAlignCustomDoneText(int i, const char* text);
VINTARA_EXPORT void setLaserAlignInfoType(int i, int type);
VINTARA_EXPORT void setLaserAlignDotIntensity(double intensity, double maxIntensity, int i);
VINTARA_EXPORT void setAttachMarkerAngle(int i, int angle);
VINTARA_EXPORT void setDotVisible(int i, bool visible);
VINTARA_EXPORT void setCustomAccuracyText(int i, const char* text);
VINTARA_EXPORT void setActiveLaserAlignDots(int* indices, int n);
VINTARA_EXPORT void setShowHandOnDots(int* indices, int n, bool inverted);
VINTARA_EXPORT void setLeftAlignOnDots(int* indices, int n);
VINTARA_EXPORT void setRightAlignOnDots(int* indices, int n);
VINTARA_EXPORT void setLaserAlignAccuracyThreshold(int threshold);
VINTARA_EXPORT void setPartialColor(bool partial);
VINTARA_EXPORT void FlipLaserPos(void);
VINTARA_EXPORT void ResetLaserPos(void);
VINTARA_EXPORT void setLaserAlignDebugText(const char* text);
VINTARA_EXPORT void setLaserAlignBezelOptions(const char* options);
VINTARA_EXPORT void setLaserAlignClosenessOptions(const char* options);
VINTARA_EXPORT void setBezelOptionSelect(int index);
VINTARA_EXPORT void setLaserClosenessOptionSelect(int index);
VINTARA_EXPORT void showMultiLaserScreen(int totalLasers, int screenIndex, int screenWidth);
VINTARA_EXPORT void showAlignState(int state);
VINTARA_EXPORT void setIsPhysicalDone(bool done);
VINTARA_EXPORT void hideLaserAlignInfo(void);
VINTARA_EXPORT void showLaserAlignRetryCancelView(bool show);

// Messages, dialogs and texts.
VINTARA_EXPORT void showNotificationDialog(const char* title, const char* text, bool showCancel);
VINTARA_EXPORT void closeNotificationDialog(void);
VINTARA_EXPORT void showTooltip(const char* text, int len);
// MainWindow's message hiding withdraws a balloon only while the tray icon is visible; on Unity, a
// desktop notification that has been shown is not withdrawn.
VINTARA_EXPORT void hideMessage(void);
VINTARA_EXPORT void setText(const char** names, const char** values, const int* nameLens,
                            const int* valueLens, int count);

// Troubleshooting preview, blob overlay and processing figures.
VINTARA_EXPORT void updatePreview(unsigned char* data, int width, int height);
VINTARA_EXPORT void showBlobs(int* x, int* y, int* width, int* height, int* id, int sensorId,
                              double* angle1, double* angle2, double* area, int videoWidth,
                              int videoHeight, int count);
VINTARA_EXPORT void showProcessingDetails(double processingTime, int fps, int dfps, int hblank,
                                          int frame, int startX, int startY, int width,
                                          int height);
VINTARA_EXPORT void setK(double k0);
VINTARA_EXPORT void setSensorResolution(int resolution1, int resolution2);
VINTARA_EXPORT void setAutoStartCheckbox(bool on);

#ifdef __cplusplus
}
#endif
