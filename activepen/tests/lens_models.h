#pragma once

// Lens models as hosts hand them to the pen interface, what OpenCV makes of
// a camera point with them, and a screen seen through them.

#include "lens_calibration_exports.h"
#include "lenstestsupport.h"
#include "pen_api_support.h"
#include "synthetic_frames.h"
#include "tempdir.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace lensmodels {

using namespace penapi;

struct LensModel
{
    const char* what;
    cv::Matx33d matrix;
    cv::Vec<double, 5> coefficients;
};

// Where OpenCV corrects a camera point with the model.
inline cv::Point2d correctedByOpenCv(const LensModel& m, cv::Point2d p)
{
    std::vector<cv::Point2d> points{p}, corrected;
    cv::undistortPoints(points, corrected, cv::Mat(m.matrix), cv::Mat(m.coefficients), cv::noArray(),
                        cv::Mat(m.matrix));
    return corrected[0];
}

// The camera pixel of a normalised point through the model, as OpenCV's
// projection computes it, and the Jacobian of that map there.
struct ModelPixel
{
    cv::Point2d pixel;
    cv::Matx22d jacobian;
};

inline ModelPixel modelPixel(const LensModel& m, cv::Point2d q)
{
    const double k1 = m.coefficients[0], k2 = m.coefficients[1], p1 = m.coefficients[2], p2 = m.coefficients[3],
                 k3 = m.coefficients[4];
    const double x = q.x, y = q.y, r2 = x * x + y * y;
    const double radial = 1 + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
    const double radialSlope = k1 + 2 * k2 * r2 + 3 * k3 * r2 * r2; // d radial / d r2
    const double dx = x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x);
    const double dy = y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y;
    const cv::Matx22d distortion(radial + 2 * x * x * radialSlope + 2 * p1 * y + 6 * p2 * x,
                                 2 * x * y * radialSlope + 2 * p1 * x + 2 * p2 * y,
                                 2 * x * y * radialSlope + 2 * p1 * x + 2 * p2 * y,
                                 radial + 2 * y * y * radialSlope + 6 * p1 * y + 2 * p2 * x);
    const cv::Matx22d scale(m.matrix(0, 0), m.matrix(0, 1), 0, m.matrix(1, 1));
    const cv::Vec2d pixel = scale * cv::Vec2d(dx, dy);
    return {{pixel[0] + m.matrix(0, 2), pixel[1] + m.matrix(1, 2)}, scale * distortion};
}

// Whether camera point p has a correction with the model: a point inside
// the model's fold (where its distortion is still one-to-one) that the model
// distorts onto p. The principal point is its own correction; the correction
// is followed from there along the straight line to p, a pixel at a time,
// each step's correction found by Newton's method from the last one, moving
// at most half an undistorted pixel at a time and never where the model
// folds. It is lost where the line leaves the image of the fold's inside:
// there the corrections run onto the fold and no step converges any more.
inline bool hasCorrection(const LensModel& m, cv::Point2d p)
{
    const cv::Point2d principal(m.matrix(0, 2), m.matrix(1, 2));
    const double mostMove = 0.5 / std::max(m.matrix(0, 0), m.matrix(1, 1));
    const int steps = std::max(1, (int)std::ceil(cv::norm(p - principal)));
    cv::Point2d q(0, 0);
    for (int s = 1; s <= steps; ++s) {
        const cv::Point2d target = principal + (p - principal) * ((double)s / steps);
        bool converged = false;
        for (int i = 0; i < 1000 && !converged; ++i) {
            const ModelPixel at = modelPixel(m, q);
            const cv::Vec2d miss(at.pixel.x - target.x, at.pixel.y - target.y);
            converged = cv::norm(miss) < 1e-9;
            if (converged || !(cv::determinant(at.jacobian) > 0))
                break;
            cv::Vec2d move = at.jacobian.inv() * miss;
            if (cv::norm(move) > mostMove)
                move *= mostMove / cv::norm(move);
            // A move onto the fold or beyond it is halved until it is not.
            while (!(cv::determinant(modelPixel(m, q - cv::Point2d(move[0], move[1])).jacobian) > 0) &&
                   cv::norm(move) > 1e-15)
                move *= 0.5;
            q -= cv::Point2d(move[0], move[1]);
        }
        if (!converged)
            return false;
    }
    return true;
}

// Frames without a tip until the pen holds no tip any more, so that the next
// tip is a new one wherever it is.
inline void forgetTips(APHandle pen, int width = kFrameWidth, int height = kFrameHeight)
{
    synthetic::Frame empty = stylusAt({}, width, height);
    for (int i = 0; i < 10 && !convert(pen, empty).empty(); ++i) {
    }
}

// Tips across the whole of a width x height frame, its corners included,
// and in the middle of it: its centre and four points 200 px away.
inline std::vector<cv::Point2d> tipsAcrossTheFrame(int width, int height)
{
    std::vector<cv::Point2d> tips;
    const int columns = 8, rows = 6;
    const double margin = 8.0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            tips.emplace_back(margin + (width - 1 - 2 * margin) * c / (columns - 1),
                              margin + (height - 1 - 2 * margin) * r / (rows - 1));
    const cv::Point2d centre(width / 2.0, height / 2.0);
    for (const cv::Point2d offset : {cv::Point2d(0, 0), cv::Point2d(200, 0), cv::Point2d(-200, 0), cv::Point2d(0, 200),
                                     cv::Point2d(0, -200)})
        tips.push_back(centre + offset);
    return tips;
}

// A frame with tips across the whole frame, as new tips: a record for each
// tip whose camera point has a correction with the model, holding OpenCV's
// correction of it, no record for any other tip, and no record holding a
// value that is no number.
inline void expectRecordsOnlyWhereTheModelCorrects(APHandle pen, const LensModel& m, int width, int height)
{
    forgetTips(pen, width, height);
    const std::vector<cv::Point2d> tips = tipsAcrossTheFrame(width, height);
    synthetic::Frame frame = stylusAt(tips, width, height);
    const std::vector<Record> records = convert(pen, frame);
    for (const Record& r : records)
        EXPECT_TRUE(std::all_of(r.begin(), r.end(), [](double v) { return std::isfinite(v); }))
            << "the record of the tip at " << rawCentre(r);
    int leftOut = 0;
    for (const cv::Point2d& tip : tips) {
        const auto record = std::find_if(records.begin(), records.end(),
                                         [&](const Record& r) { return cv::norm(rawCentre(r) - tip) < 0.5; });
        if (record == records.end()) {
            EXPECT_FALSE(hasCorrection(m, tip)) << "no record of the tip at " << tip;
            ++leftOut;
            continue;
        }
        const cv::Point2d raw = rawCentre(*record);
        EXPECT_TRUE(hasCorrection(m, raw)) << "a record of the tip at " << tip;
        EXPECT_EQ(undistortedCentre(*record), correctedByOpenCv(m, raw)) << "the tip at " << tip;
    }
    EXPECT_EQ(records.size() + leftOut, tips.size());
    forgetTips(pen, width, height);
}

// Whether a record's shifted raw centre has a correction with the model.
inline bool recordHasCorrection(const LensModel& m, const Record& r)
{
    return hasCorrection(m, {r[Field::RawX] + r[Field::ShiftX], r[Field::RawY] + r[Field::ShiftY]});
}

// The states each session's records went through, as a host follows them:
// every session that starts must end with exactly one release, its last
// record.
class SessionLog
{
public:
    void add(const std::vector<Record>& records)
    {
        for (const Record& r : records) {
            Session& s = sessions[r[Field::SessionId]];
            const int state = (int)r[Field::State];
            EXPECT_FALSE(s.released) << "a record of session " << r[Field::SessionId] << " after its release";
            EXPECT_EQ(state == BlobNew, s.records == 0) << "session " << r[Field::SessionId] << " in state " << state;
            s.released = s.released || state == BlobReleased;
            ++s.records;
        }
    }

    // Every session started and was released; how many there were.
    size_t expectAllReleased() const
    {
        for (const auto& [id, s] : sessions)
            EXPECT_TRUE(s.released) << "session " << id << " was never released";
        return sessions.size();
    }

private:
    struct Session
    {
        int records = 0;
        bool released = false;
    };
    std::map<double, Session> sessions;
};

// Gives the pen the model by value or through files written by
// UDSaveToFile; what the pen printed.
inline std::string giveModel(APHandle pen, const LensModel& m, bool fromFiles, const scratch::TempDir& dir)
{
    cv::Matx33d matrix = m.matrix;
    cv::Vec<double, 5> coefficients = m.coefficients;
    std::string k = dir.file("camera.yml"), d = dir.file("coefficients.xml");
    if (fromFiles)
        UDSaveToFile(matrix.val, coefficients.val, k.c_str(), d.c_str());
    testing::internal::CaptureStdout();
    if (fromFiles)
        EXPECT_TRUE(APInitUndistortion2(pen, k.data(), d.data()));
    else
        APInitUndistortion(pen, matrix.val, coefficients.val);
    return testing::internal::GetCapturedStdout();
}

// Models fitted to real wide-angle lenses (wider than 80 degrees), whose
// polynomial turns over near the corners of the frame, beyond the area the
// chessboard of their calibration covered.
struct FramedLensModel
{
    int width;
    int height;
    LensModel model;
};
const FramedLensModel kWideAngleModels[] = {
    {752, 480, {"f 496.9", {496.9, 0, 359, 0, 496.9, 245, 0, 0, 1}, {-0.328, 0.166, 0.0014, -0.0005, -0.055}}},
    {752, 480, {"f 472.1", {472.1, 0, 373, 0, 472.1, 255, 0, 0, 1}, {-0.359, 0.171, -0.0011, -0.0001, -0.046}}},
    {752, 480, {"f 500", {500, 0, 376, 0, 500, 240, 0, 0, 1}, {-0.42, 0.2, 0, 0, -0.05}}},
    {752, 480,
     {"f 452.286 x 450.968",
      {452.286, 0, 352.796, 0, 450.968, 278.457, 0, 0, 1},
      {-0.32862, 0.16742, -0.00037, -0.00018, -0.05546}}},
    {640, 480,
     {"f 479.963 x 475.178",
      {479.963, 0, 283.537, 0, 475.178, 220.214, 0, 0, 1},
      {-0.37033, 0.20329, 0.00062, -0.00057, -0.06964}}},
    {640, 480, {"f 490", {490, 0, 320, 0, 490, 240, 0, 0, 1}, {-0.37, 0.201, 0, 0, -0.068}}},
};

// A screen of penapi's size seen straight on through a lens model. Its image
// fills `fill` of the frame: the middles of its edges, which a barrel lens
// pushes out farthest, lie that fraction of the way from the principal point
// to the nearer edge of the frame.
class ScreenThroughLens
{
public:
    ScreenThroughLens(const LensModel& model, int width, int height, double fill) : model(model)
    {
        const double cx = model.matrix(0, 2), cy = model.matrix(1, 2);
        halfWidth = extent({1, 0}, fill * std::min(cx, width - 1 - cx));
        halfHeight = extent({0, 1}, fill * std::min(cy, height - 1 - cy));
    }

    cv::Point2d camera(double sx, double sy) const
    {
        const cv::Point2d normalised(halfWidth * (2.0 * sx / kScreenWidth - 1.0),
                                     halfHeight * (2.0 * sy / kScreenHeight - 1.0));
        return lenstest::distortedPixel(cv::Mat(model.matrix), cv::Mat(model.coefficients), normalised);
    }
    cv::Point2d camera(const cv::Point2d& screen) const { return camera(screen.x, screen.y); }

    // The camera points of an n x n calibration grid in the pen's order, and
    // its screen points.
    std::vector<double> calibrationCamera(int n) const
    {
        std::vector<double> points;
        for (const cv::Point2d& s : serpentineScreenGrid(n)) {
            const cv::Point2d c = camera(s);
            points.push_back(c.x);
            points.push_back(c.y);
        }
        return points;
    }
    static std::vector<double> calibrationScreen(int n) { return flatten(serpentineScreenGrid(n)); }

private:
    // The normalised distance along an axis whose image lies `reach` pixels
    // from the principal point, searched outward from it (the image moves out
    // along the axis up to the model's fold).
    double extent(cv::Point2d axis, double reach) const
    {
        const cv::Matx33d& k = model.matrix;
        auto distance = [&](double t) {
            const cv::Point2d p = lenstest::distortedPixel(cv::Mat(k), cv::Mat(model.coefficients), axis * t);
            return axis.dot(p - cv::Point2d(k(0, 2), k(1, 2)));
        };
        const double step = 0.01;
        double inside = 0.0;
        while (distance(inside + step) < reach) {
            if (!(distance(inside + step) > distance(inside))) {
                ADD_FAILURE() << "the screen reaches beyond the fold of " << model.what;
                return inside;
            }
            inside += step;
        }
        double outside = inside + step;
        for (int i = 0; i < 60; ++i) {
            const double middle = (inside + outside) / 2.0;
            (distance(middle) < reach ? inside : outside) = middle;
        }
        return inside;
    }

    LensModel model;
    double halfWidth = 0.0;
    double halfHeight = 0.0;
};

} // namespace lensmodels
