#pragma once

// Hands the newest frame to the QML screen as "image://img/<n>".

#include <QImage>
#include <QQuickImageProvider>

#include <memory>
#include <mutex>

class GenericImageProvider : public QQuickImageProvider {
public:
    GenericImageProvider();

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
    // Takes ownership of `image` and drops the previous one.
    void setImage(QImage* image);

private:
    std::mutex lock;
    std::unique_ptr<QImage> image;
};
