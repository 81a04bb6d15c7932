// The scan-area mask: raw camera pixels whose lens-corrected positions fall
// inside a polygon given in corrected coordinates.
#include "OcvUndistortion.h"
#include "TPolygon.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <string>

namespace {

constexpr int Width = 320;
constexpr int Height = 240;

// The camera matrix puts the principal point at the image centre (160, 120) with a focal length of
// 300. Radial coefficients -0.3 and 0.1 give a visible warp.
void makeRadial(OcvUndistortion& c)
{
    double k[9] = {300, 0, 160, 0, 300, 120, 0, 0, 1};
    double d[5] = {-0.3, 0.1, 0, 0, 0};
    c.init(k, d);
}

// The mask built step by step, one correction call per pixel.
cv::Mat expectedMask(const cv::Mat& start, const TPolygon& polygon, ICorrection& correction)
{
    cv::Mat mask = start.clone();
    std::vector<cv::Point> outline;
    for (const TVector& v : polygon.vertices)
        outline.emplace_back(static_cast<int>(v.x), static_cast<int>(v.y));
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{outline}, cv::Scalar(255), cv::LINE_8, 0);
    for (int y = 0; y < mask.rows; ++y)
        for (int x = 0; x < mask.cols; ++x)
            if (mask.at<unsigned char>(y, x) == 255 && polygon.HitTest(correction.filter(TVector(x, y), false)) < 0)
                mask.at<unsigned char>(y, x) = 0;
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    int best = -1;
    int bestArea = 0;
    for (size_t i = 0; i < contours.size(); ++i)
        if (static_cast<int>(cv::contourArea(contours[i])) > bestArea) {
            bestArea = static_cast<int>(cv::contourArea(contours[i]));
            best = static_cast<int>(i);
        }
    // Drawing only the chosen contour drops marks that are not joined to it, such as the corner
    // block, and fills any holes inside it.
    cv::Mat result = cv::Mat::zeros(mask.size(), CV_8UC1);
    if (best >= 0)
        cv::drawContours(result, contours, best, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    return result;
}

TPolygon polygon(std::vector<TVector> vertices) { return TPolygon(std::move(vertices)); }

} // namespace

TEST(CroppingMask, MatchesThePixelByPixelConstruction)
{
    OcvUndistortion identity; // not ready: every point stays where it is
    OcvUndistortion radial;
    makeRadial(radial);

    const cv::Mat blank = cv::Mat::zeros(Height, Width, CV_8UC1);
    // Earlier marks: a block far from the polygon, a stripe across its edge,
    // and a grey patch that is never tested.
    cv::Mat marked = blank.clone();
    marked(cv::Rect(0, 0, 30, 30)).setTo(255);
    marked(cv::Rect(40, 100, 250, 6)).setTo(255);
    marked(cv::Rect(300, 200, 10, 10)).setTo(128);

    // Fractional vertices check that both sides cut coordinates to whole pixels the same way.
    const TPolygon quad = polygon({{60.7, 40.2}, {250.9, 50.5}, {240.3, 200.8}, {70.1, 190.6}});
    // The fifth vertex pulls a notch down to (160, 60) from the top edge, so the shape is concave.
    const TPolygon concave = polygon({{20, 20}, {300, 20}, {300, 220}, {160, 60}, {20, 220}});
    const TPolygon beyondImage = polygon({{-50, -40}, {400, -40}, {400, 300}, {-50, 300}});

    struct Case
    {
        const char* what;
        const TPolygon* shape;
        const cv::Mat* start;
        ICorrection* correction;
    };
    const Case cases[] = {
        {"quad, blank mask, identity", &quad, &blank, &identity},
        {"quad, blank mask, radial", &quad, &blank, &radial},
        {"quad, earlier marks, identity", &quad, &marked, &identity},
        {"quad, earlier marks, radial", &quad, &marked, &radial},
        {"concave, earlier marks, radial", &concave, &marked, &radial},
        {"larger than the image, radial", &beyondImage, &blank, &radial},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        cv::Mat mask = cs.start->clone();
        TPolygon shape = *cs.shape;
        // CreateCroppingMask prints every vertex, and capturing stdout keeps that output out of
        // the test log.
        testing::internal::CaptureStdout();
        shape.CreateCroppingMask(mask, cs.correction);
        testing::internal::GetCapturedStdout();
        const cv::Mat expected = expectedMask(*cs.start, *cs.shape, *cs.correction);
        // This guards against passing only because both masks are nearly empty.
        EXPECT_GT(cv::countNonZero(expected), 1000);
        // The != operator yields 255 wherever the two masks differ.
        EXPECT_EQ(cv::countNonZero(mask != expected), 0);
    }
}

TEST(CroppingMask, KeepsExactlyThePixelsThatMapInside)
{
    OcvUndistortion radial;
    makeRadial(radial);
    TPolygon quad = polygon({{60, 40}, {250, 50}, {240, 200}, {70, 190}});
    cv::Mat mask = cv::Mat::zeros(Height, Width, CV_8UC1);
    testing::internal::CaptureStdout();
    quad.CreateCroppingMask(mask, &radial);
    testing::internal::GetCapturedStdout();

    // A convex polygon and a smooth correction: one region, no holes. Pixels
    // next to the outline may differ where the fill cuts the vertices to
    // whole pixels.
    int mismatches = 0;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const double depth = quad.HitTest(radial.filter(TVector(x, y), false));
            const bool inside = depth >= 0.0;
            // A mismatch is forgiven only for a pixel that maps inside the polygon but less than
            // 1.5 from its edge.
            if (inside != (mask.at<unsigned char>(y, x) == 255) && !(inside && depth < 1.5))
                ++mismatches;
        }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(cv::countNonZero(mask), 20000);
}

TEST(CroppingMask, DegenerateAndDistantPolygons)
{
    OcvUndistortion identity;
    struct Case
    {
        const char* what;
        std::vector<TVector> vertices;
        int expectedSet;
    };
    // Each case starts from a 5-by-5 corner block already set. A count of 0 therefore shows that
    // earlier marks outside the polygon are cleared.
    const Case cases[] = {
        {"two vertices fill everything", {{10, 10}, {100, 100}}, Width * Height},
        {"no vertex fills everything", {}, Width * Height},
        {"wholly outside leaves nothing", {{400, 300}, {500, 300}, {500, 400}, {400, 400}}, 0},
        {"a sliver below one pixel leaves nothing", {{10, 10}, {200, 10}, {200, 10.5}}, 0},
        // Vertices far beyond any frame are held at a bound the filler takes.
        {"far beyond every edge keeps everything", {{-1e12, -1e12}, {1e12, -1e12}, {1e12, 1e12}, {-1e12, 1e12}},
         Width * Height},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        cv::Mat mask = cv::Mat::zeros(Height, Width, CV_8UC1);
        mask(cv::Rect(0, 0, 5, 5)).setTo(255);
        TPolygon shape(cs.vertices);
        testing::internal::CaptureStdout();
        shape.CreateCroppingMask(mask, &identity);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(cv::countNonZero(mask), cs.expectedSet);
    }
}

TEST(CroppingMask, VertexThatIsNotANumber)
{
    // The vertex counts as pixel 0 for the fill (no undefined conversion);
    // the hit test with it decides which filled pixels stay.
    OcvUndistortion identity;
    // NaN is written as the x of the first vertex.
    TPolygon shape = polygon({{std::nan(""), 10}, {300, 10}, {300, 200}, {10, 200}});
    cv::Mat mask = cv::Mat::zeros(Height, Width, CV_8UC1);
    testing::internal::CaptureStdout();
    shape.CreateCroppingMask(mask, &identity);
    testing::internal::GetCapturedStdout();

    cv::Mat fill = cv::Mat::zeros(Height, Width, CV_8UC1);
    cv::fillPoly(fill, std::vector<std::vector<cv::Point>>{{{0, 10}, {300, 10}, {300, 200}, {10, 200}}},
                 cv::Scalar(255));
    EXPECT_GT(cv::countNonZero(mask), 0);
    // The AND with the inverted reference fill keeps set pixels that lie outside that fill, and
    // there must be none.
    EXPECT_EQ(cv::countNonZero(mask & ~fill), 0);
    // Every pixel is either 0 or 255, with no value in between.
    EXPECT_EQ(cv::countNonZero(mask == 255) + cv::countNonZero(mask == 0), Width * Height);
}

TEST(CroppingMask, PrintsEachVertex)
{
    OcvUndistortion identity;
    TPolygon triangle = polygon({{10.5, 20.25}, {100, 20}, {50, -3.125}});
    cv::Mat mask = cv::Mat::zeros(Height, Width, CV_8UC1);
    testing::internal::CaptureStdout();
    triangle.CreateCroppingMask(mask, &identity);
    // Each vertex is printed as two fixed-point numbers with six decimals.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tpolygon mask: 10.500000 / 20.250000\n"
              "tpolygon mask: 100.000000 / 20.000000\n"
              "tpolygon mask: 50.000000 / -3.125000\n");
}
