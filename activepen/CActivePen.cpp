// The pen interface: plain exported functions over a pen handle.

#include "CActivePen.h"

#include "ActivePen.h"
#include "OcvUndistortion.h"
#include "filecheck/RegularFile.h"
#include "TPolygon.h"
#include "blobcorrectionbyformula.h"
#include "debugdisplay.h"
#include "lasercurtaintrackingengine2.h"
#include "vintara_export.h"

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <exception>
#include <initializer_list>
#include <vector>

namespace {

// Printed and flushed before the guarded call, so this line appears on standard output for every
// APCreateReference, even one whose creation then throws.
const char* const kStartMessage = "START";
const char* const kRefusedLensModel =
    "APInitUndistortion: refused a lens model that cannot correct points (a focal length of 0, a value that is "
    "not finite, a last row other than 0 0 1, or values so extreme that the frame does not correct to distinct "
    "finite points in order)\n";
// Window name used by ShowImage; kPreviewWaitMs is the waitKey delay after each imshow, which
// gives the window a moment to process its events.
const char* const kPreviewWindow = "Preview";
constexpr int kPreviewWaitMs = 3;

// Handles live until the process ends. The list is never destroyed, so the
// handles stay reachable after static destruction too.
std::vector<ActivePen*>& handles()
{
    // Allocated with new and never deleted, so the vector itself survives static destruction.
    // Handles are only ever appended here, by APCreateReference; nothing in this file removes
    // them.
    static std::vector<ActivePen*>* all = new std::vector<ActivePen*>();
    return *all;
}

// Runs an exported call; no exception leaves the library.
template <typename F, typename R>
R guarded(R failure, F&& call)
{
    // The call's own return value is passed through on success. Any std::exception has its message
    // written to standard error, any other throw a fixed line, and then `failure` is returned
    // instead.
    try {
        return call();
    } catch (const std::exception& e) {
        fprintf(stderr, "libactivepen: %s\n", e.what());
    } catch (...) {
        fprintf(stderr, "libactivepen: unknown error\n");
    }
    return failure;
}

// Overload for calls that return nothing: it wraps the call in a lambda returning 0 so the
// value-returning guarded can be reused, and discards that 0.
template <typename F>
void guarded(F&& call)
{
    guarded(0, [&] {
        call();
        return 0;
    });
}

// The pen and its engine share one scan polygon; a new one replaces the old.
void setScanPolygon(ActivePen* pen, double* points, int nDoubles)
{
    // The old polygon is deleted only after both the pen and the engine point at the new one (or
    // at null), so neither holds the freed polygon when the delete runs.
    TPolygon* previous = pen->scanPolygon;
    TPolygon* polygon = nullptr;
    if (nDoubles > 0 && points) {
        std::vector<TVector> vertices;
        // Doubles are read as x, y pairs; an odd trailing value is ignored, e.g. nDoubles 7 gives
        // 3 vertices. A null array or nDoubles of 0 or less clears the polygon instead.
        for (int i = 0; i + 1 < nDoubles; i += 2)
            vertices.push_back(TVector(points[i], points[i + 1]));
        polygon = new TPolygon(vertices);
    }
    pen->scanPolygon = polygon;
    pen->engine->setScanPolygon(polygon);
    delete previous;
    // The cropping mask is rebuilt only when there is a polygon; clearing it leaves the engine's
    // mask as it was.
    if (polygon)
        polygon->CreateCroppingMask(pen->engine->getCropMask(), pen->undistortion);
}

// One refusal line on standard output.
template <typename... Values>
void refuse(const char* format, Values... values)
{
    // The caller's string is the format, with the values as its arguments; the flush makes the
    // line visible at once.
    printf(format, values...);
    fflush(stdout);
}

// False, after a refusal line, when a path names something other than a
// regular file (a FIFO, a directory, a device): its reader would refuse it
// without a word, or wait for ever.
bool regularOrAbsent(const char* call, std::initializer_list<const char*> paths)
{
    // Stops at the first path that is refused, so at most one refusal line is printed per call.
    for (const char* path : paths) {
        if (RegularFile::refusedAsNoRegularFile(call, path))
            return false;
    }
    return true;
}

// Gives the pen's lens correction the candidate's model when it corrects
// the middle of the pen's frame; false, and the pen's model unchanged, when
// not.
bool takeLensModel(ActivePen* pen, const OcvUndistortion& candidate)
{
    // Checked against the engine's frame width and height; on failure the pen's model is not
    // touched. Otherwise the result of the pen's own setModel is returned, so that call can still
    // refuse the candidate's model.
    if (!candidate.correctsMiddleOfFrame(pen->engine->getWidth(), pen->engine->getHeight()))
        return false;
    return pen->undistortion->setModel(candidate.intrinsic_matrix.ptr<double>(),
                                       candidate.distortion_coeffs.ptr<double>());
}

} // namespace

extern "C" {

// Plain exported variables with their start values, reachable through the library's symbols; no
// code in this file reads or writes them.
VINTARA_EXPORT int lowExposure = 30;
VINTARA_EXPORT int goodWorkingAvgMin = 15;
VINTARA_EXPORT int goodWorkingAvgMax = 35;
VINTARA_EXPORT int T2lowExposure = 45000;
VINTARA_EXPORT int T2goodWorkingAvgMin = 25;
VINTARA_EXPORT int T2goodWorkingAvgMax = 55;
VINTARA_EXPORT int oldExposure = 0;
VINTARA_EXPORT bool exposureReset = false;

// The arguments go to Start unchanged. The handle is listed before Start runs, so a pen whose
// Start throws stays in the list while null is returned.
VINTARA_EXPORT ActivePen* APCreateReference(int width, int height, double smoothB, double smoothA,
                                            double inertiaZone, bool forceInertia, int deviceModel, int engineInt,
                                            bool engineBool, double engineDouble)
{
    printf("%s\n", kStartMessage);
    fflush(stdout);
    return guarded((ActivePen*)nullptr, [&] {
        ActivePen* pen = new ActivePen();
        handles().push_back(pen);
        pen->Start(width, height, smoothB, smoothA, inertiaZone, forceInertia, deviceModel, engineInt, engineBool,
                   engineDouble);
        return pen;
    });
}

VINTARA_EXPORT void APSetExposureCB(ActivePen* pen, ExposureCallback callback)
{
    // Like the other setters, the call goes straight to the pen's engine inside guarded, so an
    // exception there ends the call silently, apart from the standard error line.
    guarded([&] { pen->engine->SetExposureCallback(callback); });
}

VINTARA_EXPORT void APSetModeChangedCB(ActivePen* pen, ModeChangedCallback callback)
{
    guarded([&] { pen->engine->SetModeChangedCallback(callback); });
}

VINTARA_EXPORT void APSetLCMode(ActivePen* pen, int mode)
{
    guarded([&] { pen->engine->setUserMode(mode); });
}

VINTARA_EXPORT void APSetLCAutoSenseMode(ActivePen* pen, int subMode)
{
    guarded([&] { pen->engine->setAutoSenseMode(subMode); });
}

// Each table comes as (values, rows, perRow); the engine takes (values, perRow, rows).
VINTARA_EXPORT void APSetEngineParams(ActivePen* pen, double d1, int i1, int stylusExposure, int fingerExposure,
                                      int i4, int i5, double* table1, int rows1, int perRow1, double* table2,
                                      int rows2, int perRow2, double threshold, double noiseMargin, double* table3,
                                      int rows3, int perRow3, double* table4, int rows4, int perRow4, bool b1,
                                      bool noInertia, double d2)
{
    guarded([&] {
        pen->engine->setParams(d1, i1, stylusExposure, fingerExposure, i4, i5, table1, perRow1, rows1, table2,
                               perRow2, rows2, threshold, noiseMargin, table3, perRow3, rows3, table4, perRow4,
                               rows4, b1, noInertia, d2);
    });
}

VINTARA_EXPORT void APSetLaserDemoMode(ActivePen* pen, bool on)
{
    guarded([&] { pen->SetLaserDemoMode(on); });
}

VINTARA_EXPORT void APResetBackgroundTable(ActivePen* pen)
{
    guarded([&] { pen->engine->resetBackgroundTable(); });
}

VINTARA_EXPORT void APSetDebug(ActivePen* pen, bool show, bool preview, int id)
{
    guarded([&] { pen->engine->setDebug(show, preview, id); });
}

VINTARA_EXPORT void APMakeDebugSnapshot(ActivePen* pen, char* path, unsigned char* frame)
{
    guarded([&] {
        // No snapshot is made when the path names something other than a regular file; the refusal
        // line comes from RegularFile.
        if (!RegularFile::refusedAsNoRegularFile("APMakeDebugSnapshot", path))
            pen->engine->makeDebugSnapshot(path, frame);
    });
}

VINTARA_EXPORT void APInitUndistortion(ActivePen* pen, double* cameraMatrix, double* coefficients)
{
    guarded([&] {
        // The model is first checked on a separate candidate, so the pen's model changes only if
        // both setModel and takeLensModel succeed. Any failure, including the pen's own setModel,
        // prints the one refusal line.
        OcvUndistortion candidate;
        if (candidate.setModel(cameraMatrix, coefficients) && takeLensModel(pen, candidate))
            return;
        refuse("%s", kRefusedLensModel);
    });
}

VINTARA_EXPORT bool APInitUndistortion2(ActivePen* pen, char* cameraMatrixFile, char* coefficientsFile)
{
    return guarded(false, [&] {
        const char* call = "APInitUndistortion2";
        OcvUndistortion candidate;
        // Short-circuit order: the files are not read when a path is refused. A failed init
        // returns false without any refusal line from this function.
        if (!regularOrAbsent(call, {cameraMatrixFile, coefficientsFile}) ||
            !candidate.init(cameraMatrixFile, coefficientsFile))
            return false;
        if (takeLensModel(pen, candidate))
            return true;
        // RefusedFoldingModel is used as the format, with the call's name as its argument.
        refuse(OcvUndistortion::RefusedFoldingModel, call);
        return false;
    });
}

VINTARA_EXPORT void APInitUndistortion3(ActivePen* pen, char* pointsFile)
{
    guarded([&] {
        const char* call = "APInitUndistortion3";
        OcvUndistortion candidate;
        if (!regularOrAbsent(call, {pointsFile}))
            return;
        // An empty point list or a failed init returns without a refusal line. The candidate is
        // then checked over the loaded points and the frame size, and the pen adopts it through
        // takeModel rather than setModel.
        const std::vector<cv::Point2f> grid = candidate.loadPoints(pointsFile);
        if (grid.empty() || !candidate.init(grid.data()))
            return;
        if (candidate.correctsAreaOf(grid, pen->engine->getWidth(), pen->engine->getHeight()))
            pen->undistortion->takeModel(candidate);
        else
            refuse(OcvUndistortion::RefusedFoldingModel, call);
    });
}

VINTARA_EXPORT bool APInitUndistortion4(ActivePen* pen, int passes, double* points, int columns, int rows,
                                        double focalScale)
{
    // The pen's result is passed through; false when it throws.
    return guarded(false, [&] { return pen->InitUndistortion(passes, points, columns, rows, focalScale); });
}

VINTARA_EXPORT bool APInitUndistortionMC(ActivePen* pen, int passes, double* points, int columns, int rows,
                                         double focalScale)
{
    return guarded(false, [&] { return pen->InitUndistortionManual(passes, points, columns, rows, focalScale); });
}

VINTARA_EXPORT void APConfigExtraUndistortion(ActivePen* pen, double centreX, double centreY, double k1, double k2,
                                              double k3, double p1, double p2)
{
    // The centre is packed into a TVector; the coefficients are passed in the order received.
    guarded([&] { pen->formulaCorrection->config(TVector(centreX, centreY), k1, k2, k3, p1, p2); });
}

VINTARA_EXPORT void APSetBlobFilter(ActivePen* pen, double* points, int nDoubles)
{
    guarded([&] { setScanPolygon(pen, points, nDoubles); });
}

VINTARA_EXPORT bool APSetTransform(ActivePen* pen, double* cameraPoints, double* screenPoints, double* blobSizes,
                                   unsigned nDoubles, unsigned columns, unsigned rows, bool rawPoints, int width,
                                   int height, double offset, bool useZoom)
{
    return guarded(false, [&] {
        return pen->SetCalibration(cameraPoints, screenPoints, blobSizes, nDoubles, columns, rows, rawPoints, width,
                                   height, offset, useZoom);
    });
}

// A frame that fails part-way reports no records rather than a stale count.
VINTARA_EXPORT double* APConvert(ActivePen* pen, unsigned char* frame, int* count, int holdFrames)
{
    // Null means either an exception or a null return from Convert. In both cases the count is
    // zeroed, when a pointer was given, and the pen's output buffer is returned, so the caller
    // never gets a null buffer here.
    double* records = guarded((double*)nullptr, [&] { return pen->Convert(frame, count, holdFrames); });
    if (records)
        return records;
    if (count)
        *count = 0;
    return pen->output;
}

VINTARA_EXPORT double* APGetCalibration(ActivePen* pen, int* nDoubles, int* lastCellVertices)
{
    // Null when the call throws; nDoubles and lastCellVertices are then whatever GetCalibration
    // left in them.
    return guarded((double*)nullptr, [&] { return pen->GetCalibration(nDoubles, lastCellVertices); });
}

VINTARA_EXPORT void APDoTransform(ActivePen* pen, double* x, double* y, bool inverse)
{
    guarded([&] {
        // x and y are overwritten only after Transform returns; if it throws, both keep the
        // caller's values.
        const TVector p = pen->Transform(TVector(*x, *y), inverse);
        *x = p.x;
        *y = p.y;
    });
}

VINTARA_EXPORT void APDoRawInvTransform(ActivePen* pen, double* x, double* y)
{
    guarded([&] {
        const TVector p = pen->RawInvTransform(TVector(*x, *y));
        *x = p.x;
        *y = p.y;
    });
}

VINTARA_EXPORT int APGetThreshold(ActivePen* pen)
{
    return pen->GetThreshold();
}

VINTARA_EXPORT void APSetThreshold(ActivePen* pen, int threshold)
{
    pen->SetThreshold(threshold);
}

VINTARA_EXPORT void APClipScanArea(ActivePen* pen, int x, int y, int width, int height)
{
    pen->ClipScanArea(x, y, width, height);
}

// Kept as exported entry points; each of these four ignores its arguments and does nothing.
VINTARA_EXPORT void APSetSmoothing(ActivePen*, double)
{
}

VINTARA_EXPORT void APSetBlobCB(ActivePen*, void*)
{
}

VINTARA_EXPORT void APCreateBackgroundModel(ActivePen*)
{
}

VINTARA_EXPORT void APRemoveBackgroundModel(ActivePen*)
{
}

// Shows a grey frame (rows of exactly `width` bytes) in the "Preview" window;
// a threshold of 255 or less first thresholds the caller's buffer in place.
VINTARA_EXPORT void ShowImage(unsigned char* data, int width, int height, int threshold)
{
    // Bad arguments are rejected before guarded, so nothing is thresholded or shown for them.
    if (!data || width <= 0 || height <= 0)
        return;
    guarded([&] {
        // The Mat wraps the caller's buffer without copying it (OpenCV does not copy user data),
        // with a row step of exactly width bytes; in-place thresholding therefore changes the
        // caller's pixels.
        cv::Mat image(height, width, CV_8UC1, data, (size_t)width);
        // The unsigned cast makes any negative threshold huge, so it is skipped: -1 shows the
        // frame as it is, while 128 turns pixels above 128 into 255 and all others into 0.
        if ((unsigned)threshold <= 255)
            cv::threshold(image, image, threshold, 255, cv::THRESH_BINARY);
        // The thresholding above has already happened when no display is available; only the
        // showing is skipped.
        if (!debugDisplayAvailable())
            return;
        cv::imshow(kPreviewWindow, image);
        // The short waitKey lets highgui draw and handle the window's events before returning.
        cv::waitKey(kPreviewWaitMs);
    });
}

} // extern "C"
