#pragma once

// A host of the pen interface for tests: a simulated camera that looks at a
// 1920 x 1080 screen through a known pose and lens, calibration grids built
// from it, the host's callbacks as a log, and the records of a frame.

#include "BlobList.h"
#include "CActivePen.h"
#include "synthetic_frames.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <array>
#include <random>
#include <utility>
#include <vector>

namespace penapi {

constexpr int kFrameWidth = synthetic::kT3Width;
constexpr int kFrameHeight = synthetic::kSensorHeight;
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr int kStylusExposure = 40000;
constexpr int kFingerExposure = 200000;
constexpr double kNoiseMargin = 12.0;

using Field = BlobOutputRecord::Field;
using Record = std::array<double, BlobOutputRecord::kFieldCount>;

// The camera: a pinhole with lens distortion in front of the screen plane,
// which it sees slightly from below. Screen pixels are object-plane units of
// kScreenUnit pixels.
class World
{
public:
    static constexpr double kScreenUnit = 160.0;

    explicit World(cv::Vec<double, 5> distortion = cv::Vec<double, 5>::all(0.0))
        : K(600, 0, 376, 0, 600, 240, 0, 0, 1), coefficients(distortion), rvec(0.12, 0.0, 0.0),
          tvec(-6.0, -3.2, 11.0)
    {
    }

    // Where the camera sees screen point (sx, sy), lens distortion included.
    cv::Point2d camera(double sx, double sy) const
    {
        std::vector<cv::Point3d> object{cv::Point3d(sx / kScreenUnit, sy / kScreenUnit, 0.0)};
        std::vector<cv::Point2d> image;
        cv::projectPoints(object, rvec, tvec, K, coefficients, image);
        return image[0];
    }

    // Screen to ideal (undistorted) camera pixels: K [r1 r2 t] scaled.
    cv::Matx33d screenToIdeal() const
    {
        cv::Matx33d R;
        cv::Rodrigues(rvec, R);
        const cv::Matx33d plane(R(0, 0), R(0, 1), tvec[0], R(1, 0), R(1, 1), tvec[1], R(2, 0), R(2, 1), tvec[2]);
        const cv::Matx33d scale(1.0 / kScreenUnit, 0, 0, 0, 1.0 / kScreenUnit, 0, 0, 0, 1);
        return K * plane * scale;
    }

    cv::Point2d ideal(double sx, double sy) const { return apply(screenToIdeal(), sx, sy); }
    cv::Point2d screenOfIdeal(double cx, double cy) const { return apply(screenToIdeal().inv(), cx, cy); }

    static cv::Point2d apply(const cv::Matx33d& h, double x, double y)
    {
        const cv::Vec3d p = h * cv::Vec3d(x, y, 1.0);
        return cv::Point2d(p[0] / p[2], p[1] / p[2]);
    }

    cv::Matx33d K;
    cv::Vec<double, 5> coefficients;
    cv::Vec3d rvec;
    cv::Vec3d tvec;
};

// Screen points of an n x n calibration grid in the order the pen takes
// them: column by column, each column top to bottom, odd columns reversed.
inline std::vector<cv::Point2d> serpentineScreenGrid(int n, double margin = 0.05)
{
    std::vector<cv::Point2d> points;
    const double x0 = kScreenWidth * margin, x1 = kScreenWidth * (1 - margin);
    const double y0 = kScreenHeight * margin, y1 = kScreenHeight * (1 - margin);
    for (int c = 0; c < n; ++c) {
        for (int i = 0; i < n; ++i) {
            const int r = c % 2 == 0 ? i : n - 1 - i;
            points.emplace_back(x0 + (x1 - x0) * c / (n - 1), y0 + (y1 - y0) * r / (n - 1));
        }
    }
    return points;
}

inline std::vector<double> flatten(const std::vector<cv::Point2d>& points)
{
    std::vector<double> flat;
    for (const cv::Point2d& p : points) {
        flat.push_back(p.x);
        flat.push_back(p.y);
    }
    return flat;
}

// What the host saw through its two callbacks: ('E', exposure), ('M', mode).
using CallbackLog = std::vector<std::pair<char, int>>;
inline CallbackLog& callbackLog()
{
    static CallbackLog log;
    return log;
}
inline void logExposure(int exposure) { callbackLog().emplace_back('E', exposure); }
inline void logMode(int mode) { callbackLog().emplace_back('M', mode); }

inline APHandle createPen(double smoothB = 0.3, double smoothA = 0.3, double inertiaZone = 1.0,
                          int frameWidth = kFrameWidth, int frameHeight = kFrameHeight)
{
    return APCreateReference(frameWidth, frameHeight, smoothB, smoothA, inertiaZone, false, 0, 0, false, 0.0);
}

// Callbacks, the stylus and finger exposures and a noise margin of 12.
inline void setUpEngine(APHandle pen)
{
    APSetExposureCB(pen, logExposure);
    APSetModeChangedCB(pen, logMode);
    APSetEngineParams(pen, 0, 0, kStylusExposure, kFingerExposure, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 245.0,
                      kNoiseMargin, nullptr, 0, 0, nullptr, 0, 0, false, false, 0);
}

// A pen for stylus sessions: a fresh callback log, the engine set up and
// stylus mode on. Null when the pen could not be created.
inline APHandle createStylusPen(int frameWidth = kFrameWidth, int frameHeight = kFrameHeight)
{
    callbackLog().clear();
    APHandle pen = createPen(0.3, 0.3, 1.0, frameWidth, frameHeight);
    if (pen) {
        setUpEngine(pen);
        APSetLCMode(pen, 0);
    }
    return pen;
}

inline std::vector<Record> convert(APHandle pen, synthetic::Frame& frame, int holdFrames = 2)
{
    int count = -1;
    const double* out = APConvert(pen, frame.data(), &count, holdFrames);
    std::vector<Record> records((size_t)std::max(count, 0));
    for (size_t i = 0; i < records.size(); ++i)
        std::copy(out + i * records[i].size(), out + (i + 1) * records[i].size(), records[i].begin());
    return records;
}

inline cv::Point2d rawCentre(const Record& r) { return {r[Field::RawX], r[Field::RawY]}; }
inline cv::Point2d screenPosition(const Record& r) { return {r[Field::ScreenX], r[Field::ScreenY]}; }
inline cv::Point2d undistortedCentre(const Record& r) { return {r[Field::UndistortedX], r[Field::UndistortedY]}; }

inline synthetic::Frame stylusAt(const std::vector<cv::Point2d>& tips, int frameWidth = kFrameWidth,
                                 int frameHeight = kFrameHeight)
{
    std::vector<synthetic::Tip> spots;
    for (const cv::Point2d& t : tips)
        spots.push_back({t.x, t.y});
    return synthetic::stylusFrame(frameWidth, frameHeight, spots);
}

// Laser-curtain frames: the curtain's glow with sensor noise and Gaussian
// finger spots. The noisy backgrounds are rendered once and taken in turn.
class CurtainFrames
{
public:
    explicit CurtainFrames(unsigned seed, int variants = 4)
    {
        std::mt19937 rng(seed);
        for (int i = 0; i < variants; ++i) {
            synthetic::Scene scene(kFrameWidth, kFrameHeight);
            scene.addGlow(30.0, 60.0, 0.01);
            scene.addNoise(rng, 1.5);
            backgrounds.push_back(scene);
        }
    }

    synthetic::Frame operator()(const std::vector<cv::Point2d>& fingers)
    {
        synthetic::Scene scene = backgrounds[next++ % backgrounds.size()];
        for (const cv::Point2d& f : fingers)
            scene.addGaussian(f.x, f.y, 2.0, 120.0);
        synthetic::Frame frame = scene.render();
        synthetic::writeImageDetails(frame);
        return frame;
    }

private:
    std::vector<synthetic::Scene> backgrounds;
    size_t next = 0;
};

// Calibrates like a host that touched each calibration point with the
// stylus: the camera points are the detected centres (first record of a
// frame with one tip there). Needs stylus mode and no tracked blob.
inline std::vector<double> detectedCalibrationPoints(APHandle pen, const World& world,
                                                     const std::vector<cv::Point2d>& screen)
{
    std::vector<double> camera;
    synthetic::Frame empty = stylusAt({});
    for (const cv::Point2d& s : screen) {
        synthetic::Frame frame = stylusAt({world.camera(s.x, s.y)});
        const std::vector<Record> records = convert(pen, frame, 0);
        const cv::Point2d c = records.empty() ? cv::Point2d(-1, -1) : rawCentre(records[0]);
        camera.push_back(c.x);
        camera.push_back(c.y);
        // Release the touch before the next point.
        convert(pen, empty, 0);
        convert(pen, empty, 0);
    }
    return camera;
}

// The lens grid a host measures for the second correction: 7 x 7 points of
// the screen, one object unit apart, in blocks (columns) with every even
// block reversed.
inline std::vector<double> secondCorrectionGrid(const World& world)
{
    const int n = 7;
    std::vector<double> points;
    for (int block = 0; block < n; ++block) {
        for (int i = 0; i < n; ++i) {
            const int row = block % 2 == 0 ? n - 1 - i : i;
            const cv::Point2d c =
                world.camera(480 + block * World::kScreenUnit, 60 + row * World::kScreenUnit);
            points.push_back(c.x);
            points.push_back(c.y);
        }
    }
    return points;
}

inline bool calibrate(APHandle pen, std::vector<double> camera, std::vector<double> screen, unsigned n,
                      bool useZoom = false)
{
    std::vector<double> sizes(camera.size(), 10.0);
    return APSetTransform(pen, camera.data(), screen.data(), sizes.data(), (unsigned)camera.size(), n, n, false,
                          kScreenWidth, kScreenHeight, 0.0, useZoom);
}

} // namespace penapi
