// Output records: every field of a blob's record, and the screen position
// through the first or the second lens correction and grid, with the corner
// cells of grid 1 kept or blended in.
//
// The grids are built as the pen builds them, from calibration points that
// are the image of a known homography H (corrected camera -> screen), so each
// grid maps every point it covers through H exactly; grid 2 maps through H
// followed by a shift of kGrid2Offset, so that its positions stand apart.

#include "Blob.h"
#include "BlobList.h"
#include "GridHelper.h"
#include "OcvUndistortion.h"
#include "TVector.h"
#include "TransformArea.h"
#include "TransformGrid.h"
#include "tracking_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

namespace {

constexpr int kPoints = 5; // calibration points per grid line
constexpr double kScreenWidth = 1800;
constexpr double kScreenHeight = 1200;
const TVector kGrid2Offset(7, -3);
constexpr int kRecord = BlobOutputRecord::kFieldCount;

// Screen position of calibration point (column, row).
TVector screenPoint(int column, int row)
{
    return TVector(100.0 + 400.0 * column, 100.0 + 250.0 * row);
}

// H: corrected camera -> screen, from the screen rectangle's corners and
// where the camera sees them.
cv::Matx33d homography()
{
    const std::vector<cv::Point2f> camera{{120, 70}, {640, 90}, {690, 420}, {80, 400}};
    const std::vector<cv::Point2f> screen{{100, 100}, {1700, 100}, {1700, 1100}, {100, 1100}};
    return cv::getPerspectiveTransform(camera, screen);
}

TVector apply(const cv::Matx33d& m, const TVector& p)
{
    const cv::Vec3d h = m * cv::Vec3d(p.x, p.y, 1.0);
    return TVector(h[0] / h[2], h[1] / h[2]);
}

TVector cameraOf(const TVector& screen)
{
    return apply(homography().inv(), screen);
}

// Lens corrections about the frame centre with a small radial distortion.
void initCorrection(OcvUndistortion& correction, double k1)
{
    double matrix[9] = {600, 0, 376, 0, 600, 240, 0, 0, 1};
    double coefficients[5] = {k1, 0, 0, 0, 0};
    correction.init(matrix, coefficients);
}

class OutputRecords : public ::testing::Test
{
protected:
    TransformGrid grid1;
    TransformGrid grid2;
    OcvUndistortion correction1;
    OcvUndistortion correction2;
    std::vector<TVector> cameraVertices; // serpentine order, with blob sizes
    std::vector<double> out = std::vector<double>(BlobList::kCapacity * kRecord, 7.0);

    // Calibration points in the pen's serpentine order (odd columns bottom to
    // top), each camera point carrying the blob size 10 + its index.
    void calibrate(bool withGrid2 = true)
    {
        std::vector<TVector> screen;
        for (int column = 0; column < kPoints; ++column) {
            for (int i = 0; i < kPoints; ++i)
                screen.push_back(screenPoint(column, column % 2 == 0 ? i : kPoints - 1 - i));
        }
        cameraVertices.clear();
        std::vector<TVector> screen2;
        for (const TVector& s : screen) {
            cameraVertices.push_back(cameraOf(s));
            cameraVertices.back().blobSize = 10.0 + static_cast<double>(cameraVertices.size() - 1);
            screen2.push_back(s + kGrid2Offset);
        }
        fill(grid1, screen);
        if (withGrid2)
            fill(grid2, screen2);
    }

    void fill(TransformGrid& grid, const std::vector<TVector>& screen)
    {
        std::vector<TransformArea> cells = GridHelper::VerticesToAreas(cameraVertices, screen, cameraVertices, kPoints);
        ASSERT_EQ(cells.size(), 16u);
        for (TransformArea& cell : cells)
            cell.ExtendHitArea(1.1f, 4);
        grid.width = kScreenWidth;
        grid.height = kScreenHeight;
        grid.ResetCalibration();
        grid.SetAreas(cells);
        grid.ExtendHitAreas(5.0f, kPoints);
        grid.columns = kPoints;
        grid.rows = kPoints;
    }

    const double* convert(BlobList& list)
    {
        const int count = list.ToArray(out.data(), &grid1, &grid2, &correction1, &correction2, nullptr);
        EXPECT_EQ(count, static_cast<int>(list.size()));
        return out.data();
    }
};

} // namespace

TEST_F(OutputRecords, ScreenPosition)
{
    enum Setup { Uncalibrated, FirstCorrectionOnly, SecondReadyGrid1Empty, Calibrated, SecondActive,
                 SecondActiveGrid2Empty };
    enum Screen { Zero, ShiftedRaw, Grid1, Grid2, Blend };
    enum Undistorted { Shifted, ByCorrection1, ByCorrection2 };
    struct Case
    {
        const char* what;
        Setup setup;
        TVector screenTarget; // where H puts the shifted raw centre
        Screen screen;
        Undistorted undistorted;
        std::vector<int> cells1; // grid 1 cells of the corrected point (checked when calibrated)
        int corner = -1;         // corner cell whose depth weighs grid 1 in a blend
    };
    const Case cases[] = {
        {"before calibration", Uncalibrated, {700, 475}, Zero, Shifted, {}},
        {"before calibration, first correction ready", FirstCorrectionOnly, {700, 475}, Zero, ByCorrection1, {}},
        {"second correction ready, grid 1 empty", SecondReadyGrid1Empty, {700, 475}, ShiftedRaw, ByCorrection2, {}},
        {"grid 1, inner cell", Calibrated, {700, 475}, Grid1, ByCorrection1, {5}},
        {"grid 1, corner cell", Calibrated, {300, 350}, Grid1, ByCorrection1, {0, 1}},
        {"second correction, inner cell", SecondActive, {700, 475}, Grid2, ByCorrection2, {5}},
        {"second correction, between two inner cells", SecondActive, {700, 600}, Grid2, ByCorrection2, {5, 6}},
        {"second correction, corner cell 0 alone", SecondActive, {300, 225}, Grid1, ByCorrection1, {0}},
        {"second correction, corner cell 12 alone", SecondActive, {1500, 225}, Grid1, ByCorrection1, {12}},
        {"second correction, cell 0 and its neighbour", SecondActive, {300, 350}, Blend, ByCorrection2, {0, 1}, 0},
        {"second correction, cell 12 and its neighbour", SecondActive, {1500, 350}, Blend, ByCorrection2, {12, 13},
         12},
        {"second correction, beside the corner cells", SecondActive, {300, 600}, Grid2, ByCorrection2, {1, 2}},
        {"second correction, grid 2 empty at a corner", SecondActiveGrid2Empty, {300, 350}, Grid1, ByCorrection2,
         {0, 1}},
    };
    const TVector shift(3, -2);
    const cv::Matx33d H = homography();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        grid1 = TransformGrid();
        grid2 = TransformGrid();
        correction1.ready = false;
        correction2.ready = false;
        if (c.setup != Uncalibrated)
            initCorrection(correction1, -0.01);
        if (c.setup == SecondReadyGrid1Empty || c.setup == SecondActive || c.setup == SecondActiveGrid2Empty)
            initCorrection(correction2, 0.008);
        if (c.setup == Calibrated || c.setup == SecondActive || c.setup == SecondActiveGrid2Empty)
            calibrate(c.setup != SecondActiveGrid2Empty);

        const TVector shifted = cameraOf(c.screenTarget);
        Blob* blob = new Blob(shifted.x - shift.x, shifted.y - shift.y, 8, 8);
        blob->shiftX = shift.x;
        blob->shiftY = shift.y;
        TrackedList tracked;
        tracked.list.add(blob);

        const TVector a1 = correction1.filter(shifted, true);
        const TVector a2 = correction2.filter(shifted, true);
        if (grid1.IsReady()) {
            ASSERT_EQ(grid1.Filter(a1).areaIndices, c.cells1) << "the case's point lies elsewhere";
        }

        const double* record = convert(tracked.list);

        TVector expected(0, 0);
        switch (c.screen) {
        case Zero: break;
        case ShiftedRaw: expected = shifted; break;
        case Grid1: expected = apply(H, a1); break;
        case Grid2: expected = apply(H, a2) + kGrid2Offset; break;
        case Blend: {
            const double depth1 = grid1.areas[c.corner].HitTest(a1);
            double depth2 = 1000.0;
            for (const TransformArea& cell : grid2.areas) {
                const double h = cell.HitTest(a2);
                if (h >= 0)
                    depth2 = std::min(depth2, h);
            }
            ASSERT_GT(depth1, 0);
            ASSERT_LT(depth2, 1000.0);
            const TVector s = apply(H, a2) + kGrid2Offset;
            expected = (s * depth2 + apply(H, a1) * depth1) / (depth1 + depth2);
            // The blend lies strictly between the two grids' positions.
            EXPECT_GT((expected - s).length(), 0.1);
            EXPECT_GT((expected - apply(H, a1)).length(), 0.1);
            break;
        }
        }
        EXPECT_NEAR(record[BlobOutputRecord::ScreenX], expected.x, 1e-6);
        EXPECT_NEAR(record[BlobOutputRecord::ScreenY], expected.y, 1e-6);

        const TVector undistorted = c.undistorted == Shifted ? shifted : c.undistorted == ByCorrection1 ? a1 : a2;
        EXPECT_DOUBLE_EQ(record[BlobOutputRecord::UndistortedX], undistorted.x);
        EXPECT_DOUBLE_EQ(record[BlobOutputRecord::UndistortedY], undistorted.y);
    }
}

TEST_F(OutputRecords, CornerCellsFollowTheGridShape)
{
    // The second corner cell is (rows - 1) x (columns - 2): 12 for 5 x 5
    // points. With the grid told it has 4 x 4 points, cell 12 is no corner.
    initCorrection(correction1, -0.01);
    initCorrection(correction2, 0.008);
    calibrate();
    grid1.columns = 4;
    grid1.rows = 4;
    const TVector shifted = cameraOf({1500, 225});
    TrackedList tracked;
    tracked.list.add(new Blob(shifted.x, shifted.y, 8, 8));
    const double* record = convert(tracked.list);
    const TVector viaGrid2 = apply(homography(), correction2.filter(shifted, true)) + kGrid2Offset;
    EXPECT_NEAR(record[BlobOutputRecord::ScreenX], viaGrid2.x, 1e-6);
    EXPECT_NEAR(record[BlobOutputRecord::ScreenY], viaGrid2.y, 1e-6);
}

TEST_F(OutputRecords, RecordCarriesTheBlobsFields)
{
    TestClock clock(123456);
    initCorrection(correction1, -0.01);
    calibrate();
    // The first blob sits on calibration camera point 6; the second is
    // outside every cell, where the lens correction still holds.
    Blob* onVertex = new Blob(cameraVertices[6].x, cameraVertices[6].y, 9, 5);
    onVertex->sessionId = 41;
    onVertex->state = BlobTracked;
    onVertex->aux1 = 1.5;
    onVertex->shiftX = 2.5;
    onVertex->shiftY = -1.5;
    onVertex->speed = 0.75;
    onVertex->gesture = 3;
    onVertex->meanIntensity = 180;
    onVertex->size = 33;
    Blob* outside = new Blob(-1000, -1000, 4, 4);
    outside->sessionId = 42;
    outside->state = BlobReleased;
    TrackedList tracked;
    tracked.list.add(onVertex);
    tracked.list.add(outside);

    const double* r = convert(tracked.list);
    using F = BlobOutputRecord;
    EXPECT_EQ(r[F::SessionId], 41);
    EXPECT_EQ(r[F::RawX], cameraVertices[6].x);
    EXPECT_EQ(r[F::RawY], cameraVertices[6].y);
    EXPECT_EQ(r[F::Width], 9);
    EXPECT_EQ(r[F::Height], 5);
    EXPECT_EQ(r[F::State], BlobTracked);
    EXPECT_EQ(r[F::Aux1], 1.5);
    EXPECT_EQ(r[F::Aux2], -999);
    EXPECT_EQ(r[F::ShiftX], 2.5);
    EXPECT_EQ(r[F::ShiftY], -1.5);
    // Expected size at the raw centre, not at the shifted point.
    EXPECT_DOUBLE_EQ(r[F::ExpectedBlobSize], cameraVertices[6].blobSize);
    EXPECT_EQ(r[F::Speed], 0.75);
    EXPECT_EQ(r[F::TimestampMs], 123456);
    EXPECT_EQ(r[F::Gesture], 3);
    EXPECT_EQ(r[F::MeanIntensity], 180);
    EXPECT_EQ(r[F::Size], 33);
    for (int reserved : {13, 14, 15, 16, 17, 24})
        EXPECT_EQ(r[reserved], 0) << "field " << reserved;

    const double* r2 = r + kRecord;
    EXPECT_EQ(r2[F::SessionId], 42);
    EXPECT_EQ(r2[F::State], BlobReleased);
    EXPECT_EQ(r2[F::ExpectedBlobSize], 0);
    EXPECT_EQ(r2[F::ScreenX], 0);
    EXPECT_EQ(r2[F::ScreenY], 0);
    EXPECT_EQ(r2[kRecord], 7.0); // nothing written past the last record
}

TEST_F(OutputRecords, HeldAndReleasedBlobsAreWrittenToo)
{
    TestClock clock;
    TrackedList tracked;
    tracked.track(freshBlobs({{100, 100}, {300, 100}}), 1);
    tracked.track(freshBlobs({{300, 101}}), 1); // the first is held
    tracked.track(freshBlobs({{300, 102}}), 1); // and now released
    EXPECT_EQ(convert(tracked.list), out.data());
    ASSERT_EQ(tracked.list.size(), 2u);
    EXPECT_EQ(out[BlobOutputRecord::State], BlobTracked);
    EXPECT_EQ(out[kRecord + BlobOutputRecord::State], BlobReleased);
    EXPECT_EQ(out[kRecord + BlobOutputRecord::RawX], 100); // at its last position
}

TEST_F(OutputRecords, GridMovesABlobsCentreOnly)
{
    calibrate();
    const TVector at = cameraOf({700, 475});
    Blob blob(at.x, at.y, 8, 6);
    blob.shiftX = 4;
    blob.sessionId = 5;
    grid1.Filter(blob);
    EXPECT_NEAR(blob.x, 700, 1e-6);
    EXPECT_NEAR(blob.y, 475, 1e-6);
    EXPECT_DOUBLE_EQ(blob.left, at.x - 4);
    EXPECT_DOUBLE_EQ(blob.width, 8);
    EXPECT_EQ(blob.shiftX, 4);
    EXPECT_EQ(blob.sessionId, 5);
}
