// The result file as libactivepen's calibration-points reader takes it: the
// dots that the run projects, seen by a camera through a known homography,
// ordered and written as the run does, must map back from their camera
// positions to where they were projected.
#include "autocalibration.h"
#include "tempdir.h"

// libactivepen's reader (a class of the same name as libKvAC's own).
#include "../../activepen/calibrationhelper.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

namespace {

using kvac::AutoCalibration;
using kvac::CalibPoint;
using kvac::PointList;
using kvac::PointLists;

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

// Screen to camera: a tilted view of the screen in a 752 x 480 image.
cv::Point2d toCamera(double x, double y)
{
    const double w = 1.0 + 0.00012 * x + 0.00025 * y;
    return {(90.0 + 0.52 * x + 0.04 * y) / w, (40.0 + 0.02 * x + 0.5 * y) / w};
}

struct Layout {
    int side;  // columns = rows
    double sideMargin;
    int verticalMargin;
};

TEST(ResultFileReadByThePenLibrary, MapsEveryDotsCameraPositionToItsScreenPosition)
{
    const Layout layouts[] = {{2, 0.0, 0}, {5, 60.0, 40}, {8, 32.0, 24}};
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.side);
        scratch::TempDir dir;
        std::string path = dir.path();
        AutoCalibration ac(&path[0], &path[0], false, 752, 480, kScreenWidth, kScreenHeight);
        ac.columns = layout.side;
        ac.rows = layout.side;
        double rightOut = 0, leftOut = 0, verticalOut = 0;
        const PointList screenDots = kvac::CalibrationHelper::calcCalibrationPoints(
            layout.side, layout.side, kScreenWidth, kScreenHeight, 10, 10, layout.sideMargin, layout.sideMargin,
            layout.verticalMargin, 0, 0, &rightOut, &leftOut, &verticalOut);
        ASSERT_EQ(screenDots.size(), static_cast<size_t>(layout.side * layout.side));

        // The camera finds the dots row by row, each row left to right; the
        // run orders them into columns and writes them.
        const PointLists patternRows = kvac::CalibrationHelper::extractRows(screenDots, layout.side, layout.side, true);
        PointList found;
        for (const PointList& row : patternRows)
            for (const CalibPoint& dot : row) {
                const cv::Point2d camera = toCamera(dot.x, dot.y);
                found.push_back(CalibPoint(camera.x, camera.y));
            }
        const PointLists rows = kvac::CalibrationHelper::extractRows(found, layout.side, layout.side, false);
        const PointLists cols = kvac::CalibrationHelper::extractCols(rows, layout.side, layout.side);
        const PointLists finalCols = kvac::CalibrationHelper::extractColsZickZack(cols, layout.side, layout.side);
        ASSERT_TRUE(ac.writeResultFile(finalCols, rightOut, leftOut, verticalOut, 0, 0));

        const std::unique_ptr<TransformGrid> grid(
            ::CalibrationHelper::loadCalibration((path + "/ACSRC0").c_str(), kScreenWidth, kScreenHeight, false));
        ASSERT_TRUE(grid->IsReady());
        for (const CalibPoint& dot : screenDots) {
            const cv::Point2d camera = toCamera(dot.x, dot.y);
            const TVector mapped = grid->Filter(TVector(camera.x, camera.y));
            EXPECT_NEAR(mapped.x, dot.x, 1e-6) << "dot " << dot.x << ", " << dot.y;
            EXPECT_NEAR(mapped.y, dot.y, 1e-6) << "dot " << dot.x << ", " << dot.y;
        }
        // Points between the dots follow the same homography.
        std::mt19937 random(layout.side);
        std::uniform_real_distribution<double> u(layout.sideMargin + 1, kScreenWidth - layout.sideMargin - 1);
        std::uniform_real_distribution<double> v(layout.verticalMargin + 1, kScreenHeight - layout.verticalMargin - 1);
        for (int i = 0; i < 50; ++i) {
            const double x = u(random);
            const double y = v(random);
            const cv::Point2d camera = toCamera(x, y);
            const TVector mapped = grid->Filter(TVector(camera.x, camera.y));
            EXPECT_NEAR(mapped.x, x, 1e-6);
            EXPECT_NEAR(mapped.y, y, 1e-6);
        }
    }
}

} // namespace
