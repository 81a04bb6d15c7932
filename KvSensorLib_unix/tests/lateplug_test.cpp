// A sensor plugged after the host first looked for it, on both libraries:
// the host counts (or connects) while no sensor is on the bus, the user plugs
// one in, and the host looks again. Each case runs in a process of its own,
// so that every library starts with no device table.

#include "t2sensor.h"
#include "t3sensor.h"
#include "workdir.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>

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
    void (*deleteReference)(void*) = nullptr;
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

class LatePlug : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        usbsensor::denyRealtimeScheduling();
        dir.write("cyusb.conf", "<VPD>\n04b4 1004 T2-sensor\n</VPD>\n");
        dir.write("cyusb3.conf", "<VPD>\n04b4 00f3 T3-sensor\n</VPD>\n");
    }

    void plug() {
        if (lib.model == Model::t2) {
            auto sensor = std::make_unique<usbsensor::T2Sensor>(testbed);
            sensor->plug();
            t2 = std::move(sensor);
        } else {
            auto sensor = std::make_unique<usbsensor::T3Sensor>(testbed);
            sensor->plug();
            t3 = std::move(sensor);
        }
    }

    SimulatedSensor& sensor() {
        return lib.model == Model::t2 ? static_cast<SimulatedSensor&>(*t2) : static_cast<SimulatedSensor&>(*t3);
    }

    usbsensor::Testbed testbed;  // before the library initialises libusb
    usbsensor::WorkDir dir;
    Library lib{GetParam().model};
    std::unique_ptr<usbsensor::T2Sensor> t2;
    std::unique_ptr<usbsensor::T3Sensor> t3;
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

}  // namespace
