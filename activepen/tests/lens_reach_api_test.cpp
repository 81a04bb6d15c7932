// Tips where a taken lens model cannot correct them, and tips on the screen
// of real lens fits, through the pen interface: a blob the model cannot
// correct is left out before tracking, every other blob is reported as
// before, and no tip on the screen of a real fit is left out.

#include "lens_models.h"
#include "pen_api_support.h"
#include "record_digests.h"
#include "synthetic_frames.h"
#include "tempdir.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace penapi;
using namespace lensmodels;

namespace {

// k1 -4 at f 1500 about the frame's centre: taken, its fold lies 289 px out,
// so the corners and the ends of the frame's middle rows have no correction.
const LensModel kFoldInTheFrame{"k1 of -4 at f 1500", {1500, 0, 376, 0, 1500, 240, 0, 0, 1}, {-4, 0, 0, 0, 0}};

// Six tips, each in a band of the frame of its own, sweeping back and forth
// across the whole width of the frame at speeds of 6 to 13 px a frame.
std::vector<cv::Point2d> sweepingTips(int frame)
{
    const double margin = 8.0;
    const double span = kFrameWidth - 1 - 2 * margin;
    std::vector<cv::Point2d> tips;
    for (int i = 0; i < 6; ++i) {
        double x = std::fmod(20.0 + 97.0 * i + (6.0 + 1.4 * i) * frame, 2 * span);
        if (x > span)
            x = 2 * span - x;
        tips.emplace_back(margin + x, 40.0 + 80.0 * i + 18.0 * std::sin(0.07 * frame + i));
    }
    return tips;
}

// Where the engine finds the tips of a frame: the raw centres reported by a
// pen without lens model that sees every frame's tips as new ones.
class TipFinder
{
public:
    std::vector<cv::Point2d> centres(synthetic::Frame& frame, const std::vector<cv::Point2d>& tips)
    {
        const std::vector<Record> records = convert(pen, frame, 0);
        convert(pen, empty, 0);
        std::vector<cv::Point2d> found;
        for (const cv::Point2d& tip : tips) {
            cv::Point2d nearest(-1e9, -1e9);
            for (const Record& r : records)
                if (cv::norm(rawCentre(r) - tip) < cv::norm(nearest - tip))
                    nearest = rawCentre(r);
            EXPECT_LT(cv::norm(nearest - tip), 1.0) << "the tip at " << tip;
            found.push_back(nearest);
        }
        return found;
    }

private:
    APHandle pen = createStylusPen();
    synthetic::Frame empty = stylusAt({});
};

// Whether two pens' records of a frame are the same, but for their session
// ids (numbered by first appearance on each pen), time stamps and speeds
// (the two pens' frames were not timed alike).
bool sameRecords(const std::vector<Record>& a, recorddigest::IdNumbers& idsA, const std::vector<Record>& b,
                 recorddigest::IdNumbers& idsB)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (idsA.of(a[i][Field::SessionId]) != idsB.of(b[i][Field::SessionId]))
            return false;
        for (int f = 1; f < BlobOutputRecord::kFieldCount; ++f)
            if (f != Field::TimestampMs && f != Field::Speed && a[i][f] != b[i][f])
                return false;
    }
    return true;
}

// The frame without the tip at `tip`: its spot (2.5 px flat, fading out
// over 1.5 px more) darkened, as if the camera had not seen it.
synthetic::Frame withoutTip(synthetic::Frame frame, const cv::Point2d& tip)
{
    const int reach = 6;
    for (int y = std::max((int)tip.y - reach, 0); y <= std::min((int)tip.y + reach, frame.height - 1); ++y)
        for (int x = std::max((int)tip.x - reach, 0); x <= std::min((int)tip.x + reach, frame.width - 1); ++x)
            frame.at(x, y) = 0;
    return frame;
}

APHandle penWithFoldInTheFrame()
{
    APHandle pen = createStylusPen();
    cv::Matx33d matrix = kFoldInTheFrame.matrix;
    cv::Vec<double, 5> coefficients = kFoldInTheFrame.coefficients;
    APInitUndistortion(pen, matrix.val, coefficients.val);
    const ScreenThroughLens screen(kFoldInTheFrame, kFrameWidth, kFrameHeight, 0.5);
    calibrate(pen, screen.calibrationCamera(5), ScreenThroughLens::calibrationScreen(5), 5);
    return pen;
}

} // namespace

// Six tips sweep the whole frame for 120 frames with the model k1 -4 at f
// 1500. Every record holds a correction (the model takes it back to its
// tip), every session that starts ends with one release, and the records
// are exactly those of a pen that sees only the tips it can correct: the
// others are left out before tracking, as if the camera had not seen them.
TEST(LensReach, TipsTheModelCannotCorrectAreLeftOutBeforeTracking)
{
    TipFinder finder;
    APHandle allTips = penWithFoldInTheFrame();
    APHandle correctableTips = penWithFoldInTheFrame();
    recorddigest::IdNumbers idsAll, idsCorrectable;
    SessionLog sessions;
    int tipsSeen = 0, tipsLeftOut = 0, framesDiffering = 0, firstDiffering = -1;
    const int frames = 120, lift = 4;
    for (int f = 0; f < frames + lift; ++f) {
        const std::vector<cv::Point2d> tips = f < frames ? sweepingTips(f) : std::vector<cv::Point2d>();
        synthetic::Frame frame = stylusAt(tips);
        synthetic::Frame correctableFrame = frame;
        const std::vector<cv::Point2d> found = finder.centres(frame, tips);
        for (size_t i = 0; i < tips.size(); ++i) {
            if (!openCvCorrects(kFoldInTheFrame, found[i])) {
                correctableFrame = withoutTip(correctableFrame, tips[i]);
                ++tipsLeftOut;
            }
        }
        tipsSeen += (int)tips.size();

        const std::vector<Record> records = convert(allTips, frame);
        if (!sameRecords(records, idsAll, convert(correctableTips, correctableFrame), idsCorrectable)) {
            ++framesDiffering;
            if (firstDiffering < 0)
                firstDiffering = f;
        }
        sessions.add(records);
        for (const Record& r : records)
            EXPECT_LE(recordRoundTripMiss(kFoldInTheFrame, r), kRoundTripTolerance)
                << "frame " << f << ": the record of the tip at " << rawCentre(r) << " holds no correction";
    }
    EXPECT_EQ(framesDiffering, 0) << "the first in frame " << firstDiffering;
    EXPECT_GT(sessions.expectAllReleased(), 6u);
    // Both kinds of tip are there in numbers.
    EXPECT_GT(tipsLeftOut, tipsSeen / 5);
    EXPECT_LT(tipsLeftOut, tipsSeen * 4 / 5);
}

namespace {

// A fisheye lens: a ray at angle theta from the axis lands f theta from the
// principal point. Its horizontal field of view spans the frame's width.
struct FisheyeLens
{
    double f;
    cv::Point2d centre;

    FisheyeLens(int width, int height, double fieldOfViewDegrees)
        : f((width / 2.0) / (fieldOfViewDegrees * CV_PI / 360.0)), centre(width / 2.0 + 2.5, height / 2.0 - 1.5)
    {
    }

    cv::Point2d project(const cv::Point3d& p) const
    {
        const double r = std::hypot(p.x, p.y);
        if (r == 0.0)
            return centre;
        const double theta = std::atan2(r, p.z);
        return centre + cv::Point2d(p.x, p.y) * (f * theta / r);
    }
};

// Uniform in [-1, 1) from the generator's raw output, which the standard
// fixes bit for bit.
double uniform(std::mt19937& rng)
{
    return rng() / 2147483648.0 - 1.0;
}

// The model a user gets for the lens: a chessboard of 10 x 7 corners in 20
// poses that the frame shows whole, its corners found to within 0.1 px,
// calibrated with cv::calibrateCamera.
LensModel chessboardFit(const FisheyeLens& lens, int width, int height, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<cv::Point3f> board;
    for (int row = 0; row < 7; ++row)
        for (int column = 0; column < 10; ++column)
            board.emplace_back((float)column, (float)row, 0.0f);
    std::vector<std::vector<cv::Point3f>> objects;
    std::vector<std::vector<cv::Point2f>> images;
    while (images.size() < 20) {
        const cv::Vec3d axis(uniform(rng), uniform(rng), 0.3 * uniform(rng));
        const double distance = 13.0 + 7.0 * uniform(rng);
        const cv::Vec3d rotation = axis * (0.4 * (1.0 + uniform(rng)) / cv::norm(axis));
        const cv::Vec3d shift(1.2 * distance * uniform(rng) - 4.5, 0.9 * distance * uniform(rng) - 3.0, distance);
        cv::Matx33d r;
        cv::Rodrigues(rotation, r);
        std::vector<cv::Point2f> image;
        for (const cv::Point3f& corner : board) {
            const cv::Vec3d p = r * cv::Vec3d(corner.x, corner.y, 0.0) + shift;
            const cv::Point2d c = lens.project({p[0], p[1], p[2]}) + 0.1 * cv::Point2d(uniform(rng), uniform(rng));
            if (p[2] < 0.5 || c.x < 3 || c.y < 3 || c.x > width - 4 || c.y > height - 4)
                break;
            image.emplace_back((float)c.x, (float)c.y);
        }
        if (image.size() < board.size())
            continue;
        objects.push_back(board);
        images.push_back(image);
    }
    cv::Mat matrix, coefficients;
    cv::calibrateCamera(objects, images, cv::Size(width, height), matrix, coefficients, cv::noArray(), cv::noArray());
    LensModel fit{"chessboard fit", cv::Matx33d(matrix.ptr<double>()), {}};
    for (int i = 0; i < 5; ++i)
        fit.coefficients[i] = coefficients.at<double>(i);
    return fit;
}

// Tips on a 9 x 7 lattice over a screen seen straight on through the lens,
// whose image fills `fill` of the frame (the middles of its edges lie that
// fraction of the way from the principal point to the frame's edges).
std::vector<cv::Point2d> screenTips(const FisheyeLens& lens, int width, int height, double fill)
{
    const double halfWidth = std::tan(fill * std::min(lens.centre.x, width - 1 - lens.centre.x) / lens.f);
    const double halfHeight = std::tan(fill * std::min(lens.centre.y, height - 1 - lens.centre.y) / lens.f);
    std::vector<cv::Point2d> tips;
    for (int row = 0; row < 7; ++row)
        for (int column = 0; column < 9; ++column)
            tips.push_back(lens.project({halfWidth * (column / 4.0 - 1.0), halfHeight * (row / 3.0 - 1.0), 1.0}));
    return tips;
}

// The model in the two files a user's calibration program writes with
// cv::FileStorage.
void writeModelFiles(const LensModel& m, const std::string& matrixFile, const std::string& coefficientsFile)
{
    cv::FileStorage matrix(matrixFile, cv::FileStorage::WRITE);
    matrix << "camera_matrix" << cv::Mat(m.matrix);
    cv::FileStorage coefficients(coefficientsFile, cv::FileStorage::WRITE);
    coefficients << "distortion_coefficients" << cv::Mat(m.coefficients);
}

} // namespace

// Lenses of 60 to 90 degrees across the frame (71 to 113 across its
// diagonal), fitted from chessboards and read from the files the fit wrote:
// the pen takes each model and reports every tip of a screen that fills 92
// to 98 % of the frame with OpenCV's correction, while tips of the frame
// that the model cannot correct (near its corners) are left out.
TEST(LensReach, ChessboardFitsOfRealLensesKeepEveryTipOnTheScreen)
{
    struct Lens
    {
        int width;
        double fieldOfView;
    };
    const Lens lenses[] = {{752, 60}, {752, 90}, {640, 75}, {640, 90}};
    scratch::TempDir dir;
    unsigned seed = 1;
    for (const Lens& l : lenses) {
        SCOPED_TRACE(testing::Message() << l.fieldOfView << " degrees on " << l.width << " x 480");
        const FisheyeLens lens(l.width, kFrameHeight, l.fieldOfView);
        const LensModel fit = chessboardFit(lens, l.width, kFrameHeight, seed++);
        std::string matrixFile = dir.file("camera.yml"), coefficientsFile = dir.file("distortion.yml");
        writeModelFiles(fit, matrixFile, coefficientsFile);
        APHandle pen = createStylusPen(l.width, kFrameHeight);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(APInitUndistortion2(pen, matrixFile.data(), coefficientsFile.data()));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

        for (const double fill : {0.92, 0.98}) {
            SCOPED_TRACE(testing::Message() << "screen filling " << fill << " of the frame");
            const std::vector<cv::Point2d> tips = screenTips(lens, l.width, kFrameHeight, fill);
            synthetic::Frame frame = stylusAt(tips, l.width, kFrameHeight);
            const std::vector<Record> records = convert(pen, frame);
            EXPECT_EQ(records.size(), tips.size());
            for (const Record& r : records)
                EXPECT_EQ(undistortedCentre(r), correctedByOpenCv(fit, rawCentre(r))) << "the tip at " << rawCentre(r);
            forgetTips(pen, l.width, kFrameHeight);
        }
        expectRecordsOnlyWhereTheModelCorrects(pen, fit, l.width, kFrameHeight);
    }
}
