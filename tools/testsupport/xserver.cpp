#include "xserver.h"

#include <X11/Xlib.h>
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
    if (XFetchName(display, w, &name) && name) {
        result = name;
        XFree(name);
    }
    return result;
}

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

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

void run(const std::vector<std::string>& command) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& s : command) argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

}  // namespace

XServer::XServer() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const std::string fd = std::to_string(fds[1]);
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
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
}

XServer::~XServer() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

unsigned long XServer::waitForWindow(const std::string& title, int timeoutMs) {
    Display* display = XOpenDisplay(display_.c_str());
    if (!display) return 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Window found = 0;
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

void XServer::focus(unsigned long window) {
    run({"xdotool", "windowfocus", "--sync", std::to_string(window)});
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
}

void XServer::sendKey(const std::string& keysym) {
    bindToSpareKey(keysym);
    run({"xdotool", "key", keysym});
}

void XServer::bindToSpareKey(const std::string& name) {
    const KeySym keysym = name.rfind("0x", 0) == 0 ? std::strtoul(name.c_str(), nullptr, 16)
                                                   : XStringToKeysym(name.c_str());
    if (keysym == NoSymbol) return;
    Display* display = XOpenDisplay(display_.c_str());
    if (!display) return;
    if (XKeysymToKeycode(display, keysym) == 0) {
        int minCode = 0, maxCode = 0;
        XDisplayKeycodes(display, &minCode, &maxCode);
        for (int code = maxCode; code >= minCode; --code) {
            int perCode = 0;
            KeySym* held = XGetKeyboardMapping(display, KeyCode(code), 1, &perCode);
            bool spare = true;
            for (int i = 0; held && i < perCode; ++i) spare = spare && held[i] == NoSymbol;
            if (held) XFree(held);
            if (!spare) continue;
            KeySym bound = keysym;
            XChangeKeyboardMapping(display, code, 1, &bound, 1);
            XSync(display, False);
            break;
        }
    }
    XCloseDisplay(display);
}

void XServer::click(unsigned long window, int x, int y) {
    // "mousemove --sync" waits for the pointer to leave where it is: sent to
    // the place it already has, it waits about 15 s in vain before clicking.
    if (pointerAt(window, x, y)) {
        run({"xdotool", "click", "1"});
        return;
    }
    run({"xdotool", "mousemove", "--sync", "--window", std::to_string(window), std::to_string(x),
         std::to_string(y), "click", "1"});
}

bool XServer::pointerAt(unsigned long window, int x, int y) {
    Display* display = XOpenDisplay(display_.c_str());
    if (!display) return false;
    Window root, child;
    int rootX = 0, rootY = 0, windowX = -1, windowY = -1;
    unsigned mask = 0;
    const bool sameScreen =
        XQueryPointer(display, window, &root, &child, &rootX, &rootY, &windowX, &windowY, &mask);
    XCloseDisplay(display);
    return sameScreen && windowX == x && windowY == y;
}

}  // namespace toolstest
