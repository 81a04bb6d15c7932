#pragma once

#include <opencv2/core/mat.hpp>

#include <string>

// An offline frame source: reads numbered image files prefix0.png,
// prefix1.png, ... one per call, as 8-bit grey images.
class FileVideoSource
{
public:
    explicit FileVideoSource(const char* prefix);

    // The next frame, or null when its file cannot be read. The image
    // belongs to the source and is valid until the next call. Each call
    // moves on to the next number, whether or not its file was read.
    const cv::Mat* getImage();

    // The name of the file the next getImage reads.
    std::string nextFileName() const;

private:
    std::string prefix;
    int frameNumber = 0;
    cv::Mat image;
};
