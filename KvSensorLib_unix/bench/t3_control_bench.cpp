// Time of T3 register writes against the simulated sensor, with the driver
// in a process of its own as camscope and grabtest3 run it: on a connected
// sensor (synchronous control transfers) and while it streams (asynchronous
// control transfers beside the reader's bulk transfers), and the filter
// switch of camscope's start-up (four GPIO and eight register transfers and
// 300 ms of the sensor's own pauses). Run it on a loaded machine too, e.g.
// under `taskset -c 0,1` beside two busy loops: a write must not wait behind
// the reader.

#include "sensor.h"
#include "t3sensor.h"
#include "workdir.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr char kChildVariable[] = "KVSENSOR3_CONTROL_BENCH_DRIVER";
constexpr int kFrameRate = 60;
constexpr unsigned char kGainRegister = 0x35;

std::atomic<int> framesSeen{0};
void countFrame(unsigned char*, void*) { framesSeen.fetch_add(1); }
void setFlag(void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }

// A connected reference, streaming when asked; stopped and freed at the end.
class Reference {
public:
    explicit Reference(bool streaming) : streaming_(streaming) {
        sensor_->setCallback(&countFrame, nullptr);
        sensor_->setStoppedCallback(&setFlag, &stopped_);
        ok_ = sensor_->connect(0) && (!streaming || sensor_->start(752, 480) == 1);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        const int target = framesSeen.load() + 3;
        while (ok_ && streaming && framesSeen.load() < target && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
    }
    ~Reference() {
        sensor_->stop();
        while (streaming_ && ok_ && !stopped_.load()) {
            std::this_thread::sleep_for(10ms);
        }
        sensor_->release();
    }
    bool ok() const { return ok_; }
    kvsensor3::Sensor& operator*() { return *sensor_; }

private:
    kvsensor3::Sensor* sensor_ = new kvsensor3::Sensor("cyusb3.conf", "config_t3.ccf");
    bool streaming_;
    bool ok_ = false;
    std::atomic<bool> stopped_{false};
};

void registerWrite(benchmark::State& state, bool streaming) {
    Reference reference(streaming);
    if (!reference.ok()) {
        state.SkipWithError("the simulated sensor did not stream");
        return;
    }
    int failed = 0;
    unsigned short value = 0;
    for (auto _ : state) {
        failed += (*reference).usbCtrlWrite(kGainRegister, ++value) != 1;
    }
    state.counters["failed"] = failed;
}

void BM_T3RegisterWriteConnected(benchmark::State& state) { registerWrite(state, false); }
void BM_T3RegisterWriteStreaming(benchmark::State& state) { registerWrite(state, true); }

void BM_T3FilterSwitchStreaming(benchmark::State& state) {
    Reference reference(true);
    if (!reference.ok()) {
        state.SkipWithError("the simulated sensor did not stream");
        return;
    }
    bool infrared = true;
    for (auto _ : state) {
        (*reference).switchFilter(infrared);
        infrared = !infrared;
    }
}

BENCHMARK(BM_T3RegisterWriteConnected)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
BENCHMARK(BM_T3RegisterWriteStreaming)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);
BENCHMARK(BM_T3FilterSwitchStreaming)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The simulated sensor lives in this process; the driver, measured, in a
// child that umockdev serves from here.
int serveChild(char** argv) {
    usbsensor::denyRealtimeScheduling();
    usbsensor::Testbed testbed;
    usbsensor::WorkDir dir;
    dir.write("cyusb3.conf", "<VPD>\n04b4 00f3 T3-sensor\n</VPD>\n");
    usbsensor::T3Sensor sensor{testbed};
    sensor.setFrameRate(kFrameRate);
    sensor.plug();
    const pid_t child = fork();
    if (child == 0) {
        setenv(kChildVariable, "1", 1);
        execv("/proc/self/exe", argv);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv(kChildVariable)) {
        return serveChild(argv);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
