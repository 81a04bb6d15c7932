/*
 * Starts a private Xvfb server and, if asked, openbox as child processes, opens an Xlib connection
 * to that server, and answers test questions about focus, mapping, coordinates and pixels by
 * polling it. The constructor first runs startServer, which learns the display number over a pipe,
 * then exports DISPLAY so that Qt and later xdotool runs reach the same server, and only then
 * starts the window manager, whose readiness is checked through the open connection. A non-null
 * display_ is the only sign that set-up succeeded. The destructor closes the connection before
 * stopping the manager and then the server.
 */
#include "xdesktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace panel_test {

namespace {

// How long the server and the window manager may take to come up on a
// loaded machine; both are polled and are usually ready far sooner.
const auto kStartDeadline = std::chrono::seconds(30);
// Each pollUntil check sleeps this long between tries, so a 20 s wait makes at most about 2000
// checks.
const auto kPollInterval = std::chrono::milliseconds(10);

// Runs a program as a child whose output goes nowhere; it ends with the test
// process even when that dies. keepFd stays open in the child. Used before
// the panel starts any thread.
pid_t spawn(const std::vector<std::string>& arguments, int keepFd = -1)
{
    // argv points into the strings of arguments; the forked child has its own copy of them, so
    // they stay valid up to execvp.
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The kernel sends the child SIGTERM when the parent dies, so no server outlives a crashed
        // test.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        // Closes every inherited descriptor from 3 to 1023 except keepFd, which is how the write
        // end of Xvfb's pipe survives.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != keepFd)
                close(fd);
        execvp(argv[0], argv.data());
        // Exit status 127 marks a failed exec.
        _exit(127);
    }
    return pid;
}

void stop(pid_t& pid)
{
    // A pid of -1 covers both a child that was never started and a failed fork; resetting it to -1
    // below makes a second call do nothing.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

template <typename Condition>
bool pollUntil(Condition condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so a condition that is already true succeeds
    // even with a zero timeout.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

}  // namespace

XDesktop::XDesktop(WindowManager manager, int width, int height)
{
    if (!startServer(width, height))
        return;
    setenv("DISPLAY", name_.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    display_ = XOpenDisplay(name_.c_str());
    // If the manager never announces itself, display_ is left null and running() reports false;
    // the manager process is stopped only by the destructor.
    if (display_ && manager == WindowManager::Openbox && !startWindowManager()) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
}

XDesktop::~XDesktop()
{
    if (display_)
        XCloseDisplay(display_);
    stop(manager_);
    stop(server_);
}

bool XDesktop::startServer(int width, int height)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    server_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp"},
                    fds[1]);
    // The parent drops its copy of the write end, so read() sees end of file if Xvfb exits before
    // writing.
    close(fds[1]);
    // Xvfb writes the number of the display it took once it accepts clients.
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    const int waitMs = int(std::chrono::milliseconds(kStartDeadline).count());
    // The 30 s limit applies to each byte in turn, not to the whole read. For example, the bytes
    // '4', '2', '\n' give the name ":42".
    while (poll(&ready, 1, waitMs) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    // Nothing read means Xvfb exited or timed out.
    if (number.empty())
        return false;
    name_ = ":" + number;
    return true;
}

bool XDesktop::startWindowManager()
{
    manager_ = spawn({"openbox", "--sm-disable"});
    return pollUntil([this] { return windowManagerReady(); }, kStartDeadline);
}

// A window manager that follows the desktop conventions announces itself on
// the root window once it manages the screen.
bool XDesktop::windowManagerReady()
{
    const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long count, rest;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False,
                                          XA_WINDOW, &type, &format, &count, &rest, &data);
    if (data)
        XFree(data);
    // Only a property that exists and holds one value of window type gives count 1; data is freed
    // whatever the outcome.
    return status == Success && count == 1;
}

unsigned long XDesktop::inputFocus()
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    // None is already 0, so both "no focus" cases compare as 0.
    return focus == PointerRoot ? 0 : focus;
}

bool XDesktop::waitForFocus(unsigned long window, std::chrono::milliseconds timeout)
{
    return pollUntil([&] { return inputFocus() == window; }, timeout);
}

bool XDesktop::viewable(unsigned long window)
{
    XWindowAttributes attributes;
    // IsViewable requires the window and all of its ancestors to be mapped.
    return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
}

bool XDesktop::waitViewable(unsigned long window, std::chrono::milliseconds timeout)
{
    return pollUntil([&] { return viewable(window); }, timeout);
}

bool XDesktop::waitGone(unsigned long window, std::chrono::milliseconds timeout)
{
    return pollUntil([&] { return !viewable(window); }, timeout);
}

QPoint XDesktop::toScreen(unsigned long window, QPoint pixel)
{
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), pixel.x(), pixel.y(), &x, &y, &child);
    return QPoint(x, y);
}

// Spawned rather than forked: the panel's threads run by now.
void XDesktop::xdotool(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv{const_cast<char*>("xdotool")};
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // Waits for xdotool so the input has been sent before returning; a failed spawn is silently
    // skipped.
    if (posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ) == 0)
        waitpid(pid, nullptr, 0);
    posix_spawn_file_actions_destroy(&quiet);
}

void XDesktop::click(QPoint screen)
{
    xdotool({"mousemove", std::to_string(screen.x()), std::to_string(screen.y()), "click", "1"});
}

QImage XDesktop::grab(QRect area)
{
    XImage* x = XGetImage(display_, DefaultRootWindow(display_), area.x(), area.y(), unsigned(area.width()),
                          unsigned(area.height()), AllPlanes, ZPixmap);
    // XGetImage fails, for example, for an area outside the screen, and the caller then gets a
    // null image.
    if (!x)
        return QImage();
    QImage image(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y)
        for (int col = 0; col < area.width(); ++col)
            image.setPixel(col, y, 0xFF000000u | QRgb(XGetPixel(x, col, y) & 0xFFFFFF));
    XDestroyImage(x);
    return image;
}

}  // namespace panel_test
