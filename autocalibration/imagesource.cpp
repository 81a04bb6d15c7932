#include "imagesource.h"

namespace kvac {

ImageSource::GetImageCallback ImageSource::getImageCB = nullptr;
ImageSource::SetExposureCallback ImageSource::setExposureCB = nullptr;

ImageSource::ImageSource(int cameraIndex_, int width, int height)
    : exposure(0), cameraIndex(cameraIndex_), width_(width), height_(height)
{
}

cv::Mat ImageSource::getImage()
{
    if (!getImageCB)
        return cv::Mat();
    return ImagePtrToIpl(getImageCB(cameraIndex));
}

cv::Mat ImageSource::ImagePtrToIpl(unsigned char* buffer)
{
    if (!buffer || width_ <= 0 || height_ <= 0)
        return cv::Mat();
    // Rows are back to back: the step is the frame width, so a width that is
    // not a multiple of 4 never reads past the host's buffer.
    frameHeader = cv::Mat(height_, width_, CV_8UC1, buffer, static_cast<size_t>(width_));
    return frameHeader;
}

void ImageSource::setExposure(int value)
{
    if (setExposureCB)
        setExposureCB(value);
}

} // namespace kvac
