#pragma once

// A private X server (Xvfb) for one test process, with or without the openbox
// window manager. DISPLAY and Qt's platform point at it while it runs, so
// that the windows of the code under test and of the programs a test starts
// go to it. The test sends keys and clicks through xdotool, with the server's
// standard keymap, as a user's keyboard and mouse would; it polls the server
// for the focus and for windows being shown, and reads back what the screen
// or a window shows.
//
// The server and the window manager end with the thread that made the
// object, even when the test dies: make it on the test's main thread.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

struct _XDisplay;

namespace xserver {

enum class WindowManager { none, openbox };

inline const char* nameOf(WindowManager manager)
{
    return manager == WindowManager::none ? "NoWindowManager" : "Openbox";
}
// How test names and messages show it.
inline void PrintTo(WindowManager manager, std::ostream* os) { *os << nameOf(manager); }

struct Point {
    int x = 0;
    int y = 0;
};

struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Pixels read back from the server, row after row, each 0xffRRGGBB (the
// layout of Qt's QRgb and, as bytes, of OpenCV's BGRA).
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    bool empty() const { return pixels.empty(); }
    std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
    std::uint8_t red(int x, int y) const { return std::uint8_t(at(x, y) >> 16); }
    bool operator==(const Image& o) const { return width == o.width && height == o.height && pixels == o.pixels; }
    bool operator!=(const Image& o) const { return !(*this == o); }
};

class XServer {
public:
    // Starts the server with a screen of the given size and, if asked, the
    // window manager, and waits until both are ready; running() says whether
    // they came up.
    explicit XServer(WindowManager manager = WindowManager::none, int width = 1280, int height = 1024);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool running() const { return display_ != nullptr; }
    // ":N", also in DISPLAY for this process and its children.
    const std::string& display() const { return name_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Windows, by their X ids.
    // The first viewable window with this title, or 0 when none appears in time.
    unsigned long waitForWindow(const std::string& title, std::chrono::milliseconds timeout);
    // The window that holds the input focus (0 for none or the pointer root).
    unsigned long inputFocus();
    // Poll the server until the window holds the input focus, is mapped and
    // viewable, or is not (any more).
    bool waitForFocus(unsigned long window, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool waitViewable(unsigned long window, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool waitGone(unsigned long window, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Where a pixel of a window lies on the screen, as the server places it.
    Point toScreen(unsigned long window, Point pixel);
    // Poll the server until a click at a screen position would reach the
    // window: it is the window, or holds the window, seen there on top.
    bool waitOnTopAt(unsigned long window, Point screen, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Asks the window manager to close the window, as a task bar's close
    // button does (the manager then asks the client to close it).
    void closeThroughWindowManager(unsigned long window);
    // Where the close button of the title bar the window manager framed the
    // window with lies on the screen (the centre of the title bar's right-most
    // button, where openbox's default layout puts close); nothing when the
    // window has no frame.
    std::optional<Point> closeButtonOf(unsigned long window);

    // Input through xdotool, each run waited for.
    // xdotool with these arguments (e.g. {"key", "Escape"}).
    void xdotool(const std::vector<std::string>& arguments);
    // Presses a key (a keysym name such as "Up" or "Escape") for the window
    // that has the focus.
    void sendKey(const std::string& keysym);
    // A left click at a screen position, the pointer moved there in the same
    // run without waiting for it to arrive.
    void clickOnScreen(Point screen);
    // Moves the pointer to (x, y) of a window and waits until it is there; a
    // left click there once it is.
    void movePointer(unsigned long window, int x, int y);
    void click(unsigned long window, int x, int y);

    // Read-back.
    // What the screen shows in area.
    Image grab(Area area);
    // A window's first width x height pixels; empty when the window is gone
    // or smaller than that.
    Image capture(unsigned long window, int width, int height);
    // The whole screen. It is read again only when something was drawn
    // since the last call; otherwise the same image comes back.
    const Image& screen();
    // Screen reads so far: equal from one screen() to the next when the
    // screen has not changed in between.
    int screenReads() const { return screenReads_; }

private:
    bool startServer();
    bool startWindowManager();
    bool windowManagerReady();
    bool windowManagerMapsWindows();
    bool viewable(unsigned long window);
    bool pointerAt(unsigned long window, int x, int y);
    bool onTopAt(unsigned long window, Point screen);
    bool screenChanged();
    bool readScreenShared();

    struct SharedImage;

    pid_t serverPid_ = -1;
    pid_t managerPid_ = -1;
    std::string name_;
    int width_;
    int height_;
    _XDisplay* display_ = nullptr;

    std::unique_ptr<SharedImage> shared_;
    unsigned long damage_ = 0;
    int damageEvent_ = 0;
    int screenReads_ = 0;
    Image screen_;
};

}  // namespace xserver
