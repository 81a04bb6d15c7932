#include "sensorrig.h"

#include "preload.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace toolstest {

namespace {

// The T3 register file as deployed: the full 752 x 480 window.
constexpr char kT3RegisterFile[] =
    "REG= 0x01  1\n"
    "REG= 0x02  4\n"
    "REG= 0x03  480\n"
    "REG= 0x04  752\n";

std::string deviceList(const char* what, const usbsensor::DeviceConfig& config) {
    char line[64];
    std::snprintf(line, sizeof line, "%04x %04x %s\n", config.vendorId, config.productId, what);
    return std::string("<VPD>\n") + line + "</VPD>\n";
}

}  // namespace

SensorRig::SensorRig() {
    // libusb's event loop spins on a simulated device: keep driver threads
    // at normal priority (inherited by children).
    usbsensor::denyRealtimeScheduling();
    workDir.write("cyusb.conf", deviceList("T2Sensor", usbsensor::T2Sensor::defaultConfig()));
    workDir.write("cyusb3.conf", deviceList("T3Sensor", usbsensor::T3Sensor::defaultConfig()));
    workDir.write("config_t3.ccf", kT3RegisterFile);
}

void SensorRig::plugT2(int count) {
    for (int i = 0; i < count; ++i) {
        t2.push_back(std::make_unique<usbsensor::T2Sensor>(testbed, usbsensor::T2Sensor::defaultConfig(nextDevnum_++)));
        t2.back()->setBulkInterval(std::chrono::microseconds(1000000 / 30));
        t2.back()->plug();
    }
}

void SensorRig::plugT3(int count, int framesPerSecond) {
    for (int i = 0; i < count; ++i) {
        t3.push_back(std::make_unique<usbsensor::T3Sensor>(testbed, usbsensor::T3Sensor::defaultConfig(nextDevnum_++)));
        t3.back()->setFrameRate(framesPerSecond);
        t3.back()->plug();
    }
}

void SensorRig::linkT2Library(const std::string& linkPath) { link(KVSENSOR_T2_LIBRARY, linkPath); }

void SensorRig::linkT3Library(const std::string& linkPath) { link(KVSENSOR_T3_LIBRARY, linkPath); }

void SensorRig::link(const std::string& target, const std::string& linkPath) {
    const std::filesystem::path path = std::filesystem::path(dir()) / linkPath;
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_symlink(target, path);
}

std::vector<std::string> SensorRig::childEnvironment() const {
    // The test links umockdev's preload library; a child gets it through LD_PRELOAD.
    // The child is built with the sanitizers as the test is; preloading puts
    // umockdev ahead of their runtime, which they must be told to accept.
    return {"LD_PRELOAD=" + usbsensor::childPreload(),
            "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0",
            "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1",
            std::string("LSAN_OPTIONS=suppressions=") + TOOLS_LSAN_SUPPRESSIONS};
}

}  // namespace toolstest
