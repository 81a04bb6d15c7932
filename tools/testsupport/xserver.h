#pragma once

// A private X server (Xvfb) for one test, with a way to send real input to
// a window and to read back what a window shows.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace toolstest {

struct Grey8Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // one grey level per pixel (the red channel)
    std::uint8_t at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};

class XServer {
public:
    enum class WindowManager { none, openbox };

    // Starts Xvfb with a 1280x1024 screen, and the window manager on it.
    explicit XServer(WindowManager windowManager = WindowManager::none);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // ":N", also put into DISPLAY for this process and its children.
    const std::string& display() const { return display_; }

    // The id of the first viewable window with this title, or 0 when none
    // appears within the timeout.
    unsigned long waitForWindow(const std::string& title, int timeoutMs);
    // Reads the window's content (its first `width` x `height` pixels).
    Grey8Image capture(unsigned long window, int width, int height);
    // Presses a key of the server's keyboard (a keysym name such as "Up" or
    // "Escape") for the window that has the focus, moves the pointer to
    // (x, y) of a window and clicks the left button there, through xdotool.
    void sendKey(const std::string& keysym);
    void movePointer(unsigned long window, int x, int y);
    void click(unsigned long window, int x, int y);
    // Asks the window manager to close the window, as a task bar's close
    // button does (the manager then asks the client to close it).
    void closeThroughWindowManager(unsigned long window);

private:
    bool pointerAt(unsigned long window, int x, int y);
    void startOpenbox();

    pid_t pid_ = -1;
    pid_t windowManagerPid_ = -1;
    std::string display_;
};

}  // namespace toolstest
