/*
 * Runs the per-frame detection of the laser curtain. ProcessImage picks a detection mode (the user
 * mode, or the auto-sense sub-mode). InnerProcessImage then wraps the caller's frame in a cv::Mat,
 * samples its brightness, and collects candidates from the stylus threshold or from the finger
 * edge contours that ProcessROI re-examines; appendBlobs turns the candidates into Blob objects.
 * In auto-sense, fingerCount and largeBlobFrameCount persist across frames and decide when the
 * sub-mode switches, which is reported through the mode callback. Every exposure change sets the
 * exposure to the finger exposure.
 */
#include "lasercurtaintrackingengine.h"

#include "Blob.h"
#include "GridHelper.h"
#include "TPolygon.h"
#include "TransformGrid.h"
#include "blobclassifier.h"
#include "debugdisplay.h"

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// These values are also the numbers reported to the mode-changed callback.
enum Mode { StylusMode = 0, FingerMode = 1, AutoSenseMode = 2 };
// Reported to the mode-changed callback when the frame is too bright.
const int kTooBrightReport = 3;

// Written into Blob::kind: 6 only for mode 0, 7 for every other mode.
const int kStylusKind = 6;
const int kFingerKind = 7;

// Pixels strictly above 230 become 255 in the binary stylus image, and all others become 0.
const double kStylusThreshold = 230.0;
// Pixels added on every side of a region before it is measured.
const int kGrowth = 4;
const int kCannyAperture = 3;
// An outer contour whose box area exceeds this is skipped, and an inner contour's box must stay
// below it.
const int kMaxRegionArea = 350;
const size_t kMinInnerContourPoints = 5;
// Outside finger mode, a blob is kept only when its mean intensity exceeds this.
const double kMinStylusIntensity = 30.0;
const double kFingerYOffset = 1.0;

// Height ratio weighting of a finger candidate's mean intensity.
const double kLowRatio = 0.35;
const double kHighRatio = 0.9;
// Replaces the weighted intensity at the bottom of the screen, so the candidate passes any usual
// minIntensity.
const double kBottomIntensity = 9999.0;

// Brightness samples: a 50 x 50 grid of screen points 30 pixels inside the edges.
const int kSampleGridPoints = 50;
const double kSampleMargin = 30.0;
const float kSampleGridStretch = 10.0f;

const char* const kRefusedGrid =
    "LaserCurtainTrackingEngine: refused a calibration of %zu camera and %zu screen points as %d x %d points\n";

// Classifier settings: eight legacy numbers and the merge distance on the screen.
const double kClassifierLegacy[8] = {0.0, 350.0, 0.1, 1.0, 0.4, 2.0, 10.0, 256.0};
const double kMergeDistance = 50.0;

const char* const kDebugWindow = "Debug_simple";
const int kDebugWaitMs = 5;
const char* const kMatchWindow = "out";
const int kMatchWaitMs = 3;
const double kMatchCannyLow = 50.0;
const double kMatchCannyHigh = 150.0;

const cv::Scalar kCandidateColour(0, 255, 255);
const cv::Scalar kRegionColour(255, 255, 0);
const cv::Scalar kBlue(255, 0, 0);
const cv::Scalar kRed(0, 0, 255);

void destroyWindowIfShown(const char* name)
{
    try {
        cv::destroyWindow(name);
    } catch (const cv::Exception&) {
        // No window of that name was ever shown.
    }
}

} // namespace

// Negative sizes become 0, and a zero size makes every detection pass return an empty list.
// workImage is allocated once here at the frame size.
LaserCurtainTrackingEngine::LaserCurtainTrackingEngine(int width, int height)
    : frameWidth(std::max(width, 0)), frameHeight(std::max(height, 0)),
      classifier(std::make_unique<BlobClassifier>(kClassifierLegacy[0], kClassifierLegacy[1], kClassifierLegacy[2],
                                                  kClassifierLegacy[3], kClassifierLegacy[4], kClassifierLegacy[5],
                                                  kClassifierLegacy[6], kClassifierLegacy[7], kMergeDistance,
                                                  nullptr))
{
    workImage.create(frameHeight, frameWidth, CV_8UC1);
}

LaserCurtainTrackingEngine::~LaserCurtainTrackingEngine() = default;

// ---------------------------------------------------------------------------
// Settings and callbacks

void LaserCurtainTrackingEngine::setCalibration(TransformGrid* grid)
{
    // The engine and the classifier hold the same pointer, and neither of them owns it.
    calibrationGrid = grid;
    classifier->grid = grid;
}

void LaserCurtainTrackingEngine::SetExposureCallback(void (*callback)(int))
{
    exposureCallback = callback;
}

void LaserCurtainTrackingEngine::SetModeChangedCallback(void (*callback)(int))
{
    modeChangedCallback = callback;
}

// A callback the host has not registered is skipped; detection goes on.
void LaserCurtainTrackingEngine::sendExposure()
{
    if (exposureCallback)
        exposureCallback(exposure);
}

void LaserCurtainTrackingEngine::sendMode(int mode)
{
    if (modeChangedCallback)
        modeChangedCallback(mode);
}

void LaserCurtainTrackingEngine::applyFingerExposure()
{
    // Unlike the setters, which call the callback every time, this calls it only when the exposure
    // actually changes.
    if (exposure == fingerExposure)
        return;
    exposure = fingerExposure;
    sendExposure();
}

// Entering auto-sense always starts in the finger sub-mode, and the callback receives mode itself
// (2), not the sub-mode.
void LaserCurtainTrackingEngine::setUserMode(int mode)
{
    userMode = mode;
    exposure = fingerExposure;
    sendExposure();
    if (mode == AutoSenseMode)
        autoSenseSubMode = FingerMode;
    sendMode(mode);
}

void LaserCurtainTrackingEngine::setAutoSenseMode(int subMode)
{
    exposure = fingerExposure;
    sendExposure();
    userMode = AutoSenseMode;
    autoSenseSubMode = subMode;
    sendMode(AutoSenseMode);
}

// Every call reports the exposure through the callback, even when the value is unchanged.
void LaserCurtainTrackingEngine::setParams(int cannyLow, int cannyHigh, int largeBlobFrameLimit, int fingerFrameLimit,
                                           int smallBlobLimit, int largeBlobSize, int, int fingerExposure,
                                           int brightnessLimit, int roiCannyBase, double distanceScale,
                                           int minIntensity)
{
    this->cannyLow = cannyLow;
    this->cannyHigh = cannyHigh;
    this->largeBlobFrameLimit = largeBlobFrameLimit;
    this->fingerFrameLimit = fingerFrameLimit;
    this->smallBlobLimit = smallBlobLimit;
    this->largeBlobSize = largeBlobSize;
    this->fingerExposure = fingerExposure;
    this->brightnessLimit = brightnessLimit;
    this->roiCannyBase = roiCannyBase;
    this->distanceScale = distanceScale;
    this->minIntensity = minIntensity;
    exposure = fingerExposure;
    sendExposure();
}

void LaserCurtainTrackingEngine::setDebug(bool show)
{
    showDebug = show;
    if (!show && debugDisplayAvailable())
        destroyWindowIfShown(kDebugWindow);
}

void LaserCurtainTrackingEngine::setClassifierActive(bool active)
{
    classifierActive = active;
}

// ---------------------------------------------------------------------------
// Geometry

void LaserCurtainTrackingEngine::Init(std::vector<TVector> cameraPoints, std::vector<TVector> screenPoints,
                                      int columns, int width, int height)
{
    // The cells need a square grid of at least 2 x 2 pairs; any other grid
    // leaves the engine as it was.
    const long long pairs = (long long)columns * columns;
    // Example: columns 3 needs exactly 9 camera and 9 screen points, so 8 camera points are
    // refused.
    if (columns < 2 || (long long)cameraPoints.size() != pairs || (long long)screenPoints.size() != pairs) {
        printf(kRefusedGrid, cameraPoints.size(), screenPoints.size(), columns, columns);
        fflush(stdout);
        return;
    }
    screenHeight = height;

    // A local grid from screen to camera positions, used only to place the samples and dropped
    // when Init returns.
    TransformGrid screenToCamera;
    screenToCamera.SetAreas(GridHelper::VerticesToAreas(screenPoints, cameraPoints, screenPoints, columns));
    screenToCamera.ExtendHitAreas(kSampleGridStretch, (unsigned)columns);

    // Example: a 1920 x 1080 screen puts the origin at (960, 0), and its distance to (0, 1080) is
    // about 1445. Note that width / 2 is integer division.
    laserOrigin = TVector(width / 2, 0.0);
    originDistance = (TVector(0.0, height) - laserOrigin).length();

    // A screen point that no cell covers has no camera position: it gives no sample.
    const std::vector<TVector> screenSamples =
        GridHelper::CalcVertices(kSampleGridPoints, kSampleGridPoints, kSampleMargin, kSampleMargin, width, height);
    // Samples are appended, so a second successful Init adds a further set to the first.
    for (const TVector& s : screenSamples) {
        if (screenToCamera.GetAreaIndex(s) != TransformGrid::NoArea)
            brightnessSamples.push_back(screenToCamera.Filter(s).Clone());
    }
    // Set only here, after every check has passed, so a refused grid leaves ProcessImage returning
    // empty lists.
    initialised = true;
}

// Returns false for a null frame or when no sample lies inside the frame. Each index is the
// combined offset y * width + x, truncated to int.
bool LaserCurtainTrackingEngine::sampleBrightness(const unsigned char* frame, double* mean) const
{
    if (!frame)
        return false;
    long long sum = 0;
    int taken = 0;
    for (const TVector& s : brightnessSamples) {
        // Samples outside the frame are left out.
        if (!(s.x >= 0.0 && s.x < frameWidth && s.y >= 0.0 && s.y < frameHeight))
            continue;
        sum += frame[(int)(s.y * frameWidth + s.x)];
        ++taken;
    }
    if (taken == 0)
        return false;
    *mean = (double)sum / taken;
    return true;
}

// A failure and a black frame both give 0.
double LaserCurtainTrackingEngine::CalcAvg(unsigned char* frame)
{
    double mean = 0.0;
    return sampleBrightness(frame, &mean) ? mean : 0.0;
}

// Screen y of the camera point divided by the screen height: 0 at the
// screen's top edge, 1 at its bottom.
double LaserCurtainTrackingEngine::heightRatio(const TVector& cameraPoint) const
{
    if (!calibrationGrid)
        return 0.0;
    return calibrationGrid->Filter(TVector(cameraPoint.x, cameraPoint.y)).y / screenHeight;
}

// ---------------------------------------------------------------------------
// The road of one frame

BlobList LaserCurtainTrackingEngine::ProcessImage(unsigned char* frame)
{
    if (!initialised)
        return BlobList();
    // Example: user mode 2 with sub-mode 0 detects the stylus; user mode 1 detects fingers
    // whatever the sub-mode is.
    const int detectionMode = userMode == AutoSenseMode ? autoSenseSubMode : userMode;
    BlobList result = InnerProcessImage(frame, detectionMode);
    if (userMode != AutoSenseMode)
        return result;

    if (autoSenseSubMode == StylusMode)
        autoSenseStylusStep(frame, result.size() > 0);
    else if (autoSenseSubMode == FingerMode)
        autoSenseFingerStep(result);

    // Example: with limit 8, the ninth counted large-blob frame switches to the stylus sub-mode
    // and resets both counters.
    if (autoSenseSubMode != StylusMode && largeBlobFrameCount > largeBlobFrameLimit) {
        autoSenseSubMode = StylusMode;
        sendMode(StylusMode);
        fingerCount = 0;
        largeBlobFrameCount = 0;
    }
    // Only a frame with no blobs at all resets the large-blob count; frames with only small blobs
    // leave it as it is.
    if (result.size() == 0)
        largeBlobFrameCount = 0;
    return result;
}

// Stylus sub-mode: a frame without a stylus blob is checked again for
// fingers; enough such frames in a row switch to the finger sub-mode.
void LaserCurtainTrackingEngine::autoSenseStylusStep(unsigned char* frame, bool found)
{
    applyFingerExposure();
    if (found) {
        fingerCount = 0;
        return;
    }
    // A second full pass over the same frame, so a too-bright frame is reported twice. Only the
    // count of its blobs is used, so they are deleted here.
    BlobList recheck = InnerProcessImage(frame, FingerMode);
    fingerCount = recheck.size() > 0 ? fingerCount + 1 : 0;
    for (Blob* blob : recheck.blobs)
        delete blob;
    // Example: with limit 8, the ninth consecutive frame that has fingers and no stylus switches
    // to the finger sub-mode.
    if (fingerCount > fingerFrameLimit) {
        autoSenseSubMode = FingerMode;
        sendMode(FingerMode);
        fingerCount = 0;
    }
}

// Finger sub-mode: counts frames with a large blob; small blobs seen before
// it count too, and enough of them restart both counts.
void LaserCurtainTrackingEngine::autoSenseFingerStep(BlobList& result)
{
    // Counts the blobs before the first large one. Example: sizes 20, 30 and 80 with largeBlobSize
    // 60 add 2 to fingerCount and 1 to largeBlobFrameCount.
    for (Blob* blob : result.blobs) {
        if (blob->size > largeBlobSize) {
            ++largeBlobFrameCount;
            break;
        }
        ++fingerCount;
    }
    // Example: with limit 3, a fourth small blob resets both counts, so the switch to the stylus
    // sub-mode needs large blobs without many small ones.
    if (fingerCount > smallBlobLimit) {
        fingerCount = 0;
        largeBlobFrameCount = 0;
    }
}

BlobList LaserCurtainTrackingEngine::InnerProcessImage(unsigned char* frame, int mode)
{
    BlobList result;
    if (!frame || frameWidth == 0 || frameHeight == 0)
        return result;
    // The Mat only views the caller's buffer, with a row step of frameWidth bytes; no pixels are
    // copied.
    frameImage = cv::Mat(frameHeight, frameWidth, CV_8UC1, frame, (size_t)frameWidth);

    double brightness = 0.0;
    // The too-bright report does not stop detection: the frame is still processed.
    if (sampleBrightness(frame, &brightness) && brightness > brightnessLimit)
        sendMode(kTooBrightReport);

    cv::Mat debugImage;
    if (showDebug)
        debugImage = cv::Mat::zeros(frameHeight, frameWidth, CV_8UC3);
    cv::Mat* debug = showDebug ? &debugImage : nullptr;

    std::vector<TVector> candidates;
    try {
        // Without a scan polygon no contour counts; without a grid no
        // finger candidate can be weighted by its place on the screen.
        if (scanPolygon && mode == StylusMode)
            findStylusCandidates(frame, candidates);
        else if (scanPolygon && calibrationGrid)
            findFingerCandidates(debug, frame, candidates);
        // Only mode 1 runs the classifier; any mode other than 0 or 1 finds finger candidates but
        // keeps them all.
        if (mode == FingerMode)
            classifier->filter(&candidates, classifierActive);
    } catch (const cv::Exception&) {
        // Any OpenCV failure turns the frame into one with no candidates, which keeps the stylus
        // and finger modes consistent.
        candidates.clear();
    }

    if (debug) {
        for (const TVector& c : candidates)
            cv::circle(debugImage, cv::Point((int)c.x, (int)c.y), 8, kCandidateColour, 1, cv::LINE_8);
    }
    appendBlobs(candidates, mode, result);
    if (debug)
        showDebugImage(debugImage);
    frameImage = cv::Mat(); // the caller's frame is not ours to keep
    return result;
}

void LaserCurtainTrackingEngine::findStylusCandidates(unsigned char* frame, std::vector<TVector>& found)
{
    cv::threshold(frameImage, workImage, kStylusThreshold, 255, cv::THRESH_BINARY);
    cv::findContours(workImage, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    // A contour counts only when its centroid's HitTest on the scan polygon is not negative.
    for (const std::vector<cv::Point>& contour : contours) {
        const cv::Moments m = cv::moments(contour);
        // A degenerate contour, such as a line or a point, has zero area and no centroid.
        if (!(m.m00 > 0.0))
            continue;
        if (scanPolygon->HitTest(TVector(m.m10 / m.m00, m.m01 / m.m00)) < 0.0)
            continue;
        cv::Rect rect = cv::boundingRect(contour);
        // The box is grown and shifted into the frame before it is measured. GetSubPix returns no
        // rectangle, so rect is set afterwards.
        ExpandAndClamp(&rect, kGrowth);
        TVector candidate = GetSubPix(rect, frame);
        candidate.rect = rect;
        // (-1, -1) means the rectangle had no non-zero pixel.
        if (candidate.x != -1.0 && candidate.y != -1.0)
            found.push_back(candidate);
    }
}

void LaserCurtainTrackingEngine::findFingerCandidates(cv::Mat* debugImage, unsigned char* frame,
                                                      std::vector<TVector>& found)
{
    cv::Canny(frameImage, workImage, cannyLow, cannyHigh, kCannyAperture);
    cv::findContours(workImage, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    for (const std::vector<cv::Point>& contour : contours) {
        const cv::Moments m = cv::moments(contour);
        if (!(m.m00 > 0.0))
            continue;
        if (scanPolygon->HitTest(TVector(m.m10 / m.m00, m.m01 / m.m00)) < 0.0)
            continue;
        ProcessROI(debugImage, frame, frameImage, cv::boundingRect(contour), &found, scanPolygon);
    }
}

void LaserCurtainTrackingEngine::ProcessROI(cv::Mat* debugImage, unsigned char* frame, const cv::Mat& image,
                                            cv::Rect region, std::vector<TVector>* candidates, TPolygon* polygon)
{
    if (!candidates || !frame || image.type() != CV_8UC1)
        return;
    // The size is checked before the region grows. Example: a 20 x 20 outer box (400) is skipped.
    if ((long long)region.width * region.height > kMaxRegionArea)
        return;
    ExpandAndClamp(&region, kGrowth);
    // Only the part of the region inside the frame is examined.
    region &= cv::Rect(0, 0, std::min(frameWidth, image.cols), std::min(frameHeight, image.rows));
    if (region.empty())
        return;

    // A copy, so the Canny and contour steps below work only on the region and leave the frame
    // untouched.
    const cv::Mat part = image(region).clone();
    const TVector centre(region.x + region.width / 2, region.y + region.height / 2);
    const double d = (centre - laserOrigin).length();
    // Without a laser distance (before Init, or a screen of no size) the
    // ratio has no value; it counts as 0, so the threshold is the base.
    double ratio = d / (originDistance * distanceScale);
    if (!std::isfinite(ratio))
        ratio = 0.0;
    // The threshold drops as the region gets farther from the laser. Example: d 722,
    // originDistance 1445 and scale 1 give a ratio of about 0.5, so base 200 becomes t 100 and the
    // high threshold 400.
    const double t = roiCannyBase * (1.0 - ratio);
    cv::Mat edges;
    cv::Canny(part, edges, t, 4.0 * t, kCannyAperture);
    std::vector<std::vector<cv::Point>> inner;
    cv::findContours(edges, inner, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);

    for (const std::vector<cv::Point>& contour : inner) {
        const cv::Rect b = cv::boundingRect(contour);
        const double area = std::fabs(cv::contourArea(contour));
        const cv::Moments m = cv::moments(contour);
        // An inner contour must have a box below 350, at least 5 points and non-zero area.
        if (!(b.width * b.height < kMaxRegionArea && contour.size() >= kMinInnerContourPoints && m.m00 > 0.0))
            continue;
        // The centroid is shifted from region coordinates back to frame coordinates before the
        // polygon test.
        const TVector p(m.m10 / m.m00 + region.x, m.m01 / m.m00 + region.y);
        // A null polygon rejects every inner contour.
        if (!polygon || polygon->HitTest(p) < 0.0)
            continue;

        const cv::Rect a(b.x + region.x, b.y + region.y, b.width, b.height);
        TVector q = GetSubPix(a, frame);
        q.blobSize = area;
        q.rect = a;
        const bool measured = q.x != -1.0 && q.y != -1.0;
        if (measured) {
            // Candidates far from the laser (low on the screen) are dim:
            // the bottom tenth passes on any intensity.
            const double r = heightRatio(q);
            if (r > kHighRatio)
                q.meanIntensity = kBottomIntensity;
            else if (r >= kLowRatio)
                q.meanIntensity *= r;
            else
                q.meanIntensity *= kLowRatio;
        }
        if (measured && q.meanIntensity > minIntensity &&
            classifier->filterByEllipseForm(contour, area, classifierActive))
            candidates->push_back(q);
        // Drawn for every inner contour that passed the shape tests, including those that
        // intensity or the classifier then rejected.
        if (debugImage)
            cv::rectangle(*debugImage, cv::Point(a.x, a.y), cv::Point(a.x + a.width, a.y + a.height), kRegionColour,
                          1, cv::LINE_8);
    }
}

void LaserCurtainTrackingEngine::appendBlobs(const std::vector<TVector>& found, int mode, BlobList& result)
{
    for (const TVector& c : found) {
        // A full list refuses further blobs: create none it would not take.
        if (result.size() >= BlobList::kCapacity)
            break;
        // The unique_ptr deletes the blob unless the list takes it.
        std::unique_ptr<Blob> blob = std::make_unique<Blob>(c.x, c.y, c.rect.width, c.rect.height);
        blob->size = c.blobSize;
        blob->meanIntensity = c.meanIntensity;
        bool keep;
        if (mode == FingerMode) {
            blob->kind = kFingerKind;
            blob->y += kFingerYOffset; // the box's top edge stays where it was
            keep = true;
        } else {
            // Reached only outside mode 1: mode 0 gives stylus blobs, and any other mode gives
            // finger-kind blobs held to the stylus intensity rule.
            blob->kind = mode == StylusMode ? kStylusKind : kFingerKind;
            keep = blob->meanIntensity > kMinStylusIntensity;
        }
        // Ownership passes to the list only when add succeeds; otherwise the unique_ptr deletes
        // the blob.
        if (keep && result.add(blob.get()))
            blob.release();
    }
}

void LaserCurtainTrackingEngine::showDebugImage(cv::Mat& debugImage)
{
    // The window is shown only when a display is available, and the image is released either way.
    if (debugDisplayAvailable()) {
        cv::imshow(kDebugWindow, debugImage);
        cv::waitKey(kDebugWaitMs);
    }
    debugImage.release();
}

// ---------------------------------------------------------------------------
// Measuring

TVector LaserCurtainTrackingEngine::GetSubPix(cv::Rect rect, unsigned char* frame)
{
    if (!frame)
        return TVector(-1.0, -1.0);
    // ExpandAndClamp can leave a rectangle partly outside the frame, so it is intersected here
    // before any read.
    rect &= cv::Rect(0, 0, frameWidth, frameHeight);
    long long sum = 0;
    int count = 0;
    double weightSum = 0.0;
    double xSum = 0.0;
    double ySum = 0.0;
    for (int x = rect.x; x < rect.x + rect.width; ++x) {
        for (int y = rect.y; y < rect.y + rect.height; ++y) {
            const int v = frame[(size_t)y * frameWidth + x];
            // Zero pixels are skipped, so they count neither in the centre nor in the mean.
            // Example: values 200, 0 and 100 give a mean of 150 over 2 pixels.
            if (v == 0)
                continue;
            sum += v;
            ++count;
            const double w = v / 255.0;
            weightSum += w;
            xSum += w * x;
            ySum += w * y;
        }
    }
    if (count == 0 || !(weightSum > 0.0))
        return TVector(-1.0, -1.0);
    TVector centre(xSum / weightSum, ySum / weightSum);
    centre.meanIntensity = (double)sum / count;
    return centre;
}

void LaserCurtainTrackingEngine::ExpandAndClamp(cv::Rect* rect, int n)
{
    if (!rect)
        return;
    // Example: frame width 640, x 630, width 10 and n 4 give x 626 and width 18; 626 + 18 = 644 is
    // past the edge, so x becomes 622. A box wider than the frame ends with a negative x.
    rect->x -= n;
    rect->y -= n;
    rect->width += 2 * n;
    rect->height += 2 * n;
    if (rect->x < 0)
        rect->x = 0;
    if (rect->y < 0)
        rect->y = 0;
    if (rect->x + rect->width > frameWidth)
        rect->x = frameWidth - rect->width;
    if (rect->y + rect->height > frameHeight)
        rect->y = frameHeight - rect->height;
}

// ---------------------------------------------------------------------------
// Viewing aid

void LaserCurtainTrackingEngine::matchContours(const cv::Mat& a, const cv::Mat& b)
{
    // Does nothing without a display or for images that are not 8-bit one-channel.
    if (a.empty() || b.empty() || a.type() != CV_8UC1 || b.type() != CV_8UC1 || !debugDisplayAvailable())
        return;
    try {
        cv::Mat edgesA;
        cv::Mat edgesB;
        cv::Canny(a, edgesA, kMatchCannyLow, kMatchCannyHigh, kCannyAperture);
        cv::Canny(b, edgesB, kMatchCannyLow, kMatchCannyHigh, kCannyAperture);
        std::vector<std::vector<cv::Point>> contoursA;
        std::vector<std::vector<cv::Point>> contoursB;
        std::vector<cv::Vec4i> hierarchyB;
        cv::findContours(edgesA, contoursA, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
        // Two levels for b: outer contours in red, their holes in blue.
        cv::findContours(edgesB, contoursB, hierarchyB, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);

        cv::Mat canvas = cv::Mat::zeros(a.size(), CV_8UC3);
        cv::drawContours(canvas, contoursA, -1, kBlue, 1, cv::LINE_8);
        for (size_t i = 0; i < contoursB.size(); ++i) {
            // With RETR_CCOMP, a contour with a parent (index 3 not negative) is a hole of an
            // outer contour.
            const bool hole = hierarchyB[i][3] >= 0;
            cv::drawContours(canvas, contoursB, (int)i, hole ? kBlue : kRed, 1, cv::LINE_8);
        }
        cv::imshow(kMatchWindow, canvas);
        cv::waitKey(kMatchWaitMs);
    } catch (const cv::Exception&) {
        // A viewing aid that cannot show its picture shows nothing.
    }
}
