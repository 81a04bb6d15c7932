// Image statistics on 8-bit images, rectangles reaching outside included.
#include "imagehelper.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace {

// 6 x 4 image, pixel (x, y) = 10 * x + y.
cv::Mat ramp()
{
    // cv::Mat takes rows first, so the image is 6 wide and 4 high, and its brightest pixel (5, 3)
    // holds 53.
    cv::Mat image(4, 6, CV_8UC1);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            image.at<unsigned char>(y, x) = static_cast<unsigned char>(10 * x + y);
    return image;
}

} // namespace

TEST(ImageHelper, RectangleStatistics)
{
    const cv::Mat image = ramp();
    struct Case
    {
        const char* what;
        cv::Rect rect;
        double max, min, mean;
    };
    // Traced values: the whole image averages 10 * 2.5 + 1.5 = 26.5; the inner block holds 11, 12,
    // 21 and 22; rectangles reaching outside are clipped, to 42, 43, 52 and 53 at the bottom right
    // and to pixel (0, 0) at the top left; with no pixel inside, the result is max 0, min 999 and
    // mean 0; the far corner overflows int yet still clips to pixel (5, 3).
    const Case cases[] = {
        {"whole image", {0, 0, 6, 4}, 53, 0, 26.5},
        {"one pixel", {2, 1, 1, 1}, 21, 21, 21},
        {"inner block", {1, 1, 2, 2}, 22, 11, 16.5},
        {"reaching past the bottom right", {4, 2, 10, 10}, 53, 42, 47.5},
        {"reaching past the top left", {-3, -3, 4, 4}, 0, 0, 0},
        {"wholly outside", {10, 10, 3, 3}, 0, 999, 0},
        {"width 0", {1, 1, 0, 3}, 0, 999, 0},
        {"negative height", {1, 1, 2, -2}, 0, 999, 0},
        {"far corner beyond int", {5, 3, 2147483647, 2147483647}, 53, 53, 53},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        EXPECT_EQ(ImageHelper::getMaxIntensity(cs.rect, image), cs.max);
        EXPECT_EQ(ImageHelper::getMinIntensity(cs.rect, image), cs.min);
        EXPECT_DOUBLE_EQ(ImageHelper::getAvgIntensity(cs.rect, image), cs.mean);
    }
}

TEST(ImageHelper, BrighterThan)
{
    cv::Mat image = cv::Mat::zeros(5, 5, CV_8UC1);
    struct Case
    {
        const char* what;
        unsigned char pixel;
        cv::Rect rect;
        bool brighter;
    };
    // With threshold 100 and margin 10, a pixel counts only above 90, so 91 is brighter and 90 is
    // not; the bright pixel sits at (4, 4), inside the clipped {3, 3, 9, 9} but outside {0, 0, 2,
    // 2}.
    const Case cases[] = {
        {"91 is within the margin of 100", 91, {0, 0, 5, 5}, true},
        {"90 is not", 90, {0, 0, 5, 5}, false},
        {"a bright pixel outside the rectangle", 200, {0, 0, 2, 2}, false},
        {"rectangle reaching outside", 200, {3, 3, 9, 9}, true},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        image.setTo(0);
        image.at<unsigned char>(4, 4) = cs.pixel;
        EXPECT_EQ(ImageHelper::hasBrighterThan(cs.rect, image, 100.0, 10.0), cs.brighter);
    }
}

TEST(ImageHelper, PixelAccess)
{
    cv::Mat image = ramp();
    // A negative value only reads, giving 10 * 3 + 2 = 32; the value 200 is written at column 3,
    // row 2 and returned.
    EXPECT_EQ(ImageHelper::intensityAt(image, 3, 2, -1), 32);
    EXPECT_EQ(ImageHelper::intensityAt(image, 3, 2, 200), 200);
    EXPECT_EQ(image.at<unsigned char>(2, 3), 200);
    const cv::Mat before = image.clone();
    const cv::Point outside[] = {{-1, 0}, {0, -1}, {6, 0}, {0, 4}, {100000, 100000}};
    for (const auto& p : outside) {
        SCOPED_TRACE(testing::Message() << p);
        // A point outside the image returns -1 whether reading or writing, and leaves the image
        // unchanged.
        EXPECT_EQ(ImageHelper::intensityAt(image, p.x, p.y, -1), -1);
        EXPECT_EQ(ImageHelper::intensityAt(image, p.x, p.y, 7), -1);
    }
    EXPECT_EQ(cv::countNonZero(image != before), 0);

    std::vector<unsigned char> buffer(12, 0);
    // The raw buffer is indexed x + y * stride, here 1 + 2 * 4 = 9; an x equal to the stride of 4
    // counts as outside.
    buffer[1 + 2 * 4] = 77;
    EXPECT_EQ(ImageHelper::intensityAt(buffer.data(), 1, 2, 4, -1), 77);
    EXPECT_EQ(ImageHelper::intensityAt(buffer.data(), 3, 0, 4, 9), 9);
    EXPECT_EQ(buffer[3], 9);
    EXPECT_EQ(ImageHelper::intensityAt(buffer.data(), 4, 0, 4, -1), -1);
    EXPECT_EQ(ImageHelper::intensityAt(buffer.data(), -1, 1, 4, -1), -1);
}

TEST(ImageHelper, WeightedCentroid)
{
    cv::Mat image = cv::Mat::zeros(10, 20, CV_8UC1);
    // The weights 255 and 51 stand 5 to 1, so the centroid's x is (5 * 10 + 12) / 6 = 12.4 / 1.2;
    // with the last argument false, nothing is erased.
    image.at<unsigned char>(5, 10) = 255;
    image.at<unsigned char>(5, 12) = 51;
    const TVector c = ImageHelper::subPix(image, cv::Rect(0, 0, 20, 10), 0, false);
    EXPECT_DOUBLE_EQ(c.x, 12.4 / 1.2);
    EXPECT_DOUBLE_EQ(c.y, 5.0);
    EXPECT_EQ(cv::countNonZero(image), 2);

    struct Case
    {
        const char* what;
        cv::Rect rect;
        int threshold;
        double x, y;
    };
    // Only pixels above the threshold weigh in, and (-1, -1) comes back when none does; with the
    // last argument true, the clipped rectangle keeps no nonzero pixel, even then.
    const Case cases[] = {
        {"all at or below the threshold", {0, 0, 20, 10}, 255, -1, -1},
        {"reaching outside the image", {8, 3, 100, 100}, 0, 12.4 / 1.2, 5},
        {"wholly outside", {30, 30, 5, 5}, 0, -1, -1},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        cv::Mat copy = image.clone();
        const TVector p = ImageHelper::subPix(copy, cs.rect, cs.threshold, true);
        EXPECT_DOUBLE_EQ(p.x, cs.x);
        EXPECT_DOUBLE_EQ(p.y, cs.y);
        // Clipping to the image first keeps the submatrix inside it, and an empty intersection
        // counts zero.
        cv::Mat inside = copy(cs.rect & cv::Rect(0, 0, copy.cols, copy.rows));
        EXPECT_EQ(cv::countNonZero(inside), 0) << "erased";
    }
}

TEST(ImageHelper, PolygonMask)
{
    // A count of 121 means the vertex (10.9, 5.2) lands on (10, 5), filling columns 10 to 20 and
    // rows 5 to 15 with 255.
    const cv::Mat mask = ImageHelper::createMask(40, 30, {{10.9, 5.2}, {20, 5}, {20, 15}, {10, 15}});
    ASSERT_EQ(mask.size(), cv::Size(40, 30));
    EXPECT_EQ(cv::countNonZero(mask), 11 * 11);
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(10, 5, 11, 11)) == 255), 11 * 11);

    // A polygon wholly outside the image, or one with no vertices, gives an all-zero mask, while a
    // zero width gives an empty Mat.
    EXPECT_EQ(cv::countNonZero(ImageHelper::createMask(40, 30, {{50, 50}, {60, 50}, {60, 60}})), 0);
    EXPECT_EQ(cv::countNonZero(ImageHelper::createMask(40, 30, {})), 0);
    EXPECT_TRUE(ImageHelper::createMask(0, 30, {{1, 1}, {5, 1}, {5, 5}}).empty());
}
