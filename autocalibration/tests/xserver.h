#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <sys/types.h>

struct _XDisplay;
struct _XImage;

namespace kvactest {

// A private X server (Xvfb) with the openbox window manager for the tests
// that project into a real full-screen window. DISPLAY points at it while it
// runs; the screen can be read back as a grey image.
class XServer {
public:
    XServer(int width, int height);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool running() const { return display_ != nullptr; }
    const std::string& displayName() const { return name_; }
    // What the screen shows now, as 8-bit grey. The screen is read again
    // only when something was drawn since the last grab.
    cv::Mat grab();
    // Screen reads so far; equal from one grab to the next when the screen
    // has not changed in between.
    int grabCount() const { return grabCount_; }

private:
    bool startServer(int width, int height);
    bool startWindowManager();
    bool windowManagerReady();
    bool screenChanged();
    bool attachSharedImage();
    void releaseSharedImage();
    void toGrey(_XImage* image, cv::Mat& grey) const;

    pid_t serverPid_ = -1;
    pid_t managerPid_ = -1;
    std::string name_;
    struct SharedMemory;

    _XDisplay* display_ = nullptr;
    _XImage* shmImage_ = nullptr;
    std::unique_ptr<SharedMemory> shm_;
    unsigned long damage_ = 0;
    int damageEvent_ = 0;
    int grabCount_ = 0;
    cv::Mat lastGrab_;
    int width_;
    int height_;
};

} // namespace kvactest
