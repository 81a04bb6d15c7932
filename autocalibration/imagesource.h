#pragma once

#include <opencv2/core.hpp>

namespace kvac {

// One camera of the run. Frames come from the host through a process-wide
// callback; the frame header wraps the host's buffer without copying it.
class ImageSource {
public:
    using GetImageCallback = unsigned char* (*)(int cameraIndex);
    using SetExposureCallback = void (*)(int exposure);

    ImageSource(int cameraIndex, int width, int height);

    // The camera's newest frame, or an empty image when there is none. The
    // pixels stay the host's and are valid until the next frame request.
    cv::Mat getImage();
    cv::Mat ImagePtrToIpl(unsigned char* buffer);
    void setExposure(int exposure);

    static GetImageCallback getImageCB;
    static SetExposureCallback setExposureCB;

    int exposure;
    int cameraIndex;

private:
    int width_;
    int height_;
    cv::Mat frameHeader;
};

} // namespace kvac
