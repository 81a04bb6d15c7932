#include "OcvUndistortion.h"

#include "filecheck/MatrixFile.h"
#include "filecheck/RegularFile.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <istream>
#include <locale>

namespace {

// Most refinement passes a chain calibration runs. Each pass is one more
// OpenCV calibration of the whole grid on the caller's thread (here about
// 20 ms for 9 x 9 points, a minute for 512 x 512) and one more stage that
// every blob centre of every later frame goes through (about 1 us each). A
// pass count from an unset or garbled host value, up to INT_MAX, would hold
// the host for hours or for good and then slow every frame.
constexpr int MaxPasses = 100;
constexpr int CalibrationIterations = 30;
constexpr int MinCalibrationPoints = 4;

// Truncates a count read from a file; false unless it lies in [1, INT_MAX].
bool toPositiveInt(double value, int& out)
{
    if (!(value >= 1.0 && value < 2147483648.0))
        return false;
    out = static_cast<int>(value);
    return true;
}

bool allFinite(const cv::Mat& m)
{
    return cv::checkRange(m, true);
}

// A camera matrix (fx, s, cx / 0, fy, cy / 0, 0, 1) that can correct points:
// OpenCV divides by both focal lengths, and projects the corrected points
// back through the whole matrix, last row included.
bool isValidCameraMatrix(const cv::Mat& m)
{
    return m.rows == 3 && m.cols == 3 && m.type() == CV_64F && allFinite(m) && m.at<double>(0, 0) != 0.0 &&
           m.at<double>(1, 1) != 0.0 && m.at<double>(2, 0) == 0.0 && m.at<double>(2, 1) == 0.0 &&
           m.at<double>(2, 2) == 1.0;
}

bool isValidCoefficients(const cv::Mat& m)
{
    return m.rows == 5 && m.cols == 1 && m.type() == CV_64F && allFinite(m);
}

// A one-channel matrix of doubles holding exactly `count` values as a column.
cv::Mat asDoubleColumn(const cv::Mat& m, int count)
{
    if (m.empty() || m.dims != 2 || m.channels() != 1 || static_cast<int>(m.total()) != count ||
        (m.rows != 1 && m.cols != 1))
        return cv::Mat();
    cv::Mat converted;
    m.convertTo(converted, CV_64F);
    return converted.reshape(1, count).clone();
}

// Multiplies fx and fy; false when the model would stop being usable.
bool scaleFocalLength(cv::Mat& cameraMatrix, double focalScale)
{
    cameraMatrix.at<double>(0, 0) *= focalScale;
    cameraMatrix.at<double>(1, 1) *= focalScale;
    return isValidCameraMatrix(cameraMatrix);
}

struct PointsFile
{
    int columns = 0;
    int rows = 0;
    int imageWidth = 0;
    int imageHeight = 0;
    std::vector<cv::Point2f> points; // serpentine block order, as in the file
};

// Undistortion points file: columns, rows, two ignored numbers, image width
// and height, then columns * rows (x, y) pairs. False for an unreadable file,
// an absurd header or fewer pairs than the header promises.
bool readPointsFile(const char* path, PointsFile& out)
{
    RegularFile regular(path);
    if (!regular.isOpen())
        return false;
    std::istream& in = regular.stream();
    in.imbue(std::locale::classic());

    double header[6];
    for (double& value : header)
        if (!(in >> value))
            return false;
    PointsFile file;
    if (!toPositiveInt(header[0], file.columns) || !toPositiveInt(header[1], file.rows) ||
        !toPositiveInt(header[4], file.imageWidth) || !toPositiveInt(header[5], file.imageHeight))
        return false;
    const long long count = static_cast<long long>(file.columns) * file.rows;
    if (count > OcvUndistortion::MaxGridPoints)
        return false;

    double x = 0.0;
    double y = 0.0;
    while (static_cast<long long>(file.points.size()) < count && in >> x >> y) {
        if (std::fabs(x) > FLT_MAX || std::fabs(y) > FLT_MAX)
            return false;
        file.points.emplace_back(static_cast<float>(x), static_cast<float>(y));
    }
    if (static_cast<long long>(file.points.size()) != count)
        return false;
    out = std::move(file);
    return true;
}

} // namespace

OcvUndistortion::OcvUndistortion() = default;
OcvUndistortion::~OcvUndistortion() = default;

bool OcvUndistortion::hasModel() const
{
    return !intrinsic_matrix.empty() && !distortion_coeffs.empty();
}

void OcvUndistortion::setGrid(int columns, int rows, int imageWidth, int imageHeight)
{
    this->columns = columns;
    this->rows = rows;
    pointCount = columns * rows;
    this->imageWidth = imageWidth;
    this->imageHeight = imageHeight;
}

void OcvUndistortion::correctIntrinsicFileCenter(double* points, int count)
{
    if (!points || count < 2 || intrinsic_matrix.empty())
        return;
    const int pairs = count / 2;
    double sumX = 0.0;
    double sumY = 0.0;
    for (int i = 0; i < pairs; ++i) {
        sumX += points[2 * i];
        sumY += points[2 * i + 1];
    }
    const double cx = sumX / pairs;
    const double cy = sumY / pairs;
    if (!std::isfinite(cx) || !std::isfinite(cy))
        return;
    intrinsic_matrix.at<double>(0, 2) = cx;
    intrinsic_matrix.at<double>(1, 2) = cy;
}

void OcvUndistortion::undistortInPlace(std::vector<cv::Point2d>& points) const
{
    if (points.empty() || !hasModel())
        return;
    try {
        std::vector<cv::Point2d> corrected;
        cv::undistortPoints(points, corrected, intrinsic_matrix, distortion_coeffs, cv::noArray(),
                            intrinsic_matrix);
        points = std::move(corrected);
    } catch (const std::exception&) {
        // A model that OpenCV refuses leaves the points where they were.
    }
}

void OcvUndistortion::filterPoints(std::vector<cv::Point2d>& points) const
{
    if (!ready)
        return;
    if (!stack.empty()) {
        for (const auto& stage : stack)
            stage->filterPoints(points);
        return;
    }
    undistortInPlace(points);
}

void OcvUndistortion::filterPositions(ICorrection* correction, std::vector<cv::Point2d>& positions, bool flag)
{
    if (auto* lens = dynamic_cast<OcvUndistortion*>(correction)) {
        lens->filterPoints(positions);
    } else if (correction) {
        for (cv::Point2d& p : positions) {
            const TVector q = correction->filter(TVector(p.x, p.y), flag);
            p = cv::Point2d(q.x, q.y);
        }
    }
}

TVector OcvUndistortion::filter(TVector point, bool)
{
    if (!ready)
        return point;
    if (!stack.empty()) {
        for (const auto& stage : stack)
            point = stage->filter(point, false);
        return point;
    }
    if (!hasModel())
        return point;
    std::vector<cv::Point2d> one{cv::Point2d(point.x, point.y)};
    undistortInPlace(one);
    return TVector(one[0].x, one[0].y);
}

bool OcvUndistortion::init(const cv::Point2f* points)
{
    if (!points || columns < 1 || rows < 1 || imageWidth < 1 || imageHeight < 1)
        return false;
    const long long count = static_cast<long long>(columns) * rows;
    if (count != pointCount || count < MinCalibrationPoints || count > MaxGridPoints)
        return false;

    std::vector<cv::Point2f> imagePoints(points, points + count);
    for (const cv::Point2f& p : imagePoints)
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return false;
    // The ideal planar grid with unit spacing, one line per block of `rows`
    // points, in the forward block order of the points.
    std::vector<cv::Point3f> objectPoints;
    objectPoints.reserve(count);
    for (long long j = 0; j < count; ++j)
        objectPoints.emplace_back(static_cast<float>(j / rows), static_cast<float>(j % rows), 0.0f);

    cv::Mat cameraMatrix;
    cv::Mat coefficients;
    try {
        cv::calibrateCamera(std::vector<std::vector<cv::Point3f>>{objectPoints},
                            std::vector<std::vector<cv::Point2f>>{imagePoints}, cv::Size(imageWidth, imageHeight),
                            cameraMatrix, coefficients, cv::noArray(), cv::noArray(), 0,
                            cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS,
                                             CalibrationIterations, DBL_EPSILON));
    } catch (const std::exception&) {
        return false;
    }
    cameraMatrix.convertTo(cameraMatrix, CV_64F);
    coefficients = asDoubleColumn(coefficients, 5);
    if (!isValidCameraMatrix(cameraMatrix) || !isValidCoefficients(coefficients))
        return false;

    intrinsic_matrix = cameraMatrix;
    distortion_coeffs = coefficients;
    ready = true;
    return true;
}

void OcvUndistortion::init(double* points, int count, int columns, int rows, int imageWidth, int imageHeight)
{
    if (columns < 1 || rows < 1)
        return;
    std::vector<cv::Point2f> forward = convert(points, count, columns, rows, nullptr);
    if (forward.empty())
        return;
    OcvUndistortion trial;
    trial.setGrid(columns, rows, imageWidth, imageHeight);
    if (!trial.init(forward.data()))
        return;
    intrinsic_matrix = trial.intrinsic_matrix;
    distortion_coeffs = trial.distortion_coeffs;
    setGrid(columns, rows, imageWidth, imageHeight);
    ready = true;
}

void OcvUndistortion::init(const char* pointsFile)
{
    PointsFile file;
    if (!readPointsFile(pointsFile, file))
        return;
    std::vector<cv::Point2f> forward =
        convert(file.points.data(), static_cast<int>(file.points.size()), file.columns, file.rows);
    OcvUndistortion trial;
    trial.setGrid(file.columns, file.rows, file.imageWidth, file.imageHeight);
    if (!trial.init(forward.data()))
        return;
    intrinsic_matrix = trial.intrinsic_matrix;
    distortion_coeffs = trial.distortion_coeffs;
    setGrid(file.columns, file.rows, file.imageWidth, file.imageHeight);
    ready = true;
}

bool OcvUndistortion::init(const char* cameraMatrixFile, const char* coefficientsFile)
{
    cv::Mat cameraMatrix;
    if (!MatrixFile::readFirst(cameraMatrixFile, cameraMatrix))
        return false;
    if (cameraMatrix.rows == 3 && cameraMatrix.cols == 3 && cameraMatrix.channels() == 1)
        cameraMatrix.convertTo(cameraMatrix, CV_64F);
    if (!isValidCameraMatrix(cameraMatrix)) {
        MatrixFile::refuse(cameraMatrixFile, "a first matrix that is no camera matrix (3 x 3 finite values, "
                                             "focal lengths not 0, last row 0 0 1)");
        return false;
    }
    cv::Mat read;
    if (!MatrixFile::readFirst(coefficientsFile, read))
        return false;
    cv::Mat coefficients = asDoubleColumn(read, 5);
    if (!isValidCoefficients(coefficients)) {
        MatrixFile::refuse(coefficientsFile, "a first matrix that is no 5 finite coefficients in a row or column");
        return false;
    }
    intrinsic_matrix = cameraMatrix;
    distortion_coeffs = coefficients;
    ready = true;
    return true;
}

void OcvUndistortion::init(double* cameraMatrix, double* coefficients)
{
    setModel(cameraMatrix, coefficients);
}

bool OcvUndistortion::setModel(const double* cameraMatrix, const double* coefficients)
{
    if (!cameraMatrix || !coefficients)
        return false;
    cv::Mat matrix = cv::Mat(3, 3, CV_64F, const_cast<double*>(cameraMatrix)).clone();
    cv::Mat vector = cv::Mat(5, 1, CV_64F, const_cast<double*>(coefficients)).clone();
    // The same test as for a model read from files: a model that cannot
    // correct points would turn every later point into no number.
    if (!isValidCameraMatrix(matrix) || !isValidCoefficients(vector))
        return false;
    intrinsic_matrix = matrix;
    distortion_coeffs = vector;
    ready = true;
    return true;
}

void OcvUndistortion::takeModel(const OcvUndistortion& other)
{
    intrinsic_matrix = other.intrinsic_matrix.clone();
    distortion_coeffs = other.distortion_coeffs.clone();
    setGrid(other.columns, other.rows, other.imageWidth, other.imageHeight);
    ready = true;
}

namespace {

// Pixels between neighbouring points of the lattice that a model must
// correct in order, and most points along one side (a bound on the cost of
// the test for a large frame).
constexpr double LatticeStep = 8.0;
constexpr int MaxLatticeSide = 1024;

// Positions 0 ... length - 1, both ends included, at most LatticeStep apart.
std::vector<double> latticeLine(int length)
{
    const double last = std::max(length - 1, 0);
    const int intervals = std::clamp(static_cast<int>(std::ceil(last / LatticeStep)), 1, MaxLatticeSide - 1);
    std::vector<double> line;
    for (int i = 0; i <= intervals; ++i)
        line.push_back(i == intervals ? last : last * i / intervals);
    if (last == 0.0)
        line.resize(1);
    return line;
}

// The points of a lattice across a width x height frame, border included,
// that lie in one area of it.
class AreaLattice
{
public:
    AreaLattice(int width, int height, const std::function<bool(const cv::Point2d&)>& inArea)
    {
        const std::vector<double> xs = latticeLine(width);
        const std::vector<double> ys = latticeLine(height);
        columns = xs.size();
        rows = ys.size();
        slots.assign(columns * rows, -1);
        for (size_t r = 0; r < rows; ++r) {
            for (size_t c = 0; c < columns; ++c) {
                const cv::Point2d p(xs[c], ys[r]);
                if (inArea(p)) {
                    slots[r * columns + c] = static_cast<long>(points.size());
                    points.push_back(p);
                }
            }
        }
    }

    // Each point of `corrected` (the points' corrections, in their order)
    // lies strictly right of its left neighbour and strictly below its upper
    // neighbour in the lattice, where that neighbour lies in the area too.
    bool inOrder(const std::vector<cv::Point2d>& corrected) const
    {
        for (size_t r = 0; r < rows; ++r) {
            for (size_t c = 0; c < columns; ++c) {
                const long here = slots[r * columns + c];
                if (here < 0)
                    continue;
                const long left = c > 0 ? slots[r * columns + c - 1] : -1;
                const long above = r > 0 ? slots[(r - 1) * columns + c] : -1;
                if (left >= 0 && !(corrected[here].x > corrected[left].x))
                    return false;
                if (above >= 0 && !(corrected[here].y > corrected[above].y))
                    return false;
            }
        }
        return true;
    }

    std::vector<cv::Point2d> points;

private:
    size_t columns = 0;
    size_t rows = 0;
    std::vector<long> slots; // per lattice position: its index in points, or -1 outside the area
};

// The round trip that the lattices checking a whole model allow: what slow
// convergence near the corners of a wide lens misses (a few hundred pixels
// at worst). They look for models that leave points uncorrected (k1 =
// -1e300 leaves every point as it was), which miss by far more than the
// whole frame; a single point is checked by running its correction to
// convergence (undistortMarkingUncorrectable).
double frameDiagonal(int width, int height)
{
    return std::hypot(std::max(width, 1), std::max(height, 1));
}

// Rays from the principal point along which a model is searched for a fold:
// one every degree, so that neighbouring rays cross a fold 240 px out about
// 4 px apart (the fold's nearest point to the centre is then missed by less
// than 0.01 px). Along a ray the search steps one undistorted pixel at a
// time, for at most MaxFoldSteps steps.
constexpr int FoldRays = 360;
constexpr int MaxFoldSteps = 1 << 14;
constexpr int FoldBisections = 40;

// Newton steps that run a correction to convergence, and how near its point
// the converged correction must land, in camera pixels (far above rounding,
// far below any distance that matters on the screen).
constexpr int MaxConvergenceSteps = 50;
constexpr double LandingTolerance = 1e-6;
// The least share of a Newton step tried before the run gives up.
constexpr double MinStepShare = 1.0 / (1 << 20);
// How far out, in undistorted pixels, a model is searched once for the
// radius within which it does not fold (a blob's correction beyond it is
// checked along its own ray).
constexpr int FoldFreeSteps = 2048;

// The distortion of a normalised point (x, y), as OpenCV's projection
// computes it, and its Jacobian there (symmetric: dx/dx, dx/dy = dy/dx,
// dy/dy) with its determinant: positive where the distortion is one-to-one
// about the point (it is 1 at the principal point), zero on a fold.
struct DistortedPoint
{
    cv::Point2d point;
    double xx;
    double xy;
    double yy;
    double jacobian;
};

DistortedPoint distortNormalised(const cv::Vec<double, 5>& d, const cv::Point2d& q)
{
    const double k1 = d[0], k2 = d[1], p1 = d[2], p2 = d[3], k3 = d[4];
    const double x = q.x, y = q.y;
    const double r2 = x * x + y * y;
    const double radial = 1.0 + r2 * (k1 + r2 * (k2 + r2 * k3));
    // d radial / d (r^2)
    const double slope = k1 + r2 * (2.0 * k2 + 3.0 * r2 * k3);
    const cv::Point2d point(x * radial + 2.0 * p1 * x * y + p2 * (r2 + 2.0 * x * x),
                            y * radial + p1 * (r2 + 2.0 * y * y) + 2.0 * p2 * x * y);
    const double xx = radial + 2.0 * x * x * slope + 2.0 * p1 * y + 6.0 * p2 * x;
    const double xy = 2.0 * x * y * slope + 2.0 * p1 * x + 2.0 * p2 * y;
    const double yy = radial + 2.0 * y * y * slope + 6.0 * p1 * y + 2.0 * p2 * x;
    return {point, xx, xy, yy, xx * yy - xy * xy};
}

// A model in the form its correction is checked in: the camera pixel of a
// normalised point and back, and the distortion.
struct CameraModel
{
    cv::Matx33d k;
    cv::Vec<double, 5> d;

    cv::Point2d pixel(const cv::Point2d& n) const
    {
        return {k(0, 0) * n.x + k(0, 1) * n.y + k(0, 2), k(1, 1) * n.y + k(1, 2)};
    }
    cv::Point2d normalised(const cv::Point2d& p) const
    {
        const double y = (p.y - k(1, 2)) / k(1, 1);
        return {(p.x - k(0, 2) - k(0, 1) * y) / k(0, 0), y};
    }
    // One undistorted pixel, in normalised units: the step of a walk for a fold.
    double pixelStep() const { return 1.0 / std::max(std::fabs(k(0, 0)), std::fabs(k(1, 1))); }
};

// Runs the correction of camera point p to convergence by Newton's method
// from `start` (a normalised undistorted point): true, with the converged
// point in `q`, when the model distorts it to within LandingTolerance of p.
// A step is halved until it lands nearer p where the model does not fold,
// so that the run neither overshoots nor leaves the fold's inside.
bool convergedCorrection(const CameraModel& m, const cv::Point2d& p, const cv::Point2d& start, cv::Point2d& q)
{
    const cv::Point2d target = m.normalised(p);
    q = start;
    DistortedPoint at = distortNormalised(m.d, q);
    double miss = cv::norm(m.pixel(at.point) - p);
    for (int step = 0; step < MaxConvergenceSteps; ++step) {
        if (miss <= LandingTolerance)
            return true;
        if (!(at.jacobian > 0.0))
            return false;
        const cv::Point2d off = at.point - target;
        const cv::Point2d newton =
            cv::Point2d(at.yy * off.x - at.xy * off.y, at.xx * off.y - at.xy * off.x) / at.jacobian;
        for (double share = 1.0;; share /= 2.0) {
            if (share < MinStepShare)
                return false;
            const cv::Point2d next = q - newton * share;
            const DistortedPoint there = distortNormalised(m.d, next);
            const double nextMiss = cv::norm(m.pixel(there.point) - p);
            if (there.jacobian > 0.0 && nextMiss < miss) {
                q = next;
                at = there;
                miss = nextMiss;
                break;
            }
        }
    }
    return miss <= LandingTolerance;
}

// True when the model does not fold on the way from the principal point out
// to the normalised point q: walked one undistorted pixel at a time (at most
// MaxFoldSteps steps) beyond `foldFree`, a radius within which it is known
// not to fold, the Jacobian stays positive, at q too. Beyond the first fold
// the distortion is no longer one-to-one, and a point that lands on a camera
// point there is no correction of it.
bool unfoldedOutTo(const CameraModel& m, const cv::Point2d& q, double foldFree)
{
    const double length = cv::norm(q);
    if (length < foldFree)
        return true;
    const double step = std::max(m.pixelStep(), (length - foldFree) / MaxFoldSteps);
    const cv::Point2d direction = q / length;
    for (int s = 1; foldFree + s * step < length; ++s)
        if (!(distortNormalised(m.d, direction * (foldFree + s * step)).jacobian > 0.0))
            return false;
    return distortNormalised(m.d, q).jacobian > 0.0;
}

// The normalised radius about the principal point within which the model
// does not fold: 99 % of the nearest first fold along FoldRays rays, each
// walked one undistorted pixel at a time for at most FoldFreeSteps steps
// (the rays' folds lie so close together that the fold between two of them
// is never 1 % nearer).
double foldFreeRadius(const CameraModel& m)
{
    const double step = m.pixelStep();
    int nearest = FoldFreeSteps;
    for (int ray = 0; ray < FoldRays; ++ray) {
        const double angle = 2.0 * CV_PI * ray / FoldRays;
        const cv::Point2d direction(std::cos(angle), std::sin(angle));
        for (int s = 1; s < nearest; ++s) {
            if (!(distortNormalised(m.d, direction * (s * step)).jacobian > 0.0)) {
                nearest = s - 1;
                break;
            }
        }
    }
    return 0.99 * nearest * step;
}

} // namespace

void OcvUndistortion::undistortChecked(std::vector<cv::Point2d>& points, std::vector<bool>& missed,
                                       double tolerance) const
{
    std::vector<cv::Point2d> corrected;
    std::vector<cv::Point2d> back;
    try {
        cv::undistortPoints(points, corrected, intrinsic_matrix, distortion_coeffs, cv::noArray(), intrinsic_matrix);
        // The corrected pixels back to normalised points through the whole
        // camera matrix (as OpenCV projected them), then through the model.
        const cv::Matx33d k(intrinsic_matrix.ptr<double>());
        std::vector<cv::Point3d> normalised;
        normalised.reserve(corrected.size());
        for (const cv::Point2d& p : corrected) {
            const double y = (p.y - k(1, 2)) / k(1, 1);
            normalised.emplace_back((p.x - k(0, 2) - k(0, 1) * y) / k(0, 0), y, 1.0);
        }
        cv::projectPoints(normalised, cv::Vec3d::all(0.0), cv::Vec3d::all(0.0), intrinsic_matrix, distortion_coeffs,
                          back);
    } catch (const std::exception&) {
        // A model that OpenCV refuses corrects no point.
        missed.assign(points.size(), true);
        return;
    }
    for (size_t i = 0; i < points.size(); ++i) {
        const cv::Point2d& p = corrected[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !(cv::norm(back[i] - points[i]) <= tolerance))
            missed[i] = true;
    }
    points = std::move(corrected);
}

bool OcvUndistortion::correctsAll(std::vector<cv::Point2d>& points, double tolerance) const
{
    std::vector<bool> missed(points.size(), false);
    if (stack.empty()) {
        if (!hasModel())
            return false;
        undistortChecked(points, missed, tolerance);
    } else {
        for (const auto& stage : stack) {
            if (!stage->hasModel())
                return false;
            stage->undistortChecked(points, missed, tolerance);
        }
    }
    return std::none_of(missed.begin(), missed.end(), [](bool m) { return m; });
}

void OcvUndistortion::undistortMarkingUncorrectable(std::vector<cv::Point2d>& points, std::vector<bool>& missed) const
{
    std::vector<cv::Point2d> corrected;
    try {
        cv::undistortPoints(points, corrected, intrinsic_matrix, distortion_coeffs, cv::noArray(), intrinsic_matrix);
    } catch (const std::exception&) {
        // A model that OpenCV refuses corrects no point.
        missed.assign(points.size(), true);
        return;
    }
    const CameraModel model{cv::Matx33d(intrinsic_matrix.ptr<double>()),
                            cv::Vec<double, 5>(distortion_coeffs.ptr<double>())};
    // Found again only when the model has changed.
    if (!(foldFree.coefficients == model.d && foldFree.step == model.pixelStep()))
        foldFree = {model.d, model.pixelStep(), foldFreeRadius(model)};
    for (size_t i = 0; i < points.size(); ++i) {
        const cv::Point2d& c = corrected[i];
        cv::Point2d converged;
        if (!std::isfinite(c.x) || !std::isfinite(c.y) ||
            !convergedCorrection(model, points[i], model.normalised(c), converged) ||
            !unfoldedOutTo(model, converged, foldFree.radius))
            missed[i] = true;
    }
    points = std::move(corrected);
}

void OcvUndistortion::filterPoints(std::vector<cv::Point2d>& points, std::vector<bool>& missed) const
{
    missed.assign(points.size(), false);
    if (!ready || points.empty())
        return;
    if (!stack.empty()) {
        // A stage that is not ready passes points through, as in filterPoints.
        for (const auto& stage : stack)
            if (stage->ready && stage->hasModel())
                stage->undistortMarkingUncorrectable(points, missed);
        return;
    }
    if (hasModel())
        undistortMarkingUncorrectable(points, missed);
}

void OcvUndistortion::filterPositions(ICorrection* correction, std::vector<cv::Point2d>& positions, bool flag,
                                      std::vector<bool>& missed)
{
    if (auto* lens = dynamic_cast<OcvUndistortion*>(correction)) {
        lens->filterPoints(positions, missed);
        return;
    }
    filterPositions(correction, positions, flag);
    missed.resize(positions.size());
    for (size_t i = 0; i < positions.size(); ++i)
        missed[i] = !std::isfinite(positions[i].x) || !std::isfinite(positions[i].y);
}

// OpenCV corrects a point by a few fixed-point steps; where a step lands
// beyond the model's reach (past a fold of the model, or on a ring where its
// radial factor vanishes) it hands the point back uncorrected, or a value of
// no use. Just inside a radial fold the correction pushes points outward by
// half their distance from the principal point, while just beyond it they
// stay where they are: a lattice 8 pixels apart thus shows any fold more
// than 16 pixels from the principal point as a reversal of order (a singular
// ring lies beyond its fold), and with a fold nearer than that nearly the
// whole area is left uncorrected; points left uncorrected are also found by
// distorting the corrected points again.
//
// Only the middle of the frame is asked to correct: a model a user fits
// holds over the area its chessboard covered, whose corners reach 0.72 to
// 0.92 of the way to the frame's corners, and beyond it the fitted
// polynomial may turn over; a wide-angle lens's model does there. The screen
// fills most of the camera's view in every set-up, so the disc inscribed in
// the frame lies within both the screen and the board's area: a model that
// folds there would fold where touches are, while one that folds only near
// the frame's corners corrects the screen.
//
// The lattice misses a fold that lies between its points and the disc's
// edge, where OpenCV's steps, stalled at the fold, still land in order and
// near enough; the model's own fold is therefore looked for as well.
bool OcvUndistortion::correctsMiddleOfFrame(int width, int height) const
{
    const cv::Point2d centre(std::max(width - 1, 0) / 2.0, std::max(height - 1, 0) / 2.0);
    const double radius = std::max(std::min(width, height), 1) / 2.0;
    const AreaLattice lattice(width, height, [&](const cv::Point2d& p) { return cv::norm(p - centre) <= radius; });
    std::vector<cv::Point2d> corrected = lattice.points;
    if (!correctsAll(corrected, frameDiagonal(width, height)) || !lattice.inOrder(corrected))
        return false;
    return !stack.empty() || !foldsWithin(centre, radius);
}

// Walks rays out from the principal point in undistorted space until the
// distorted point has passed the far side of the disc, or the distortion
// stops being one-to-one (its Jacobian's determinant reaches 0): that first
// fold bounds the part of the frame the model corrects along the ray.
bool OcvUndistortion::foldsWithin(const cv::Point2d& centre, double radius) const
{
    const cv::Matx33d k(intrinsic_matrix.ptr<double>());
    const cv::Vec<double, 5> d(distortion_coeffs.ptr<double>());
    const cv::Point2d principal(k(0, 2), k(1, 2));
    auto pixel = [&](const cv::Point2d& n) {
        return cv::Point2d(k(0, 0) * n.x + k(0, 1) * n.y + k(0, 2), k(1, 1) * n.y + k(1, 2));
    };
    const double reach = cv::norm(principal - centre) + radius;
    const double step = 1.0 / std::max(std::fabs(k(0, 0)), std::fabs(k(1, 1)));
    for (int ray = 0; ray < FoldRays; ++ray) {
        const double angle = 2.0 * CV_PI * ray / FoldRays;
        const cv::Point2d direction(std::cos(angle), std::sin(angle));
        double inside = 0.0; // undistorted radius known to lie before the fold
        for (int s = 1; s <= MaxFoldSteps; ++s) {
            const double along = s * step;
            const DistortedPoint p = distortNormalised(d, direction * along);
            if (!(p.jacobian > 0.0)) {
                double beyond = along;
                for (int i = 0; i < FoldBisections; ++i) {
                    const double middle = (inside + beyond) / 2.0;
                    (distortNormalised(d, direction * middle).jacobian > 0.0 ? inside : beyond) = middle;
                }
                const cv::Point2d fold = pixel(distortNormalised(d, direction * inside).point) - centre;
                if (fold.dot(fold) < radius * radius)
                    return true;
                break;
            }
            const cv::Point2d out = pixel(p.point) - principal;
            if (!(out.dot(out) <= reach * reach))
                break;
            inside = along;
        }
    }
    return false;
}

// A calibration's model is fitted to its grid's points and holds over the
// area they cover; beyond it the model may fold, where the grid says nothing
// about the lens.
bool OcvUndistortion::correctsAreaOf(const std::vector<cv::Point2f>& gridPoints, int width, int height) const
{
    if (gridPoints.empty())
        return false;
    std::vector<cv::Point2f> hull;
    cv::convexHull(gridPoints, hull);
    const AreaLattice lattice(width, height, [&](const cv::Point2d& p) {
        return hull.size() >= 3 && cv::pointPolygonTest(hull, cv::Point2f(p), false) >= 0.0;
    });
    const double tolerance = frameDiagonal(width, height);
    std::vector<cv::Point2d> own(gridPoints.begin(), gridPoints.end());
    std::vector<cv::Point2d> corrected = lattice.points;
    return correctsAll(own, tolerance) && correctsAll(corrected, tolerance) && lattice.inOrder(corrected);
}

bool OcvUndistortion::init(const char* pointsFile, int passes, const char* cameraMatrixFile,
                           const char* coefficientsFile, double focalScale)
{
    PointsFile file;
    if (!readPointsFile(pointsFile, file))
        return false;
    std::vector<cv::Point2f> forward =
        convert(file.points.data(), static_cast<int>(file.points.size()), file.columns, file.rows);
    if (!init(forward.data(), file.columns, file.rows, file.imageWidth, file.imageHeight, passes, cameraMatrixFile,
              coefficientsFile, focalScale))
        return false;
    setGrid(file.columns, file.rows, file.imageWidth, file.imageHeight);
    return true;
}

bool OcvUndistortion::init(cv::Point2f* points, int columns, int rows, int imageWidth, int imageHeight, int passes,
                           const char* cameraMatrixFile, const char* coefficientsFile, double focalScale)
{
    if (columns < 1 || rows < 1 || columns != rows || imageWidth < 1 || imageHeight < 1)
        return false;
    // A runaway pass count is refused before any calibration runs.
    if (passes > MaxPasses)
        return false;
    if (static_cast<long long>(columns) * rows > MaxGridPoints)
        return false;
    const bool modelFromFiles = cameraMatrixFile && coefficientsFile;
    if (!points && !(modelFromFiles && passes < 1))
        return false;

    // The new chain is built aside and replaces the old one only when every
    // stage succeeded.
    std::vector<std::unique_ptr<OcvUndistortion>> chain;
    auto newStage = [&]() {
        auto stage = std::make_unique<OcvUndistortion>();
        stage->setGrid(columns, rows, imageWidth, imageHeight);
        return stage;
    };

    auto first = newStage();
    const bool firstReady = modelFromFiles ? first->init(cameraMatrixFile, coefficientsFile) : first->init(points);
    if (!firstReady || !scaleFocalLength(first->intrinsic_matrix, focalScale))
        return false;
    chain.push_back(std::move(first));

    const int count = columns * rows;
    std::vector<cv::Point2d> corrected(count);
    for (int pass = 0; pass < passes; ++pass) {
        for (int i = 0; i < count; ++i)
            corrected[i] = cv::Point2d(points[i].x, points[i].y);
        chain.back()->filterPoints(corrected);
        for (int i = 0; i < count; ++i) {
            if (!(std::fabs(corrected[i].x) <= FLT_MAX && std::fabs(corrected[i].y) <= FLT_MAX))
                return false;
            points[i] = cv::Point2f(static_cast<float>(corrected[i].x), static_cast<float>(corrected[i].y));
        }
        auto stage = newStage();
        if (!stage->init(points) || !scaleFocalLength(stage->intrinsic_matrix, focalScale))
            return false;
        chain.push_back(std::move(stage));
    }

    stack = std::move(chain);
    ready = true;
    return true;
}

std::vector<cv::Point2f> OcvUndistortion::convert(const cv::Point2f* points, int n, int blocks, int blockLength)
{
    std::vector<cv::Point2f> reordered;
    if (!points || blocks < 1 || blockLength < 1 || static_cast<long long>(blocks) * blockLength != n)
        return reordered;
    reordered.reserve(n);
    for (int k = 0; k < blocks; ++k) {
        const cv::Point2f* block = points + static_cast<long long>(k) * blockLength;
        for (int i = 0; i < blockLength; ++i)
            reordered.push_back(k % 2 == 0 ? block[blockLength - 1 - i] : block[i]);
    }
    return reordered;
}

std::vector<cv::Point2f> OcvUndistortion::convert(const double* points, int n, int blocks, int blockLength,
                                                  BlobCorrectionByFormula*)
{
    if (!points || n < 1 || n > MaxGridPoints)
        return {};
    std::vector<cv::Point2f> single;
    single.reserve(n);
    for (int i = 0; i < n; ++i) {
        const double x = points[2 * i];
        const double y = points[2 * i + 1];
        if (!(std::fabs(x) <= FLT_MAX && std::fabs(y) <= FLT_MAX))
            return {};
        single.emplace_back(static_cast<float>(x), static_cast<float>(y));
    }
    return convert(single.data(), n, blocks, blockLength);
}

std::vector<cv::Point2f> OcvUndistortion::loadPoints(const char* pointsFile)
{
    PointsFile file;
    if (!readPointsFile(pointsFile, file))
        return {};
    setGrid(file.columns, file.rows, file.imageWidth, file.imageHeight);
    return convert(file.points.data(), pointCount, columns, rows);
}

bool OcvUndistortion::saveParams(const char* cameraMatrixFile, const char* coefficientsFile) const
{
    if (!hasModel())
        return false;
    const bool matrixWritten = MatrixFile::write(cameraMatrixFile, intrinsic_matrix);
    const bool coefficientsWritten = MatrixFile::write(coefficientsFile, distortion_coeffs);
    return matrixWritten && coefficientsWritten;
}
