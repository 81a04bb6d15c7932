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
