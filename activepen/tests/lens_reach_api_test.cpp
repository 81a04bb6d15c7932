// Tips beyond the fold of a taken lens model, and tips on the screen of real
// lens fits, through the pen interface: a blob that has no correction (it
// lies beyond the model's fold) is left out before tracking, every other
// blob is reported as before, and no tip on the screen of a real fit is left
// out, however far short of its exact correction OpenCV's few steps stop.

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
#include <set>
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
// 1500. No record lies beyond the model's fold, every session that starts
// ends with one release, and the records are exactly those of a pen that
// sees only the tips that have a correction: the others are left out before
// tracking, as if the camera had not seen them.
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
            if (!hasCorrection(kFoldInTheFrame, found[i])) {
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
            EXPECT_TRUE(recordHasCorrection(kFoldInTheFrame, r))
                << "frame " << f << ": a record of the tip at " << rawCentre(r) << ", beyond the fold";
    }
    EXPECT_EQ(framesDiffering, 0) << "the first in frame " << firstDiffering;
    EXPECT_GT(sessions.expectAllReleased(), 6u);
    // Both kinds of tip are there in numbers.
    EXPECT_GT(tipsLeftOut, tipsSeen / 5);
    EXPECT_LT(tipsLeftOut, tipsSeen * 4 / 5);
}

namespace {

// How a fisheye lens maps the angle theta of a ray from its axis to the
// ray's distance from the principal point, in focal lengths: f theta
// (equidistant), 2 f sin(theta / 2) (equisolid), 2 f tan(theta / 2)
// (stereographic).
enum class Projection
{
    Equidistant,
    Equisolid,
    Stereographic
};

double radiusOfAngle(Projection projection, double theta)
{
    switch (projection) {
    case Projection::Equisolid:
        return 2.0 * std::sin(theta / 2.0);
    case Projection::Stereographic:
        return 2.0 * std::tan(theta / 2.0);
    default:
        return theta;
    }
}

double angleOfRadius(Projection projection, double radius)
{
    switch (projection) {
    case Projection::Equisolid:
        return 2.0 * std::asin(radius / 2.0);
    case Projection::Stereographic:
        return 2.0 * std::atan(radius / 2.0);
    default:
        return radius;
    }
}

// A fisheye lens whose horizontal field of view spans the frame's width.
struct FisheyeLens
{
    Projection projection;
    double f;
    cv::Point2d centre;

    FisheyeLens(int width, int height, double fieldOfViewDegrees, Projection projection = Projection::Equidistant)
        : projection(projection), f((width / 2.0) / radiusOfAngle(projection, fieldOfViewDegrees * CV_PI / 360.0)),
          centre(width / 2.0 + 2.5, height / 2.0 - 1.5)
    {
    }

    cv::Point2d project(const cv::Point3d& p) const
    {
        const double r = std::hypot(p.x, p.y);
        if (r == 0.0)
            return centre;
        const double theta = std::atan2(r, p.z);
        return centre + cv::Point2d(p.x, p.y) * (f * radiusOfAngle(projection, theta) / r);
    }

    // The slope (tangent of the angle from the axis) of the rays that land
    // `pixels` from the principal point.
    double slopeAt(double pixels) const { return std::tan(angleOfRadius(projection, pixels / f)); }
};

// A screen of penapi's size seen straight on through the lens. Its image
// fills `fill` of the frame: the middles of its edges lie that fraction of
// the way from the principal point to the frame's edges.
class FisheyeScreen
{
public:
    FisheyeScreen(const FisheyeLens& lens, int width, int height, double fill)
        : lens(lens), halfWidth(lens.slopeAt(fill * std::min(lens.centre.x, width - 1 - lens.centre.x))),
          halfHeight(lens.slopeAt(fill * std::min(lens.centre.y, height - 1 - lens.centre.y)))
    {
    }

    cv::Point2d camera(const cv::Point2d& screen) const
    {
        return lens.project({halfWidth * (2.0 * screen.x / kScreenWidth - 1.0),
                             halfHeight * (2.0 * screen.y / kScreenHeight - 1.0), 1.0});
    }

private:
    FisheyeLens lens;
    double halfWidth;
    double halfHeight;
};

// Uniform in [-1, 1) from the generator's raw output, which the standard
// fixes bit for bit.
double uniform(std::mt19937& rng)
{
    return rng() / 2147483648.0 - 1.0;
}

// Where a user holds the chessboard: its middle within about 50 degrees of
// the lens's axis, or on the ray through any pixel of the frame (as a user
// does who makes sure the boards reach the frame's corners).
enum class Boards
{
    NearTheAxis,
    AcrossTheFrame
};

// The model a user gets for the lens: a chessboard of 10 x 7 corners in 20
// poses that the frame shows whole, its corners found to within 0.1 px,
// calibrated with cv::calibrateCamera.
LensModel chessboardFit(const FisheyeLens& lens, int width, int height, unsigned seed,
                        Boards boards = Boards::NearTheAxis)
{
    std::mt19937 rng(seed);
    std::vector<cv::Point3f> board;
    for (int row = 0; row < 7; ++row)
        for (int column = 0; column < 10; ++column)
            board.emplace_back((float)column, (float)row, 0.0f);
    const cv::Vec3d boardMiddle(4.5, 3.0, 0.0);
    std::vector<std::vector<cv::Point3f>> objects;
    std::vector<std::vector<cv::Point2f>> images;
    while (images.size() < 20) {
        const cv::Vec3d axis(uniform(rng), uniform(rng), 0.3 * uniform(rng));
        const double distance = 13.0 + 7.0 * uniform(rng);
        const cv::Vec3d rotation = axis * (0.4 * (1.0 + uniform(rng)) / cv::norm(axis));
        cv::Matx33d r;
        cv::Rodrigues(rotation, r);
        cv::Vec3d shift;
        if (boards == Boards::NearTheAxis) {
            shift = cv::Vec3d(1.2 * distance * uniform(rng), 0.9 * distance * uniform(rng), distance) - boardMiddle;
        } else {
            const cv::Point2d aim(width / 2.0 * (1.0 + uniform(rng)), height / 2.0 * (1.0 + uniform(rng)));
            const cv::Point2d off = aim - lens.centre;
            const double slope = lens.slopeAt(cv::norm(off)) / cv::norm(off);
            shift = cv::Vec3d(off.x * slope, off.y * slope, 1.0) * distance - r * boardMiddle;
        }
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
// whose image fills `fill` of the frame.
std::vector<cv::Point2d> screenTips(const FisheyeLens& lens, int width, int height, double fill)
{
    const FisheyeScreen screen(lens, width, height, fill);
    std::vector<cv::Point2d> tips;
    for (int row = 0; row < 7; ++row)
        for (int column = 0; column < 9; ++column)
            tips.push_back(screen.camera({kScreenWidth * column / 8.0, kScreenHeight * row / 6.0}));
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
// beyond the model's fold (near its corners) are left out.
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

namespace {

// Wide-angle lenses of 100 to 120 degrees across the frame's width, of the
// three kinds of fisheye projection, on both frames, each with the seed of
// the chessboard poses of its fit (boards across the whole frame). Each fit
// corrects the whole screen: its fold lies beyond the screen's corners, as
// it does for a user who checks the fit and calibrates again where it folds.
struct WideLens
{
    int width;
    Projection projection;
    double fieldOfView;
    unsigned seed;
    const char* what;
};
const WideLens kWideLenses[] = {
    {752, Projection::Equidistant, 120, 4, "equidistant, 120 degrees on 752 x 480"},
    {752, Projection::Equisolid, 110, 2, "equisolid, 110 degrees on 752 x 480"},
    {752, Projection::Stereographic, 120, 1, "stereographic, 120 degrees on 752 x 480"},
    {640, Projection::Equidistant, 110, 4, "equidistant, 110 degrees on 640 x 480"},
    {640, Projection::Equisolid, 120, 1, "equisolid, 120 degrees on 640 x 480"},
    {640, Projection::Stereographic, 110, 1, "stereographic, 110 degrees on 640 x 480"},
    {640, Projection::Stereographic, 100, 1, "stereographic, 100 degrees on 640 x 480"},
};

// How far from the truth, in screen pixels, a tip on the screen of a
// wide-angle lens may be reported: the fit's model is not the lens, and
// between the calibration points its error bends the cells' straight edges.
constexpr double kScreenTolerance = 4.0;

// A screen that fills `fill` of the frame of a wide-angle lens, and a stylus
// pen that took the chessboard fit of the lens from the files the fit wrote
// and was calibrated from a 9 x 9 grid over the whole screen as the camera
// sees it.
class WideAngleScreen
{
public:
    WideAngleScreen(const WideLens& l, const LensModel& fit, double fill)
        : screen(FisheyeLens(l.width, kFrameHeight, l.fieldOfView, l.projection), l.width, kFrameHeight, fill),
          penModel(fit), width(l.width)
    {
        scratch::TempDir dir;
        std::string matrixFile = dir.file("camera.yml"), coefficientsFile = dir.file("distortion.yml");
        writeModelFiles(fit, matrixFile, coefficientsFile);
        pen = createStylusPen(width, kFrameHeight);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(APInitUndistortion2(pen, matrixFile.data(), coefficientsFile.data()));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

        const std::vector<cv::Point2d> grid = serpentineScreenGrid(9, 0.0);
        std::vector<double> cameraPoints;
        cv::Point2d mean(0, 0);
        for (const cv::Point2d& s : grid) {
            const cv::Point2d c = camera(s);
            cameraPoints.push_back(c.x);
            cameraPoints.push_back(c.y);
            mean += c * (1.0 / grid.size());
        }
        calibrate(pen, cameraPoints, flatten(grid), 9);
        // The pen centres its model on the calibration's camera points.
        penModel.matrix(0, 2) = mean.x;
        penModel.matrix(1, 2) = mean.y;
    }

    cv::Point2d camera(const cv::Point2d& s) const { return screen.camera(s); }

    // The records of a frame with tips at these screen points.
    std::vector<Record> touch(const std::vector<cv::Point2d>& screenPoints)
    {
        std::vector<cv::Point2d> tips;
        for (const cv::Point2d& s : screenPoints)
            tips.push_back(camera(s));
        synthetic::Frame frame = stylusAt(tips, width, kFrameHeight);
        return convert(pen, frame);
    }

    // Whether the pen's model has a correction for the camera point of each
    // of these screen points, the premise of the tests.
    bool corrects(const std::vector<cv::Point2d>& screenPoints) const
    {
        return std::all_of(screenPoints.begin(), screenPoints.end(),
                           [&](const cv::Point2d& s) { return hasCorrection(penModel, camera(s)); });
    }

    APHandle pen;

private:
    FisheyeScreen screen;
    LensModel penModel;
    int width;
};

// The screen's corners and the points of its edges through a 25 x 15 grid.
std::vector<cv::Point2d> screenEdgePoints()
{
    std::vector<cv::Point2d> points;
    const int columns = 25, rows = 15;
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            if (row == 0 || row == rows - 1 || column == 0 || column == columns - 1)
                points.emplace_back(kScreenWidth * column / (columns - 1.0), kScreenHeight * row / (rows - 1.0));
    return points;
}

LensModel wideFit(const WideLens& l)
{
    return chessboardFit(FisheyeLens(l.width, kFrameHeight, l.fieldOfView, l.projection), l.width, kFrameHeight,
                         l.seed, Boards::AcrossTheFrame);
}

} // namespace

// On the screen of a wide-angle lens that fills 95 or 98 % of the frame,
// stylus tips at the screen's corners and along its edges, each a new
// touch, are all reported near where they touch: the fit's model has a
// correction for each, though near the corners OpenCV's few steps stop
// pixels short of it.
TEST(WideAngleScreens, TipsAtTheCornersAndAlongTheEdgesAreReportedWhereTheyTouch)
{
    for (const WideLens& l : kWideLenses) {
        SCOPED_TRACE(l.what);
        const LensModel fit = wideFit(l);
        for (const double fill : {0.95, 0.98}) {
            SCOPED_TRACE(testing::Message() << "screen filling " << fill << " of the frame");
            WideAngleScreen screen(l, fit, fill);
            const std::vector<cv::Point2d> truth = screenEdgePoints();
            ASSERT_TRUE(screen.corrects(truth)) << "the fit folds on the screen";
            const std::vector<Record> records = screen.touch(truth);
            EXPECT_EQ(records.size(), truth.size());
            for (const cv::Point2d& s : truth) {
                const cv::Point2d tip = screen.camera(s);
                const auto record = std::find_if(records.begin(), records.end(),
                                                 [&](const Record& r) { return cv::norm(rawCentre(r) - tip) < 1.0; });
                if (record == records.end())
                    ADD_FAILURE() << "no record of the tip at screen " << s << ", camera " << tip;
                else
                    EXPECT_LE(cv::norm(screenPosition(*record) - s), kScreenTolerance)
                        << "the tip at screen " << s << " reported at " << screenPosition(*record);
            }
        }
    }
}

// A slow drag along the screen's top edge and down its right edge on the
// screen of a wide-angle lens that fills 98 % of the frame: one stroke,
// reported in every frame on the edge it follows (but in the few frames
// after the turn at the corner, which the pen's smoothing rounds off), and
// released once when the stylus lifts.
TEST(WideAngleScreens, ASlowDragAlongTheTopAndRightEdgesIsOneStroke)
{
    const double step = 30.0; // screen pixels a frame
    std::vector<cv::Point2d> path;
    for (double x = 0.0; x < kScreenWidth; x += step)
        path.emplace_back(x, 0.0);
    const size_t corner = path.size();
    for (double y = 0.0; y <= kScreenHeight; y += step)
        path.emplace_back(kScreenWidth, y);
    const size_t roundedOff = 4;
    auto offTheEdges = [](const cv::Point2d& p) {
        const double offTop = std::hypot(std::max({p.x - kScreenWidth, -p.x, 0.0}), p.y);
        const double offRight = std::hypot(p.x - kScreenWidth, std::max({p.y - kScreenHeight, -p.y, 0.0}));
        return std::min(offTop, offRight);
    };
    for (const WideLens& l : kWideLenses) {
        SCOPED_TRACE(l.what);
        WideAngleScreen screen(l, wideFit(l), 0.98);
        ASSERT_TRUE(screen.corrects(path)) << "the fit folds on the screen";
        SessionLog sessions;
        std::set<double> ids;
        int framesWithoutRecord = 0;
        for (size_t f = 0; f < path.size() + 6; ++f) {
            const bool down = f < path.size();
            const std::vector<Record> records =
                screen.touch(down ? std::vector<cv::Point2d>{path[f]} : std::vector<cv::Point2d>());
            sessions.add(records);
            for (const Record& r : records) {
                ids.insert(r[Field::SessionId]);
                if (down && (f <= corner || f > corner + roundedOff)) {
                    EXPECT_LE(offTheEdges(screenPosition(r)), kScreenTolerance)
                        << "frame " << f << " at screen " << path[f] << ": reported at " << screenPosition(r);
                }
            }
            if (down && records.size() != 1)
                ++framesWithoutRecord;
        }
        EXPECT_EQ(framesWithoutRecord, 0);
        EXPECT_EQ(ids.size(), 1u);
        sessions.expectAllReleased();
    }
}
