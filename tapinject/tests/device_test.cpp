// The virtual device on a simulated /dev/uinput: its set-up, its removal,
// the availability probe and what happens when the device refuses a request.

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <linux/uinput.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "UinputSimulator.h"
#include "touch_events.h"
#include "touchapi.h"

using namespace tapinject_test;
using testing::HasSubstr;
using uinputsim::AbsAxis;
using uinputsim::Request;
using uinputsim::UinputSimulator;

namespace {

const Request kSetUp[] = {
    {UI_SET_EVBIT, EV_KEY, 0},
    {UI_SET_KEYBIT, BTN_TOUCH, 0},
    {UI_SET_EVBIT, EV_ABS, 0},
    {UI_SET_ABSBIT, ABS_X, 0},
    {UI_SET_ABSBIT, ABS_Y, 0},
    {UI_SET_ABSBIT, ABS_MT_POSITION_X, 0},
    {UI_SET_ABSBIT, ABS_MT_POSITION_Y, 0},
    {UI_SET_ABSBIT, ABS_MT_TRACKING_ID, 0},
    {UI_SET_ABSBIT, ABS_MT_SLOT, 0},
    {UI_DEV_CREATE, 0, 0},
};

// "good to go fd: N" names the descriptor the device was opened on.
int descriptorFromLog(const std::string& out)
{
    const std::string marker = "good to go fd: ";
    const size_t at = out.find(marker);
    return at == std::string::npos ? -1 : std::stoi(out.substr(at + marker.size()));
}

// Set-up steps the device may refuse, with the message each refusal prints.
struct Refusal {
    const char* name;
    const char* text;
    unsigned long code; // request refused; 0: the device record write
    unsigned long value;
    int error;
};

const Refusal kRefusals[] = {
    {"EvKey", "error: ioctl UI_SET_EVBIT EV_KEY", UI_SET_EVBIT, EV_KEY, EPERM},
    {"BtnTouch", "error: ioctl UI_SET_EVBIT BTN_TOUCH", UI_SET_KEYBIT, BTN_TOUCH, EINVAL},
    {"EvAbs", "error: ioctl UI_SET_EVBIT EV_ABS", UI_SET_EVBIT, EV_ABS, EPERM},
    {"AbsX", "error: ioctl UI_SETEVBIT ABS_X", UI_SET_ABSBIT, ABS_X, EINVAL},
    {"AbsY", "error: ioctl UI_SETEVBIT ABS_Y", UI_SET_ABSBIT, ABS_Y, EINVAL},
    {"MtPositionX", "error: ioctl UI_SETEVBIT ABS_MT_POSITION_X", UI_SET_ABSBIT, ABS_MT_POSITION_X, EINVAL},
    {"MtPositionY", "error: ioctl UI_SETEVBIT ABS_MT_POSITION_Y", UI_SET_ABSBIT, ABS_MT_POSITION_Y, EINVAL},
    {"MtTrackingId", "error: ABS_MT_TRACKING_ID", UI_SET_ABSBIT, ABS_MT_TRACKING_ID, EINVAL},
    {"MtSlot", "error: ABS_MT_SLOT", UI_SET_ABSBIT, ABS_MT_SLOT, EINVAL},
    {"DeviceRecord", "error: write", 0, 0, ENOSPC},
    {"DeviceCreation", "error: ioctl", UI_DEV_CREATE, 0, ENOMEM},
};

void PrintTo(const Refusal& r, std::ostream* out)
{
    *out << r.text;
}

} // namespace

TEST(TapInjectDevice, IsDeclaredAndDescribedAsAMultiTouchScreen)
{
    UinputSimulator sim;
    TouchController* h = createReference(1920, 1080);
    ASSERT_NE(h, nullptr);

    const uinputsim::Client device = sim.device();
    EXPECT_THAT(device.requests, testing::ElementsAreArray(kSetUp));
    ASSERT_TRUE(device.record.has_value());
    const uinputsim::DeviceRecord& record = *device.record;
    EXPECT_EQ(record.name, "vintara-multitouch");
    EXPECT_EQ(record.bustype, BUS_VIRTUAL);
    EXPECT_EQ(record.vendor, 0xCEEF);
    EXPECT_EQ(record.product, 1);
    EXPECT_EQ(record.version, 1);
    EXPECT_EQ(record.ffEffectsMax, 0u);

    struct AxisCase {
        int axis;
        AbsAxis range;
    };
    const AxisCase declared[] = {
        {ABS_X, {0, 32767}},
        {ABS_Y, {0, 32767}},
        {ABS_MT_POSITION_X, {0, 32767}},
        {ABS_MT_POSITION_Y, {0, 32767}},
        {ABS_MT_TRACKING_ID, {-1, 32767}},
        {ABS_MT_SLOT, {0, 255}},
    };
    for (int axis = 0; axis < uinputsim::kAxisCount; ++axis) {
        SCOPED_TRACE("axis " + std::to_string(axis));
        AbsAxis expected;
        for (const AxisCase& c : declared)
            if (c.axis == axis)
                expected = c.range;
        EXPECT_EQ(record.axes[axis], expected);
    }
    EXPECT_TRUE(device.deviceExists);
    EXPECT_EQ(sim.liveDevices(), 1);
    dispose(h);
}

TEST(TapInjectDevice, DisposeRemovesTheDeviceAndClosesItsDescriptor)
{
    UinputSimulator sim;
    TouchController* h = createReference(1920, 1080);
    handleDown(h, 10, 10, 1);
    dispose(h);

    ASSERT_TRUE(sim.waitUntilClosed(0));
    const uinputsim::Client device = sim.device();
    EXPECT_TRUE(device.destroyRequested);
    EXPECT_EQ(device.requests.back().code, static_cast<unsigned long>(UI_DEV_DESTROY));
    EXPECT_EQ(sim.liveDevices(), 0);
    EXPECT_EQ(sim.clients().size(), 1u);

    dispose(nullptr); // no handle: nothing to do
}

TEST(TapInjectDevice, ProbeOpensAndClosesWithoutTouchingTheDevice)
{
    UinputSimulator sim;
    TouchController* h = createReference(1920, 1080);
    EXPECT_EQ(supportsMultiTouch(h), 1);

    // The probe is a second opener, gone again once the call returns.
    ASSERT_TRUE(sim.waitUntilClosed(1));
    ASSERT_EQ(sim.clients().size(), 2u);
    const uinputsim::Client probe = sim.clients()[1];
    EXPECT_TRUE(probe.requests.empty());
    EXPECT_FALSE(probe.record.has_value());

    handleDown(h, 960, 540, 7);
    EXPECT_EQ(sim.events(), contactAt(0, 7, 16384, 16384));
    EXPECT_EQ(sim.liveDevices(), 1);
    dispose(h);
}

// A refused set-up request leaves a handle without a device: the host process
// goes on, events are dropped, and the descriptor is closed exactly once.
class TapInjectRefusedSetUp : public testing::TestWithParam<Refusal> {};

TEST_P(TapInjectRefusedSetUp, LeavesAWorkingHandleWithoutDevice)
{
    const Refusal& r = GetParam();
    UinputSimulator sim;
    if (r.code == 0)
        sim.failRecordWrite(r.error);
    else
        sim.failRequest(r.code, r.value, r.error);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    TouchController* h = createReference(1920, 1080);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(err, std::string(r.text) + ": " + std::strerror(r.error) + "\n");

    // Nothing follows the refused request, and the descriptor is given up.
    const uinputsim::Client device = sim.device();
    ASSERT_FALSE(device.requests.empty());
    if (r.code != 0) {
        EXPECT_EQ(device.requests.back(), (Request{r.code, r.value, r.error}));
    } else {
        EXPECT_EQ(device.requests.size(), 9u);
        EXPECT_EQ(device.rejectedWrites, 1);
    }
    ASSERT_TRUE(sim.waitUntilClosed(0));
    EXPECT_EQ(sim.liveDevices(), 0);

    // The descriptor is closed; park a pipe on its number: were the library to
    // close it again, the pipe would go. (A pipe, not a /dev file: umockdev
    // answers opens under /dev on its own socket thread.)
    const int fd = descriptorFromLog(out);
    ASSERT_GE(fd, 0) << out;
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " left open";
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const bool pipeOnFd = pipeEnds[0] == fd || pipeEnds[1] == fd;
    ASSERT_EQ(pipeOnFd ? fd : ::dup2(pipeEnds[0], fd), fd);
    for (int end : pipeEnds)
        if (end != fd)
            ::close(end);

    testing::internal::CaptureStderr();
    handleDown(h, 960, 540, 7);
    handleMove(h, 100, 100, 7);
    handleUp(h, 100, 100, 7);
    reset(h);
    dispose(h);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " was closed a second time";
    ::close(fd);
    const uinputsim::Client after = sim.device();
    EXPECT_EQ(after.requests.size(), device.requests.size());
    EXPECT_TRUE(after.events.empty());
    EXPECT_FALSE(after.destroyRequested);
    EXPECT_EQ(sim.clients().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(EachSetUpStep, TapInjectRefusedSetUp, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// A device that stops taking events (unplugged, removed by someone else):
// each failed write is reported and the host carries on; the contact
// bookkeeping stays right for when writes work again.
TEST(TapInjectDevice, FailedEventWritesAreReportedAndTheHostCarriesOn)
{
    UinputSimulator sim;
    TouchController* h = createReference(1920, 1080);
    sim.failEventWrites(ENODEV);

    testing::internal::CaptureStderr();
    handleDown(h, 960, 540, 7);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = std::string("error: write(): ") + std::strerror(ENODEV) + "\n";
    EXPECT_THAT(err, HasSubstr(line));
    EXPECT_EQ(sim.device().rejectedWrites, 5);

    sim.failEventWrites(0);
    handleDown(h, 0, 0, 8);
    handleUp(h, 0, 0, 7);
    EXPECT_EQ(sim.events(), contactAt(1, 8, 0, 0) + releaseOf(0));
    dispose(h);
}
