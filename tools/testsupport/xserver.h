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
    XServer();  // starts Xvfb with a 1280x1024 screen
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
    // Gives the window the input focus and waits until the client has taken
    // it (Qt takes a focus change with a delay and drops keys until then).
    void focus(unsigned long window);
    // Sends a key (an X keysym such as 0xF700 or "Escape") to the window
    // that has the focus, and a left click at (x, y) of a window, through
    // xdotool. A keysym that no key carries is first bound to a spare key
    // code for good: were xdotool to bind it for the moment of the press
    // only, a busy client that reads the key after the map has been
    // restored would see no key at all.
    void sendKey(const std::string& keysym);
    void click(unsigned long window, int x, int y);

private:
    void bindToSpareKey(const std::string& keysym);
    bool pointerAt(unsigned long window, int x, int y);

    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace toolstest
