// Touches on the screen of real wide-angle lenses through the pen
// interface: the pen corrects every tip on a screen that fills 98 % of the
// frame, so it leaves none out, and its records are bit for bit those
// recorded in data/wide_angle_digests.txt (but for time stamps; the blobs
// are stamped by a test clock that advances 16 ms a frame).
//
// After a change that is meant to alter these records, record them again:
//   activepen_wide_angle_records_test --gtest_also_run_disabled_tests
//       --gtest_filter='*RecordDigests*'

#include "lens_models.h"
#include "pen_api_support.h"
#include "record_digests.h"
#include "synthetic_frames.h"
#include "tracking_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace penapi;
using namespace lensmodels;
using recorddigest::FrameDigest;

namespace {

constexpr std::int64_t kFrameIntervalMs = 16;
constexpr int kMovingFrames = 30;
constexpr int kTips = 6;

// Gtest names of the models, in the order of kWideAngleModels.
const char* const kNames[] = {"f_496_9", "f_472_1", "f_500", "f_452_286", "f_479_963", "f_490"};

// Screen positions of six tips: four start at the screen's corners and run
// along its edges, two cross its middle.
std::vector<cv::Point2d> screenTips(int frame)
{
    const double w = kScreenWidth, h = kScreenHeight, across = 40.0 * frame, down = 30.0 * frame;
    return {{across, 0}, {w, down}, {w - across, h}, {0, h - down}, {360 + across, 200 + 0.5 * down},
            {1560 - across, 940 - 0.5 * down}};
}

// Replays the touches with the model; the records of every frame as digests.
std::vector<FrameDigest> replay(const FramedLensModel& lens)
{
    TestClock clock;
    APHandle pen = createStylusPen(lens.width, lens.height);
    cv::Matx33d matrix = lens.model.matrix;
    cv::Vec<double, 5> coefficients = lens.model.coefficients;
    APInitUndistortion(pen, matrix.val, coefficients.val);
    const ScreenThroughLens screen(lens.model, lens.width, lens.height, 0.98);
    calibrate(pen, screen.calibrationCamera(5), ScreenThroughLens::calibrationScreen(5), 5);

    recorddigest::IdNumbers ids;
    std::vector<FrameDigest> digests;
    for (int f = 0; f < kMovingFrames + 4; ++f) {
        std::vector<cv::Point2d> tips;
        if (f < kMovingFrames)
            for (const cv::Point2d& s : screenTips(f))
                tips.push_back(screen.camera(s));
        synthetic::Frame frame = stylusAt(tips, lens.width, lens.height);
        clock.advance(kFrameIntervalMs);
        int count = 0;
        const double* records = APConvert(pen, frame.data(), &count, 2);
        if (f < kMovingFrames) {
            EXPECT_EQ(count, kTips) << "frame " << f;
        }
        digests.push_back(recorddigest::digestOf(records, count, ids));
    }
    return digests;
}

class WideAngleRecords : public testing::TestWithParam<int>
{
};

TEST_P(WideAngleRecords, AreThoseRecorded)
{
    const FramedLensModel& lens = kWideAngleModels[GetParam()];
    const auto recorded = recorddigest::readDigests(WIDE_ANGLE_DIGESTS);
    const auto expected = recorded.find(kNames[GetParam()]);
    ASSERT_NE(expected, recorded.end()) << "no digests recorded for this model in " << WIDE_ANGLE_DIGESTS;
    const std::vector<FrameDigest> actual = replay(lens);
    ASSERT_EQ(actual.size(), expected->second.size()) << "frames";
    for (size_t f = 0; f < actual.size(); ++f)
        EXPECT_EQ(actual[f], expected->second[f])
            << "frame " << f << ": " << actual[f].records << " records, digest " << recorddigest::hex(actual[f].digest);
}

INSTANTIATE_TEST_SUITE_P(Models, WideAngleRecords, testing::Range(0, (int)std::size(kWideAngleModels)),
                         [](const testing::TestParamInfo<int>& info) { return std::string(kNames[info.param]); });

// Rewrites the digest file from what the code gives today.
TEST(WideAngleRecordDigests, DISABLED_RecordDigests)
{
    std::ostringstream out;
    out << "# Output records of touches on the screen of wide-angle lenses: model, frame, records, digest.\n";
    for (int m = 0; m < (int)std::size(kWideAngleModels); ++m)
        out << recorddigest::digestLines(kNames[m], replay(kWideAngleModels[m]));
    std::ofstream file(WIDE_ANGLE_DIGESTS);
    file << out.str();
    ASSERT_TRUE(file.good());
}

} // namespace
