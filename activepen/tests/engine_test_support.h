#pragma once

// Shared pieces of the laser-curtain engine tests: the host's callbacks as a
// log, ownership of the blobs a frame returns, and a calibration whose
// screen-to-camera map is a known homography.

#include "Blob.h"
#include "BlobList.h"
#include "GridHelper.h"
#include "OcvUndistortion.h"
#include "TransformGrid.h"
#include "lasercurtaintrackingengine2.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <utility>
#include <vector>

namespace enginetest {

// What the host saw through its two callbacks, in order: ('E', exposure) or
// ('M', mode).
inline std::vector<std::pair<char, int>>& callbackLog()
{
    static std::vector<std::pair<char, int>> log;
    return log;
}
inline void logExposure(int exposure) { callbackLog().emplace_back('E', exposure); }
inline void logMode(int mode) { callbackLog().emplace_back('M', mode); }

inline void registerCallbacks(LaserCurtainTrackingEngine2& engine)
{
    engine.SetExposureCallback(logExposure);
    engine.SetModeChangedCallback(logMode);
    callbackLog().clear();
}

// The caller of ProcessImage owns the returned blobs.
using Blobs = std::vector<std::unique_ptr<Blob>>;
inline Blobs take(BlobList list)
{
    Blobs owned;
    for (Blob* b : list.blobs)
        owned.emplace_back(b);
    return owned;
}

// A calibration of an n x n grid of screen points seen by the camera through
// the homography `screenToCamera` (no lens distortion): the camera-to-screen
// grid the pen object would build, and the engine's geometry.
class Calibration
{
public:
    Calibration(cv::Matx33d screenToCamera, double screenWidth, double screenHeight, int n = 5)
        : homography(screenToCamera), width(screenWidth), height(screenHeight), columns(n)
    {
        screen = GridHelper::CalcVertices(n, n, 0.0, 0.0, screenWidth, screenHeight);
        for (const TVector& s : screen)
            camera.push_back(toCamera(s.x, s.y));
        grid = std::make_unique<TransformGrid>();
        std::vector<TransformArea> cells = GridHelper::VerticesToAreas(camera, screen, camera, n);
        for (TransformArea& cell : cells)
            cell.ExtendHitArea(1.1f, 4);
        grid->SetAreas(cells);
        grid->ExtendHitAreas(5.0f, (unsigned)n);
        grid->width = screenWidth;
        grid->height = screenHeight;
    }

    TVector toCamera(double sx, double sy) const
    {
        const cv::Vec3d p = homography * cv::Vec3d(sx, sy, 1.0);
        return TVector(p[0] / p[2], p[1] / p[2]);
    }
    TVector toScreen(double cx, double cy) const
    {
        const cv::Vec3d p = homography.inv() * cv::Vec3d(cx, cy, 1.0);
        return TVector(p[0] / p[2], p[1] / p[2]);
    }

    // What the pen object does at the end of a calibration.
    bool applyTo(LaserCurtainTrackingEngine2& engine, double offset = 0.0)
    {
        const bool bottom = engine.Init(camera, camera, screen, columns, (int)width, (int)height, offset);
        engine.setCalibration(grid.get());
        return bottom;
    }

    cv::Matx33d homography;
    double width;
    double height;
    int columns;
    std::vector<TVector> screen;
    std::vector<TVector> camera;
    std::unique_ptr<TransformGrid> grid;
};

// A 1920 x 1080 screen seen upright: screen (0, 0) at camera (50, 40),
// (1920, 1080) at (700, 440).
inline cv::Matx33d uprightView()
{
    return cv::Matx33d(650.0 / 1920.0, 0, 50, 0, 400.0 / 1080.0, 40, 0, 0, 1);
}

// A camera that sees the screen's top edge shorter than its bottom edge.
inline cv::Matx33d trapezoidView()
{
    const std::vector<cv::Point2f> screen{{0, 0}, {1920, 0}, {1920, 1080}, {0, 1080}};
    const std::vector<cv::Point2f> camera{{150, 60}, {600, 60}, {720, 430}, {30, 430}};
    cv::Mat h = cv::getPerspectiveTransform(screen, camera);
    return cv::Matx33d((double*)h.ptr<double>());
}

// A camera mounted upside down: the screen's top edge is seen at the bottom.
inline cv::Matx33d upsideDownView()
{
    return cv::Matx33d(-650.0 / 1920.0, 0, 700, 0, -400.0 / 1080.0, 440, 0, 0, 1);
}

} // namespace enginetest
