// Grid operations that pass points through a real lens correction: the
// densified hit area and the blob-filter polygon.
#include "GridHelper.h"
#include "OcvUndistortion.h"
#include "TransformGrid.h"
#include "blobcorrectionbyformula.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <memory>

namespace {

class LensCorrected : public testing::Test
{
protected:
    double cameraMatrix[9] = {500, 0, 320, 0, 500, 240, 0, 0, 1};
    double coefficients[5] = {-0.2, 0.05, 0.001, -0.001, 0};
    OcvUndistortion correction;

    void SetUp() override
    {
        correction.init(cameraMatrix, coefficients);
        ASSERT_TRUE(correction.ready);
    }

    // The undistorted point in pixels of the same camera, straight from OpenCV.
    TVector undistorted(const TVector& p) const
    {
        const cv::Mat k(3, 3, CV_64F, const_cast<double*>(cameraMatrix));
        const cv::Mat d(5, 1, CV_64F, const_cast<double*>(coefficients));
        std::vector<cv::Point2d> in{{p.x, p.y}}, out;
        cv::undistortPoints(in, out, k, d, cv::noArray(), k);
        return TVector(out[0].x, out[0].y);
    }
};

TPolygon rect(double x0, double y0, double x1, double y1)
{
    return TPolygon({TVector(x0, y0), TVector(x1, y0), TVector(x1, y1), TVector(x0, y1)});
}

} // namespace

TEST_F(LensCorrected, InterpolatetHitAreaCorrectsEveryDensifiedPoint)
{
    TransformArea cell(rect(40, 30, 600, 450), rect(0, 0, 1920, 1080), rect(40, 30, 600, 450));
    cell.InterpolatetHitArea(4, &correction);

    // Edge 0 -> 1 in four steps (its start twice), then edge 2 -> 3.
    const TVector plain[] = {{40, 30},  {40, 30},  {180, 30},  {320, 30},  {460, 30},  {600, 30},
                             {600, 450}, {600, 450}, {460, 450}, {320, 450}, {180, 450}, {40, 450}};
    const auto& dense = cell.hitArea.vertices;
    ASSERT_EQ(dense.size(), std::size(plain));
    for (size_t i = 0; i < dense.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "point " << i);
        const TVector expected = undistorted(plain[i]);
        EXPECT_NEAR(dense[i].x, expected.x, 1e-6);
        EXPECT_NEAR(dense[i].y, expected.y, 1e-6);
    }
    // The corners are far enough out for the distortion to move them.
    EXPECT_GT((dense[0] - plain[0]).length(), 1.0);
}

TEST_F(LensCorrected, CorrectBlobFilterCorrectsAndShiftsEveryVertex)
{
    // Camera to screen: three times the corrected camera position.
    const auto camera = GridHelper::CalcVertices(3, 3, 0, 0, 640, 480);
    std::vector<TVector> screen;
    for (const TVector& c : camera)
        screen.emplace_back(3 * c.x, 3 * c.y);
    TransformGrid grid;
    grid.SetAreas(GridHelper::VerticesToAreas(camera, screen, camera, 3));
    grid.ExtendHitAreas(10.0f, 3);

    BlobCorrectionByFormula formula;
    formula.config(TVector(320, 240), 0, 1e-7, 0, 0, 0);

    // x shift 10·u (u: screen x / width), y shift 20·v.
    const GridHelper::ShiftTable xShifts{{0, 0}, {10, 10}};
    const GridHelper::ShiftTable yShifts{{0, 20}, {0, 20}};
    const int width = 1920, height = 1440;
    TPolygon polygon({TVector(50, 40), TVector(600, 60), TVector(580, 430), TVector(70, 400), TVector(320, 240)});

    for (bool invert : {false, true}) {
        SCOPED_TRACE(invert ? "inverted" : "added");
        std::unique_ptr<std::vector<TVector>> result(GridHelper::CorrectBlobFilter(
            &polygon, &grid, &correction, &formula, xShifts, yShifts, invert, width, height));
        ASSERT_EQ(result->size(), polygon.vertices.size());
        for (size_t i = 0; i < result->size(); ++i) {
            SCOPED_TRACE(testing::Message() << "vertex " << i);
            const TVector b = formula.filter(undistorted(polygon[static_cast<int>(i)]));
            const double u = 3 * b.x / width, v = 3 * b.y / height;
            const double sign = invert ? -1.0 : 1.0;
            EXPECT_NEAR((*result)[i].x, b.x + sign * 10 * u, 1e-6);
            EXPECT_NEAR((*result)[i].y, b.y + sign * 20 * v, 1e-6);
        }
    }

    // Without a grid there is no screen position to look the shifts up at.
    std::unique_ptr<std::vector<TVector>> none(GridHelper::CorrectBlobFilter(
        &polygon, nullptr, &correction, &formula, xShifts, yShifts, false, width, height));
    EXPECT_TRUE(none->empty());
}
