#pragma once

#include "BlobList.h"
#include "TVector.h"
#include "vintara_export.h"

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

class BlobClassifier;
class TPolygon;
class TransformGrid;

// The older per-frame blob detector of the laser curtain: stylus tips by a
// fixed threshold, fingers by edge contours re-examined in small regions and
// passed through a BlobClassifier, and an auto-sense mode that switches
// between the two and tells the host. Modes: 0 stylus, 1 finger, 2 auto-sense.
//
// A host drives it in this order: construct; register both callbacks;
// optionally setParams; setCalibration; set scanPolygon; Init; then
// ProcessImage once per frame. The blobs a frame returns belong to the caller.
// A callback the host has not registered is skipped; finger detection needs
// the calibration grid and finds nothing without it.
class LaserCurtainTrackingEngine
{
public:
    typedef void (*Callback)(int);

    VINTARA_EXPORT LaserCurtainTrackingEngine(int width, int height);
    VINTARA_EXPORT ~LaserCurtainTrackingEngine();
    LaserCurtainTrackingEngine(const LaserCurtainTrackingEngine&) = delete;
    LaserCurtainTrackingEngine& operator=(const LaserCurtainTrackingEngine&) = delete;

    // Camera-to-screen grid; also handed to the classifier. Not owned.
    VINTARA_EXPORT void setCalibration(TransformGrid* grid);
    VINTARA_EXPORT void SetExposureCallback(void (*callback)(int));
    VINTARA_EXPORT void SetModeChangedCallback(void (*callback)(int));
    VINTARA_EXPORT void setUserMode(int mode);
    VINTARA_EXPORT void setAutoSenseMode(int subMode);
    // The stylus exposure is accepted and has no effect: this engine uses the
    // finger exposure in every mode.
    VINTARA_EXPORT void setParams(int cannyLow, int cannyHigh, int largeBlobFrameLimit, int fingerFrameLimit,
                                  int smallBlobLimit, int largeBlobSize, int stylusExposure, int fingerExposure,
                                  int brightnessLimit, int roiCannyBase, double distanceScale, int minIntensity);
    VINTARA_EXPORT void setDebug(bool show);
    VINTARA_EXPORT void setClassifierActive(bool active);

    // Calibration pairs in grid order, the grid's columns and the screen size
    // in pixels: sets the laser geometry and appends 2500 brightness samples.
    // A grid that is not columns x columns pairs (at least 2 x 2) is refused
    // with one line on standard output and changes nothing.
    VINTARA_EXPORT void Init(std::vector<TVector> cameraPoints, std::vector<TVector> screenPoints, int columns,
                             int width, int height);

    // One frame of width x height bytes, rows back to back. Empty before Init.
    VINTARA_EXPORT BlobList ProcessImage(unsigned char* frame);
    // One detection pass: mode 0 detects the stylus, any other value fingers.
    VINTARA_EXPORT BlobList InnerProcessImage(unsigned char* frame, int mode);
    // Re-examines one outer contour of the finger edge image in its region
    // and appends the accepted candidates.
    VINTARA_EXPORT void ProcessROI(cv::Mat* debugImage, unsigned char* frame, const cv::Mat& image,
                                   cv::Rect region, std::vector<TVector>* candidates, TPolygon* polygon);
    // Intensity-weighted centre of the non-zero pixels of rect, with their
    // mean grey value; (-1, -1) when there are none.
    VINTARA_EXPORT TVector GetSubPix(cv::Rect rect, unsigned char* frame);
    // Mean frame value at the brightness samples inside the frame; 0 without any.
    VINTARA_EXPORT double CalcAvg(unsigned char* frame);
    // Grows rect by n on every side and shifts it into the frame; width and
    // height are kept, so a rectangle larger than the frame stays partly out.
    VINTARA_EXPORT void ExpandAndClamp(cv::Rect* rect, int n);
    // A viewing aid: the edge contours of a and b in one window.
    VINTARA_EXPORT void matchContours(const cv::Mat& a, const cv::Mat& b);

    // Area of the camera image in which candidates count; set directly by
    // the owner and not owned. While null nothing is detected.
    TPolygon* scanPolygon = nullptr;

    // Read-only views of the state.
    int getUserMode() const { return userMode; }
    int getAutoSenseSubMode() const { return autoSenseSubMode; }
    int getExposure() const { return exposure; }
    bool isInitialised() const { return initialised; }
    TVector getLaserOrigin() const { return laserOrigin; }
    double getOriginDistance() const { return originDistance; }
    const std::vector<TVector>& getBrightnessSamples() const { return brightnessSamples; }
    BlobClassifier* getClassifier() const { return classifier.get(); }

private:
    void sendExposure();
    void sendMode(int mode);
    void applyFingerExposure();
    void autoSenseStylusStep(unsigned char* frame, bool found);
    void autoSenseFingerStep(BlobList& result);
    bool sampleBrightness(const unsigned char* frame, double* mean) const;
    double heightRatio(const TVector& cameraPoint) const;
    void findStylusCandidates(unsigned char* frame, std::vector<TVector>& found);
    void findFingerCandidates(cv::Mat* debugImage, unsigned char* frame, std::vector<TVector>& found);
    void appendBlobs(const std::vector<TVector>& found, int mode, BlobList& result);
    void showDebugImage(cv::Mat& debugImage);

    TransformGrid* calibrationGrid = nullptr;
    int autoSenseSubMode = 1;
    int userMode = 2;
    cv::Mat frameImage;
    std::vector<TVector> brightnessSamples;
    bool initialised = false;
    TVector laserOrigin{0.0, 0.0};
    double originDistance = 0.0;
    Callback exposureCallback = nullptr;
    Callback modeChangedCallback = nullptr;
    int exposure = 100000;
    int frameWidth;
    int frameHeight;
    double screenHeight = 0.0;
    bool showDebug = false;
    int fingerCount = 0;
    int largeBlobFrameCount = 0;
    int fingerExposure = 100000;
    int cannyLow = 80;
    int cannyHigh = 200;
    int largeBlobFrameLimit = 8;
    int fingerFrameLimit = 8;
    int smallBlobLimit = 3;
    int largeBlobSize = 60;
    int brightnessLimit = 100;
    double distanceScale = 1.0;
    int roiCannyBase = 200;
    int minIntensity = 25;
    std::unique_ptr<BlobClassifier> classifier;
    bool classifierActive = true;

    // Working buffers, reused from frame to frame.
    cv::Mat workImage;
    std::vector<std::vector<cv::Point>> contours;
};
