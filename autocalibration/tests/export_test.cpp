// The exported function as a host sees it: refused calls return 0 and leave
// nothing behind, without a window and without ending the host.
#include "cexport.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using scratch::TempDir;

int frameRequests = 0;
unsigned char frame[64 * 48];

void setExposure(int) {}

unsigned char* getImage(int)
{
    ++frameRequests;
    return frame;
}

// Runs call on dir with stdout captured, stores what it returns in result and returns the printed
// text, so the refusal's message can be looked for.
std::string captured(int (*call)(const std::string& dir), const std::string& dir, int* result)
{
    testing::internal::CaptureStdout();
    *result = call(dir);
    return testing::internal::GetCapturedStdout();
}

TEST(ACExport, RefusedCalls)
{
    TempDir dir;
    {
        std::ofstream conf(dir.path() + "/ACConf.txt");
        // Writes a 22-line settings file in the shared directory, so each case is refused only for
        // the reason it names and not for a missing settings file.
        for (int line = 0; line < 22; ++line)
            conf << "value: " << (line < 2 ? 4 : 1) << "\n";
    }
    struct Case {
        const char* what;
        int (*call)(const std::string& dir);
        const char* message;
    };
    const Case cases[] = {
        {"no save directory",
         [](const std::string& d) {
             std::string conf = d;
             return start(nullptr, &conf[0], false, 64, 48, setExposure, getImage, 1, 1, 640, 480);
         },
         "[AC] save directory and configuration directory must be given"},
        {"no frame callback",
         [](const std::string& d) {
             std::string path = d;
             return start(&path[0], &path[0], false, 64, 48, setExposure, nullptr, 1, 1, 640, 480);
         },
         "Callbacks are not set! SetExposureCB and GetImageCB need to be set. Exit."},
        {"no settings file in the configuration directory",
         [](const std::string& d) {
             std::string save = d;
             // The configuration directory points at a subdirectory that is never created, so no
             // settings file can be found there.
             std::string conf = d + "/missing";
             return start(&save[0], &conf[0], false, 64, 48, setExposure, getImage, 1, 1, 640, 480);
         },
         "Could not load configuration, exitting"},
        {"camera frames without pixels",
         [](const std::string& d) {
             std::string path = d;
             // A camera frame width of 0 makes the frame size non-positive while every other
             // argument stays valid.
             return start(&path[0], &path[0], false, 0, 48, setExposure, getImage, 1, 1, 640, 480);
         },
         "[AC] screen and camera frame sizes must be positive, exitting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset for each case so that a frame requested by any earlier case cannot hide or cause a
        // failure here.
        frameRequests = 0;
        int result = -1;
        const std::string out = captured(c.call, dir.path(), &result);
        EXPECT_EQ(result, 0);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // Without this line, no full-screen window was opened.
        EXPECT_EQ(out.find("[AC] showing fullscreen"), std::string::npos);
        EXPECT_EQ(frameRequests, 0);
        // The directory is shared by all cases, so checking after each one shows that no refused
        // call left a result file.
        EXPECT_FALSE(std::ifstream(dir.path() + "/ACSRC0").good());
    }
}

} // namespace
