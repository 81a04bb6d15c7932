// The frame-file video source reads numbered PNG files as 8-bit grey frames.

#include "filevideosource.h"
#include "tempdir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fstream>
#include <memory>
#include <string>

namespace {

class FileVideoSourceTest : public ::testing::Test
{
protected:
    std::string path(const std::string& name) const { return dir.file(name); }

    // gtest builds a new fixture for each test, so each test gets its own TempDir.
    scratch::TempDir dir;
};

} // namespace

TEST_F(FileVideoSourceTest, ReadsNumberedFramesAsGreyImagesUntilOneIsMissing)
{
    // A pattern that varies across the frame, so a zero NORM_INF difference proves the pixels
    // round-trip, not just the size.
    cv::Mat grey(48, 64, CV_8UC1);
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x)
            grey.at<uint8_t>(y, x) = (uint8_t)(x * 4 + y);
    // A colour frame of another size checks both the grey conversion and that each frame keeps its
    // own file's size.
    cv::Mat colour(30, 40, CV_8UC3, cv::Scalar(10, 200, 60));
    ASSERT_TRUE(cv::imwrite(path("frame0.png"), grey));
    ASSERT_TRUE(cv::imwrite(path("frame1.png"), colour));
    // frame2.png is left out and frame3.png holds text, so reading fails twice before frame4.png.
    std::ofstream(path("frame3.png")) << "not an image";
    ASSERT_TRUE(cv::imwrite(path("frame4.png"), grey));

    // The source keeps its own copy of the prefix.
    auto prefix = std::make_unique<std::string>(path("frame"));
    FileVideoSource source(prefix->c_str());
    // Freed before the first read, so the reads below would fail if the source still used the
    // caller's string.
    prefix.reset();

    const cv::Mat* first = source.getImage();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->type(), CV_8UC1);
    EXPECT_EQ(cv::norm(*first, grey, cv::NORM_INF), 0.0);

    const cv::Mat* second = source.getImage();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->type(), CV_8UC1);
    EXPECT_EQ(second->size(), colour.size());
    cv::Mat expected;
    cv::cvtColor(colour, expected, cv::COLOR_BGR2GRAY);
    // A tolerance of 1 allows rounding differences between the two grey conversions.
    EXPECT_LE(cv::norm(*second, expected, cv::NORM_INF), 1.0);

    // A failed read still advances the number, as frame4.png is reached after two nulls.
    EXPECT_EQ(source.getImage(), nullptr) << "frame2.png is missing";
    EXPECT_EQ(source.getImage(), nullptr) << "frame3.png is not an image";
    const cv::Mat* fifth = source.getImage();
    ASSERT_NE(fifth, nullptr);
    EXPECT_EQ(cv::norm(*fifth, grey, cv::NORM_INF), 0.0);
}

TEST(FileVideoSource, ANullPrefixNamesFilesByNumberAlone)
{
    FileVideoSource source(nullptr);
    EXPECT_EQ(source.nextFileName(), "0.png");
}
