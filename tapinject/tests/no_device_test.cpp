// Without a usable /dev/uinput the library keeps the host running: creation
// returns a handle, every call works on it, and nothing is written anywhere.

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "UinputSimulator.h"
#include "touchapi.h"

using testing::HasSubstr;

TEST(TapInjectWithoutUinput, EveryCallCarriesOnAndWritesNothing)
{
    uinputsim::UnopenableUinput noDevice;

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    TouchController* h = createReference(1920, 1080);
    const int supported = h ? supportsMultiTouch(h) : -1;
    setResolutionAPI(h, 1280, 720);
    handleDown(h, 640, 360, 7);
    handleDown(h, 0, 0, 8);
    handleMove(h, 10, 10, 7);
    handleUp(h, 10, 10, 7);
    reset(h);
    handleUp(h, 0, 0, 8);
    dispose(h);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();

    ASSERT_NE(h, nullptr);
    EXPECT_EQ(supported, 0);
    // A write to a missing device would have been reported on stderr.
    EXPECT_EQ(err, "");
    EXPECT_THAT(out, HasSubstr("create ref of unix multi touch\ndenied or not supported\n"));
    // The reset lifted contact 8: its later up finds nothing to lift.
    EXPECT_THAT(out, testing::EndsWith("Down in ctrl: id=7, slot=0\nDown in ctrl: id=8, slot=1\n"
                                       "Up in ctrl: id=7, slot=0\n"));
}

TEST(TapInjectWithoutUinput, CallsWithoutAHandleAreRefused)
{
    uinputsim::UnopenableUinput noDevice;
    testing::internal::CaptureStderr();
    setResolutionAPI(nullptr, 100, 100);
    EXPECT_EQ(supportsMultiTouch(nullptr), 0);
    reset(nullptr);
    handleDown(nullptr, 1, 1, 1);
    handleMove(nullptr, 1, 1, 1);
    handleUp(nullptr, 1, 1, 1);
    dispose(nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("handleDown called without a handle"));
}
