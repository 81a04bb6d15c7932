/*
 * Starts a private Xvfb server and, if asked, openbox, and sets DISPLAY to that server for this
 * process and its children. The server reports its chosen display number through a pipe. Each
 * query method opens its own short-lived Xlib connection and closes it before returning. Input
 * goes through xdotool, run synchronously with its output discarded. The destructor stops the
 * window manager before the server.
 */
#include "xserver.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace toolstest {

namespace {

std::string windowName(Display* display, Window w) {
    char* name = nullptr;
    std::string result;
    // A zero return or null name means the window has no title, which gives an empty string.
    if (XFetchName(display, w, &name) && name) {
        result = name;
        XFree(name);
    }
    return result;
}

// Depth-first search in preorder. The title is compared before attributes are fetched, and the
// loop stops at the first hit. The result is 0 when nothing matches or XQueryTree fails.
Window findViewable(Display* display, Window w, const std::string& title) {
    XWindowAttributes attributes;
    if (windowName(display, w) == title && XGetWindowAttributes(display, w, &attributes) &&
        attributes.map_state == IsViewable) {
        return w;
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, w, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) found = findViewable(display, children[i], title);
    if (children) XFree(children);
    return found;
}

// Returning 0 keeps Xlib from calling its default handler, which prints the error and exits the
// process.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

void run(const std::vector<std::string>& command) {
    // Prepared before fork: the child of a threaded process may not allocate.
    std::vector<char*> argv;
    // The pointers point into `command`, which outlives the child's exec.
    for (const std::string& s : command) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    // The call blocks until the command ends; its status is not looked at.
    waitpid(pid, &status, 0);
}

}  // namespace

XServer::XServer(WindowManager windowManager) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // The string is built before fork, so the child allocates nothing.
    const std::string fd = std::to_string(fds[1]);
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        // With -displayfd, Xvfb picks a free display number and writes it as a newline-terminated
        // string once it is listening.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    // Windows go to this server, even where the caller chose Qt's offscreen platform.
    unsetenv("QT_QPA_PLATFORM");
    if (windowManager == WindowManager::openbox) startOpenbox();
}

XServer::~XServer() {
    // Each pid of -1 was never forked and is skipped. Each other pid gets SIGTERM and a blocking
    // wait.
    for (pid_t pid : {windowManagerPid_, pid_}) {
        if (pid <= 0) continue;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

void XServer::startOpenbox() {
    windowManagerPid_ = fork();
    if (windowManagerPid_ == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The manager is in charge once it has announced itself on the root window.
    Display* display = XOpenDisplay(display_.c_str());
    if (!display) throw std::runtime_error("cannot reach Xvfb");
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool announced = false;
    while (!announced && std::chrono::steady_clock::now() < deadline) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // The check asks for one 32-bit window item. Success with items == 1 means the manager has
        // set the property. Polling runs every 20 ms for up to 30 s.
        announced = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                       &format, &items, &after, &data) == Success &&
                    items == 1;
        if (data) XFree(data);
        if (!announced) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(display);
    if (!announced) throw std::runtime_error("openbox did not start");
}

void XServer::closeThroughWindowManager(unsigned long window) {
    Display* display = XOpenDisplay(display_.c_str());
    if (!display) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // the request comes from a pager or task bar
    // The redirect and notify masks on the root window let the window manager receive the request.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // The flush happens before close so the event reaches the server.
    XSync(display, False);
    XCloseDisplay(display);
}

unsigned long XServer::waitForWindow(const std::string& title, int timeoutMs) {
    Display* display = XOpenDisplay(display_.c_str());
    if (!display) return 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Window found = 0;
    // Polling repeats every 50 ms until the deadline. The result is 0 if no connection could be
    // opened or no window appeared in time.
    while (!found && std::chrono::steady_clock::now() < deadline) {
        found = findViewable(display, DefaultRootWindow(display), title);
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XCloseDisplay(display);
    return found;
}

Grey8Image XServer::capture(unsigned long window, int width, int height) {
    Grey8Image image;
    Display* display = XOpenDisplay(display_.c_str());
    if (!display) return image;
    // A window smaller than asked for (or gone) gives an empty image, not an X error.
    XSetErrorHandler(ignoreErrors);
    XWindowAttributes attributes;
    // The size check comes first because XGetImage on an area outside the window fails with an X
    // error.
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.width < width ||
        attributes.height < height) {
        XCloseDisplay(display);
        return image;
    }
    XImage* x = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (x) {
        image.width = width;
        image.height = height;
        image.pixels.resize(std::size_t(width) * height);
        for (int y = 0; y < height; ++y) {
            for (int col = 0; col < width; ++col) {
                image.pixels[std::size_t(y) * width + col] =
                    static_cast<std::uint8_t>((XGetPixel(x, col, y) & x->red_mask) >> 16);
            }
        }
        XDestroyImage(x);
    }
    XCloseDisplay(display);
    return image;
}

void XServer::sendKey(const std::string& keysym) { run({"xdotool", "key", keysym}); }

void XServer::movePointer(unsigned long window, int x, int y) {
    // "mousemove --sync" waits for the pointer to leave where it is: sent to
    // the place it already has, it waits about 15 s in vain.
    if (pointerAt(window, x, y)) return;
    run({"xdotool", "mousemove", "--sync", "--window", std::to_string(window), std::to_string(x),
         std::to_string(y)});
}

void XServer::click(unsigned long window, int x, int y) {
    movePointer(window, x, y);
    // The click happens wherever the pointer is now, which movePointer has just put at (x, y).
    run({"xdotool", "click", "1"});
}

bool XServer::pointerAt(unsigned long window, int x, int y) {
    Display* display = XOpenDisplay(display_.c_str());
    if (!display) return false;
    Window root, child;
    // The -1 start values cannot match a requested position if the query fills nothing.
    int rootX = 0, rootY = 0, windowX = -1, windowY = -1;
    unsigned mask = 0;
    const bool sameScreen =
        XQueryPointer(display, window, &root, &child, &rootX, &rootY, &windowX, &windowY, &mask);
    XCloseDisplay(display);
    // XQueryPointer returns False when the pointer is on another screen. The window coordinates
    // are relative to `window`.
    return sameScreen && windowX == x && windowY == y;
}

}  // namespace toolstest
