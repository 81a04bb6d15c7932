// The engine's settings and frame sizes as a careless host may give them,
// through the exported functions only: settings that cannot work are
// refused whole, and frames of a few pixels are scanned within their bounds.

#include "pen_api_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace penapi;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kHoldFrames = 2;
// No line across a frame crosses more pixels than its width and height
// together: the most rows, or values per row, a shift table may have.
constexpr int kLongestTable = kFrameWidth + kFrameHeight;

// The values of one APSetEngineParams call that the tests vary; the tables
// as (values, rows, values per row).
struct Settings
{
    int stylusExposure = kStylusExposure;
    int fingerExposure = kFingerExposure;
    double* shiftY = nullptr;
    int rowsY = 0;
    int perRowY = 0;
    double* shiftX = nullptr;
    int rowsX = 0;
    int perRowX = 0;
    double threshold = 245.0;
    double noiseMargin = kNoiseMargin;
};

// What APSetEngineParams wrote to standard output.
std::string apply(APHandle pen, const Settings& s)
{
    testing::internal::CaptureStdout();
    APSetEngineParams(pen, 0, 0, s.stylusExposure, s.fingerExposure, 0, 0, s.shiftY, s.rowsY, s.perRowY, s.shiftX,
                      s.rowsX, s.perRowX, s.threshold, s.noiseMargin, nullptr, 0, 0, nullptr, 0, 0, false, false, 0);
    return testing::internal::GetCapturedStdout();
}

// A calibrated pen in finger mode with shift tables set, watching a finger
// on the laser curtain.
class EngineSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        callbackLog().clear();
        pen = createPen();
        APSetExposureCB(pen, logExposure);
        APSetModeChangedCB(pen, logMode);
        good.shiftY = goodShiftY;
        good.rowsY = 2;
        good.perRowY = 3;
        good.shiftX = goodShiftX;
        good.rowsX = 1;
        good.perRowX = 3;
        ASSERT_EQ(apply(pen, good), "");
        APSetLCMode(pen, 1);
        calibrateAndSettle();
    }

    // A calibration builds the per-pixel tables from the settings of that
    // moment; the background then settles on the bare curtain.
    void calibrateAndSettle()
    {
        const std::vector<cv::Point2d> screen = serpentineScreenGrid(5);
        std::vector<cv::Point2d> camera;
        for (const cv::Point2d& s : screen)
            camera.push_back(world.camera(s.x, s.y));
        calibrate(pen, flatten(camera), flatten(screen), 5);
        synthetic::Frame glow = curtain({});
        for (int k = 0; k < 5; ++k)
            convert(pen, glow, kHoldFrames);
    }

    // The records of one frame with a finger three quarters across the
    // screen and a quarter down.
    std::vector<Record> touch()
    {
        synthetic::Frame frame = curtain({world.camera(1440, 270)});
        return convert(pen, frame, kHoldFrames);
    }

    double goodShiftY[6] = {0, 0, 0, 6, 6, 6}; // 2 rows of 3
    double goodShiftX[3] = {1, 2, 3};          // 1 row of 3
    Settings good;
    World world;
    CurtainFrames curtain{81};
    APHandle pen = nullptr;
};

// Each hostile value comes among otherwise new settings (other exposures,
// margin and tables); the whole call is refused with one line and no
// exposure is sent. After a new calibration, which builds the tables from
// the settings in effect, a frame with one finger still gives one record
// with the shifts of the last good tables. The new settings themselves are
// then taken, tables as long as a frame can use included.
TEST_F(EngineSettings, SettingsThatCannotWorkAreRefusedWholeAndTheLastGoodOnesKept)
{
    const std::vector<Record> before = touch();
    ASSERT_EQ(before.size(), 1u);
    const double shiftX = before[0][Field::ShiftX];
    const double shiftY = before[0][Field::ShiftY];
    ASSERT_NE(shiftX, 0.0);
    ASSERT_NE(shiftY, 0.0);

    std::vector<double> flat(kLongestTable + 1, 50.0);
    Settings other;
    other.stylusExposure = 111;
    other.fingerExposure = 222;
    other.shiftY = flat.data();
    other.rowsY = kLongestTable;
    other.perRowY = 1;
    other.shiftX = flat.data();
    other.rowsX = 1;
    other.perRowX = kLongestTable;
    other.noiseMargin = 10.0;

    struct Case
    {
        const char* what;
        void (*change)(Settings&);
    };
    const Case cases[] = {
        {"noise margin not a number", [](Settings& s) { s.noiseMargin = kNaN; }},
        {"noise margin infinite", [](Settings& s) { s.noiseMargin = kInf; }},
        {"noise margin minus infinity", [](Settings& s) { s.noiseMargin = -kInf; }},
        {"noise margin 1e308", [](Settings& s) { s.noiseMargin = 1e308; }},
        {"noise margin -1e308", [](Settings& s) { s.noiseMargin = -1e308; }},
        {"noise margin beyond the int range", [](Settings& s) { s.noiseMargin = 3e9; }},
        {"threshold not a number", [](Settings& s) { s.threshold = kNaN; }},
        {"threshold not a number under a margin that uses it",
         [](Settings& s) {
             s.threshold = kNaN;
             s.noiseMargin = 4.0;
         }},
        {"threshold infinite", [](Settings& s) { s.threshold = kInf; }},
        {"threshold minus infinity", [](Settings& s) { s.threshold = -kInf; }},
        {"threshold 1e308", [](Settings& s) { s.threshold = 1e308; }},
        {"threshold below the int range", [](Settings& s) { s.threshold = -3e9; }},
        {"first table of 100,000,000 rows without values",
         [](Settings& s) {
             s.shiftY = nullptr;
             s.rowsY = 100000000;
         }},
        {"second table of INT_MAX empty rows",
         [](Settings& s) {
             s.rowsX = INT_MAX;
             s.perRowX = 0;
         }},
        {"second table of INT_MAX rows of negative length",
         [](Settings& s) {
             s.rowsX = INT_MAX;
             s.perRowX = -1;
         }},
        {"a row of INT_MAX values",
         [](Settings& s) {
             s.rowsY = 1;
             s.perRowY = INT_MAX;
         }},
        {"rows and values per row whose product overflows an int",
         [](Settings& s) {
             s.rowsY = 65536;
             s.perRowY = 65536;
         }},
        {"one row more than a frame can use", [](Settings& s) { s.rowsY = kLongestTable + 1; }},
        {"one value per row more than a frame can use", [](Settings& s) { s.perRowX = kLongestTable + 1; }},
        {"a shift that is not a number",
         [](Settings& s) {
             static double shifts[] = {50, 50, 50, 50, kNaN, 50};
             s.shiftY = shifts;
             s.rowsY = 2;
             s.perRowY = 3;
         }},
        {"an infinite shift in the last value of a row",
         [](Settings& s) {
             static double shifts[] = {50, 50, kInf};
             s.shiftX = shifts;
             s.rowsX = 1;
             s.perRowX = 3;
         }},
        {"a shift of minus infinity",
         [](Settings& s) {
             static double shifts[] = {-kInf};
             s.shiftX = shifts;
             s.rowsX = 1;
             s.perRowX = 1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings hostile = other;
        c.change(hostile);
        callbackLog().clear();
        const std::string out = apply(pen, hostile);
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_EQ(out.rfind("APSetEngineParams: refused ", 0), 0u) << out;
        EXPECT_TRUE(callbackLog().empty());
        calibrateAndSettle();
        const std::vector<Record> records = touch();
        EXPECT_EQ(records.size(), 1u);
        if (records.empty())
            continue;
        // Up to the sensor noise in the finger's square (new tables would
        // give 50).
        EXPECT_NEAR(records[0][Field::ShiftX], shiftX, 0.1);
        EXPECT_NEAR(records[0][Field::ShiftY], shiftY, 0.1);
    }

    callbackLog().clear();
    EXPECT_EQ(apply(pen, other), "");
    EXPECT_EQ(callbackLog(), (CallbackLog{{'E', 222}}));
    calibrateAndSettle();
    const std::vector<Record> records = touch();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0][Field::ShiftX], 50.0);
    EXPECT_EQ(records[0][Field::ShiftY], 50.0);
}

// Counts of zero or less give tables without shifts; they are settings a
// host may mean, not mistakes.
TEST_F(EngineSettings, TablesOfNoRowsOrEmptyRowsAreTaken)
{
    struct Case
    {
        const char* what;
        int rows;
        int perRow;
    };
    const Case cases[] = {
        {"no rows", 0, 3},
        {"negative rows", -1, 3},
        {"the most negative rows", INT_MIN, INT_MAX},
        {"rows of negative length", 2, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings s = good;
        s.rowsY = s.rowsX = c.rows;
        s.perRowY = s.perRowX = c.perRow;
        EXPECT_EQ(apply(pen, s), "");
        const std::vector<Record> records = touch();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0][Field::ShiftX], 0.0);
        EXPECT_EQ(records[0][Field::ShiftY], 0.0);
    }
}

// A frame of a few pixels with a flat level, a small spot, full
// saturation or noise, in turn.
synthetic::Frame smallFrame(int width, int height, int k, std::mt19937& rng)
{
    synthetic::Frame frame(width, height, 40);
    switch (k % 4) {
    case 1:
        frame.at(width / 2, height / 2) = 220;
        if (width > 2 && height > 2) {
            frame.at(width / 2 - 1, height / 2) = 150;
            frame.at(width / 2, height / 2 - 1) = 150;
        }
        break;
    case 2:
        std::fill(frame.pixels.begin(), frame.pixels.end(), 255);
        break;
    case 3:
        for (uint8_t& p : frame.pixels)
            p = (uint8_t)std::uniform_int_distribution<int>(0, 255)(rng);
        break;
    }
    return frame;
}

// Pens of 1 to 12 pixels each way, calibrated 2 x 2 on the frame's outer
// corners, run frames in finger, auto-sense and stylus mode (the sanitizer
// build catches any access outside the buffers). The finger scan leaves
// out the last five columns and rows: a frame narrower or lower than six
// pixels gives it nothing to scan and no record.
TEST(SmallFrames, FramesOfAFewPixelsAreScannedWithinTheirBounds)
{
    std::mt19937 rng(23);
    for (int width = 1; width <= 12; ++width) {
        for (int height = 1; height <= 12; ++height) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
            APHandle pen = APCreateReference(width, height, 0.3, 0.3, 1.0, false, 0, 0, false, 0.0);
            APSetExposureCB(pen, logExposure);
            APSetModeChangedCB(pen, logMode);
            APSetEngineParams(pen, 0, 0, kStylusExposure, kFingerExposure, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 245.0,
                              kNoiseMargin, nullptr, 0, 0, nullptr, 0, 0, false, false, 0);
            const double w = width, h = height;
            calibrate(pen, {0, 0, 0, h, w, h, w, 0}, {0, 0, 0, kScreenHeight, kScreenWidth, kScreenHeight, kScreenWidth, 0},
                      2);
            for (int mode : {1, 2, 0}) {
                SCOPED_TRACE("mode " + std::to_string(mode));
                APSetLCMode(pen, mode);
                for (int k = 0; k < 24; ++k) {
                    if (k == 12)
                        APResetBackgroundTable(pen);
                    synthetic::Frame frame = smallFrame(width, height, k, rng);
                    const std::vector<Record> records = convert(pen, frame, kHoldFrames);
                    if (mode != 0 && (width < 6 || height < 6)) {
                        EXPECT_TRUE(records.empty()) << "frame " << k;
                    }
                    for (const Record& r : records) {
                        EXPECT_TRUE(r[Field::RawX] >= 0 && r[Field::RawX] <= w) << r[Field::RawX];
                        EXPECT_TRUE(r[Field::RawY] >= 0 && r[Field::RawY] <= h) << r[Field::RawY];
                    }
                }
            }
        }
    }
}

} // namespace
