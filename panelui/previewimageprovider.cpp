/*
 * Holds one owned image behind a mutex; a null newImage becomes an empty QImage, so requestImage
 * always has an image to copy.
 */
#include "previewimageprovider.h"

PreviewImageProvider::PreviewImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image), image(new QImage)
{
}

QImage PreviewImageProvider::requestImage(const QString&, QSize*, const QSize&)
{
    QMutexLocker locked(&lock);
    return image->copy();
}

void PreviewImageProvider::setImage(QImage* newImage)
{
    QMutexLocker locked(&lock);
    image.reset(newImage ? newImage : new QImage);
}
