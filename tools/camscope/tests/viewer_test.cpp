// camscope's window on Qt's offscreen platform, streaming from a simulated
// sensor through the real sensor library.

#include "sensorrig.h"
#include "videosourcefacade.h"
#include "viewer.h"
#include "xserver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

// Qt's offscreen platform and scene graph leave process-lifetime objects
// that LeakSanitizer reports; the video sources' own memory is checked by
// camscope_videosource_test, which runs without Qt.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() { return 1; }

namespace {

using namespace std::chrono_literals;
using toolstest::SensorRig;
using usbsensor::T3Sensor;

constexpr std::uint8_t kExposureRegister = 0x0B;

enum class Platform { offscreen, xServer };

// The application of one test (each test runs in a process of its own),
// ended before the process ends; on the X server, that of the test's
// XServer, made first.
std::unique_ptr<QApplication> makeApplication(Platform platform = Platform::offscreen) {
    static int argc = 1;
    static char name[] = "camscope_viewer_test";
    static char* argv[] = {name, nullptr};
    if (platform == Platform::offscreen) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_QUICK_BACKEND", "software", 1);
    return std::make_unique<QApplication>(argc, argv);
}

// Runs the event loop until `done` holds; false after the timeout.
bool processUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

int intProperty(QObject* o, const char* name) { return o->property(name).toInt(); }

enum class Model { t2, t3 };

void PrintTo(Model model, std::ostream* out) { *out << (model == Model::t2 ? "T2" : "T3"); }

// The viewer over a streaming sensor of one model.
class ViewerWithSensor : public testing::Test {
protected:
    void startWith(Model model) {
        if (model == Model::t2) {
            rig.plugT2();
        } else {
            rig.plugT3();
        }
        rig.linkT2Library("lib64/libkvsensor.so");
        rig.linkT3Library("lib64/libkvsensor3.so");
        viewer.show(true);
        QApplication::processEvents();
        ASSERT_NE(viewer.rootObject(), nullptr);
        facade = new VideoSourceFacade(VideoSourceFacade::kAutomatic);
        ASSERT_TRUE(facade->start(0));
        viewer.setSensor(facade);
    }

    void TearDown() override {
        // The library's threads end before the process does.
        if (facade && !facade->hasStopped()) facade->stop();
    }

    QQuickItem* item(const char* name) { return viewer.rootObject()->findChild<QQuickItem*>(name); }

    SensorRig rig;
    std::unique_ptr<QApplication> ownApp = makeApplication();
    QApplication& app = *ownApp;
    Viewer viewer{&app};
    // Lives until the process ends, as camscope's does (reachable from here).
    static inline VideoSourceFacade* volatile facade = nullptr;
};

class ViewerOnT3 : public ViewerWithSensor {
protected:
    void SetUp() override { startWith(Model::t3); }
};

class ViewerOnEachSensor : public ViewerWithSensor, public testing::WithParamInterface<Model> {
protected:
    void SetUp() override { startWith(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Models, ViewerOnEachSensor, testing::Values(Model::t2, Model::t3),
                         [](const testing::TestParamInfo<Model>& info) {
                             return std::string(info.param == Model::t2 ? "T2" : "T3");
                         });

// The window grows with its content: every item of the tool bar lies inside it.
TEST_P(ViewerOnEachSensor, TheWindowHoldsTheWholeToolBar) {
    const int frameWidth = GetParam() == Model::t2 ? 640 : 752;
    EXPECT_GE(viewer.widget()->width(), frameWidth);
    EXPECT_EQ(viewer.widget()->height(), 480 + Viewer::kToolBarHeight);
    ASSERT_TRUE(processUntil([&] { return intProperty(viewer.rootObject(), "imageCount") >= 1; }));
    QQuickItem* toolBar = item("toolBar");
    ASSERT_NE(toolBar, nullptr);
    int items = 0;
    for (QQuickItem* part : toolBar->findChildren<QQuickItem*>()) {
        if (!part->isVisible() || part->width() <= 0) {
            continue;
        }
        ++items;
        const QRectF area = part->mapRectToScene(QRectF(0, 0, part->width(), part->height()));
        EXPECT_LE(area.right(), viewer.widget()->width())
            << part->metaObject()->className() << " \"" << part->property("text").toString().toStdString()
            << "\" ends at " << area.right();
    }
    EXPECT_GT(items, 20);  // the test looked at the tool bar's buttons, fields and texts
    // The image sits below the tool bar, at the window's left edge, unscaled.
    QQuickItem* image = item("image");
    EXPECT_EQ(image->mapRectToScene(QRectF(0, 0, image->width(), image->height())),
              QRectF(0, Viewer::kToolBarHeight, frameWidth, 480));
}

TEST_F(ViewerOnT3, ShowsTheSensorImageWithItsStatistics) {
    QQuickItem* root = viewer.rootObject();
    EXPECT_EQ(viewer.widget()->width(), 752);
    EXPECT_EQ(viewer.widget()->height(), 570);
    ASSERT_TRUE(processUntil([&] { return intProperty(root, "imageCount") >= 5 && intProperty(root, "fps") > 0; }));
    EXPECT_EQ(intProperty(root, "datalen"), 752 * 480);
    EXPECT_EQ(intProperty(root, "dfps"), 0);
    EXPECT_GT(intProperty(root, "hblank"), 0);
    EXPECT_FALSE(item("connecting")->isVisible());
    EXPECT_FALSE(item("notConnected")->isVisible());

    const QImage shot = viewer.widget()->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    shot.save(QString::fromStdString(rig.dir() + "/camscope-viewer.png"));  // the test's own folder
    int wrong = 0;
    for (int y = 1; y < 480; ++y) {
        for (int x = 0; x < 752; ++x) {
            wrong += qRed(shot.pixel(x, y + Viewer::kToolBarHeight)) != T3Sensor::pixelAt(x, y);
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(ViewerOnT3, ExposureButtonsAndFieldReachTheSensor) {
    QQuickItem* field = item("exposure");
    ASSERT_TRUE(processUntil([&] { return intProperty(viewer.rootObject(), "imageCount") >= 1; }));
    EXPECT_EQ(field->property("placeholder").toString(), "Exposure");

    struct Case {
        const char* what;
        const char* button;
        const char* typed;  // written into the field first, or null
        int exposure;
    };
    const Case cases[] = {
        {"plus", "increment", nullptr, 250},
        {"minus", "decrement", nullptr, 200},
        {"set with a number", "set", "420", 420},
        {"set with an empty field sends 0", "set", "", 0},
        {"minus below zero changes nothing", "decrement", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.typed) field->findChild<QQuickItem*>()->setProperty("text", c.typed);
        QMetaObject::invokeMethod(item(c.button), "clicked");
        EXPECT_EQ(rig.t3[0]->registerValue(kExposureRegister), c.exposure);
        EXPECT_EQ(facade->getCurrentExposure(), c.exposure);
        if (!c.typed) {
            EXPECT_EQ(QMetaObject::invokeMethod(field, "getText"), true);
            QVariant text;
            QMetaObject::invokeMethod(field, "getText", Q_RETURN_ARG(QVariant, text));
            EXPECT_EQ(text.toString().toStdString(), std::to_string(c.exposure));
        }
    }
}

TEST_F(ViewerOnT3, TheSpeedButtonTogglesBetweenLowAndFullSpeed) {
    QQuickItem* speed = item("speed");
    ASSERT_NE(speed, nullptr);
    EXPECT_EQ(speed->property("text").toString(), "Set Low Speed");
    struct Case {
        const char* what;
        const char* levelSet;  // as the sensor library reports it
        const char* labelAfter;
    };
    const Case cases[] = {
        {"first click", "Set robust level: 2\n", "Set Full Speed"},
        {"second click", "Set robust level: 0\n", "Set Low Speed"},
        {"third click", "Set robust level: 2\n", "Set Full Speed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        QMetaObject::invokeMethod(speed, "clicked");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.levelSet), std::string::npos) << out;
        EXPECT_EQ(speed->property("text").toString(), c.labelAfter);
    }
}

TEST_F(ViewerOnT3, UnpluggingTheSensorEndsTheEventLoop) {
    ASSERT_TRUE(processUntil([&] { return intProperty(viewer.rootObject(), "imageCount") >= 3; }));
    QTimer::singleShot(100, [&] { rig.t3[0]->unplug(); });
    QTimer::singleShot(15000, [&] { app.exit(99); });  // the test's own limit
    EXPECT_EQ(app.exec(), 0);
    EXPECT_FALSE(viewer.widget()->isVisible());
}

// What this process writes to its standard output while the object lives,
// kept in a file to be read at any moment (the sensor library reports there).
class StandardOutputFile {
public:
    explicit StandardOutputFile(std::string path) : path_(std::move(path)) {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    ~StandardOutputFile() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    std::string text() const {
        std::fflush(stdout);
        std::ifstream in(path_);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    std::string path_;
    int saved_ = -1;
};

// camscope's window on an X server, with and without a window manager,
// streaming from a simulated T3 sensor: typed into and clicked through the
// X server as a user does.
class ViewerOnX : public testing::TestWithParam<xserver::WindowManager> {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.running());
        rig.plugT3();
        rig.linkT2Library("lib64/libkvsensor.so");
        rig.linkT3Library("lib64/libkvsensor3.so");
        viewer.show(true);
        facade = new VideoSourceFacade(VideoSourceFacade::kAutomatic);
        ASSERT_TRUE(facade->start(0));
        viewer.setSensor(facade);
        window = static_cast<unsigned long>(viewer.widget()->winId());
        ASSERT_TRUE(processUntil([&] { return x.waitViewable(window, 20ms); }));
        ASSERT_TRUE(processUntil([&] { return intProperty(root(), "imageCount") >= 3; }));
    }

    void TearDown() override {
        if (facade && !facade->hasStopped()) facade->stop();
    }

    QQuickItem* root() const { return viewer.rootObject(); }

    // The tool bar's item whose property `name` reads `value`.
    QQuickItem* itemWith(const char* name, const char* value) const {
        for (QQuickItem* candidate : root()->findChildren<QQuickItem*>()) {
            if (candidate->property(name).toString() == value) return candidate;
        }
        return nullptr;
    }

    void clickOn(QQuickItem* target) {
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        x.click(window, static_cast<int>(centre.x()), static_cast<int>(centre.y()));
    }

    // Clicks into the number field, selects what it holds and types text.
    void typeInto(const char* placeholder, const std::string& text) {
        QQuickItem* field = itemWith("placeholder", placeholder);
        ASSERT_NE(field, nullptr) << placeholder;
        QQuickItem* input = field->property("input").value<QQuickItem*>();
        ASSERT_NE(input, nullptr);
        clickOn(field);
        ASSERT_TRUE(processUntil([&] { return input->hasActiveFocus(); })) << placeholder;
        x.xdotool({"key", "ctrl+a"});
        x.xdotool({"type", text});
        ASSERT_TRUE(processUntil([&] { return input->property("text").toString().toStdString() == text; }))
            << placeholder << " shows " << input->property("text").toString().toStdString();
    }

    // Pixels that the window shows other than the sensor's picture inside
    // the window (wx, wy, ww, wh) and black around it (row 0 carries the
    // statistics record).
    int wrongPixelsOnScreen(int wx, int wy, int ww, int wh) {
        const xserver::Image shot = x.capture(window, 752, Viewer::kToolBarHeight + 480);
        if (shot.empty()) return -1;
        int wrong = 0;
        for (int py = 1; py < 480; ++py) {
            for (int px = 0; px < 752; ++px) {
                const bool inside = px >= wx && px < wx + ww && py >= wy && py < wy + wh;
                wrong += shot.red(px, py + Viewer::kToolBarHeight) != (inside ? T3Sensor::pixelAt(px, py) : 0);
            }
        }
        return wrong;
    }

    // The window shows the sensor's picture in the window, frame after frame.
    void expectStreamedOnScreen(int wx, int wy, int ww, int wh) {
        EXPECT_TRUE(processUntil([&] { return intProperty(root(), "datalen") == ww * wh; }))
            << "Data: " << intProperty(root(), "datalen");
        const int shown = intProperty(root(), "imageCount");
        EXPECT_TRUE(processUntil([&] { return intProperty(root(), "imageCount") >= shown + 5; }));
        EXPECT_GT(intProperty(root(), "fps"), 0);
        int wrong = -1;
        processUntil([&] { return (wrong = wrongPixelsOnScreen(wx, wy, ww, wh)) == 0; });
        EXPECT_EQ(wrong, 0);
    }

    xserver::XServer x{GetParam()};  // first: the application connects to it
    SensorRig rig;
    std::unique_ptr<QApplication> ownApp = makeApplication(Platform::xServer);
    Viewer viewer{ownApp.get()};
    unsigned long window = 0;
    // Lives until the process ends, as camscope's does.
    static inline VideoSourceFacade* volatile facade = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Desktops, ViewerOnX,
                         testing::Values(xserver::WindowManager::none, xserver::WindowManager::openbox),
                         [](const testing::TestParamInfo<xserver::WindowManager>& info) {
                             return std::string(xserver::nameOf(info.param));
                         });

TEST_P(ViewerOnX, ATypedWindowIsCutToTheSensorOrRefused) {
    QQuickItem* setWindow = itemWith("text", "Set Window");
    ASSERT_NE(setWindow, nullptr);
    StandardOutputFile out(rig.dir() + "/stdout.txt");
    usbsensor::T3Sensor& sensor = *rig.t3[0];
    auto windowWrites = [&] {
        int writes = 0;
        for (const usbsensor::RegisterWrite& w : sensor.registerWrites()) writes += w.reg != 0x05;
        return writes;
    };

    // A width far beyond the sensor is cut to what lies right of the origin.
    sensor.clearWrites();
    typeInto("Start X", "100");
    typeInto("Width", "2147483600");
    clickOn(setWindow);
    EXPECT_TRUE(processUntil([&] { return sensor.registerValue(0x04) == 652 && sensor.registerValue(0x01) == 101; }))
        << "width register " << sensor.registerValue(0x04);
    expectStreamedOnScreen(100, 0, 652, 480);

    // An origin beyond the sensor's edge is refused: nothing is written and
    // the stream goes on in the window before.
    sensor.clearWrites();
    typeInto("Start X", "2147483600");
    clickOn(setWindow);
    EXPECT_TRUE(processUntil([&] { return out.text().find("T3: the window lies outside the sensor\n") != std::string::npos; }))
        << out.text();
    expectStreamedOnScreen(100, 0, 652, 480);
    EXPECT_EQ(windowWrites(), 0);
}

TEST(ViewerWithoutSensor, ShowsTheNotConnectedCover) {
    std::unique_ptr<QApplication> app = makeApplication();
    Viewer viewer(app.get());
    viewer.show(true);
    viewer.setSensor(nullptr);
    QApplication::processEvents();
    QQuickItem* root = viewer.rootObject();
    EXPECT_FALSE(root->findChild<QQuickItem*>("connecting")->isVisible());
    EXPECT_TRUE(root->findChild<QQuickItem*>("notConnected")->isVisible());
    viewer.showSensorBlocked();
    EXPECT_TRUE(root->findChild<QQuickItem*>("blocked")->isVisible());
    EXPECT_FALSE(root->findChild<QQuickItem*>("notConnected")->isVisible());
}

}  // namespace
