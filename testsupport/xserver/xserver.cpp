#include "xserver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <utility>

namespace xserver {

namespace {

// How long the server and the window manager may take to come up on a
// loaded machine; both are polled and usually ready far sooner.
const auto kStartDeadline = std::chrono::seconds(30);
const auto kPollInterval = std::chrono::milliseconds(20);

// Runs a program as a child whose output goes nowhere; it ends with the
// thread that started it, even when the test dies. keepFd stays open in the
// child, no other descriptor of the test does. The arguments are prepared
// before fork: the child of a threaded process may not allocate.
pid_t spawn(const std::vector<std::string>& arguments, int keepFd = -1)
{
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != keepFd)
                close(fd);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Asks the child to end and waits for it; one that does not end in time
// is killed.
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

template <typename Condition>
bool pollUntil(Condition condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

int ignoreError(Display*, XErrorEvent*) { return 0; }

// How many windows a root window property lists (the manager's check window,
// its clients), or -1 when it cannot be read.
int rootWindowList(Display* display, const char* property)
{
    Atom type;
    int format;
    unsigned long count = 0, rest;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, property, False),
                                          0, 1024, False, XA_WINDOW, &type, &format, &count, &rest, &data);
    if (data)
        XFree(data);
    return status == Success ? int(count) : -1;
}

// While it lives, an X error (a window that went away between two requests,
// an area off the screen) fails the request instead of ending the process.
class IgnoreXErrors {
public:
    explicit IgnoreXErrors(Display* display) : display_(display)
    {
        XSync(display_, False);
        previous_ = XSetErrorHandler(ignoreError);
    }
    ~IgnoreXErrors()
    {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    IgnoreXErrors(const IgnoreXErrors&) = delete;
    IgnoreXErrors& operator=(const IgnoreXErrors&) = delete;

private:
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

// Xvfb keeps a pixel of its 24-bit screen in 32 bits, 0x00RRGGBB in this
// machine's byte order; anything else gives an empty image.
Image copyPixels(const XImage& source)
{
    Image image;
    if (source.bits_per_pixel != 32 || source.red_mask != 0xff0000 || source.green_mask != 0xff00 ||
        source.blue_mask != 0xff)
        return image;
    image.width = source.width;
    image.height = source.height;
    image.pixels.resize(std::size_t(image.width) * image.height);
    for (int y = 0; y < image.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(source.data + std::size_t(y) * source.bytes_per_line);
        std::uint32_t* out = &image.pixels[std::size_t(y) * image.width];
        for (int x = 0; x < image.width; ++x)
            out[x] = row[x] | 0xff000000u;
    }
    return image;
}

Image readImage(Display* display, unsigned long drawable, Area area)
{
    XImage* x = XGetImage(display, drawable, area.x, area.y, unsigned(area.width), unsigned(area.height), AllPlanes,
                          ZPixmap);
    if (!x)
        return Image();
    Image image = copyPixels(*x);
    XDestroyImage(x);
    return image;
}

std::string windowName(Display* display, Window window)
{
    char* name = nullptr;
    std::string result;
    if (XFetchName(display, window, &name) && name) {
        result = name;
        XFree(name);
    }
    return result;
}

// A window's children, bottom to top.
std::vector<Window> childrenOf(Display* display, Window window)
{
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    std::vector<Window> result;
    if (XQueryTree(display, window, &root, &parent, &children, &count) && children)
        result.assign(children, children + count);
    if (children)
        XFree(children);
    return result;
}

Window findViewable(Display* display, Window window, const std::string& title)
{
    XWindowAttributes attributes;
    if (windowName(display, window) == title && XGetWindowAttributes(display, window, &attributes) &&
        attributes.map_state == IsViewable)
        return window;
    for (Window child : childrenOf(display, window)) {
        if (const Window found = findViewable(display, child, title))
            return found;
    }
    return 0;
}

// The window's ancestor that is a child of the root: the frame a window
// manager put around it, or the window itself when it has none.
Window topLevelOf(Display* display, Window window)
{
    for (int depth = 0; depth < 16; ++depth) {
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        if (parent == root)
            return window;
        window = parent;
    }
    return 0;
}

// The viewable children of a window with their geometry, bottom to top.
std::vector<std::pair<Window, XWindowAttributes>> viewableChildren(Display* display, Window window)
{
    std::vector<std::pair<Window, XWindowAttributes>> result;
    for (Window child : childrenOf(display, window)) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, child, &attributes) && attributes.map_state == IsViewable)
            result.emplace_back(child, attributes);
    }
    return result;
}

}  // namespace

// The segment the server copies the screen into, when it offers shared
// memory (a few milliseconds for a full HD screen).
struct XServer::SharedImage {
    XShmSegmentInfo info{};
    XImage* image = nullptr;
    Display* display = nullptr;

    SharedImage(Display* d, int width, int height) : display(d)
    {
        if (!XShmQueryExtension(display))
            return;
        Visual* visual = DefaultVisual(display, DefaultScreen(display));
        const int depth = DefaultDepth(display, DefaultScreen(display));
        image = XShmCreateImage(display, visual, depth, ZPixmap, nullptr, &info, width, height);
        if (!image)
            return;
        info.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * height, IPC_CREAT | 0600);
        if (info.shmid < 0) {
            XDestroyImage(image);
            image = nullptr;
            return;
        }
        info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
        info.readOnly = False;
        const bool attached = XShmAttach(display, &info);
        XSync(display, False);
        // Marked for removal now: the segment goes away once both sides detach.
        shmctl(info.shmid, IPC_RMID, nullptr);
        if (!attached) {
            shmdt(info.shmaddr);
            image->data = nullptr;
            XDestroyImage(image);
            image = nullptr;
        }
    }
    ~SharedImage()
    {
        if (!image)
            return;
        XShmDetach(display, &info);
        XSync(display, False);
        shmdt(info.shmaddr);
        image->data = nullptr;
        XDestroyImage(image);
    }
    SharedImage(const SharedImage&) = delete;
    SharedImage& operator=(const SharedImage&) = delete;
};

XServer::XServer(WindowManager manager, int width, int height) : width_(width), height_(height)
{
    if (!startServer())
        return;
    setenv("DISPLAY", name_.c_str(), 1);
    // Windows go to this server, whatever platform the test environment
    // chose for Qt.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    display_ = XOpenDisplay(name_.c_str());
    if (display_ && manager == WindowManager::openbox && !startWindowManager()) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
    int error = 0;
    if (display_ && XDamageQueryExtension(display_, &damageEvent_, &error))
        damage_ = XDamageCreate(display_, DefaultRootWindow(display_), XDamageReportNonEmpty);
}

XServer::~XServer()
{
    shared_.reset();
    if (display_)
        XCloseDisplay(display_);
    stop(managerPid_);
    stop(serverPid_);
}

bool XServer::startServer()
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const std::string screen = std::to_string(width_) + "x" + std::to_string(height_) + "x24";
    serverPid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp"},
                       fds[1]);
    close(fds[1]);
    // Xvfb writes the number of the display it took once it accepts clients.
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    const int waitMs = int(std::chrono::milliseconds(kStartDeadline).count());
    while (poll(&ready, 1, waitMs) > 0) {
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
    managerPid_ = spawn({"openbox", "--sm-disable"});
    return pollUntil([this] { return windowManagerReady(); }, kStartDeadline) && windowManagerMapsWindows();
}

// Openbox announces itself before it handles requests, and a window mapped
// in that moment is never shown. A probe window, asked again until the
// manager shows it, tells when windows are handled; it is gone again when
// this returns.
bool XServer::windowManagerMapsWindows()
{
    const Window probe = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    const bool shown = pollUntil(
        [&] {
            XMapWindow(display_, probe);
            XSync(display_, False);
            return viewable(probe);
        },
        kStartDeadline);
    XDestroyWindow(display_, probe);
    XSync(display_, False);
    const bool released =
        pollUntil([this] { return rootWindowList(display_, "_NET_CLIENT_LIST") == 0; }, kStartDeadline);
    return shown && released;
}

// A window manager that follows the desktop conventions announces itself on
// the root window once it manages the screen.
bool XServer::windowManagerReady()
{
    return rootWindowList(display_, "_NET_SUPPORTING_WM_CHECK") == 1;
}

unsigned long XServer::waitForWindow(const std::string& title, std::chrono::milliseconds timeout)
{
    Window found = 0;
    pollUntil(
        [&] {
            IgnoreXErrors quiet(display_);
            found = findViewable(display_, DefaultRootWindow(display_), title);
            return found != 0;
        },
        timeout);
    return found;
}

unsigned long XServer::inputFocus()
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus == PointerRoot ? 0 : focus;
}

bool XServer::waitForFocus(unsigned long window, std::chrono::milliseconds timeout)
{
    return pollUntil([&] { return inputFocus() == window; }, timeout);
}

bool XServer::viewable(unsigned long window)
{
    IgnoreXErrors quiet(display_);
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
}

bool XServer::waitViewable(unsigned long window, std::chrono::milliseconds timeout)
{
    return pollUntil([&] { return viewable(window); }, timeout);
}

bool XServer::waitGone(unsigned long window, std::chrono::milliseconds timeout)
{
    return pollUntil([&] { return !viewable(window); }, timeout);
}

Point XServer::toScreen(unsigned long window, Point pixel)
{
    IgnoreXErrors quiet(display_);
    Point screen;
    Window child;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), pixel.x, pixel.y, &screen.x, &screen.y,
                          &child);
    return screen;
}

bool XServer::onTopAt(unsigned long window, Point screen)
{
    // From the root down through the window seen on top at that position: a
    // window manager's frame holds the client window it decorates.
    IgnoreXErrors quiet(display_);
    const Window root = DefaultRootWindow(display_);
    Window current = root;
    for (int depth = 0; depth < 16; ++depth) {
        int x = 0, y = 0;
        Window child = None;
        if (!XTranslateCoordinates(display_, root, current, screen.x, screen.y, &x, &y, &child) || child == None)
            return false;
        if (child == window)
            return true;
        current = child;
    }
    return false;
}

bool XServer::waitOnTopAt(unsigned long window, Point screen, std::chrono::milliseconds timeout)
{
    return pollUntil([&] { return onTopAt(window, screen); }, timeout);
}

void XServer::closeThroughWindowManager(unsigned long window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // the request comes from a pager or task bar
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XSync(display_, False);
}

std::optional<Point> XServer::closeButtonOf(unsigned long window)
{
    IgnoreXErrors quiet(display_);
    const Window frame = topLevelOf(display_, window);
    if (frame == 0 || frame == window)
        return std::nullopt;
    Point client;
    Window child;
    XTranslateCoordinates(display_, window, frame, 0, 0, &client.x, &client.y, &child);

    // The title bar: the widest part of the frame above the window that holds
    // buttons (the frame's borders are bare lines).
    Window titleBar = 0;
    int widest = 0;
    for (const auto& [part, geometry] : viewableChildren(display_, frame)) {
        if (geometry.y + geometry.height <= client.y && geometry.width > widest &&
            !childrenOf(display_, part).empty()) {
            titleBar = part;
            widest = geometry.width;
        }
    }
    if (!titleBar)
        return std::nullopt;
    // Its buttons are square; the grips at its ends that resize the frame are not.
    Window button = 0;
    XWindowAttributes buttonGeometry{};
    for (const auto& [part, geometry] : viewableChildren(display_, titleBar)) {
        if (geometry.width == geometry.height && (!button || geometry.x > buttonGeometry.x)) {
            button = part;
            buttonGeometry = geometry;
        }
    }
    if (!button)
        return std::nullopt;
    Point centre;
    XTranslateCoordinates(display_, button, DefaultRootWindow(display_), buttonGeometry.width / 2,
                          buttonGeometry.height / 2, &centre.x, &centre.y, &child);
    return centre;
}

// Spawned rather than forked: the threads of the code under test run by now.
void XServer::xdotool(const std::vector<std::string>& arguments)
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
    if (posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ) == 0)
        waitpid(pid, nullptr, 0);
    posix_spawn_file_actions_destroy(&quiet);
}

void XServer::sendKey(const std::string& keysym) { xdotool({"key", keysym}); }

void XServer::clickOnScreen(Point screen)
{
    xdotool({"mousemove", std::to_string(screen.x), std::to_string(screen.y), "click", "1"});
}

void XServer::movePointer(unsigned long window, int x, int y)
{
    // "mousemove --sync" waits for the pointer to leave where it is: sent to
    // the place it already has, it waits about 15 s in vain.
    if (pointerAt(window, x, y))
        return;
    xdotool({"mousemove", "--sync", "--window", std::to_string(window), std::to_string(x), std::to_string(y)});
}

void XServer::click(unsigned long window, int x, int y)
{
    movePointer(window, x, y);
    xdotool({"click", "1"});
}

bool XServer::pointerAt(unsigned long window, int x, int y)
{
    IgnoreXErrors quiet(display_);
    Window root, child;
    int rootX = 0, rootY = 0, windowX = -1, windowY = -1;
    unsigned mask = 0;
    const bool sameScreen = XQueryPointer(display_, window, &root, &child, &rootX, &rootY, &windowX, &windowY, &mask);
    return sameScreen && windowX == x && windowY == y;
}

Image XServer::grab(Area area)
{
    IgnoreXErrors quiet(display_);
    return readImage(display_, DefaultRootWindow(display_), area);
}

Image XServer::capture(unsigned long window, int width, int height)
{
    IgnoreXErrors quiet(display_);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes) || attributes.width < width ||
        attributes.height < height)
        return Image();
    return readImage(display_, window, {0, 0, width, height});
}

bool XServer::screenChanged()
{
    if (!damage_)
        return true;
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

bool XServer::readScreenShared()
{
    if (!shared_)
        shared_ = std::make_unique<SharedImage>(display_, width_, height_);
    if (!shared_->image || !XShmGetImage(display_, DefaultRootWindow(display_), shared_->image, 0, 0, AllPlanes))
        return false;
    screen_ = copyPixels(*shared_->image);
    return true;
}

const Image& XServer::screen()
{
    if (!display_ || (!screenChanged() && !screen_.empty()))
        return screen_;
    ++screenReads_;
    if (!readScreenShared())
        screen_ = readImage(display_, DefaultRootWindow(display_), {0, 0, width_, height_});
    return screen_;
}

}  // namespace xserver
