#pragma once

// A host for the panel in tests: a thread of its own calls start() and runs
// the user interface; the test thread drives the exports and waits for the
// codes that reach the button callback. Exports that act on the calling
// thread are run on the user-interface thread through onUi().

#include <QAnimationDriver>
#include <QApplication>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "main.h"
#include "panelstate.h"
#include "tempdir.h"

// Leak detection is off for the panel's tests: the panel keeps its
// application, views and QML engine for the life of the process, and
// LeakSanitizer does not scan the QML engine's garbage-collected heap, so every
// value handed to QML would be reported as lost at exit. AddressSanitizer and
// UBSan stay on.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() { return 1; }

namespace panel_test {

using scratch::TempDir;

// Qt's offscreen platform with the software renderer unless the caller chose
// a display (a test run under Xvfb sets its own), and a runtime folder of the
// test's own.
inline void useTestPlatform(const TempDir& runtimeDir)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_QUICK_BACKEND", "software", 0);
    setenv("XDG_RUNTIME_DIR", runtimeDir.path().c_str(), 1);
}

struct Event {
    int code;
    std::string text;
    bool operator==(const Event& o) const { return code == o.code && text == o.text; }
};

inline std::ostream& operator<<(std::ostream& os, const Event& e)
{
    return os << "{" << e.code << ", \"" << e.text << "\"}";
}

// Everything the callbacks received, in order.
class Recorder {
public:
    static Recorder& get()
    {
        static Recorder r;
        return r;
    }
    static void onButton(int code, const char* text) { get().add(code, text); }
    static void onMouse(int x, int y)
    {
        std::lock_guard<std::mutex> l(get().lock);
        get().clicks.emplace_back(x, y);
        get().changed.notify_all();
    }

    void add(int code, const char* text)
    {
        std::lock_guard<std::mutex> l(lock);
        events.push_back({code, text ? text : "<null>"});
        changed.notify_all();
    }
    std::vector<Event> all()
    {
        std::lock_guard<std::mutex> l(lock);
        return events;
    }
    std::vector<std::pair<int, int>> mouseClicks()
    {
        std::lock_guard<std::mutex> l(lock);
        return clicks;
    }
    void clear()
    {
        std::lock_guard<std::mutex> l(lock);
        events.clear();
        clicks.clear();
    }
    bool waitForCode(int code, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> l(lock);
        return changed.wait_for(l, timeout, [&] {
            for (const Event& e : events)
                if (e.code == code)
                    return true;
            return false;
        });
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Event> events;
    std::vector<std::pair<int, int>> clicks;
};

struct StartArgs {
    int numConnected = 1;
    std::string title = "Vintara 2.1";
    std::string zeroText = "No sensor found";
    std::string minusOneText = "Sensor busy";
    std::string showLabel = "Show";
    std::string exitLabel = "Exit";
    std::string version = "1.9";
    int titleLen = -1;
    int edition = 0;
    bool isLc = false;
    int laserModel = 0;
    bool registerCallbacks = true;
    // The host's button callback; a host that answers events wraps Recorder::onButton.
    ButtonClickedCallback buttonCallback = &Recorder::onButton;
    // Run on the host's thread just before start() and just after it returns.
    std::function<void()> beforeStart, afterStart;
};

using NamedTexts = std::vector<std::pair<std::string, std::string>>;

// Gives the screens these texts by property name, whole, as a host does.
inline void setWholeTexts(const NamedTexts& texts)
{
    std::vector<const char*> names, values;
    std::vector<int> lens;
    for (const auto& t : texts) {
        names.push_back(t.first.c_str());
        values.push_back(t.second.c_str());
        lens.push_back(-1);
    }
    setText(names.data(), values.data(), lens.data(), lens.data(), int(texts.size()));
}

// Runs fn on the user-interface thread and waits for it.
inline void onUi(const std::function<void()>& fn)
{
    if (QThread::currentThread() == app->thread())
        fn();
    else
        QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

template <typename T>
T onUiGet(const std::function<T()>& fn)
{
    T value{};
    onUi([&] { value = fn(); });
    return value;
}

// Polls pred on the user-interface thread until it holds.
inline bool waitUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (onUiGet<bool>(pred))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

inline QQuickItem* item(QObject* parent, const char* name)
{
    return parent ? parent->findChild<QQuickItem*>(QString::fromLatin1(name)) : nullptr;
}

// Every item below top in the visual tree (Repeater delegates are not QObject
// children of the screen).
inline QList<QQuickItem*> visualItems(QQuickItem* top)
{
    QList<QQuickItem*> all;
    for (QQuickItem* child : top->childItems()) {
        all.append(child);
        all.append(visualItems(child));
    }
    return all;
}

inline QList<QQuickItem*> visualItemsNamed(QObject* top, const char* name)
{
    QList<QQuickItem*> found;
    for (QQuickItem* i : visualItems(qobject_cast<QQuickItem*>(top)))
        if (i->objectName() == QLatin1String(name))
            found.append(i);
    return found;
}

// The radio button that sends code (all radio buttons share one object name).
inline QQuickItem* radio(QObject* parent, int code)
{
    for (QQuickItem* r : parent->findChildren<QQuickItem*>(QStringLiteral("togglebtn")))
        if (r->property("bIndex").toInt() == code)
            return r;
    return nullptr;
}

// The library's own classes are not exported: tests reach its views through
// their Qt base classes.
inline QQuickWidget* widget(void* view) { return reinterpret_cast<QQuickWidget*>(view); }
inline QObject* mainWindow() { return widget(viewer); }

// The item a press at a scene point goes to, as Qt Quick delivers it: the
// topmost visible item there that takes mouse buttons (children above their
// parent, the higher z and then the later sibling above the other).
inline QQuickItem* mouseTargetAt(QQuickItem* item, QPointF scenePoint)
{
    if (!item->isVisible() || !item->isEnabled())
        return nullptr;
    const bool inside = item->contains(item->mapFromScene(scenePoint));
    if (item->clip() && !inside)
        return nullptr;
    QList<QQuickItem*> children = item->childItems();
    std::stable_sort(children.begin(), children.end(),
                     [](QQuickItem* a, QQuickItem* b) { return a->z() < b->z(); });
    for (auto child = children.crbegin(); child != children.crend(); ++child)
        if (QQuickItem* target = mouseTargetAt(*child, scenePoint))
            return target;
    return inside && item->acceptedMouseButtons() != Qt::NoButton ? item : nullptr;
}

// True when no item below top is in the middle of a visibility fade: every
// item with a FadeBehavior whose parent is shown has reached the visibility
// the fade goes to, and a shown one its full opacity.
inline bool fadesSettled(QQuickItem* top)
{
    for (QQuickItem* i : visualItems(top)) {
        if (i->parentItem() && !i->parentItem()->isVisible())
            continue;
        for (QObject* child : i->children()) {
            if (!QByteArray(child->metaObject()->className()).startsWith("FadeBehavior"))
                continue;
            const QVariant target = child->property("targetValue");
            if ((target.isValid() && target.toBool() != i->isVisible()) || (i->isVisible() && i->opacity() < 1.0))
                return false;
        }
    }
    return true;
}

// A real mouse click in the middle of target (for a radio button or a check
// box: on its box at the left), once a click there lands on it: a cover that
// is still fading out takes the click, as it would a user's.
inline void click(QQuickWidget* view, QQuickItem* target, bool atLeftBox = false)
{
    ASSERT_NE(target, nullptr);
    auto point = [=] {
        view->grabFramebuffer();  // lays out positioners before the position is read
        const QPointF local = atLeftBox ? QPointF(10, 10) : QPointF(target->width() / 2, target->height() / 2);
        return target->mapToScene(local);
    };
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* hit = mouseTargetAt(view->rootObject(), point());
        auto sceneRect = [](QQuickItem* i) { return i->mapRectToScene(i->boundingRect()).toRect(); };
        // The target itself, a part of it, or a mouse area laid over it.
        return hit && (hit == target || target->isAncestorOf(hit) || sceneRect(hit) == sceneRect(target));
    })) << "something covers the target";
    onUi([&] { QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, point().toPoint()); });
}

// Presses a key as the application delivers it: to the focus widget of the
// active window. It waits for the state the panel gives a view it shows (the
// active window, with the keyboard focus on its screen) and sets up nothing.
inline void key(QQuickWidget* view, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    ASSERT_TRUE(waitUntil([&] {
        return view->isActiveWindow() && QApplication::focusWidget() == view &&
               view->quickWindow()->activeFocusItem() == view->rootObject();
    })) << "the view did not take the keyboard focus";
    onUi([&] { QTest::keyClick(static_cast<QWidget*>(nullptr), k, mods); });
}

// Qt's animation clock, stepped by the test: an animation shows the state it
// has after exactly the time stepped, however loaded the machine is. Made
// and installed on the user-interface thread; Qt starts an animation from
// its event loop, so a step in the same call as the change misses it.
class SteppedAnimationClock : public QAnimationDriver {
public:
    static SteppedAnimationClock* takeOver()
    {
        return onUiGet<SteppedAnimationClock*>([] {
            auto* clock = new SteppedAnimationClock;
            clock->install();
            return clock;
        });
    }
    qint64 elapsed() const override { return now; }
    void step(int ms)
    {
        now += ms;
        advance();
    }

private:
    qint64 now = 0;
};

// Starts the panel on a thread of its own and waits until it reports 1000.
class PanelTest : public ::testing::Test {
protected:
    void startPanel(const StartArgs& a = StartArgs())
    {
        args = a;
        useTestPlatform(runtimeDir);
        Recorder::get().clear();
        if (a.registerCallbacks) {
            setButtonClickedCallback(a.buttonCallback);
            setMouseCallback(&Recorder::onMouse);
        }
        host = std::thread([this] {
            if (args.beforeStart)
                args.beforeStart();
            start(args.numConnected, args.title.c_str(), args.titleLen, args.zeroText.c_str(),
                  -1, args.minusOneText.c_str(), -1, args.showLabel.c_str(), -1,
                  args.exitLabel.c_str(), -1, args.version.c_str(), -1, args.edition, args.isLc,
                  args.laserModel);
            if (args.afterStart)
                args.afterStart();
            returned = true;
        });
        if (a.registerCallbacks)
            ASSERT_TRUE(Recorder::get().waitForCode(1000)) << "the panel did not start";
        else
            ASSERT_TRUE(waitForApp());
        onUi([] {});  // returns once the event loop runs
    }

    bool waitForApp()
    {
        for (int i = 0; i < 2000 && !app; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return app != nullptr;
    }

    // Shows the main window and waits until its screen is loaded.
    void showMainLoaded()
    {
        onUi([] {
            closeSplash(true);
            setIsLoadedMainUI(true);
        });
        ASSERT_TRUE(waitUntil([] { return item(root, "mainGrid")->opacity() == 1.0; }));
        Recorder::get().clear();
    }

    void TearDown() override
    {
        if (host.joinable()) {
            exitapp();
            host.join();
        }
    }

    TempDir runtimeDir;
    StartArgs args;
    std::thread host;
    std::atomic<bool> returned{false};
};

}  // namespace panel_test
