#pragma once

#include "BlobList.h"
#include "TVector.h"
#include "TransformArea.h"
#include "vintara_export.h"

#include <vector>

class BlobCorrectionByFormula;
class FingerGestureAnalyzer;
class Interpolation;
class LaserCurtainTrackingEngine2;
class OcvUndistortion;
class TPolygon;
class TransformGrid;

// The object behind a pen handle: owns the engine, the lens corrections, the
// four calibration grids, the tracked blobs and the smoothers, and turns each
// camera frame into touch records. Created by the pen interface, set up by
// Start and never destroyed: it lives until the process ends.
class ActivePen
{
public:
    static constexpr int kRecordDoubles = 26;
    static constexpr int kMaxRecords = 1000;
    static constexpr int kCalibrationBufferDoubles = 1600;

    VINTARA_EXPORT void Start(int width, int height, double smoothB, double smoothA, double inertiaZone, bool forceInertia,
               int deviceModel, int engineInt, bool engineBool, double engineDouble);

    // The road of one frame; the result stays valid until the next call.
    VINTARA_EXPORT double* Convert(unsigned char* frame, int* count, int holdFrames);

    // The road of one calibration. Returns the engine's laserAtBottom. A grid
    // that is not n x n (n >= 2) with 2 n^2 doubles, a point that is not
    // finite (as given or lens-corrected), a blob size that is negative or not
    // finite, or a cell that cannot map is refused with one line (false); the
    // previous calibration and the lens corrections stay as they were.
    VINTARA_EXPORT bool SetCalibration(double* cameraPoints, double* screenPoints, double* blobSizes, unsigned nDoubles,
                        unsigned columns, unsigned rows, bool rawPoints, int width, int height, double offset,
                        bool useZoom);

    VINTARA_EXPORT TVector Transform(TVector p, bool inverse);
    VINTARA_EXPORT TVector RawInvTransform(TVector p);
    VINTARA_EXPORT double* GetCalibration(int* nDoubles, int* lastCellVertices);

    VINTARA_EXPORT bool InitUndistortion(int passes, double* points, int columns, int rows, double focalScale);
    VINTARA_EXPORT bool InitUndistortionManual(int passes, double* points, int columns, int rows, double focalScale);
    VINTARA_EXPORT void ResetCalibration();
    VINTARA_EXPORT void SetLaserDemoMode(bool on);
    VINTARA_EXPORT void SetThreshold(int threshold);
    VINTARA_EXPORT int GetThreshold();
    VINTARA_EXPORT void ClipScanArea(int x, int y, int width, int height);

    // Debug images written into "debug/"; nothing in the library calls them.
    VINTARA_EXPORT void drawCalibration(std::vector<TVector> points, std::vector<TVector> marks, int columns, char* name);
    VINTARA_EXPORT void drawAreas(std::vector<TransformArea> cells);

    OcvUndistortion* undistortion;
    OcvUndistortion* manualUndistortion;
    TPolygon* scanPolygon;
    LaserCurtainTrackingEngine2* engine;
    BlobCorrectionByFormula* formulaCorrection;
    double* output;
    // Result area of GetCalibration: 1600 doubles, zero at start, the size a
    // host may rely on; grows for grids whose hit areas hold more vertices.
    std::vector<double>* calibrationBuffer;
    double inertiaZone;
    bool forceInertia;
    TransformGrid* cameraToScreen;
    TransformGrid* cameraToScreen2;
    TransformGrid* screenToCamera;
    TransformGrid* screenToRawCamera;
    BlobList* trackedBlobs;
    Interpolation* listSmoother;
    Interpolation* bezierSmoother;
    Interpolation* zoneSmoother;
    FingerGestureAnalyzer* gestureAnalyzer;
    // Where each tracked blob's last record put it (writeTrackedRecords).
    ReportedPlaces* reportedPlaces;

private:
    bool inertiaWanted(BlobList& found) const;
    void smoothInZone();
    bool calibrationShapeValid(unsigned nDoubles, unsigned columns, unsigned rows) const;
    // What became of a lens calibration: no model (the correction as it
    // was), a model refused with a line because it folds the frame (the
    // correction as it was), or a model taken.
    enum class LensCalibration { Failed, Refused, Taken };
    LensCalibration calibrateLens(OcvUndistortion* correction, const char* call, int passes, double* points,
                                  int columns, int rows, double focalScale);
};
