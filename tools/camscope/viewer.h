#pragma once

// camscope's window: the QML screen over the live sensor image, fed one
// frame at a time by a display thread that waits for the screen's
// acknowledgement before it fetches the next frame.

#include <QObject>
#include <QRgb>
#include <QVector>

#include <atomic>
#include <thread>

class QApplication;
class QQuickItem;
class QQuickWidget;
class IVideoSource;
class Pipe;
class GenericImageProvider;

class Viewer : public QObject {
    Q_OBJECT
public:
    static constexpr int kToolBarHeight = 90;

    Viewer(QApplication* application, QObject* parent = nullptr);
    // Ends the display thread before the window goes.
    ~Viewer() override;

    void show(bool visible);
    // Shown and not closed since.
    bool isOpen() const;
    // Starts the display thread when there is a source; shows the screen's
    // sensor state either way.
    void setSensor(IVideoSource* source);
    void showFpsDfps(int fps, int dfps);
    void showHBlanking(int hblank);
    void showDataLen(int datalen);
    void showSensorBlocked();
    void showImage(unsigned char* frame, int width, int height);
    bool isImageDrawingFinished() const;

    QQuickWidget* widget() const { return view; }
    QQuickItem* rootObject() const { return root; }

signals:
    void signalUpdateImage();

public slots:
    void showImageRequested();

private:
    void displayLoop();
    void setRootProperty(const char* name, int value);

    std::atomic<bool> running{false};
    IVideoSource* source = nullptr;
    QApplication* application;
    QQuickWidget* view;
    QQuickItem* root = nullptr;
    Pipe* pipe = nullptr;
    std::atomic<bool> shown{false};
    GenericImageProvider* provider;
    QVector<QRgb> colorTable;
    std::thread displayThread;
};
