#include "genericimageprovider.h"

GenericImageProvider::GenericImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage GenericImageProvider::requestImage(const QString&, QSize* size, const QSize&) {
    std::lock_guard<std::mutex> guard(lock);
    // A deep copy: the held image wraps a frame buffer that the video source
    // frees at its next hand-over, while the scene may keep what it was given.
    QImage copy = image ? image->copy() : QImage();
    if (size) *size = copy.size();
    return copy;
}

void GenericImageProvider::setImage(QImage* newImage) {
    std::lock_guard<std::mutex> guard(lock);
    image.reset(newImage);
}
