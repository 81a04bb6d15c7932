// A sensor plugged after the host first looked for it, on both libraries:
// the host counts (or connects) while no sensor is on the bus, the user plugs
// one in, and the host looks again. Each case runs in a process of its own,
// so that every library starts with no device table.

#include "framehold.h"
#include "t2sensor.h"
#include "t3sensor.h"
#include "workdir.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using usbsensor::SimulatedSensor;

enum class Model { t2, t3 };

// The calls both libraries export under the same names, looked up as a host
// looks them up; createReference differs (T2 takes a debug flag).
struct Library {
    explicit Library(Model model) : model(model) {
        handle = dlopen(model == Model::t2 ? KVSENSOR_T2_PATH : KVSENSOR3_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw std::runtime_error(dlerror());
        if (model == Model::t2) {
            auto create = get<void* (*)(bool)>("createReference");
            createReference = [create] { return create(false); };
        } else {
            auto create = get<void* (*)()>("createReference");
            createReference = [create] { return create(); };
        }
        getSensorCount = get<int (*)(void*)>("getSensorCount");
        isConnected = get<bool (*)(void*)>("isConnected");
        connect = get<bool (*)(void*, int)>("connect");
        setExposure = get<void (*)(void*, int)>("setExposure");
        setCallback = get<void (*)(void*, void (*)(unsigned char*, void*), void*)>("setCallback");
        setStoppedCallback = get<void (*)(void*, void (*)(void*), void*)>("setStoppedCallback");
        start = get<bool (*)(void*)>("start");
        stop = get<bool (*)(void*)>("stop");
        deleteReference = get<void (*)(void*)>("deleteReference");
    }

    template <typename F>
    F get(const char* name) const {
        void* symbol = dlsym(handle, name);
        if (!symbol) throw std::runtime_error(std::string("missing export ") + name);
        return reinterpret_cast<F>(symbol);
    }

    Model model;
    void* handle = nullptr;
    std::function<void*()> createReference;
    int (*getSensorCount)(void*) = nullptr;
    bool (*isConnected)(void*) = nullptr;
    bool (*connect)(void*, int) = nullptr;
    void (*setExposure)(void*, int) = nullptr;
    void (*setCallback)(void*, void (*)(unsigned char*, void*), void*) = nullptr;
    void (*setStoppedCallback)(void*, void (*)(void*), void*) = nullptr;
    bool (*start)(void*) = nullptr;
    bool (*stop)(void*) = nullptr;
    void (*deleteReference)(void*) = nullptr;
};

// A simulated sensor of either model, plugged in at construction as the
// device numbered devnum on the bus.
class SensorOnBus {
public:
    SensorOnBus(usbsensor::Testbed& testbed, Model model, int devnum = 2) {
        if (model == Model::t2) {
            t2 = std::make_unique<usbsensor::T2Sensor>(testbed, usbsensor::T2Sensor::defaultConfig(devnum));
            t2->plug();
        } else {
            t3 = std::make_unique<usbsensor::T3Sensor>(testbed, usbsensor::T3Sensor::defaultConfig(devnum));
            t3->plug();
        }
    }
    SimulatedSensor& get() { return t2 ? static_cast<SimulatedSensor&>(*t2) : static_cast<SimulatedSensor&>(*t3); }

private:
    std::unique_ptr<usbsensor::T2Sensor> t2;
    std::unique_ptr<usbsensor::T3Sensor> t3;
};

// What the host does with its first reference before the sensor is plugged,
// and which reference then connects.
enum class FirstLook { count, connect };
enum class Then { freshReferenceFirstKept, freshReferenceFirstDeleted, firstReference };

struct Case {
    Model model;
    FirstLook firstLook;
    Then then;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << (c.model == Model::t2 ? "T2" : "T3") << (c.firstLook == FirstLook::count ? "Counted" : "Connected");
    switch (c.then) {
    case Then::freshReferenceFirstKept: *out << "FreshReference"; break;
    case Then::freshReferenceFirstDeleted: *out << "FreshReferenceAfterDelete"; break;
    case Then::firstReference: *out << "FirstReference"; break;
    }
}

std::string captured(const std::function<void()>& calls) {
    testing::internal::CaptureStdout();
    calls();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The bus of simulated sensors, and a working directory whose device lists
// name both models' sensors.
template <typename Param>
class SensorBusTest : public testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        usbsensor::denyRealtimeScheduling();
        dir.write("cyusb.conf", "<VPD>\n04b4 1004 T2-sensor\n</VPD>\n");
        dir.write("cyusb3.conf", "<VPD>\n04b4 00f3 T3-sensor\n</VPD>\n");
    }

    usbsensor::Testbed testbed;  // before the library initialises libusb
    usbsensor::WorkDir dir;
};

class LatePlug : public SensorBusTest<Case> {
protected:
    void plug() { plugged = std::make_unique<SensorOnBus>(testbed, lib.model); }
    SimulatedSensor& sensor() { return plugged->get(); }

    Library lib{GetParam().model};
    std::unique_ptr<SensorOnBus> plugged;
};

TEST_P(LatePlug, TheSensorPluggedSinceIsFoundAndConnected) {
    const Case c = GetParam();
    void* first = lib.createReference();
    if (c.firstLook == FirstLook::count) {
        EXPECT_EQ(lib.getSensorCount(first), 0);
        EXPECT_FALSE(lib.isConnected(first));
    }
    // A connect that fails says why.
    const std::string refused = captured([&] { EXPECT_FALSE(lib.connect(first, 0)); });
    const std::string why = std::string(c.model == Model::t2 ? "T2" : "T3") +
                            ": cannot connect, no sensor at index 0 (0 found)\n";
    EXPECT_NE(refused.find(why), std::string::npos) << refused;

    plug();
    void* second = first;
    if (c.then != Then::firstReference) {
        if (c.then == Then::freshReferenceFirstDeleted) {
            lib.deleteReference(first);
            first = nullptr;
        }
        second = lib.createReference();
    }
    EXPECT_EQ(lib.getSensorCount(second), 1);
    EXPECT_TRUE(lib.isConnected(second));
    const std::string out = captured([&] { EXPECT_TRUE(lib.connect(second, 0)); });
    // The connection reaches the sensor.
    sensor().clearControlLog();
    lib.setExposure(second, 300);
    EXPECT_FALSE(sensor().controlLog().empty()) << out;

    if (first && first != second) {
        // The first reference finds the sensor as well.
        EXPECT_EQ(lib.getSensorCount(first), 1);
        EXPECT_TRUE(lib.connect(first, 0));
        sensor().clearControlLog();
        lib.setExposure(first, 400);
        EXPECT_FALSE(sensor().controlLog().empty());
        lib.deleteReference(first);
    }
    lib.deleteReference(second);
}

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (Model model : {Model::t2, Model::t3}) {
        for (FirstLook look : {FirstLook::count, FirstLook::connect}) {
            for (Then then : {Then::freshReferenceFirstKept, Then::freshReferenceFirstDeleted, Then::firstReference}) {
                cases.push_back({model, look, then});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, LatePlug, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

// A library's references on a bus of simulated sensors: frames and stops
// counted, a frame callback that can be held, and which sensor an index reaches.
class ReferencesOnBus : public SensorBusTest<Model> {
protected:
    static void onFrame(unsigned char*, void* self) {
        auto* test = static_cast<ReferencesOnBus*>(self);
        ++test->frames;
        test->hold.inFrameCallback();
    }
    static void onStopped(void* self) { ++static_cast<ReferencesOnBus*>(self)->stops; }

    void startStreaming(void* r) {
        lib.setCallback(r, &onFrame, this);
        lib.setStoppedCallback(r, &onStopped, this);
        ASSERT_TRUE(lib.start(r));
    }

    bool framesArrive(int more) {
        const int target = frames.load() + more;
        for (int waited = 0; waited < 200 && frames.load() < target; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return frames.load() >= target;
    }

    bool stopsCome(int count) {
        for (int waited = 0; waited < 400 && stops.load() < count; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return stops.load() >= count;
    }

    // Connects r to index and writes an exposure: the one of sensors that
    // received it, or null when the connect failed or no sensor received it
    // (printed keeps what the calls printed).
    SimulatedSensor* reachedAt(void* r, int index, const std::vector<SimulatedSensor*>& sensors) {
        bool connected = false;
        printed = captured([&] { connected = lib.connect(r, index); });
        if (!connected) return nullptr;
        for (SimulatedSensor* sensor : sensors) sensor->clearControlLog();
        printed += captured([&] { lib.setExposure(r, 300 + index); });
        SimulatedSensor* reached = nullptr;
        for (SimulatedSensor* sensor : sensors) {
            if (!sensor->controlLog().empty()) {
                EXPECT_EQ(reached, nullptr) << "index " << index << " reaches two sensors";
                reached = sensor;
            }
        }
        return reached;
    }

    Library lib{GetParam()};
    std::atomic<int> frames{0};
    std::atomic<int> stops{0};
    FrameHold hold;
    std::string printed;
};

// A second sensor plugged while a first one streams: a fresh reference
// counts both and connects either by its index, and the first stream goes on.
using PlugWhileStreaming = ReferencesOnBus;

TEST_P(PlugWhileStreaming, AFreshReferenceConnectsEitherSensor) {
    SensorOnBus first(testbed, GetParam(), 2);
    void* streaming = lib.createReference();
    ASSERT_TRUE(lib.connect(streaming, 0));
    startStreaming(streaming);
    ASSERT_TRUE(framesArrive(3));

    SensorOnBus second(testbed, GetParam(), 3);
    void* fresh = lib.createReference();
    EXPECT_EQ(lib.getSensorCount(fresh), 2);
    // Each index reaches one sensor; between them, both.
    std::vector<SimulatedSensor*> reached;
    for (int index = 0; index < 2; ++index) {
        SCOPED_TRACE("index " + std::to_string(index));
        reached.push_back(reachedAt(fresh, index, {&first.get(), &second.get()}));
        EXPECT_NE(reached.back(), nullptr) << printed;
    }
    EXPECT_NE(reached[0], reached[1]);
    EXPECT_TRUE(framesArrive(3)) << "the first stream goes on";

    lib.deleteReference(fresh);
    lib.deleteReference(streaming);
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, PlugWhileStreaming, testing::Values(Model::t2, Model::t3),
                         [](const testing::TestParamInfo<Model>& info) {
                             return std::string(info.param == Model::t2 ? "T2" : "T3");
                         });

// A sensor unplugged and plugged back while another reference holds the
// device table. The bus announces the removal, as a real one does: the USB
// library forgets the device, and the replugged sensor is a new device on it.
class Replug : public ReferencesOnBus {
protected:
    static constexpr int firstDevnum = 2;

    void plug(int count) {
        for (int i = 0; i < count; ++i) {
            sensors.push_back(std::make_unique<SensorOnBus>(testbed, GetParam(), firstDevnum + i));
        }
    }
    void replug(SimulatedSensor* which) {
        for (std::size_t i = 0; i < sensors.size(); ++i) {
            if (&sensors[i]->get() != which) continue;
            sensors[i].reset();
            sensors[i] = std::make_unique<SensorOnBus>(testbed, GetParam(), firstDevnum + static_cast<int>(i));
        }
    }
    std::vector<SimulatedSensor*> onBus() {
        std::vector<SimulatedSensor*> all;
        for (auto& sensor : sensors) all.push_back(&sensor->get());
        return all;
    }

    // A reference whose sensor has gone: its calls fail with a line and
    // reach no sensor on the bus.
    void expectGone(void* r) {
        for (SimulatedSensor* sensor : onBus()) sensor->clearControlLog();
        const std::string out = captured([&] { lib.setExposure(r, 123); });
        EXPECT_NE(out.find("Writing to the device failed!\n"), std::string::npos) << out;
        for (SimulatedSensor* sensor : onBus()) EXPECT_TRUE(sensor->controlLog().empty());
    }

    std::vector<std::unique_ptr<SensorOnBus>> sensors;
};

TEST_P(Replug, WhileAnotherReferenceIsConnected) {
    plug(1);
    void* held = lib.createReference();
    ASSERT_EQ(reachedAt(held, 0, onBus()), onBus()[0]) << printed;

    replug(onBus()[0]);
    void* fresh = lib.createReference();
    EXPECT_EQ(lib.getSensorCount(fresh), 1);
    EXPECT_EQ(reachedAt(fresh, 0, onBus()), onBus()[0]) << printed;
    expectGone(held);
    startStreaming(held);
    EXPECT_TRUE(stopsCome(1)) << "the stream of a gone sensor stops by itself";
    lib.deleteReference(held);
    EXPECT_EQ(reachedAt(fresh, 0, onBus()), onBus()[0]) << printed;
    lib.deleteReference(fresh);
}

TEST_P(Replug, WhileAnotherReferenceStreams) {
    plug(1);
    void* streaming = lib.createReference();
    ASSERT_TRUE(lib.connect(streaming, 0));
    startStreaming(streaming);
    ASSERT_TRUE(framesArrive(1));
    // The stream cannot end its clean-up while a frame callback is held: its
    // reference holds the table while the sensor is unplugged and plugged back.
    const auto letGo = hold.letGoOnExit();
    hold.arm();
    ASSERT_TRUE(hold.waitUntilHolding());

    replug(onBus()[0]);
    void* fresh = lib.createReference();
    EXPECT_EQ(lib.getSensorCount(fresh), 1);
    EXPECT_EQ(reachedAt(fresh, 0, onBus()), onBus()[0]) << printed;
    EXPECT_EQ(stops.load(), 0);

    // The stream of the gone sensor ends by itself; the replugged one streams.
    hold.letGo();
    ASSERT_TRUE(stopsCome(1));
    lib.deleteReference(streaming);
    startStreaming(fresh);
    EXPECT_TRUE(framesArrive(3));
    lib.stop(fresh);
    EXPECT_TRUE(stopsCome(2));
    lib.deleteReference(fresh);
}

TEST_P(Replug, NineTimesOverNeverFillsTheTable) {
    plug(1);
    std::vector<void*> references{lib.createReference()};
    ASSERT_EQ(reachedAt(references[0], 0, onBus()), onBus()[0]) << printed;
    // Every reference keeps the sensor it connected, gone after the next replug.
    for (int replugs = 1; replugs <= 9; ++replugs) {
        SCOPED_TRACE("replug " + std::to_string(replugs));
        replug(onBus()[0]);
        references.push_back(lib.createReference());
        EXPECT_EQ(lib.getSensorCount(references.back()), 1);
        EXPECT_EQ(reachedAt(references.back(), 0, onBus()), onBus()[0]) << printed;
    }
    expectGone(references[0]);
    // A reference whose sensor has gone connects the one plugged back.
    EXPECT_EQ(reachedAt(references[0], 0, onBus()), onBus()[0]) << printed;
    for (void* r : references) lib.deleteReference(r);
}

TEST_P(Replug, OneOfTwoSensorsWhileTheOtherStreams) {
    plug(2);
    void* streaming = lib.createReference();
    ASSERT_EQ(lib.getSensorCount(streaming), 2);
    SimulatedSensor* kept = reachedAt(streaming, 1, onBus());
    ASSERT_NE(kept, nullptr) << printed;
    SimulatedSensor* const other = onBus()[&sensors[0]->get() == kept ? 1 : 0];
    startStreaming(streaming);
    ASSERT_TRUE(framesArrive(3));

    replug(other);
    SimulatedSensor* const replugged = onBus()[&sensors[0]->get() == kept ? 1 : 0];
    void* fresh = lib.createReference();
    EXPECT_EQ(lib.getSensorCount(fresh), 2);
    // The streamed sensor keeps its index; the replugged one takes its old one.
    EXPECT_EQ(reachedAt(fresh, 0, onBus()), replugged) << printed;
    EXPECT_EQ(reachedAt(fresh, 1, onBus()), kept) << printed;
    EXPECT_FALSE(lib.connect(fresh, 2));
    EXPECT_TRUE(framesArrive(3)) << "the stream of the other sensor goes on";

    lib.deleteReference(fresh);
    lib.deleteReference(streaming);
}

// An unplugged sensor that does not come back: a sensor that no reference
// holds moves into the index it left, so that every index below the count
// still connects a sensor; the held one keeps its index.
TEST_P(Replug, UnpluggedBelowAHeldSensor) {
    plug(3);
    void* held = lib.createReference();
    ASSERT_EQ(lib.getSensorCount(held), 3);
    SimulatedSensor* const kept = reachedAt(held, 1, onBus());
    ASSERT_NE(kept, nullptr) << printed;
    void* fresh = lib.createReference();
    SimulatedSensor* const unplugged = reachedAt(fresh, 0, onBus());
    ASSERT_NE(unplugged, nullptr) << printed;
    lib.deleteReference(fresh);
    for (auto& sensor : sensors) {
        if (sensor && &sensor->get() == unplugged) sensor.reset();
    }
    sensors.erase(std::remove(sensors.begin(), sensors.end(), nullptr), sensors.end());

    fresh = lib.createReference();
    EXPECT_EQ(lib.getSensorCount(fresh), 2);
    SimulatedSensor* const moved = onBus()[onBus()[0] == kept ? 1 : 0];
    EXPECT_EQ(reachedAt(fresh, 0, onBus()), moved) << printed;
    EXPECT_EQ(reachedAt(fresh, 1, onBus()), kept) << printed;
    EXPECT_FALSE(lib.connect(fresh, 2));
    lib.deleteReference(fresh);
    lib.deleteReference(held);
}

// A host thread writes without pause, as an exposure search does, while its
// stream ends, over and over: the sensor is unplugged, or the thread itself
// stops the stream and writes on. Each write goes out before the end of the
// stream closes the device and the USB context, or fails; none uses them
// once closed.
using UnplugWhileWriting = ReferencesOnBus;

TEST_P(UnplugWhileWriting, WritesGoOutOrFailAndNeverOverlapTheEndOfTheStream) {
    constexpr int kStreams = 12;
    SensorOnBus onBus(testbed, GetParam());
    SimulatedSensor& sensor = onBus.get();
    for (int streams = 1; streams <= kStreams; ++streams) {
        const bool unplug = streams % 2 == 1;
        SCOPED_TRACE(std::string(unplug ? "unplugged" : "stopped") + " stream " + std::to_string(streams));
        void* r = lib.createReference();
        ASSERT_TRUE(lib.connect(r, 0));
        startStreaming(r);
        ASSERT_TRUE(framesArrive(1));

        std::atomic<bool> writing{true};
        std::atomic<bool> stopNow{false};
        std::thread writer([&] {
            // Until the stream has ended, and once after.
            int exposure = 1;
            while (writing && stops.load() < streams) {
                lib.setExposure(r, ++exposure);
                if (stopNow.exchange(false)) lib.stop(r);
            }
            lib.setExposure(r, ++exposure);
        });
        sensor.clearControlLog();
        for (int waited = 0; waited < 400 && sensor.controlLog().empty(); ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(sensor.controlLog().empty()) << "the writes reach the streaming sensor";
        if (unplug) {
            sensor.unplug();
        } else {
            stopNow = true;
        }
        const bool stopped = stopsCome(streams);
        writing = false;
        writer.join();
        ASSERT_TRUE(stopped) << "the stream ends";

        // Plugged (back), the sensor gets nothing from the reference whose stream ended.
        sensor.plug();
        sensor.clearControlLog();
        lib.setExposure(r, 7);
        EXPECT_TRUE(sensor.controlLog().empty());
        lib.deleteReference(r);
    }
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, UnplugWhileWriting, testing::Values(Model::t2, Model::t3),
                         [](const testing::TestParamInfo<Model>& info) {
                             return std::string(info.param == Model::t2 ? "T2" : "T3");
                         });

INSTANTIATE_TEST_SUITE_P(BothLibraries, Replug, testing::Values(Model::t2, Model::t3),
                         [](const testing::TestParamInfo<Model>& info) {
                             return std::string(info.param == Model::t2 ? "T2" : "T3");
                         });

}  // namespace
