#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace kvactest {

// A camera looking at the projection screen: a known homography from screen
// to camera pixels, radial lens distortion, optical blur, a saturating
// exposure response with a projector black level, and seeded sensor noise.
// The truth of the simulation is where a screen point lands in the frame.
class SimulatedCamera {
public:
    struct Setup {
        cv::Size screen;
        cv::Size frame;
        std::vector<cv::Point2f> screenCorners; // 4 corners of the screen ...
        std::vector<cv::Point2f> cameraCorners; // ... and where the ideal lens sees them
        double distortion = -0.06;              // radial coefficient, radius in units of focal
        double focal = 500.0;
        double blurSigma = 1.2;
        double noiseSigma = 1.5;
        double projectorBlack = 0.04;           // light of a black projected pixel
        double ambient = 0.02;                  // light around the screen
        double exposureScale = 250.0;           // exposure that gives 63% of full scale on white
        double columnNoiseSigma = 0.0;          // noise shared by the pixels of a column, new in every frame
        int jpegQuality = 0;                    // frames come JPEG-compressed at this quality; 0: uncompressed
    };

    explicit SimulatedCamera(const Setup& setup);

    // The frame the camera takes of the given screen picture at an exposure.
    cv::Mat render(const cv::Mat& screenGrey, int exposure);
    // Another frame of the picture last rendered: the same light, new noise.
    cv::Mat retake();
    // Where the screen point appears in the camera frame.
    cv::Point2d cameraPointOf(cv::Point2d screenPoint) const;

    // An upright camera that sees the screen with some perspective, or the
    // same camera turned upside down.
    static Setup typicalSetup(cv::Size screen, cv::Size frame, bool upsideDown);

private:
    cv::Point2d undistort(cv::Point2d distorted) const;

    Setup setup_;
    cv::Matx33d screenToCamera_;
    cv::Mat mapX_;
    cv::Mat mapY_;
    cv::Mat insideScreen_;
    cv::Mat projectorLight_;
    cv::Mat response_;
    std::vector<cv::Mat> noiseBank_;
    cv::RNG rng_;
};

} // namespace kvactest
