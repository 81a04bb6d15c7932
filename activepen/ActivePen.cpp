#include "ActivePen.h"

#include "BlobList.h"
#include "GridHelper.h"
#include "GridIndex.h"
#include "Interpolation.h"
#include "OcvUndistortion.h"
#include "TransformGrid.h"
#include "blobcorrectionbyformula.h"
#include "fingergestureanalyzer.h"
#include "lasercurtaintrackingengine2.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Camera frame size the lens calibrations of the pen assume.
constexpr int kLensImageWidth = 752;
constexpr int kLensImageHeight = 480;

constexpr double kBezierFactor = 0.4;
constexpr int kFingerExtraHoldFrames = 2;
constexpr float kHitAreaScale = 1.1f;
constexpr int kHitAreaScaleMode = 4;
constexpr float kBorderReach = 5.0f;

const char* const kDebugDirectory = "debug/";
const char* const kRejectedCalibration = "APSetTransform: refused a calibration of %u doubles as %u x %u points\n";
const char* const kRejectedPoint = "APSetTransform: refused a calibration whose point %u is not finite\n";
const char* const kRejectedBlobSize =
    "APSetTransform: refused a calibration whose point %u has a blob size that is negative or not finite\n";
const char* const kRejectedCorrectedPoint =
    "APSetTransform: refused a calibration whose point %u is not finite after lens correction\n";
const char* const kRejectedCell =
    "APSetTransform: refused a calibration whose cell %zu cannot map (corners on one line or not finite)\n";

// A corner whose sine is below this is flat: its two edges lie on one line
// up to rounding.
constexpr double kMinCornerSine = 1e-9;

// Prints one refusal line; the calibration it refuses returns false.
template <typename... Values>
bool refused(const char* format, Values... values)
{
    printf(format, values...);
    fflush(stdout);
    return false;
}

// No three of the quad's four corners on one line: each three of them are a
// corner and its two neighbours, so every corner must have a sine clear of
// zero. Coincident corners, and corners so far apart that the products
// overflow, fail as well.
bool cornersSpanThePlane(const TPolygon& quad)
{
    const std::vector<TVector>& v = quad.vertices;
    if (v.size() != 4)
        return false;
    for (size_t i = 0; i < 4; ++i) {
        const TVector previous = v[(i + 3) % 4] - v[i];
        const TVector next = v[(i + 1) % 4] - v[i];
        if (!(std::fabs(previous.cross(next)) > kMinCornerSine * previous.length() * next.length()))
            return false;
    }
    return true;
}

// A cell maps when its perspective transform is regular and finite: the
// transform between two quads is singular exactly when one of them has three
// corners on one line, and its determinant overflows or vanishes when the
// quads lie beyond what doubles can carry through it.
bool cellCanMap(const TransformArea& cell)
{
    PerspectiveTransform transform = cell.transform;
    const double determinant = transform.getDeterminant();
    return cornersSpanThePlane(transform.srcQuad) && cornersSpanThePlane(transform.dstQuad) &&
           std::isfinite(determinant) && determinant != 0.0;
}

// A random colour as the debug images use it: (r3 mod 255) + 100, r2 mod 255, r1 mod 255.
cv::Scalar randomColour()
{
    const int r1 = rand();
    const int r2 = rand();
    const int r3 = rand();
    return cv::Scalar((r3 % 255) + 100, r2 % 255, r1 % 255);
}

cv::Point pixel(const TVector& v)
{
    return cv::Point((int)v.x, (int)v.y);
}

void saveDebugImage(const std::string& name, const cv::Mat& image)
{
    try {
        cv::imwrite(kDebugDirectory + name + ".png", image);
    } catch (const cv::Exception&) {
        // A debug image that cannot be written is simply not there.
    }
}

// The points of one calibration: as given, corrected by each lens
// correction, and on the screen.
struct CalibrationPoints
{
    GridHelper::VertexList raw, corrected, corrected2, screen;
};

// Cuts the points into the cells of grids 1 to 4 (corrected to screen,
// second corrected to screen, screen to corrected, screen to raw), the hit
// areas of the first three enlarged. False, after one refusal line, when a
// corrected point is not finite or a cell cannot map.
bool cutIntoUsableCells(const CalibrationPoints& points, int n, std::vector<TransformArea> (&cells)[4])
{
    for (size_t k = 0; k < points.raw.size(); ++k) {
        const TVector& p = points.corrected[k];
        const TVector& q = points.corrected2[k];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(q.x) || !std::isfinite(q.y))
            return refused(kRejectedCorrectedPoint, (unsigned)k);
    }
    cells[0] = GridHelper::VerticesToAreas(points.corrected, points.screen, points.corrected, n);
    cells[1] = GridHelper::VerticesToAreas(points.corrected2, points.screen, points.corrected2, n);
    cells[2] = GridHelper::VerticesToAreas(points.screen, points.corrected, points.screen, n);
    cells[3] = GridHelper::VerticesToAreas(points.screen, points.raw, points.screen, n);
    for (const std::vector<TransformArea>& list : cells)
        for (size_t k = 0; k < list.size(); ++k)
            if (!cellCanMap(list[k]))
                return refused(kRejectedCell, k);
    for (int g = 0; g < 3; ++g)
        for (TransformArea& cell : cells[g])
            cell.ExtendHitArea(kHitAreaScale, kHitAreaScaleMode);
    return true;
}

} // namespace

void ActivePen::Start(int width, int height, double smoothB, double smoothA, double inertiaZone, bool forceInertia,
                      int deviceModel, int engineInt, bool engineBool, double engineDouble)
{
    this->inertiaZone = inertiaZone;
    this->forceInertia = forceInertia;
    engine = new LaserCurtainTrackingEngine2(width, height, deviceModel, engineInt, engineBool, engineDouble);

    cameraToScreen = new TransformGrid();
    cameraToScreen2 = new TransformGrid();
    screenToCamera = new TransformGrid();
    screenToRawCamera = new TransformGrid();
    trackedBlobs = new BlobList();

    listSmoother = new Interpolation(smoothA);
    bezierSmoother = new Interpolation(kBezierFactor);
    zoneSmoother = new Interpolation(smoothB);

    output = new double[kMaxRecords * kRecordDoubles]();
    calibrationBuffer = new std::vector<double>(kCalibrationBufferDoubles, 0.0);

    undistortion = new OcvUndistortion();
    manualUndistortion = new OcvUndistortion();
    formulaCorrection = new BlobCorrectionByFormula();
    gestureAnalyzer = new FingerGestureAnalyzer();
    reportedPlaces = new ReportedPlaces();
    scanPolygon = nullptr;

    engine->setUndistortion(undistortion);
    engine->setUndistortion2(formulaCorrection);
}

double* ActivePen::Convert(unsigned char* frame, int* count, int holdFrames)
{
    BlobList found = engine->ProcessImage(frame);
    leaveOutUncorrectable(found, undistortion, manualUndistortion);

    // Finger touches are held two frames longer; a host's hold time near the
    // int limit stays at the limit (held for good) instead of overflowing.
    const int mode = engine->getUserMode();
    if (mode == Finger || (mode == AutoSense && engine->getAutoSenseSubMode() == Finger))
        holdFrames = holdFrames > INT_MAX - kFingerExtraHoldFrames ? INT_MAX : holdFrames + kFingerExtraHoldFrames;

    trackedBlobs->mergeWith(found, holdFrames);

    const bool inertia = inertiaWanted(found);
    if (inertia)
        listSmoother->InertiaCurveFilter(trackedBlobs, Interpolation::kAutomaticWeight);
    bezierSmoother->BezierCurveFilter(trackedBlobs, false);
    if (inertia && inertiaZone < 1.0 && cameraToScreen->IsReady())
        smoothInZone();

    // Forget the histories of blobs that have left the tracked list.
    listSmoother->DropHistoriesNotIn(trackedBlobs);
    bezierSmoother->DropHistoriesNotIn(trackedBlobs);
    zoneSmoother->DropHistoriesNotIn(trackedBlobs);

    const int records = writeTrackedRecords(*trackedBlobs, output, cameraToScreen, cameraToScreen2, undistortion,
                                            manualUndistortion, *reportedPlaces);
    if (count)
        *count = records;
    return output;
}

// Inertia smoothing runs for finger blobs (the first found blob after
// tracking decides) or always when forced, unless the engine switched it off.
bool ActivePen::inertiaWanted(BlobList& found) const
{
    if (engine->getNoInertia())
        return false;
    if (forceInertia)
        return true;
    if (found.blobs.empty())
        return false;
    // The tracked list owns the found blobs now; look the first one up there,
    // so that a blob the list refused is never read.
    Blob* first = found.blobs.front();
    const auto& tracked = trackedBlobs->blobs;
    if (std::find(tracked.begin(), tracked.end(), first) == tracked.end())
        return false;
    return first->kind == FingerBlob;
}

void ActivePen::smoothInZone()
{
    const GridIndex cells(*cameraToScreen, trackedBlobs->blobs.size());
    for (Blob* blob : trackedBlobs->blobs) {
        TVector c = undistortion->filter(blob->center(), true);
        c = cells.Position(c);
        if (c.y / cameraToScreen->height > inertiaZone)
            zoneSmoother->InertiaCurveFilter(blob, Interpolation::kAutomaticWeight);
        else
            zoneSmoother->ResetList(blob);
    }
}

bool ActivePen::calibrationShapeValid(unsigned nDoubles, unsigned columns, unsigned rows) const
{
    const unsigned long long n = columns;
    return columns == rows && n >= 2 && (unsigned long long)nDoubles == 2 * n * n;
}

bool ActivePen::SetCalibration(double* cameraPoints, double* screenPoints, double* blobSizes, unsigned nDoubles,
                               unsigned columns, unsigned rows, bool rawPoints, int width, int height, double offset,
                               bool useZoom)
{
    if (!calibrationShapeValid(nDoubles, columns, rows) || !cameraPoints || !screenPoints || !blobSizes)
        return refused(kRejectedCalibration, nDoubles, columns, rows);
    // A point at NaN or infinity would make the cells around it map to
    // nonsense; the last good calibration stays instead.
    for (unsigned i = 0; i < nDoubles; ++i)
        if (!std::isfinite(cameraPoints[i]) || !std::isfinite(screenPoints[i]))
            return refused(kRejectedPoint, i / 2);
    // The size of point k stands at index 2k; the records report it
    // interpolated between the points.
    for (unsigned i = 0; i < nDoubles; i += 2)
        if (!(std::isfinite(blobSizes[i]) && blobSizes[i] >= 0.0))
            return refused(kRejectedBlobSize, i / 2);

    // Correcting the points moves the lens model's centre (and a zoom
    // calibration switches the second correction off); a calibration refused
    // after that puts both back.
    const bool secondCorrectionWasReady = manualUndistortion->ready;
    const cv::Mat lensModelBefore = undistortion->intrinsic_matrix.clone();
    if (useZoom)
        manualUndistortion->ready = false;
    if (undistortion->stack.empty())
        undistortion->correctIntrinsicFileCenter(cameraPoints, (int)nDoubles);

    CalibrationPoints points;
    for (unsigned i = 0; i + 1 < nDoubles; i += 2) {
        const TVector r(cameraPoints[i], cameraPoints[i + 1]);
        TVector p = r;
        TVector q = r;
        if (!rawPoints) {
            const TVector z = useZoom ? formulaCorrection->zoom(r) : r;
            q = manualUndistortion->filter(z, true);
            p = undistortion->filter(z, true);
        }
        p.blobSize = blobSizes[i];
        points.raw.push_back(r);
        points.corrected.push_back(p);
        points.corrected2.push_back(q);
        points.screen.push_back(TVector(screenPoints[i], screenPoints[i + 1]));
    }
    const int n = (int)columns;
    std::vector<TransformArea> cells[4];
    if (!cutIntoUsableCells(points, n, cells)) {
        manualUndistortion->ready = secondCorrectionWasReady;
        undistortion->intrinsic_matrix = lensModelBefore;
        return false;
    }

    TransformGrid* grids[] = {cameraToScreen, cameraToScreen2, screenToCamera, screenToRawCamera};
    for (int g = 0; g < 4; ++g) {
        grids[g]->width = width;
        grids[g]->height = height;
        grids[g]->ResetCalibration();
        grids[g]->SetAreas(cells[g]);
        grids[g]->ExtendHitAreas(kBorderReach, columns);
    }
    for (TransformGrid* grid : {cameraToScreen, cameraToScreen2}) {
        grid->columns = (int)columns;
        grid->rows = (int)rows;
    }

    const bool laserAtBottom = engine->Init(points.raw, points.corrected, points.screen, n, width, height, offset);
    engine->setCalibration(cameraToScreen);
    return laserAtBottom;
}

TVector ActivePen::Transform(TVector p, bool inverse)
{
    return inverse ? screenToCamera->Filter(p) : cameraToScreen->Filter(p);
}

TVector ActivePen::RawInvTransform(TVector p)
{
    return screenToRawCamera->Filter(p);
}

double* ActivePen::GetCalibration(int* nDoubles, int* lastCellVertices)
{
    std::vector<double>& buffer = *calibrationBuffer;
    size_t needed = 0;
    for (const TransformArea& cell : cameraToScreen->areas)
        needed += 2 * cell.hitArea.vertices.size();
    // Never smaller than at start, so the pointer a host holds stays valid
    // unless a larger grid makes the buffer grow.
    if (buffer.size() < needed)
        buffer.resize(needed, 0.0);

    size_t written = 0;
    for (const TransformArea& cell : cameraToScreen->areas) {
        const auto& vertices = cell.hitArea.vertices;
        for (const TVector& v : vertices) {
            buffer[written++] = v.x;
            buffer[written++] = v.y;
        }
        if (!vertices.empty() && lastCellVertices)
            *lastCellVertices = (int)vertices.size();
    }
    if (nDoubles)
        *nDoubles = (int)written;
    return buffer.data();
}

ActivePen::LensCalibration ActivePen::calibrateLens(OcvUndistortion* correction, const char* call, int passes,
                                                    double* points, int columns, int rows, double focalScale)
{
    if (columns <= 0 || rows <= 0 || !points)
        return LensCalibration::Failed;
    // A grid too large to calibrate is refused before its size overflows.
    if ((long long)columns * rows > OcvUndistortion::MaxGridPoints)
        return LensCalibration::Failed;
    std::vector<cv::Point2f> converted =
        OcvUndistortion::convert(points, columns * rows, columns, rows, formulaCorrection);
    if (converted.empty())
        return LensCalibration::Failed;
    // The chain is built aside and reaches the pen only when it corrects the
    // part of the pen's frame that the grid covers (the chain calibration
    // corrects the points it is given in place).
    const std::vector<cv::Point2f> grid = converted;
    OcvUndistortion candidate;
    if (!candidate.init(converted.data(), columns, rows, kLensImageWidth, kLensImageHeight, passes, nullptr, nullptr,
                        focalScale))
        return LensCalibration::Failed;
    if (!candidate.correctsAreaOf(grid, engine->getWidth(), engine->getHeight())) {
        refused(OcvUndistortion::RefusedFoldingModel, call);
        return LensCalibration::Refused;
    }
    correction->stack = std::move(candidate.stack);
    correction->ready = true;
    return LensCalibration::Taken;
}

bool ActivePen::InitUndistortion(int passes, double* points, int columns, int rows, double focalScale)
{
    return calibrateLens(undistortion, "APInitUndistortion4", passes, points, columns, rows, focalScale) ==
           LensCalibration::Taken;
}

bool ActivePen::InitUndistortionManual(int passes, double* points, int columns, int rows, double focalScale)
{
    if (columns <= 0 || rows <= 0)
        return false;
    const LensCalibration outcome =
        calibrateLens(manualUndistortion, "APInitUndistortionMC", passes, points, columns, rows, focalScale);
    // A refused model leaves the second correction as it was, on or off.
    if (outcome == LensCalibration::Refused)
        return false;
    manualUndistortion->ready = outcome == LensCalibration::Taken;
    return manualUndistortion->ready;
}

void ActivePen::ResetCalibration()
{
    cameraToScreen->ResetCalibration();
}

void ActivePen::SetLaserDemoMode(bool on)
{
    engine->setLaserDemoMode(on);
}

void ActivePen::SetThreshold(int)
{
}

int ActivePen::GetThreshold()
{
    return 0;
}

void ActivePen::ClipScanArea(int, int, int, int)
{
}

void ActivePen::drawCalibration(std::vector<TVector> points, std::vector<TVector> marks, int columns, char* name)
{
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (const TVector& p : points) {
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
    }
    const int left = (int)minX, top = (int)minY;
    const int imageWidth = (int)maxX - left, imageHeight = (int)maxY - top;
    if (imageWidth <= 0 || imageHeight <= 0 || !name)
        return;
    for (TVector& p : points)
        p = TVector(p.x - left, p.y - top);

    cv::Mat image(imageHeight, imageWidth, CV_8UC3, cv::Scalar::all(0));
    for (const std::vector<TVector>& quad : GridHelper::VerticesToQuads(points, columns)) {
        const cv::Scalar colour = randomColour();
        for (const TVector& v : quad)
            cv::circle(image, pixel(v), 1, cv::Scalar(0, 255, 0), 1);
        for (size_t i = 0; i < quad.size(); ++i)
            cv::line(image, pixel(quad[i]), pixel(quad[(i + 1) % quad.size()]), colour, 1);
    }
    for (const TVector& m : marks)
        cv::circle(image, pixel(m), 3, cv::Scalar(0, 0, 255), 1);
    saveDebugImage(name, image);
}

void ActivePen::drawAreas(std::vector<TransformArea> cells)
{
    cv::Mat image(kLensImageHeight, kLensImageWidth, CV_8UC3, cv::Scalar::all(0));
    for (const TransformArea& cell : cells) {
        const auto& vertices = cell.hitArea.vertices;
        const cv::Scalar colour = randomColour();
        for (const TVector& v : vertices)
            cv::circle(image, pixel(v), 1, cv::Scalar(0, 255, 0), 1);
        const size_t corners = std::min<size_t>(4, vertices.size());
        for (size_t i = 0; i < corners; ++i)
            cv::line(image, pixel(vertices[i]), pixel(vertices[(i + 1) % corners]), colour, 1);
    }
    saveDebugImage("hitareas", image);
}
