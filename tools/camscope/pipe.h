#pragma once

// camscope's bridge between the QML screen and the video source, and the
// screen's drawing-finished acknowledgement for the display thread.

#include <QObject>

#include <atomic>

class IVideoSource;

class Pipe : public QObject {
    Q_OBJECT
public:
    explicit Pipe(QObject* parent = nullptr);

    Q_INVOKABLE void onImageDrawingFinished();
    Q_INVOKABLE void switchFilter(bool s);
    Q_INVOKABLE void setExposure(int exp);
    Q_INVOKABLE int incrementExposure();
    Q_INVOKABLE int decrementExposure();
    Q_INVOKABLE int getStartExposure();
    Q_INVOKABLE int showTouchSignal();
    Q_INVOKABLE int getSensorWidth();
    Q_INVOKABLE int getSensorHeight();
    Q_INVOKABLE bool isSensor();
    Q_INVOKABLE void setWindow(int x, int y, int width, int height);
    Q_INVOKABLE void setRobustMode(int l);

    void setImageDrawingFinished(bool finished);
    bool isImageDrawingFinished() const;
    void setSource(IVideoSource* s) { source = s; }

private:
    std::atomic<bool> imageDrawingFinished{true};
    IVideoSource* source = nullptr;
};
