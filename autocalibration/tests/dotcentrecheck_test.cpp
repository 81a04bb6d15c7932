// The check of found dot centres against each dot's own light: a row of
// dots in a frame's difference from its reference, with sensor noise,
// noise shared by the pixels of a column and centres found beside the
// dots' light; both sides of each limit.
#include "dotcentrecheck.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <string>

namespace {

using kvac::CalibPoint;
using kvac::DotCentreCheck;
using kvac::PointList;

const cv::Size kFrame(752, 480);
const int kDots = 8;
const double kDotSigma = 2.5; // a dot's light: a Gaussian spot of this spread (pixels)
const double kSpotArea = 40;  // the area of its spot as the detector reports it

cv::Point2d dotAt(int i)
{
    return cv::Point2d(100.3 + 75.0 * i, 240.6 + 0.4 * i);
}

struct Row {
    double peak;             // the dots' light above the reference, grey levels
    double noiseSigma;       // noise of every pixel of the difference
    double columnNoiseSigma; // noise shared by the pixels of a column
    double offset;           // every grey level of the frame above its reference
    double centreShift;      // how far right of its light the centre of dot 3 is found
};

// The difference of a frame with a row of dots from its reference, and the
// centres found for the dots.
cv::Mat difference(const Row& row)
{
    cv::Mat diff(kFrame, CV_32F, cv::Scalar(row.offset));
    for (int i = 0; i < kDots; ++i) {
        const cv::Point2d c = dotAt(i);
        for (int y = 0; y < diff.rows; ++y)
            for (int x = 0; x < diff.cols; ++x) {
                const double r2 = (x - c.x) * (x - c.x) + (y - c.y) * (y - c.y);
                if (r2 < 100)
                    diff.at<float>(y, x) += static_cast<float>(row.peak * std::exp(-r2 / (2 * kDotSigma * kDotSigma)));
            }
    }
    cv::RNG rng(4242);
    cv::Mat noise(kFrame, CV_32F);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, row.noiseSigma);
    diff += noise;
    if (row.columnNoiseSigma > 0) {
        cv::Mat columns(1, kFrame.width, CV_32F);
        rng.fill(columns, cv::RNG::NORMAL, 0.0, row.columnNoiseSigma);
        diff += cv::repeat(columns, kFrame.height, 1);
    }
    cv::Mat rounded;
    diff.convertTo(rounded, CV_16S);
    return rounded;
}

PointList foundCentres(const Row& row)
{
    PointList found;
    for (int i = 0; i < kDots; ++i) {
        CalibPoint p(dotAt(i).x + (i == 3 ? row.centreShift : 0.0), dotAt(i).y);
        p.weight = kSpotArea;
        found.push_back(p);
    }
    return found;
}

struct Case {
    const char* name;
    Row row;
    const char* refusal; // part of the line told; nullptr: the row is taken
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class DotCentreCheckTest : public ::testing::TestWithParam<Case> {};

TEST_P(DotCentreCheckTest, RowTakenOnlyWhereTheDotsLightPlacesItsCentres)
{
    const Case& c = GetParam();
    const std::string refusal = DotCentreCheck(difference(c.row), cv::Mat()).rowRefusal(foundCentres(c.row), 5);
    if (!c.refusal) {
        EXPECT_EQ(refusal, "");
        return;
    }
    EXPECT_EQ(refusal.rfind("[AC] row 5: ", 0), 0u) << refusal;
    EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    EXPECT_NE(refusal.find(", the row is not taken"), std::string::npos) << refusal;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

// A dot of peak P in noise of spread s places its centre to within about
// 1.56 s / P (the disc of radius 7 around a dot of spot area 40): 0.27 px
// for a peak of 12 in noise of 2.1, 0.34 px for 9.5. Noise of a
// column moves a centre sideways as a whole: 3 grey levels of it weigh
// about four times as much as the same noise spread over single pixels.
INSTANTIATE_TEST_SUITE_P(
    , DotCentreCheckTest,
    ::testing::Values(
        Case{"ClearDots", {60, 2.1, 0, 0, 0}, nullptr},
        Case{"DimDots", {20, 2.1, 0, 0, 0}, nullptr},
        Case{"DotsJustClearOfTheNoise", {12, 2.1, 0, 0, 0}, nullptr},
        Case{"DotsJustTooFaint", {9.5, 2.1, 0, 0, 0}, "the dot's light places point "},
        Case{"FaintDots", {7, 2.1, 0, 0, 0}, "the dot's light places point 0 (100.3, 240.6) only to within "},
        Case{"FrameBrighterThanItsReference", {20, 2.1, 0, 3, 0}, nullptr},
        Case{"FrameDarkerThanItsReference", {20, 2.1, 0, -3, 0}, nullptr},
        Case{"PixelNoiseOfColumnNoisesSpread", {25, 3.66, 0, 0, 0}, nullptr},
        Case{"ColumnNoise", {25, 2.1, 3, 0, 0}, "the dot's light places point "},
        Case{"CentreNearItsLight", {60, 2.1, 0, 0, 0.4}, nullptr},
        Case{"CentreBesideItsLight", {60, 2.1, 0, 0, 0.8},
             "point 3 (326.1, 241.8) lies "}),
    caseName);

} // namespace
