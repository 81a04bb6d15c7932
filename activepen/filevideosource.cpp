#include "filevideosource.h"

#include "filecheck/RegularFile.h"

#include <opencv2/imgcodecs.hpp>


namespace {

const char* const kFrameFileExtension = ".png";

} // namespace

// The prefix is copied: the caller's text need not outlive the source.
FileVideoSource::FileVideoSource(const char* prefix) : prefix(prefix ? prefix : "") {}

std::string FileVideoSource::nextFileName() const
{
    return prefix + std::to_string(frameNumber) + kFrameFileExtension;
}

const cv::Mat* FileVideoSource::getImage()
{
    const std::string path = nextFileName();
    ++frameNumber;
    image.release();
    // imread warns on standard error about a missing file, and would wait
    // for ever on a FIFO: test it first.
    if (!RegularFile(path.c_str()).isOpen())
        return nullptr;
    try {
        image = cv::imread(path, cv::IMREAD_GRAYSCALE);
    } catch (const cv::Exception&) {
        image.release();
    }
    return image.empty() ? nullptr : &image;
}
