/*
 * Simulates the frames a camera takes of the projection screen, with a known position for every
 * screen point. The constructor derives a screen-to-camera homography from the four corner pairs.
 * It then fills per-pixel remap tables that undo the lens, a grey-to-light table for the projector
 * and a bank of noise fields. render turns a screen picture into light, blurs it, applies the
 * exposure curve and keeps that response; retake adds new noise to the kept response.
 * cameraPointOf is the truth the tests compare against: the homography, then a numeric inversion
 * of the lens.
 */
#include "simulatedcamera.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace kvactest {

namespace {
// The screen picture is halved in each direction before sampling, so mapX_ and mapY_ hold
// coordinates in that smaller picture.
const int kScreenSubsampling = 2;
const int kNoiseFields = 4;
// Noise fields are this much larger than the frame, so retake can cut a frame-sized window at any
// of 65 offsets per axis.
const int kNoiseMargin = 64;
}

// The fixed seed gives the same noise in every run that makes the same calls.
SimulatedCamera::SimulatedCamera(const Setup& setup)
    : setup_(setup), rng_(20261216)
{
    const cv::Mat h = cv::getPerspectiveTransform(setup.screenCorners, setup.cameraCorners);
    screenToCamera_ = cv::Matx33d(h);
    const cv::Matx33d cameraToScreen = screenToCamera_.inv();

    // For every camera pixel, the screen position it sees (in the
    // subsampled screen picture that render() samples).
    mapX_.create(setup.frame, CV_32FC1);
    mapY_.create(setup.frame, CV_32FC1);
    for (int y = 0; y < setup.frame.height; ++y)
        for (int x = 0; x < setup.frame.width; ++x) {
            const cv::Point2d ideal = undistort(cv::Point2d(x, y));
            const cv::Vec3d s = cameraToScreen * cv::Vec3d(ideal.x, ideal.y, 1.0);
            const double sx = s[0] / s[2];
            const double sy = s[1] / s[2];
            // Maps a screen position to the subsampled picture, pixel centre to pixel centre:
            // screen x 2.5, the middle of pixels 2 and 3, becomes (2.5 + 0.5) / 2 - 0.5 = 1.0, the
            // centre of small pixel 1.
            mapX_.at<float>(y, x) = static_cast<float>((sx + 0.5) / kScreenSubsampling - 0.5);
            mapY_.at<float>(y, x) = static_cast<float>((sy + 0.5) / kScreenSubsampling - 0.5);
        }
    // Remapping this all-ones picture with the same maps gives insideScreen_: 1 where the camera
    // sees the screen, 0 outside, fractions at the edges.
    const cv::Mat ones(setup.screen.height / kScreenSubsampling, setup.screen.width / kScreenSubsampling, CV_32FC1,
                       cv::Scalar(1.0));
    // Light the projector gives for each grey value: a gamma of 2.2 above
    // its black level.
    projectorLight_.create(1, 256, CV_32FC1);
    // With projectorBlack 0.04, grey 128 gives 0.04 + 0.96 * (128/255)^2.2, about 0.25.
    for (int i = 0; i < 256; ++i)
        projectorLight_.at<float>(0, i) = static_cast<float>(
            setup.projectorBlack + (1.0 - setup.projectorBlack) * std::pow(i / 255.0, 2.2));
    for (int i = 0; i < kNoiseFields; ++i) {
        cv::Mat field(setup.frame.height + kNoiseMargin, setup.frame.width + kNoiseMargin, CV_32FC1);
        rng_.fill(field, cv::RNG::NORMAL, 0.0, setup.noiseSigma);
        noiseBank_.push_back(field);
    }
    cv::remap(ones, insideScreen_, mapX_, mapY_, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
}

cv::Point2d SimulatedCamera::undistort(cv::Point2d d) const
{
    const cv::Point2d c(setup_.frame.width / 2.0, setup_.frame.height / 2.0);
    const cv::Point2d v = d - c;
    // With distortion -0.06 and focal 500, a pixel 250 px from the centre has r2 = 0.25 and lands
    // 250 * 0.985 = 246.25 px out.
    const double r2 = (v.x * v.x + v.y * v.y) / (setup_.focal * setup_.focal);
    return c + v * (1.0 + setup_.distortion * r2);
}

cv::Point2d SimulatedCamera::cameraPointOf(cv::Point2d screenPoint) const
{
    const cv::Vec3d p = screenToCamera_ * cv::Vec3d(screenPoint.x, screenPoint.y, 1.0);
    const cv::Point2d ideal(p[0] / p[2], p[1] / p[2]);
    // Invert the lens: find the distorted point whose undistortion is ideal.
    cv::Point2d d = ideal;
    // Fixed-point iteration: stops once a step is below 1e-9 px, or after 100 steps with the last
    // estimate.
    for (int i = 0; i < 100; ++i) {
        const cv::Point2d step = ideal - undistort(d);
        d += step;
        if (std::hypot(step.x, step.y) < 1e-9)
            break;
    }
    return d;
}

cv::Mat SimulatedCamera::render(const cv::Mat& screenGrey, int exposure)
{
    cv::Mat small;
    cv::resize(screenGrey, small, cv::Size(), 1.0 / kScreenSubsampling, 1.0 / kScreenSubsampling, cv::INTER_AREA);
    cv::Mat level;
    // cv::LUT needs an 8-bit picture here, with one entry per grey value.
    cv::LUT(small, projectorLight_, level);

    cv::Mat seen;
    cv::remap(level, seen, mapX_, mapY_, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    // Ambient light is added only where the camera looks past the screen.
    cv::Mat light = seen + (1.0 - insideScreen_) * setup_.ambient;
    cv::GaussianBlur(light, light, cv::Size(0, 0), setup_.blurSigma);

    // Frame value is 255 * (1 - exp(-light * exposure / exposureScale)): white light 1.0 at
    // exposure equal to exposureScale gives about 161, 63% of full scale, and brighter light
    // saturates toward 255.
    cv::exp(light * (-static_cast<double>(exposure) / setup_.exposureScale), response_);
    response_ = 255.0 * (1.0 - response_);
    return retake();
}

cv::Mat SimulatedCamera::retake()
{
    // Before any render there is no response, so the frame is black.
    if (response_.empty())
        return cv::Mat::zeros(setup_.frame, CV_8UC1);
    // Noise comes from a seeded bank of noise fields, cut at a random place.
    const cv::Mat& field = noiseBank_[rng_.uniform(0, static_cast<int>(noiseBank_.size()))];
    // The upper bound of uniform is exclusive, hence the + 1.
    const int dx = rng_.uniform(0, field.cols - response_.cols + 1);
    const int dy = rng_.uniform(0, field.rows - response_.rows + 1);
    const cv::Mat noise = field(cv::Rect(dx, dy, response_.cols, response_.rows));
    cv::Mat light = response_ + noise;
    if (setup_.columnNoiseSigma > 0.0) {
        cv::Mat columnNoise(1, light.cols, CV_32FC1);
        rng_.fill(columnNoise, cv::RNG::NORMAL, 0.0, setup_.columnNoiseSigma);
        light += cv::repeat(columnNoise, light.rows, 1);
    }
    cv::Mat frame;
    // The conversion to 8 bits rounds and clips noise to 0..255.
    light.convertTo(frame, CV_8UC1);
    if (setup_.jpegQuality > 0) {
        std::vector<unsigned char> jpeg;
        // An encode and decode round trip adds the compression artifacts of that quality.
        cv::imencode(".jpg", frame, jpeg, {cv::IMWRITE_JPEG_QUALITY, setup_.jpegQuality});
        frame = cv::imdecode(jpeg, cv::IMREAD_GRAYSCALE);
    }
    return frame;
}

SimulatedCamera::Setup SimulatedCamera::typicalSetup(cv::Size screen, cv::Size frame, bool upsideDown)
{
    Setup setup;
    setup.screen = screen;
    setup.frame = frame;
    const float w = static_cast<float>(screen.width);
    const float h = static_cast<float>(screen.height);
    setup.screenCorners = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    const float fw = static_cast<float>(frame.width);
    const float fh = static_cast<float>(frame.height);
    // A keystoned view: the screen's top edge is seen a little shorter.
    std::vector<cv::Point2f> seen = {{0.17f * fw, 0.16f * fh}, {0.84f * fw, 0.15f * fh},
                                     {0.88f * fw, 0.86f * fh}, {0.13f * fw, 0.85f * fh}};
    if (upsideDown)
        for (cv::Point2f& p : seen)
            p = cv::Point2f(fw - 1 - p.x, fh - 1 - p.y);
    setup.cameraCorners = seen;
    return setup;
}

} // namespace kvactest
