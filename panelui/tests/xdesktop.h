#pragma once

// A private X server (Xvfb) for one test process, with or without the openbox
// window manager. The panel's windows go to it; the test presses keys and
// clicks through xdotool, as a user's keyboard and mouse would, and asks the
// server where the focus is and what the screen shows.

#include <sys/types.h>

#include <QImage>
#include <QPoint>
#include <QRect>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

struct _XDisplay;

namespace panel_test {

enum class WindowManager { None, Openbox };

inline const char* nameOf(WindowManager manager)
{
    return manager == WindowManager::None ? "NoWindowManager" : "Openbox";
}
// How test names and messages show it.
inline void PrintTo(WindowManager manager, std::ostream* os) { *os << nameOf(manager); }

class XDesktop {
public:
    // Starts the server with a screen of the given size and, if asked, the
    // window manager; points DISPLAY and Qt's platform at it.
    XDesktop(WindowManager manager, int width = 1280, int height = 1024);
    ~XDesktop();
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    bool running() const { return display_ != nullptr; }

    // The window that holds the X input focus (0 for none or the pointer root).
    unsigned long inputFocus();
    // Polls the server until window holds the input focus.
    bool waitForFocus(unsigned long window, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Polls the server until window is mapped and viewable, or until it is not.
    bool waitViewable(unsigned long window, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool waitGone(unsigned long window, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Where a pixel of a window lies on the screen, as the server places it.
    QPoint toScreen(unsigned long window, QPoint pixel);

    // xdotool with these arguments (e.g. {"key", "Escape"}), waited for.
    void xdotool(const std::vector<std::string>& arguments);
    // A left click at a screen position.
    void click(QPoint screen);
    // What the screen shows in area, read back from the server.
    QImage grab(QRect area);

private:
    bool startServer(int width, int height);
    bool startWindowManager();
    bool windowManagerReady();
    bool viewable(unsigned long window);

    pid_t server_ = -1;
    pid_t manager_ = -1;
    std::string name_;
    _XDisplay* display_ = nullptr;
};

}  // namespace panel_test
