#pragma once

#include <QImage>
#include <QMutex>
#include <QQuickImageProvider>

#include <memory>

// Serves the troubleshooting preview ("image://preview/<n>"). requestImage runs
// on the QML image-loading thread while setImage runs on the user-interface
// thread: a lock keeps them apart, and every request gets its own deep copy,
// because the current image wraps the host's buffer, which is only valid until
// the host's next frame.
class PreviewImageProvider : public QQuickImageProvider {
public:
    PreviewImageProvider();

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
    // Takes ownership of image and drops the previous one.
    void setImage(QImage* image);

private:
    QMutex lock;
    std::unique_ptr<QImage> image;
};
