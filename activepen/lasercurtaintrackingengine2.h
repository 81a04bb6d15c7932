#pragma once

#include "BlobList.h"
#include "TVector.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class BlobCorrectionByFormula;
class BlobFilter;
class ICorrection;
class TPolygon;
class TransformGrid;

// Detection modes of the laser-curtain engine. Other values are stored but
// select no detection.
enum InputMode { Stylus = 0, Finger = 1, AutoSense = 2 };

// Model code given when the pen handle is created (see the engine's tables).
typedef int DeviceModel;

// Host callbacks, called synchronously on the caller's thread.
typedef void (*ExposureCallback)(int exposure);
typedef void (*ModeChangedCallback)(int mode);

// Per-frame blob detector behind the pen interface: stylus tips by a fixed
// threshold, fingers on a laser curtain by local maxima over a background
// model and per-pixel tables, and an auto-sense mode that switches between
// the two and tells the host.
class LaserCurtainTrackingEngine2
{
public:
    typedef std::vector<std::vector<double>> ShiftTable;

    // Result of blobAt: a spot was found, or none.
    static constexpr int SpotFound = 7;
    static constexpr int NoSpot = 8;

    LaserCurtainTrackingEngine2(int width, int height, int deviceModel, int unusedInt = 0, bool unusedBool = false,
                                double unusedDouble = 0.0);
    ~LaserCurtainTrackingEngine2();
    LaserCurtainTrackingEngine2(const LaserCurtainTrackingEngine2&) = delete;
    LaserCurtainTrackingEngine2& operator=(const LaserCurtainTrackingEngine2&) = delete;

    // Modes, settings and callbacks.
    void SetExposureCallback(ExposureCallback callback);
    void SetModeChangedCallback(ModeChangedCallback callback);
    // Table counts come values-per-row first, then rows. Settings that
    // cannot work are refused whole (one line) and the last good ones kept.
    void setParams(double unused1, int unused2, int stylusExposure, int fingerExposure, int unused5, int unused6,
                   const double* shiftTableYValues, int shiftTableYPerRow, int shiftTableYRows,
                   const double* shiftTableXValues, int shiftTableXPerRow, int shiftTableXRows, double threshold,
                   double noiseMargin, const double* unusedTable3, int unusedPerRow3, int unusedRows3,
                   const double* unusedTable4, int unusedPerRow4, int unusedRows4, bool unusedBool, bool noInertia,
                   double unusedDouble);
    void setUserMode(int mode);
    void setAutoSenseMode(int subMode);
    void resetBackgroundTable();
    void setUndistortion(ICorrection* correction);
    void setUndistortion2(BlobCorrectionByFormula* correction);

    // Geometry and per-pixel tables.
    void setCalibration(TransformGrid* grid);
    bool Init(std::vector<TVector> rawPoints, std::vector<TVector> correctedPoints, std::vector<TVector> screenPoints,
              int columns, int screenWidth, int screenHeight, double offset);
    void setLaserMode(bool bottom);
    void setLaserDemoMode(bool demo);
    double CalcAvg(const unsigned char* frame, cv::Mat* drawImage, TVector centre) const;

    // Debug views.
    void setDebug(bool show, bool preview, int id);
    void makeDebugSnapshot(const char* path, const unsigned char* frame);

    // The road of one frame (W x H bytes, rows of W bytes).
    BlobList ProcessImage(const unsigned char* frame);
    BlobList InnerProcessImage(const unsigned char* frame, int mode);
    void CropImage(cv::Mat& image);

    // Measuring, shared by both detections.
    TVector GetSubPix(cv::Rect rect, const unsigned char* frame, const cv::Mat& mask, int threshold) const;
    void ExpandAndClamp(cv::Rect* rect, int n) const;

    // Finger detection.
    int blobAt(const unsigned char* image, const cv::Mat& mask, int x, int y, int& half, int* count, int* ringMax,
               int* localThreshold);
    bool brightAtCenter(const unsigned char* image, int x, int y, int half, int peak, int* average,
                        int* maximum) const;
    void ConfirmBlob(std::vector<TVector>* candidates, const unsigned char* image) const;

    // State the pen object reads and writes.
    int getUserMode() const { return userMode; }
    int getAutoSenseSubMode() const { return autoSenseSubMode; }
    bool getNoInertia() const { return noInertia; }
    TPolygon* getScanPolygon() const { return scanPolygon; }
    void setScanPolygon(TPolygon* polygon) { scanPolygon = polygon; }
    cv::Mat& getCropMask() { return cropMask; }

    // Read-only views of the settings, geometry and tables.
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    int getExposure() const { return exposure; }
    int getStylusExposure() const { return stylusExposure; }
    int getFingerExposure() const { return fingerExposure; }
    double getMaxThreshold() const { return maxThreshold; }
    double getNoiseMargin() const { return noiseMargin; }
    const ShiftTable& getShiftTableX() const { return shiftTableX; }
    const ShiftTable& getShiftTableY() const { return shiftTableY; }
    bool getLaserAtBottom() const { return laserAtBottom; }
    bool getInvertShifts() const { return invertShifts; }
    TVector getLaserOrigin() const { return laserOrigin; }
    TVector getFarCorner() const { return farCorner; }
    double getOriginDistance() const { return originDistance; }
    const std::vector<TVector>& getBrightnessSamples() const { return brightnessSamples; }
    TransformGrid* getScreenToCameraGrid() const { return screenToCameraGrid.get(); }
    int sideAt(int x, int y) const { return sideTable[index(x, y)]; }
    int thresholdAt(int x, int y) const { return thresholdTable[index(x, y)]; }
    int marginAt(int x, int y) const { return marginTable[index(x, y)]; }
    int saturatedSideAt(int x, int y) const { return saturatedSideTable[index(x, y)]; }
    bool hasBackground() const { return !background.empty(); }
    const std::vector<uint8_t>& getBackground() const { return background; }
    int getBackgroundFrameCounter() const { return backgroundFrameCounter; }
    bool getShowDebug() const { return showDebug; }
    bool getUndistortionPreview() const { return undistortionPreview; }
    const std::string& getDebugWindowName() const { return debugWindowName; }
    BlobFilter* getBlobFilter() const { return blobFilter.get(); }
    // The candidates of the last detected frame, after every filter. Only
    // the first 1000 become blobs: the finger detection fills the screen
    // fields (normalised position, shifts) of those alone, and the stylus
    // detection measures no more (unless the debug window shows them).
    const std::vector<TVector>& getLastCandidates() const { return candidates; }

private:
    int index(int x, int y) const { return y * width + x; }
    // Value painted over the squares of spots found in this frame.
    int paintValue() const;
    bool callbacksRegistered() const { return exposureCallback && modeChangedCallback; }
    // True, with one line on standard output, for settings that cannot work.
    bool refusesSettings(double threshold, double noiseMargin, const double* valuesY, int perRowY, int rowsY,
                         const double* valuesX, int perRowX, int rowsX) const;
    void sendExposure();
    void sendMode(int mode);
    void runAutoSenseStep();
    void advanceBackgroundBookkeeping(int mode);
    void findStylusCandidates(std::vector<TVector>& candidates);
    void findFingerCandidates(std::vector<TVector>& candidates);
    // The pixel scan of the finger detection: spots found, in scan order.
    void scanForSpots(std::vector<TVector>& candidates);
    // What the finger scan reads for every pixel, held apart from the
    // engine so that the pixel loop keeps it in registers across the calls
    // it makes for maxima.
    struct ScanConstants
    {
        int paint;
        int marginLimit;
        const uint8_t* slowPull;
        bool updateFrame;
        const unsigned char* work;
        const int* threshold;
        uint8_t* background;
        uint8_t* backup;
        int width;
    };
    bool scanPixel(int x, int y, const ScanConstants& scan, std::vector<TVector>& candidates);
    unsigned siftMaxima(int i, bool updateFrame);
    bool examineMaximum(int x, int y, std::vector<TVector>& candidates);
    bool measureFingerCandidate(int x, int y, int half, int count, int localThreshold, int tableIndex,
                                TVector& candidate);
    void mapToScreen(std::vector<TVector>& candidates) const;
    void updateBackgroundPeriodically(int i, int value);
    void restoreBackground(const cv::Rect& rect);
    void appendBlobs(const std::vector<TVector>& candidates, int mode, BlobList& result);

    // Debug views.
    void createDebugCanvas();
    void drawDebugHeader();
    void drawDebugContour(const std::vector<cv::Point>& contour);
    void completeDebugWindow(const std::vector<TVector>& candidates, int mode, const BlobList& result);
    void showUndistortionPreview(const unsigned char* frame);

    TPolygon* scanPolygon = nullptr;
    cv::Mat cropMask;
    ICorrection* undistortion = nullptr;
    TransformGrid* calibrationGrid = nullptr;
    int autoSenseSubMode = 1;
    int userMode = AutoSense;
    BlobList blobs;
    bool noInertia = false;
    int deviceModel;
    std::unique_ptr<BlobFilter> blobFilter;
    std::unique_ptr<TransformGrid> screenToCameraGrid;
    double screenOffset = 0.0;
    cv::Mat frameImage;
    cv::Mat workImage;
    std::vector<TVector> brightnessSamples;
    TVector laserOrigin{0.0, 0.0};
    TVector farCorner{0.0, 0.0};
    double originDistance = 0.0;
    ExposureCallback exposureCallback = nullptr;
    ModeChangedCallback modeChangedCallback = nullptr;
    BlobCorrectionByFormula* formulaCorrection = nullptr;
    int exposure = 200000;
    int width;
    int height;
    double screenWidth = 0.0;
    double screenHeight = 0.0;
    bool showDebug = false;
    bool undistortionPreview = false;
    bool debugWindowCreated = false;
    int fingerBlobCount = 0;
    int stylusFrameCount = 0;
    int stylusExposure = 40000;
    int fingerExposure = 200000;
    int stylusFrameLimit = 8;
    int fingerBlobLimit = 3;
    int emptyFrameLimit = 100;
    int emptyFrameCount = 0;
    ShiftTable shiftTableY;
    ShiftTable shiftTableX;
    double maxThreshold = 245.0;
    bool laserAtBottom = false;
    bool invertShifts = false;
    std::string debugWindowName;
    std::vector<int> sideTable;
    std::vector<int> thresholdTable;
    std::vector<int> marginTable;
    std::vector<int> saturatedSideTable;
    std::vector<uint8_t> background;
    std::vector<uint8_t> backgroundBackup;
    int backgroundFrameCounter = 0;
    bool resetThisFrame = false;
    int sideMin;
    int sideMax;
    int saturatedSideMin;
    int saturatedSideMax;
    std::vector<cv::Scalar> cellColours;
    double noiseMargin = 0.0;
    bool resetRequested = false;

    // Working buffers, allocated once for the frame size and reused.
    cv::Mat measuringMask;
    std::vector<uint8_t> thresholdAbove; // thresholdTable + 1 as bytes, for sifting maxima
    cv::Mat contourImage;
    std::vector<std::vector<cv::Point>> contours;
    std::vector<TVector> candidates;
    cv::Mat debugCanvas;
};
