/*
 * Runs a private Xvfb server and an openbox window manager as child processes, so tests can open
 * real windows, and reads the root window back as an 8-bit grey image. The constructor learns the
 * display number through a pipe, points DISPLAY and Qt at it, opens a connection and waits until
 * openbox announces itself on the root window. A Damage object on the root window lets grab return
 * the previous image when nothing was drawn since. Reads use a shared-memory image created on the
 * first read, with XGetImage as the fallback; the destructor releases it before closing the
 * connection, then stops openbox and the server.
 */
#include "xserver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>

#include <opencv2/imgproc.hpp>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvactest {

struct XServer::SharedMemory {
    XShmSegmentInfo info{};
};

namespace {

// How long the server and the window manager may take to come up on a
// loaded machine; both are polled and usually ready in a fraction of it.
const int kStartDeadlineMs = 30000;

// Forks and executes argv[0] through PATH. The parent gets the child's pid, or -1 when fork fails;
// a child whose exec fails exits with 127.
pid_t spawn(const char* const argv[], int keepFd)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // The server and the window manager end with the test, even when
        // the test dies.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The child keeps none of the test's output channels open.
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        // Every inherited descriptor except keepFd is closed, so the child never holds a pipe's
        // read end open; a keepFd of -1 closes them all.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != keepFd)
                close(fd);
        execvp(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
    return pid;
}

// Sends SIGTERM and polls for the exit 100 times, 20 ms apart (about two seconds), before SIGKILL
// and a blocking wait. Setting pid to -1 makes a second call return at once, as does a call for a
// process that never started.
void stop(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

} // namespace

XServer::XServer(int width, int height)
    : width_(width), height_(height)
{
    if (!startServer(width, height))
        return;
    setenv("DISPLAY", name_.c_str(), 1);
    // The library's windows must reach this server, whatever the test
    // environment chose for Qt.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    display_ = XOpenDisplay(name_.c_str());
    // A server without a ready window manager counts as not running: the display is closed, so
    // running() returns false.
    if (display_ && !startWindowManager()) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
    int error;
    // Without the Damage extension, damage_ stays 0 and screenChanged reports a change on every
    // call, so each grab reads the screen.
    if (display_ && XDamageQueryExtension(display_, &damageEvent_, &error))
        damage_ = XDamageCreate(display_, DefaultRootWindow(display_), XDamageReportNonEmpty);
}

bool XServer::screenChanged()
{
    if (!damage_)
        return true;
    // XSync makes the server handle all earlier requests, so damage from drawing already sent is
    // queued before the queue is drained.
    XSync(display_, False);
    bool changed = false;
    while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == damageEvent_ + XDamageNotify)
            changed = true;
    }
    if (changed)
        XDamageSubtract(display_, damage_, 0, 0);
    return changed;
}

XServer::~XServer()
{
    releaseSharedImage();
    if (display_)
        XCloseDisplay(display_);
    stop(managerPid_);
    stop(serverPid_);
}

bool XServer::startServer(int width, int height)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", nullptr};
    serverPid_ = spawn(argv, fds[1]);
    // The parent closes its copy of the write end so that, once Xvfb exits or fails to start, read
    // sees end of file instead of waiting.
    close(fds[1]);
    // Xvfb writes the display number it took once it accepts connections.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // Each character may take up to kStartDeadlineMs to arrive. The number ends at a newline, end
    // of file or a read error; for "1\n" the name becomes ":1".
    while (poll(&p, 1, kStartDeadlineMs) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    if (number.empty())
        return false;
    name_ = ":" + number;
    return true;
}

bool XServer::startWindowManager()
{
    const char* argv[] = {"openbox", "--sm-disable", nullptr};
    managerPid_ = spawn(argv, -1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartDeadlineMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (windowManagerReady())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return windowManagerReady();
}

bool XServer::windowManagerReady()
{
    // EWMH window managers set this root-window property to their check window; one WINDOW item
    // means openbox is up.
    const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long count;
    unsigned long rest;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False, XA_WINDOW,
                                          &type, &format, &count, &rest, &data);
    const bool ready = status == Success && count == 1;
    if (data)
        XFree(data);
    return ready;
}

// The screen is read through shared memory when the server offers it (a
// few milliseconds for a full HD screen), else through the X connection.
bool XServer::attachSharedImage()
{
    if (shmImage_)
        return true;
    if (!XShmQueryExtension(display_))
        return false;
    shm_.reset(new SharedMemory());
    Visual* visual = DefaultVisual(display_, DefaultScreen(display_));
    const int depth = DefaultDepth(display_, DefaultScreen(display_));
    shmImage_ = XShmCreateImage(display_, visual, depth, ZPixmap, nullptr, &shm_->info, width_, height_);
    if (!shmImage_)
        return false;
    shm_->info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(shmImage_->bytes_per_line) * height_, IPC_CREAT | 0600);
    if (shm_->info.shmid < 0) {
        XDestroyImage(shmImage_);
        shmImage_ = nullptr;
        return false;
    }
    shm_->info.shmaddr = shmImage_->data = static_cast<char*>(shmat(shm_->info.shmid, nullptr, 0));
    shm_->info.readOnly = False;
    const bool attached = XShmAttach(display_, &shm_->info);
    // The sync makes the server complete XShmAttach before the segment is marked for removal;
    // after that, only the existing attachments keep the segment alive.
    XSync(display_, False);
    // Marked for removal now: the segment goes away once both sides detach.
    shmctl(shm_->info.shmid, IPC_RMID, nullptr);
    if (!attached) {
        shmdt(shm_->info.shmaddr);
        // data is cleared first because XDestroyImage frees the data pointer, and here that
        // pointer is the shared segment, not heap memory.
        shmImage_->data = nullptr;
        XDestroyImage(shmImage_);
        shmImage_ = nullptr;
        return false;
    }
    return true;
}

void XServer::releaseSharedImage()
{
    if (!shmImage_)
        return;
    XShmDetach(display_, &shm_->info);
    XSync(display_, False);
    shmdt(shm_->info.shmaddr);
    shmImage_->data = nullptr;
    XDestroyImage(shmImage_);
    shmImage_ = nullptr;
}

cv::Mat XServer::grab()
{
    // The cached Mat shares its pixels with every earlier return value, so a caller that writes
    // into a grab changes what later unchanged grabs return.
    if (!screenChanged() && !lastGrab_.empty())
        return lastGrab_;
    ++grabCount_;
    cv::Mat grey(height_, width_, CV_8UC1, cv::Scalar(0));
    // lastGrab_ shares grey's buffer. cvtColor in toGrey writes into that buffer because the size
    // and type already match, so the cache ends up holding the filled image.
    lastGrab_ = grey;
    if (!display_)
        return grey;
    if (attachSharedImage() && XShmGetImage(display_, DefaultRootWindow(display_), shmImage_, 0, 0, AllPlanes)) {
        toGrey(shmImage_, grey);
        return grey;
    }
    // Fallback when shared memory is unavailable or XShmGetImage fails; this image is allocated on
    // each call and destroyed after conversion.
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), 0, 0, width_, height_, AllPlanes, ZPixmap);
    if (!image)
        return grey;
    toGrey(image, grey);
    XDestroyImage(image);
    return grey;
}

void XServer::toGrey(_XImage* image, cv::Mat& grey) const
{
    if (image->bits_per_pixel != 32)
        return;
    const cv::Mat bgra(height_, width_, CV_8UC4, image->data, static_cast<size_t>(image->bytes_per_line));
    cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
}

} // namespace kvactest
