// The private X server as the tests of real windows rely on it: what it
// reads back is what a client drew, the whole screen is read again only once
// something was drawn, and asking about a window that has gone (or an area
// off the screen) fails that one request instead of ending the test.

#include "xserver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

// After gtest: Xlib's macros (None, Bool, Status) clash with its names.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using xserver::XServer;

const unsigned long kRed = 0xff0000;
const unsigned long kGreen = 0x00ff00;

// A plain X client with one window, as the code under test would have.
class Client {
public:
    explicit Client(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~Client()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    Display* display() const { return display_; }

    // A window on a red background at (x, y) of the screen, shown; with
    // closeProtocol, it asks to be told when a user closes it.
    Window showWindow(const char* title, int x, int y, int width, int height, Atom* closeProtocol = nullptr)
    {
        const Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, unsigned(width),
                                                  unsigned(height), 0, 0, kRed);
        XStoreName(display_, window, title);
        if (closeProtocol)
            XSetWMProtocols(display_, window, closeProtocol, 1);
        XMapWindow(display_, window);
        XSync(display_, False);
        return window;
    }
    void fill(Window window, unsigned long colour, int x, int y, int width, int height)
    {
        const GC gc = XCreateGC(display_, window, 0, nullptr);
        XSetForeground(display_, gc, colour);
        XFillRectangle(display_, window, gc, x, y, unsigned(width), unsigned(height));
        XFreeGC(display_, gc);
        XSync(display_, False);
    }

private:
    Display* display_;
};

// A server with or without a window manager, and a client of it.
class XServerWithEachManager : public testing::TestWithParam<xserver::WindowManager> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.running());
        ASSERT_NE(client.display(), nullptr);
    }

    XServer x{GetParam(), 320, 240};
    Client client{x.display()};
};

INSTANTIATE_TEST_SUITE_P(EachManager, XServerWithEachManager,
                         testing::Values(xserver::WindowManager::none, xserver::WindowManager::openbox),
                         [](const testing::TestParamInfo<xserver::WindowManager>& info) {
                             return std::string(xserver::nameOf(info.param));
                         });

TEST(XServerFixture, ReadsBackWhatAClientDrewAndRereadsTheScreenOnlyAfterADrawing)
{
    XServer x(xserver::WindowManager::none, 320, 240);
    ASSERT_TRUE(x.running());
    EXPECT_EQ(x.width(), 320);
    EXPECT_EQ(x.height(), 240);
    Client client(x.display());
    ASSERT_NE(client.display(), nullptr);
    const Window window = client.showWindow("probe", 20, 30, 100, 80);
    ASSERT_TRUE(x.waitViewable(window));
    EXPECT_EQ(x.waitForWindow("probe", 20s), window);

    const xserver::Point corner = x.toScreen(window, {5, 6});
    EXPECT_EQ(corner.x, 25);
    EXPECT_EQ(corner.y, 36);

    const xserver::Image content = x.capture(window, 100, 80);
    ASSERT_EQ(content.width, 100);
    ASSERT_EQ(content.height, 80);
    EXPECT_EQ(content.at(0, 0), 0xffff0000u);
    EXPECT_EQ(content.at(99, 79), 0xffff0000u);
    EXPECT_EQ(content.red(50, 40), 0xff);
    EXPECT_TRUE(x.capture(window, 101, 80).empty()) << "more than the window holds";

    const xserver::Image spot = x.grab({20, 30, 2, 1});
    ASSERT_EQ(spot.width, 2);
    EXPECT_EQ(spot.at(0, 0), 0xffff0000u);
    EXPECT_NE(x.grab({19, 30, 1, 1}).at(0, 0), 0xffff0000u) << "the root beside the window";

    const xserver::Image first = x.screen();
    ASSERT_EQ(first.width, 320);
    ASSERT_EQ(first.height, 240);
    EXPECT_EQ(first.at(20, 30), 0xffff0000u);
    const int reads = x.screenReads();
    EXPECT_TRUE(x.screen() == first);
    EXPECT_EQ(x.screenReads(), reads) << "nothing was drawn in between";

    client.fill(window, kGreen, 10, 10, 4, 4);
    const xserver::Image second = x.screen();
    EXPECT_EQ(x.screenReads(), reads + 1);
    EXPECT_EQ(second.at(30, 40), 0xff00ff00u);
    EXPECT_EQ(second.at(29, 40), 0xffff0000u);
}

// A click reaches the window seen on top at its position, whether it stands
// on the root or inside a window manager's frame. The first window, shown as
// soon as the server is up, is shown: openbox loses a window mapped while it
// starts.
TEST_P(XServerWithEachManager, OnTopIsTheWindowAClickThereWouldReach)
{
    const Window below = client.showWindow("below", 10, 10, 100, 100);
    ASSERT_TRUE(x.waitViewable(below));
    const xserver::Point middle = x.toScreen(below, {50, 50});
    EXPECT_TRUE(x.waitOnTopAt(below, middle, 0ms));

    const Window above = client.showWindow("above", 0, 0, 300, 200);
    ASSERT_TRUE(x.waitViewable(above));
    EXPECT_TRUE(x.waitOnTopAt(above, middle));
    EXPECT_FALSE(x.waitOnTopAt(below, middle, 0ms)) << "covered by the window above";
    EXPECT_FALSE(x.waitOnTopAt(above, {middle.x + 310, middle.y}, 0ms)) << "outside the window";

    XUnmapWindow(client.display(), above);
    XSync(client.display(), False);
    EXPECT_TRUE(x.waitOnTopAt(below, middle));
    EXPECT_FALSE(x.waitOnTopAt(above, middle, 0ms));
}

TEST(XServerFixture, AWindowThatHasGoneOrAnAreaOffTheScreenFailsOnlyThatRequest)
{
    XServer x;
    ASSERT_TRUE(x.running());
    Client client(x.display());
    ASSERT_NE(client.display(), nullptr);
    const Window window = client.showWindow("short-lived", 0, 0, 50, 50);
    ASSERT_TRUE(x.waitViewable(window));
    XDestroyWindow(client.display(), window);
    XSync(client.display(), False);

    EXPECT_TRUE(x.waitGone(window));
    EXPECT_TRUE(x.capture(window, 10, 10).empty());
    x.toScreen(window, {1, 1});
    EXPECT_EQ(x.waitForWindow("short-lived", 0ms), 0u);
    EXPECT_TRUE(x.grab({-10, -10, 5, 5}).empty());
    EXPECT_TRUE(x.grab({0, 0, 4000, 10}).empty());
    // The connection still answers.
    EXPECT_EQ(x.grab({0, 0, 1, 1}).width, 1);
}

// A click where the fixture places the close button of openbox's title bar
// makes openbox ask the client to close its window, as a user's click would;
// a window without a frame has no such button.
TEST_P(XServerWithEachManager, FindsTheCloseButtonOfTheTitleBar)
{
    Atom deleteWindow = XInternAtom(client.display(), "WM_DELETE_WINDOW", False);
    const Window window = client.showWindow("closable", 40, 40, 200, 100, &deleteWindow);
    ASSERT_TRUE(x.waitViewable(window));

    const std::optional<xserver::Point> button = x.closeButtonOf(window);
    if (GetParam() == xserver::WindowManager::none) {
        EXPECT_FALSE(button.has_value());
        return;
    }
    ASSERT_TRUE(button.has_value());
    const xserver::Point topRight = x.toScreen(window, {200, 0});
    EXPECT_LT(button->y, topRight.y) << "above the window";
    EXPECT_GT(button->x, topRight.x - 40) << "at its right end";
    EXPECT_LT(button->x, topRight.x - 2) << "a button, not the frame's edge";

    x.clickOnScreen(*button);
    bool asked = false;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!asked && std::chrono::steady_clock::now() < deadline) {
        XEvent event;
        if (XCheckTypedWindowEvent(client.display(), window, ClientMessage, &event))
            asked = Atom(event.xclient.data.l[0]) == deleteWindow;
        else
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(asked) << "no WM_DELETE_WINDOW came";
}

}  // namespace
