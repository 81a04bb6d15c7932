#pragma once

// The pen interface of libactivepen as a host sees it: plain C functions over
// an opaque handle, ShowImage and the exported values. Frames are 8-bit grey,
// width x height bytes in rows of width bytes. Point arrays are x, y pairs of
// doubles counted in doubles. APConvert returns 26 doubles per touch record
// (see BlobOutputRecord in BlobList.h), valid until the next APConvert on the
// same handle.

#include "vintara_export.h"

#ifdef __cplusplus
class ActivePen;
typedef ActivePen* APHandle;
extern "C" {
#else
#include <stdbool.h>
typedef struct ActivePen* APHandle;
#endif

typedef void (*APExposureCallback)(int exposure);
typedef void (*APModeChangedCallback)(int mode);

VINTARA_EXPORT extern int lowExposure;
VINTARA_EXPORT extern int goodWorkingAvgMin;
VINTARA_EXPORT extern int goodWorkingAvgMax;
VINTARA_EXPORT extern int T2lowExposure;
VINTARA_EXPORT extern int T2goodWorkingAvgMin;
VINTARA_EXPORT extern int T2goodWorkingAvgMax;
VINTARA_EXPORT extern int oldExposure;
VINTARA_EXPORT extern bool exposureReset;

VINTARA_EXPORT APHandle APCreateReference(int width, int height, double smoothB, double smoothA, double inertiaZone,
                                          bool forceInertia, int deviceModel, int engineInt, bool engineBool,
                                          double engineDouble);

VINTARA_EXPORT void APSetExposureCB(APHandle pen, APExposureCallback callback);
VINTARA_EXPORT void APSetModeChangedCB(APHandle pen, APModeChangedCallback callback);

// Modes: 0 stylus, 1 finger, 2 auto-sense.
VINTARA_EXPORT void APSetLCMode(APHandle pen, int mode);
VINTARA_EXPORT void APSetLCAutoSenseMode(APHandle pen, int subMode);
// Each table is given as (values, rows, values per row), row-major.
VINTARA_EXPORT void APSetEngineParams(APHandle pen, double d1, int i1, int stylusExposure, int fingerExposure, int i4,
                                      int i5, double* table1, int rows1, int perRow1, double* table2, int rows2,
                                      int perRow2, double threshold, double noiseMargin, double* table3, int rows3,
                                      int perRow3, double* table4, int rows4, int perRow4, bool b1, bool noInertia,
                                      double d2);
VINTARA_EXPORT void APSetLaserDemoMode(APHandle pen, bool on);
VINTARA_EXPORT void APResetBackgroundTable(APHandle pen);
VINTARA_EXPORT void APSetDebug(APHandle pen, bool show, bool preview, int id);
VINTARA_EXPORT void APMakeDebugSnapshot(APHandle pen, char* path, unsigned char* frame);

VINTARA_EXPORT void APInitUndistortion(APHandle pen, double* cameraMatrix, double* coefficients);
VINTARA_EXPORT bool APInitUndistortion2(APHandle pen, char* cameraMatrixFile, char* coefficientsFile);
VINTARA_EXPORT void APInitUndistortion3(APHandle pen, char* pointsFile);
VINTARA_EXPORT bool APInitUndistortion4(APHandle pen, int passes, double* points, int columns, int rows,
                                        double focalScale);
VINTARA_EXPORT bool APInitUndistortionMC(APHandle pen, int passes, double* points, int columns, int rows,
                                         double focalScale);
VINTARA_EXPORT void APConfigExtraUndistortion(APHandle pen, double centreX, double centreY, double k1, double k2,
                                              double k3, double p1, double p2);

VINTARA_EXPORT void APSetBlobFilter(APHandle pen, double* points, int nDoubles);
// Calibration points in column order, odd columns bottom to top; an n x n
// grid (n >= 2) of 2 n^2 doubles. Anything else is refused (false) and the
// previous calibration stays.
VINTARA_EXPORT bool APSetTransform(APHandle pen, double* cameraPoints, double* screenPoints, double* blobSizes,
                                   unsigned nDoubles, unsigned columns, unsigned rows, bool rawPoints, int width,
                                   int height, double offset, bool useZoom);
VINTARA_EXPORT double* APConvert(APHandle pen, unsigned char* frame, int* count, int holdFrames);
VINTARA_EXPORT double* APGetCalibration(APHandle pen, int* nDoubles, int* lastCellVertices);
VINTARA_EXPORT void APDoTransform(APHandle pen, double* x, double* y, bool inverse);
VINTARA_EXPORT void APDoRawInvTransform(APHandle pen, double* x, double* y);

VINTARA_EXPORT int APGetThreshold(APHandle pen);
VINTARA_EXPORT void APSetThreshold(APHandle pen, int threshold);
VINTARA_EXPORT void APClipScanArea(APHandle pen, int x, int y, int width, int height);
VINTARA_EXPORT void APSetSmoothing(APHandle pen, double smoothing);
VINTARA_EXPORT void APSetBlobCB(APHandle pen, void* callback);
VINTARA_EXPORT void APCreateBackgroundModel(APHandle pen);
VINTARA_EXPORT void APRemoveBackgroundModel(APHandle pen);

VINTARA_EXPORT void ShowImage(unsigned char* data, int width, int height, int threshold);

#ifdef __cplusplus
}
#endif
