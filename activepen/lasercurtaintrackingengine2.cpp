#include "lasercurtaintrackingengine2.h"

#include "Blob.h"
#include "GridHelper.h"
#include "GridIndex.h"
#include "ICorrection.h"
#include "OcvUndistortion.h"
#include "PointCells.h"
#include "filecheck/RegularFile.h"
#include "TPolygon.h"
#include "TransformGrid.h"
#include "blobcorrectionbyformula.h"
#include "blobfilter.h"
#include "debugdisplay.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

namespace {

const char* const kRefusedThreshold = "APSetEngineParams: refused a threshold of %g\n";
const char* const kRefusedNoiseMargin = "APSetEngineParams: refused a noise margin of %g\n";
const char* const kRefusedShiftTable =
    "APSetEngineParams: refused a shift table of %d rows of %d values (a frame uses at most %lld of either)\n";
const char* const kRefusedShift = "APSetEngineParams: refused a shift table whose value %lld is not finite\n";

const int kStylusKind = 6;
const int kFingerKind = 7;
const int kBackgroundCycle = 20;    // the background counter runs 1 .. 21, 0
const int kUnscannedBorder = 5;     // last rows and columns the finger scan leaves out
const int kStylusGrowth = 4;
const int kFingerGrowth = 3;
const double kSampleRadius = 40.0;
const double kScreenGridStretch = 10.0;
const int kSiftWidth = 16; // pixels sifted at once in the finger scan
const double kConfirmCellSide = 16.0;
// Measuring rectangles of one stylus frame dilated one by one; the next one
// has the whole frame dilated (about as costly as 26 of them).
const int kRectanglesBeforeWholeDilation = 24;

// |a - b| as TVector::length gives it.
double distance(const TVector& a, const TVector& b)
{
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

// (int) truncation toward zero, defined for every double: settings come
// from the host, so a NaN gives 0 and values beyond the int range stop at its
// ends.
int truncateToInt(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return (int)v;
}

// The level handed to OpenCV's binary threshold of a byte image. OpenCV
// converts it to int without a range check: a level beyond the int range or
// not a number would turn every pixel bright. No byte is above 255, nor
// above a level that is not a number; every byte is above -1 or any lower
// level.
double byteThresholdLevel(double level)
{
    if (!(level < 255.0))
        return 255.0;
    return level < -1.0 ? -1.0 : level;
}

// 1 - distance / range, 0 where that is negative; a range of zero (or a
// non-finite value from an unmapped geometry) gives 0, the far-corner value.
double fallOff(double distance, double range)
{
    if (!(range > 0.0))
        return 0.0;
    double factor = 1.0 - distance / range;
    if (!std::isfinite(factor) || factor < 0.0)
        return 0.0;
    return factor;
}

// A brightness setting that the int per-pixel tables can hold: not NaN, not
// infinite, within the int range.
bool fitsIntTable(double level)
{
    return level >= -2147483648.0 && level <= 2147483647.0;
}

// One shift table as the host hands it over.
struct ShiftTableInput
{
    const double* values;
    int perRow;
    int rows;
};

// Prints one refusal line and answers true, for refusesSettings.
template <typename... Values>
bool refusal(const char* format, Values... values)
{
    printf(format, values...);
    fflush(stdout);
    return true;
}

void fillShiftTable(LaserCurtainTrackingEngine2::ShiftTable& table, const double* values, int perRow, int rows)
{
    table.clear();
    for (int r = 0; r < rows; ++r) {
        std::vector<double> row;
        if (values && perRow > 0)
            row.assign(values + (size_t)r * perRow, values + (size_t)(r + 1) * perRow);
        table.push_back(row);
    }
}

// The background's slow pull toward a pixel value p, (int)(0.01 p + 0.99 b),
// for every pair of bytes: one lookup instead of floating-point work per pixel.
const std::vector<uint8_t>& slowPullTable()
{
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(256 * 256);
        for (int p = 0; p < 256; ++p)
            for (int b = 0; b < 256; ++b)
                t[p * 256 + b] = (uint8_t)(int)(0.01 * p + 0.99 * b);
        return t;
    }();
    return table;
}

// p / 255.0 for every byte p, the weight of a pixel in a weighted centre.
const std::vector<double>& brightnessWeights()
{
    static const std::vector<double> table = [] {
        std::vector<double> t(256);
        for (int p = 0; p < 256; ++p)
            t[p] = p / 255.0;
        return t;
    }();
    return table;
}

// The smallest integer difference p - b that the noise margin no longer
// explains: p - b < margin holds exactly when p - b < ceil(margin). Clamped,
// since byte differences lie within +-255; a NaN margin explains nothing.
int marginLimit(double margin)
{
    if (!(margin > -1000.0))
        return -1000;
    if (margin > 1000.0)
        return 1000;
    return (int)std::ceil(margin);
}

// The smallest rectangle within rect (which lies in the one-channel image)
// that holds every byte above level; empty when there is none. Rows are
// taken in 16-byte blocks where the image lets them be read whole.
cv::Rect boundsAbove(const cv::Mat& image, const cv::Rect& rect, int level)
{
    if (rect.empty() || level >= 255)
        return cv::Rect();
    if (level < 0)
        return rect;
    int left = rect.width, right = -1, top = -1, bottom = -1;
#if CV_SIMD128
    // A rectangle of 16 columns or fewer whose rows can all be read as
    // 16-byte blocks (the last row's is the last in memory): one block a row.
    if (rect.width <= 16 && image.dataend - (image.ptr<uchar>(rect.y + rect.height - 1) + rect.x) >= 16) {
        using namespace cv;
        static const uchar lanes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        const v_uint8x16 wanted = v_load(lanes) < v_setall_u8((uchar)rect.width);
        const v_uint8x16 threshold = v_setall_u8((uchar)level);
        unsigned columns = 0;
        for (int r = 0; r < rect.height; ++r) {
            const unsigned bits =
                (unsigned)v_signmask((v_load(image.ptr<uchar>(rect.y + r) + rect.x) > threshold) & wanted);
            if (bits) {
                columns |= bits;
                if (top < 0)
                    top = r;
                bottom = r;
            }
        }
        if (top < 0)
            return cv::Rect();
        left = __builtin_ctz(columns);
        right = 31 - __builtin_clz(columns);
        return cv::Rect(rect.x + left, rect.y + top, right - left + 1, bottom - top + 1);
    }
#endif
    auto mark = [&](int row, int first, int last) {
        left = std::min(left, first);
        right = std::max(right, last);
        if (top < 0)
            top = row;
        bottom = row;
    };
    for (int r = 0; r < rect.height; ++r) {
        const uchar* row = image.ptr<uchar>(rect.y + r) + rect.x;
        int first = -1, last = -1;
        int k = 0;
#if CV_SIMD128
        using namespace cv;
        static const uchar lanes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        const v_uint8x16 threshold = v_setall_u8((uchar)level);
        for (; k < rect.width; k += 16) {
            unsigned bits;
            if (k + 16 <= rect.width)
                bits = (unsigned)v_signmask(v_load(row + k) > threshold);
            else if (image.dataend - (row + k) >= 16)
                bits = (unsigned)v_signmask((v_load(row + k) > threshold) &
                                            (v_load(lanes) < v_setall_u8((uchar)(rect.width - k))));
            else
                break;
            if (bits) {
                if (first < 0)
                    first = k + __builtin_ctz(bits);
                last = k + 31 - __builtin_clz(bits);
            }
        }
#endif
        for (; k < rect.width; ++k) {
            if (row[k] > level) {
                if (first < 0)
                    first = k;
                last = k;
            }
        }
        if (first >= 0)
            mark(r, first, last);
    }
    if (top < 0)
        return cv::Rect();
    return cv::Rect(rect.x + left, rect.y + top, right - left + 1, bottom - top + 1);
}

// Counts the n consecutive bytes of row that are above level and then
// paints them (row may be an image's row that paint overwrites in place).
// Bytes up to `end` may be read and written back unchanged, which lets a
// short row be taken as one 16-byte block.
int countAndPaint(unsigned char* row, int n, int level, unsigned char paint, const unsigned char* end)
{
    int above = 0;
    int k = 0;
#if CV_SIMD128
    using namespace cv;
    if (level >= 0 && level < 255) {
        static const uchar lanes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        const v_uint8x16 threshold = v_setall_u8((uchar)level);
        const v_uint8x16 one = v_setall_u8(1);
        const v_uint8x16 painted = v_setall_u8(paint);
        for (; k + 16 <= n; k += 16) {
            above += (int)v_reduce_sum((v_load(row + k) > threshold) & one);
            v_store(row + k, painted);
        }
        if (k < n && end - (row + k) >= 16) {
            const v_uint8x16 wanted = v_load(lanes) < v_setall_u8((uchar)(n - k));
            const v_uint8x16 bytes = v_load(row + k);
            above += (int)v_reduce_sum((bytes > threshold) & wanted & one);
            v_store(row + k, v_select(wanted, painted, bytes));
            k = n;
        }
    }
#else
    (void)end;
#endif
    for (int j = k; j < n; ++j)
        above += row[j] > level;
    if (k < n)
        std::memset(row + k, paint, (size_t)(n - k));
    return above;
}

// A fresh list that refers to the same blobs, without a match table.
BlobList copyOfBlobs(BlobList& list)
{
    BlobList copy;
    copy.blobs = list.blobs;
    return copy;
}

} // namespace

LaserCurtainTrackingEngine2::LaserCurtainTrackingEngine2(int width, int height, int deviceModel, int, bool, double)
    : deviceModel(deviceModel), blobFilter(std::make_unique<BlobFilter>()), width(std::max(width, 0)),
      height(std::max(height, 0)), sideMin(6), sideMax(deviceModel == 1 ? 24 : 22), saturatedSideMin(10),
      saturatedSideMax(deviceModel == 1 ? 36 : 28)
{
    const size_t pixels = (size_t)this->width * this->height;
    cropMask = cv::Mat::zeros(this->height, this->width, CV_8UC1);
    workImage.create(this->height, this->width, CV_8UC1);
    measuringMask.create(this->height, this->width, CV_8UC1);
    sideTable.assign(pixels, 0);
    thresholdTable.assign(pixels, 0);
    marginTable.assign(pixels, 0);
    saturatedSideTable.assign(pixels, 0);
    thresholdAbove.assign(pixels, 1);
    blobFilter->setParams(nullptr, nullptr, this->width, this->height, deviceModel);
}

LaserCurtainTrackingEngine2::~LaserCurtainTrackingEngine2() = default;

int LaserCurtainTrackingEngine2::paintValue() const
{
    return truncateToInt(maxThreshold - 1);
}

// ---------------------------------------------------------------------------
// Modes, settings and callbacks

void LaserCurtainTrackingEngine2::SetExposureCallback(ExposureCallback callback)
{
    exposureCallback = callback;
}

void LaserCurtainTrackingEngine2::SetModeChangedCallback(ModeChangedCallback callback)
{
    modeChangedCallback = callback;
}

// A host may call a setter before registering its callbacks: an unset
// callback is skipped, never called.
void LaserCurtainTrackingEngine2::sendExposure()
{
    if (exposureCallback)
        exposureCallback(exposure);
}

void LaserCurtainTrackingEngine2::sendMode(int mode)
{
    if (modeChangedCallback)
        modeChangedCallback(mode);
}

void LaserCurtainTrackingEngine2::setParams(double, int, int stylusExposure, int fingerExposure, int, int,
                                            const double* shiftTableYValues, int shiftTableYPerRow,
                                            int shiftTableYRows, const double* shiftTableXValues,
                                            int shiftTableXPerRow, int shiftTableXRows, double threshold,
                                            double noiseMargin, const double*, int, int, const double*, int, int,
                                            bool, bool noInertia, double)
{
    if (refusesSettings(threshold, noiseMargin, shiftTableYValues, shiftTableYPerRow, shiftTableYRows,
                        shiftTableXValues, shiftTableXPerRow, shiftTableXRows))
        return;
    this->noiseMargin = noiseMargin;
    this->stylusExposure = stylusExposure;
    this->fingerExposure = fingerExposure;
    this->noInertia = noInertia;
    stylusFrameLimit = 8;
    fingerBlobLimit = 3;

    fillShiftTable(shiftTableY, shiftTableYValues, shiftTableYPerRow, shiftTableYRows);
    fillShiftTable(shiftTableX, shiftTableXValues, shiftTableXPerRow, shiftTableXRows);

    maxThreshold = (257.0 - noiseMargin > 252.0) ? threshold : 257.0 - noiseMargin;

    if (userMode == Finger || userMode == AutoSense)
        exposure = fingerExposure;
    else if (userMode == Stylus)
        exposure = stylusExposure;
    sendExposure();
}

// Settings that cannot work are refused whole, with one line, and the last
// good ones stay: a threshold or noise margin that is not a number, infinite
// or beyond what the int tables hold, shift tables longer than a frame can
// use, and shifts that are not finite (they would move every centre they
// reach to no position). No line across a frame crosses more pixels than its
// width and height together, so rows (or values in a row) beyond that number
// could never be told apart; counts of millions would only fill the memory.
// Counts of zero or less give empty tables or rows.
bool LaserCurtainTrackingEngine2::refusesSettings(double threshold, double noiseMargin, const double* valuesY,
                                                  int perRowY, int rowsY, const double* valuesX, int perRowX,
                                                  int rowsX) const
{
    if (!fitsIntTable(threshold))
        return refusal(kRefusedThreshold, threshold);
    if (!fitsIntTable(noiseMargin))
        return refusal(kRefusedNoiseMargin, noiseMargin);
    const long long longest = (long long)width + height;
    const ShiftTableInput tables[] = {{valuesY, perRowY, rowsY}, {valuesX, perRowX, rowsX}};
    for (const ShiftTableInput& table : tables) {
        if (table.rows > longest || (table.rows > 0 && table.perRow > longest))
            return refusal(kRefusedShiftTable, table.rows, table.perRow, longest);
        if (!table.values || table.rows <= 0 || table.perRow <= 0)
            continue;
        const long long count = (long long)table.rows * table.perRow;
        for (long long i = 0; i < count; ++i)
            if (!std::isfinite(table.values[i]))
                return refusal(kRefusedShift, i);
    }
    return false;
}

void LaserCurtainTrackingEngine2::setUserMode(int mode)
{
    if (userMode != Finger && mode == Finger)
        resetRequested = true;
    userMode = mode;
    if (mode == Finger || mode == AutoSense)
        exposure = fingerExposure;
    else if (mode == Stylus)
        exposure = stylusExposure;
    sendExposure();
    if (mode == AutoSense)
        autoSenseSubMode = Finger;
    sendMode(mode);
    blobFilter->setUserMode(mode);
}

void LaserCurtainTrackingEngine2::setAutoSenseMode(int subMode)
{
    exposure = fingerExposure;
    sendExposure();
    autoSenseSubMode = subMode;
    userMode = AutoSense;
    sendMode(AutoSense);
    blobFilter->setUserMode(AutoSense);
}

void LaserCurtainTrackingEngine2::resetBackgroundTable()
{
    resetRequested = true;
}

void LaserCurtainTrackingEngine2::setUndistortion(ICorrection* correction)
{
    undistortion = correction;
    blobFilter->updateParams(calibrationGrid, correction);
}

void LaserCurtainTrackingEngine2::setUndistortion2(BlobCorrectionByFormula* correction)
{
    formulaCorrection = correction;
}

// ---------------------------------------------------------------------------
// Geometry and per-pixel tables

void LaserCurtainTrackingEngine2::setCalibration(TransformGrid* grid)
{
    calibrationGrid = grid;
    blobFilter->updateParams(grid, undistortion);
    resetRequested = true;
}

bool LaserCurtainTrackingEngine2::Init(std::vector<TVector> rawPoints, std::vector<TVector> correctedPoints,
                                       std::vector<TVector> screenPoints, int columns, int screenWidth,
                                       int screenHeight, double offset)
{
    this->screenWidth = screenWidth;
    this->screenHeight = screenHeight;
    std::vector<TransformArea> cells;
    if (columns >= 2)
        cells = GridHelper::VerticesToAreas(screenPoints, correctedPoints, screenPoints, columns);
    screenOffset = offset;
    screenToCameraGrid = std::make_unique<TransformGrid>();
    screenToCameraGrid->SetAreas(cells);
    if (columns >= 2)
        screenToCameraGrid->ExtendHitAreas((float)kScreenGridStretch, (unsigned)columns);

    const double w = this->screenWidth;
    const double h = this->screenHeight;
    const double s = offset * w;
    const TransformGrid& grid = *screenToCameraGrid;
    const TVector a = grid.Filter(TVector(s, 0.0));
    const TVector b = grid.Filter(TVector(s, h));
    const TVector c = grid.Filter(TVector(s + w, 0.0));
    const TVector d = grid.Filter(TVector(s + w, h));
    const TVector e = grid.Filter(TVector(s + w / 2, 0.0));
    const TVector f = grid.Filter(TVector(s + w / 2, h));

    invertShifts = e.y > f.y;
    const double bottomEdge = (d - b).length();
    const double topEdge = (c - a).length();
    // Truncated before comparing, so edges that differ by a fraction of a
    // pixel count as equal.
    laserAtBottom = std::trunc(topEdge) < std::trunc(bottomEdge);

    setLaserMode(laserAtBottom);

    brightnessSamples = rawPoints;
    if (rawPoints.size() > 2) {
        for (size_t i = 0; i + 1 < rawPoints.size(); ++i)
            brightnessSamples.push_back((rawPoints[i] + rawPoints[i + 1]) / 2.0);
    }
    return laserAtBottom;
}

void LaserCurtainTrackingEngine2::setLaserMode(bool bottom)
{
    if (!screenToCameraGrid)
        return;
    const double centreX = screenOffset * screenWidth + screenWidth * 0.5;
    const double left = screenOffset * screenWidth;
    if (bottom) {
        laserOrigin = screenToCameraGrid->Filter(TVector(centreX, screenHeight));
        farCorner = screenToCameraGrid->Filter(TVector(left, 0.0));
    } else {
        laserOrigin = screenToCameraGrid->Filter(TVector(centreX, 0.0));
        farCorner = screenToCameraGrid->Filter(TVector(left, screenHeight));
    }
    originDistance = (farCorner - laserOrigin).length();

    const double verticalRange = std::fabs(farCorner.y - laserOrigin.y);
    const double thresholdSpan = maxThreshold - noiseMargin;
    for (int y = 0; y < height; ++y) {
        const double g = fallOff(std::fabs(y - laserOrigin.y), verticalRange);
        for (int x = 0; x < width; ++x) {
            const double f = fallOff(std::hypot(laserOrigin.x - x, laserOrigin.y - y), originDistance);
            const double w = deviceModel == 0 ? f * g : f * f;
            const int i = index(x, y);
            sideTable[i] = (int)(sideMin + (sideMax - sideMin) * w);
            saturatedSideTable[i] = (int)(saturatedSideMin + (saturatedSideMax - saturatedSideMin) * w);
            thresholdTable[i] = deviceModel == 0 ? truncateToInt(thresholdSpan * w + noiseMargin)
                                                 : truncateToInt(g * w * thresholdSpan + noiseMargin);
            thresholdAbove[i] = (uint8_t)(thresholdTable[i] >= 255 ? 255 : std::max(thresholdTable[i] + 1, 0));
            marginTable[i] = truncateToInt(40.0 * w + noiseMargin);
        }
    }
    blobFilter->populateSizeArrays(laserOrigin, farCorner, originDistance);
}

void LaserCurtainTrackingEngine2::setLaserDemoMode(bool demo)
{
    setLaserMode(laserAtBottom ? demo : true);
}

double LaserCurtainTrackingEngine2::CalcAvg(const unsigned char* frame, cv::Mat* drawImage, TVector centre) const
{
    if (brightnessSamples.empty() || !frame)
        return 0.0;
    const bool takeAll = centre.y == -1.0;
    const double pixels = (double)width * height;
    int taken = 0;
    int sum = 0;
    for (const TVector& s : brightnessSamples) {
        if (!takeAll && !((s - centre).length() < kSampleRadius))
            continue;
        // Samples that fall outside the frame are left out.
        const double offset = s.y * width + s.x;
        if (!(s.x >= 0.0 && s.x < width && offset >= 0.0 && offset < pixels))
            continue;
        sum += frame[(size_t)offset];
        ++taken;
        if (drawImage)
            cv::circle(*drawImage, cv::Point((int)s.x, (int)s.y), 2, cv::Scalar(0, 0, 255), 1, cv::LINE_8); // inside the frame
    }
    return taken ? (double)sum / taken : 0.0;
}

// ---------------------------------------------------------------------------
// The road of one frame

BlobList LaserCurtainTrackingEngine2::ProcessImage(const unsigned char* frame)
{
    blobs.clear();
    if (undistortionPreview && frame && undistortion) {
        showUndistortionPreview(frame);
        return copyOfBlobs(blobs);
    }
    if (!callbacksRegistered())
        return copyOfBlobs(blobs);

    const int detectionMode = userMode == AutoSense ? autoSenseSubMode : userMode;
    blobs = InnerProcessImage(frame, detectionMode);
    if (userMode == AutoSense)
        runAutoSenseStep();
    return copyOfBlobs(blobs);
}

void LaserCurtainTrackingEngine2::runAutoSenseStep()
{
    const bool empty = blobs.size() == 0;
    if (autoSenseSubMode == Stylus) {
        if (empty) {
            if (++emptyFrameCount > emptyFrameLimit) {
                if (exposure != fingerExposure) {
                    exposure = fingerExposure;
                    sendExposure();
                }
                autoSenseSubMode = Finger;
                sendMode(Finger);
                emptyFrameCount = 0;
            }
        } else {
            emptyFrameCount = 0;
        }
    } else if (autoSenseSubMode == Finger) {
        for (Blob* blob : blobs.blobs) {
            if (blob->kind == kStylusKind) {
                ++stylusFrameCount;
                break;
            }
            ++fingerBlobCount;
        }
        if (fingerBlobCount > fingerBlobLimit) {
            fingerBlobCount = 0;
            stylusFrameCount = 0;
        }
    }
    if (autoSenseSubMode != Stylus && stylusFrameCount > stylusFrameLimit) {
        if (exposure != stylusExposure) {
            exposure = stylusExposure;
            sendExposure();
        }
        autoSenseSubMode = Stylus;
        sendMode(Stylus);
        stylusFrameCount = 0;
        fingerBlobCount = 0;
    }
    if (empty)
        stylusFrameCount = 0;
}

BlobList LaserCurtainTrackingEngine2::InnerProcessImage(const unsigned char* frame, int mode)
{
    BlobList result;
    if (!frame || width == 0 || height == 0)
        return result;

    frameImage = cv::Mat(height, width, CV_8UC1, const_cast<unsigned char*>(frame), (size_t)width);
    if (showDebug)
        createDebugCanvas();
    frameImage.copyTo(workImage);
    CropImage(workImage);

    resetThisFrame = resetRequested;
    resetRequested = false;
    advanceBackgroundBookkeeping(mode);

    if (!debugCanvas.empty())
        drawDebugHeader();

    candidates.clear();
    if (mode == Stylus)
        findStylusCandidates(candidates);
    else if (mode == Finger && calibrationGrid && undistortion)
        findFingerCandidates(candidates);

    appendBlobs(candidates, mode, result);

    if (!debugCanvas.empty())
        completeDebugWindow(candidates, mode, result);
    frameImage = cv::Mat(); // the caller's frame is not ours to keep
    return result;
}

void LaserCurtainTrackingEngine2::advanceBackgroundBookkeeping(int mode)
{
    if (background.empty() && mode == Finger && calibrationGrid && undistortion) {
        // Zero-filled: the unscanned last rows and columns keep a defined value.
        const size_t pixels = (size_t)width * height;
        background.assign(pixels, 0);
        backgroundBackup.assign(pixels, 0);
        resetThisFrame = true;
        backgroundFrameCounter = 1;
    } else {
        backgroundFrameCounter = backgroundFrameCounter > kBackgroundCycle ? 0 : backgroundFrameCounter + 1;
    }
}

void LaserCurtainTrackingEngine2::appendBlobs(const std::vector<TVector>& found, int mode, BlobList& result)
{
    for (const TVector& c : found) {
        if (mode == Finger && !background.empty())
            restoreBackground(c.rect);
        // A full list refuses further blobs: create none it would not take.
        if (result.size() >= BlobList::kCapacity)
            continue;
        Blob* blob = new Blob(c.x, c.y, c.rect.width, c.rect.height);
        blob->kind = c.isStylus ? kStylusKind : kFingerKind;
        blob->size = c.blobSize;
        blob->shiftY = c.shiftY;
        blob->shiftX = c.shiftX;
        blob->meanIntensity = c.meanIntensity;
        if (!result.add(blob))
            delete blob;
    }
}

void LaserCurtainTrackingEngine2::restoreBackground(const cv::Rect& rect)
{
    const cv::Rect area = rect & cv::Rect(0, 0, width, height);
    for (int y = area.y; y < area.y + area.height; ++y) {
        const size_t row = (size_t)y * width;
        std::copy(backgroundBackup.begin() + row + area.x, backgroundBackup.begin() + row + area.x + area.width,
                  background.begin() + row + area.x);
    }
}

void LaserCurtainTrackingEngine2::CropImage(cv::Mat& image)
{
    if (scanPolygon)
        scanPolygon->CropImage(image, cropMask);
}

// ---------------------------------------------------------------------------
// Measuring

TVector LaserCurtainTrackingEngine2::GetSubPix(cv::Rect rect, const unsigned char* frame, const cv::Mat& mask,
                                               int threshold) const
{
    rect &= cv::Rect(0, 0, width, height);
    const int channels = mask.channels();
    const size_t step = mask.step;
    auto maskAt = [&](int x, int y) { return mask.data[(size_t)y * step + (size_t)x * channels]; };
    // Most squares of a flat or speckled frame hold few pixels above the
    // threshold, or none: walk only the part that holds them (found row by
    // row); the pixels left out are ones the walk skips.
    if (channels == 1) {
        rect = boundsAbove(mask, rect, threshold);
        if (rect.empty())
            return TVector(-1.0, -1.0);
    }

    // Columns outside, rows inside: the sums take the pixels in this order.
    const double* weights = brightnessWeights().data();
    int count = 0;
    int sum = 0;
    int maximum = 0;
    double weightSum = 0.0;
    double xSum = 0.0;
    double ySum = 0.0;
    for (int x = rect.x; x < rect.x + rect.width; ++x) {
        for (int y = rect.y; y < rect.y + rect.height; ++y) {
            if (maskAt(x, y) <= threshold)
                continue;
            const int p = frame[(size_t)y * width + x];
            ++count;
            sum += p;
            maximum = std::max(maximum, p);
            const double w = weights[p];
            weightSum += w;
            xSum += x * w;
            ySum += y * w;
        }
    }
    if (count == 0 || !(weightSum > 0.0))
        return TVector(-1.0, -1.0);
    TVector centre(xSum / weightSum, ySum / weightSum);
    centre.meanIntensity = (double)sum / count;
    centre.peakIntensity = maximum;
    return centre;
}

void LaserCurtainTrackingEngine2::ExpandAndClamp(cv::Rect* rect, int n) const
{
    rect->x -= n;
    rect->y -= n;
    rect->width += 2 * n;
    rect->height += 2 * n;
    if (rect->x < 0)
        rect->x = 0;
    if (rect->y < 0)
        rect->y = 0;
    // Shifted back so that the rectangle ends one pixel before the border.
    if (rect->x + rect->width >= width)
        rect->x = width - rect->width - 1;
    if (rect->y + rect->height >= height)
        rect->y = height - rect->height - 1;
    // A rectangle as wide or as tall as the frame cannot be shifted inside:
    // clip it to the frame.
    *rect &= cv::Rect(0, 0, width, height);
}

// ---------------------------------------------------------------------------
// Stylus detection

void LaserCurtainTrackingEngine2::findStylusCandidates(std::vector<TVector>& found)
{
    cv::threshold(workImage, workImage, byteThresholdLevel(maxThreshold), 255, cv::THRESH_BINARY);
    cv::findContours(workImage, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);

    int rectanglesDilated = 0;
    bool frameDilated = false;
    for (const std::vector<cv::Point>& contour : contours) {
        // Candidates beyond the list's capacity never become blobs; only the
        // debug window shows them.
        if (found.size() >= BlobList::kCapacity && debugCanvas.empty())
            break;
        cv::Rect rect = cv::boundingRect(contour);
        const cv::Moments moments = cv::moments(contour);
        if (!debugCanvas.empty())
            drawDebugContour(contour);
        if (!(moments.m00 > 0.0))
            continue;
        if (scanPolygon) {
            TVector centre(moments.m10 / moments.m00, moments.m01 / moments.m00);
            if (undistortion)
                centre = undistortion->filter(centre, false);
            if (scanPolygon->HitTest(centre) < 0.0)
                continue;
        }
        const double area = std::fabs(cv::contourArea(contour));
        ExpandAndClamp(&rect, kStylusGrowth);
        // The measuring mask (the frame dilated twice) is needed only inside
        // the rectangle; dilating that part alone still reads the frame
        // around it, so the values are those of the whole dilated frame.
        // Past a few dozen rectangles the whole frame, dilated once, costs
        // less.
        if (!rect.empty() && !frameDilated) {
            frameDilated = ++rectanglesDilated > kRectanglesBeforeWholeDilation;
            if (frameDilated)
                cv::dilate(frameImage, measuringMask, cv::Mat(), cv::Point(-1, -1), 2);
            else
                cv::dilate(frameImage(rect), measuringMask(rect), cv::Mat(), cv::Point(-1, -1), 2);
        }
        TVector candidate = GetSubPix(rect, frameImage.data, measuringMask, 0);
        candidate.isStylus = true;
        candidate.blobSize = area;
        candidate.rect = rect;
        if (candidate.x == -1.0 || candidate.y == -1.0)
            continue;
        found.push_back(std::move(candidate));
        if (!debugCanvas.empty())
            drawDebugContour(contour);
    }
    contours.clear();
}

// ---------------------------------------------------------------------------
// Finger detection and background model

// One pixel of the finger scan: skipped when painted; a local maximum above
// its threshold is examined unless the background explains it (then the
// background takes 1 % of its value); on the update frame every other pixel
// moves the background halfway. True when a spot was found there: its square
// is painted, which may change what later pixels of the row hold.
inline bool LaserCurtainTrackingEngine2::scanPixel(int x, int y, const ScanConstants& scan,
                                                   std::vector<TVector>& found)
{
    const int w = scan.width;
    const int i = y * w + x;
    const unsigned char* work = scan.work;
    const int p = work[i];
    if (p == scan.paint)
        return false;
    int b = scan.background[i];
    const bool maximum = p > scan.threshold[i] && p >= work[i + 1] && p >= work[i + w] && p >= work[i + w + 1] &&
                         x != 0 && y != 0;
    if (maximum) {
        if (p - b >= scan.marginLimit)
            return examineMaximum(x, y, found);
        b = scan.slowPull[p * 256 + b];
    }
    if (scan.updateFrame) {
        scan.backup[i] = (uint8_t)b;
        b = (p + b) >> 1; // (int)(0.5 p + 0.5 b), exact for bytes
    }
    scan.background[i] = (uint8_t)b;
    return false;
}

void LaserCurtainTrackingEngine2::findFingerCandidates(std::vector<TVector>& found)
{
    cv::dilate(workImage, measuringMask, cv::Mat(), cv::Point(-1, -1), 2);
    // A frame no wider or no higher than the unscanned border has no pixel
    // to scan (nor background to reset); the filters still run and take the
    // empty list as their history.
    if (width > kUnscannedBorder && height > kUnscannedBorder)
        scanForSpots(found);

    ConfirmBlob(&found, workImage.data);
    blobFilter->sizeFilter(&found);
    blobFilter->removeNoiseNearStylus(&found);
    blobFilter->addBlobs(found);
    blobFilter->MergeStylus(&found);
    mapToScreen(found);
}

void LaserCurtainTrackingEngine2::scanForSpots(std::vector<TVector>& found)
{
    const unsigned char* frame = frameImage.data;
    const int lastX = width - 1 - kUnscannedBorder;
    const int lastY = height - 1 - kUnscannedBorder;

    if (resetThisFrame) {
        for (int y = 0; y <= lastY; ++y) {
            const size_t row = (size_t)y * width;
            std::copy(frame + row, frame + row + lastX + 1, background.begin() + row);
            std::copy(frame + row, frame + row + lastX + 1, backgroundBackup.begin() + row);
        }
    }

    const bool updateFrame = backgroundFrameCounter == 0;
    const ScanConstants scan{paintValue(),        marginLimit(noiseMargin), slowPullTable().data(),
                             updateFrame,         workImage.data,           thresholdTable.data(),
                             background.data(),   backgroundBackup.data(),  width};
    for (int y = 0; y <= lastY; ++y) {
        int x = 0;
        // Pixels are sifted 16 at a time for possible maxima, which are then
        // decided exactly, strictly in scan order; the other pixels need
        // nothing, or on the update frame the halfway move, done for all of
        // them at once. A spot found paints later pixels of the row: the
        // moves of later pixels are then undone and the sifting restarts
        // after it. A maximum that is no spot changes nothing but its own
        // background.
        while (x + kSiftWidth <= lastX + 1) {
            const int i = index(x, y);
            uint8_t savedBackground[kSiftWidth];
            uint8_t savedBackup[kSiftWidth];
            if (updateFrame) {
                std::copy(&background[i], &background[i] + kSiftWidth, savedBackground);
                std::copy(&backgroundBackup[i], &backgroundBackup[i] + kSiftWidth, savedBackup);
            }
            unsigned bits = siftMaxima(i, updateFrame);
            int next = x + kSiftWidth;
            while (bits) {
                const int k = __builtin_ctz(bits);
                bits &= bits - 1;
                if (scanPixel(x + k, y, scan, found)) {
                    if (updateFrame) {
                        std::copy(savedBackground + k + 1, savedBackground + kSiftWidth, &background[i + k + 1]);
                        std::copy(savedBackup + k + 1, savedBackup + kSiftWidth, &backgroundBackup[i + k + 1]);
                    }
                    next = x + k + 1;
                    break;
                }
            }
            x = next;
        }
        for (; x <= lastX; ++x)
            scanPixel(x, y, scan, found);
    }
}

// Bit k set where pixel i + k may be a local maximum above its threshold: a
// superset (the byte threshold map rounds thresholds of 255 and more down).
// On the update frame the other unpainted pixels of the 16 move the
// background halfway to their value.
unsigned LaserCurtainTrackingEngine2::siftMaxima(int i, bool updateFrame)
{
    const unsigned char* work = workImage.data;
    const int paint = paintValue();
#if CV_SIMD128
    using namespace cv;
    // A paint value outside the byte range never equals a pixel.
    const bool paintable = paint >= 0 && paint <= 255;
    const v_uint8x16 p = v_load(work + i);
    const v_uint8x16 unpainted = paintable ? (p != v_setall_u8((uchar)paint)) : v_setall_u8(255);
    const v_uint8x16 possible = (p >= v_load(thresholdAbove.data() + i)) & (p >= v_load(work + i + 1)) &
                                (p >= v_load(work + i + width)) & (p >= v_load(work + i + width + 1)) & unpainted;
    if (updateFrame) {
        const v_uint8x16 move = unpainted & ~possible;
        const v_uint8x16 b = v_load(&background[i]);
        v_uint16x8 pLow, pHigh, bLow, bHigh;
        v_expand(p, pLow, pHigh);
        v_expand(b, bLow, bHigh);
        const v_uint8x16 halfway = v_pack((pLow + bLow) >> 1, (pHigh + bHigh) >> 1);
        v_store(&backgroundBackup[i], v_select(move, b, v_load(&backgroundBackup[i])));
        v_store(&background[i], v_select(move, halfway, b));
    }
    return (unsigned)v_signmask(possible);
#else
    unsigned bits = 0;
    for (int k = 0; k < kSiftWidth; ++k) {
        const int j = i + k;
        const int p = work[j];
        const bool possible = p >= thresholdAbove[j] && p >= work[j + 1] && p >= work[j + width] &&
                              p >= work[j + width + 1] && p != paint;
        if (possible) {
            bits |= 1u << k;
        } else if (updateFrame && p != paint) {
            backgroundBackup[j] = background[j];
            background[j] = (uint8_t)((p + background[j]) >> 1);
        }
    }
    return bits;
#endif
}

// A local maximum above its threshold that stands clearly above the
// background: a spot if the ring around it is dark enough. True for a spot
// (its square is painted).
bool LaserCurtainTrackingEngine2::examineMaximum(int x, int y, std::vector<TVector>& found)
{
    const int i = index(x, y);
    unsigned char* work = workImage.data;
    int half = sideTable[i] / 2;
    int count = 0;
    int ringMax = 0;
    int localThreshold = 0;
    if (blobAt(work, measuringMask, x, y, half, &count, &ringMax, &localThreshold) == NoSpot) {
        if (backgroundFrameCounter == 0)
            updateBackgroundPeriodically(i, work[i]);
        return false;
    }
    TVector candidate;
    if (measureFingerCandidate(x, y, half, count, localThreshold, i, candidate))
        found.push_back(std::move(candidate));
    return true;
}

// The camera measurements of a spot's square. False for a square with no
// weighted pixel: it gives no centre and is dropped, as the stylus detection
// drops one, before anything indexes tables with it (on a flat background
// most spots the ring test lets through end here).
bool LaserCurtainTrackingEngine2::measureFingerCandidate(int x, int y, int half, int count, int localThreshold,
                                                         int tableIndex, TVector& candidate)
{
    cv::Rect square(x - half, y - half, 2 * half, 2 * half);
    ExpandAndClamp(&square, kFingerGrowth);
    candidate = GetSubPix(square, frameImage.data, measuringMask, localThreshold);
    if (candidate.x == -1.0 || candidate.y == -1.0)
        return false;
    candidate.rect = square;
    candidate.sideLength = 2 * half;
    candidate.thresholdUsed = thresholdTable[tableIndex];
    candidate.blobSize = count;
    return true;
}

// The screen position of each candidate's square centre, normalised to the
// screen segment, and the shifts the shift tables give there. Only the
// candidates that become blobs need them (the filters measure in camera
// pixels or map the centres themselves); their lens corrections go in one
// batch.
void LaserCurtainTrackingEngine2::mapToScreen(std::vector<TVector>& found) const
{
    const size_t mapped = std::min(found.size(), (size_t)BlobList::kCapacity);
    std::vector<cv::Point2d> centres;
    centres.reserve(mapped);
    for (size_t i = 0; i < mapped; ++i) {
        const cv::Rect& square = found[i].rect;
        centres.emplace_back(square.x + square.width / 2, square.y + square.height / 2);
    }
    OcvUndistortion::filterPositions(undistortion, centres);
    const GridIndex cells(*calibrationGrid, mapped);
    const double sign = invertShifts ? -1.0 : 1.0;
    for (size_t i = 0; i < mapped; ++i) {
        TVector& candidate = found[i];
        const TVector screen = cells.Position(TVector(centres[i].x, centres[i].y));
        candidate.normScreenY = screen.y / screenHeight;
        candidate.normScreenX = (screen.x - screenOffset * screenWidth) / screenWidth;
        candidate.shiftX = sign * GridHelper::shiftAt(shiftTableX, candidate.normScreenX, candidate.normScreenY);
        candidate.shiftY = sign * GridHelper::shiftAt(shiftTableY, candidate.normScreenX, candidate.normScreenY);
    }
}

// Called on the update frame only (one frame in 22).
void LaserCurtainTrackingEngine2::updateBackgroundPeriodically(int i, int value)
{
    backgroundBackup[i] = background[i];
    background[i] = (uint8_t)(int)(0.5 * value + 0.5 * background[i]);
}

int LaserCurtainTrackingEngine2::blobAt(const unsigned char* image, const cv::Mat&, int x, int y, int& half,
                                        int* count, int* ringMax, int* localThreshold)
{
    if (x <= 0 || y <= 0 || x >= width - 1 || y >= height - 1)
        return NoSpot;
    const int i = index(x, y);
    const int p = image[i];
    if (!background.empty()) {
        const int b = background[i];
        if (noiseMargin > p - b) {
            // Pixels not clearly above the background pull it slowly their way.
            background[i] = (uint8_t)(int)(0.01 * p + 0.99 * b);
            return NoSpot;
        }
    } else if (noiseMargin > p) {
        return NoSpot;
    }
    const int peak = std::max({p, (int)image[i - 1], (int)image[i + 1], (int)image[i - width], (int)image[i + width]});

    int average = 0;
    if (!brightAtCenter(image, x, y, half, peak, &average, ringMax)) {
        if (!(peak > maxThreshold))
            return NoSpot;
        half = saturatedSideTable[i] / 2;
        if (!brightAtCenter(image, x, y, half, peak, &average, ringMax))
            return NoSpot;
    }
    *localThreshold = truncateToInt(average + 0.5 * noiseMargin);

    const int x0 = std::max(x - half, 0);
    const int y0 = std::max(y - half, 0);
    if (y + half > height)
        half = height - y - 1;
    if (x + half > width)
        half = width - x - 1;
    unsigned char* work = workImage.data;
    const unsigned char paint = (unsigned char)paintValue();
    const int rowLength = x + half - x0;
    for (int yy = y0; yy < y + half && rowLength > 0; ++yy) {
        if (image == work) {
            // Row by row: count first, then paint.
            *count += countAndPaint(work + index(x0, yy), rowLength, *localThreshold, paint,
                                    work + (size_t)width * height);
        } else {
            const unsigned char* row = image + index(x0, yy);
            for (int k = 0; k < rowLength; ++k)
                *count += row[k] > *localThreshold;
            std::memset(work + index(x0, yy), paint, (size_t)rowLength);
        }
    }
    return SpotFound;
}

bool LaserCurtainTrackingEngine2::brightAtCenter(const unsigned char* image, int x, int y, int half, int peak,
                                                 int* average, int* maximum) const
{
    // In doubles: a host's margin saturates the table at the int limits.
    const double limit = peak > maxThreshold ? peak - 20.0 : (double)peak - marginTable[index(x, y)];
    const int x0 = std::max(x - half, 0);
    const int y0 = std::max(y - half, 0);
    int h = half;
    if (y + h > height - 1)
        h = height - 1 - y;
    if (x + h > width - 1)
        h = width - 1 - x;
    const int x1 = x + h;
    const int y1 = y + h;

    // The limit is a whole number: as a byte level, a pixel is above it
    // exactly when it is above the limit.
    const int level = limit < -1.0 ? -1 : limit > 255.0 ? 255 : (int)limit;
    int sum = 0;
    int visited = 0;
    int largest = 0;
    auto visit = [&](int xx, int yy) {
        const int v = image[index(xx, yy)];
        if (v > level)
            return false;
        sum += v;
        ++visited;
        largest = std::max(largest, v);
        return true;
    };
    bool dark = true;
    for (int yy = y0; yy < y1 && dark; ++yy)
        dark = visit(x0, yy) && visit(x1, yy);
    for (int xx = x0; xx < x1 && dark; ++xx)
        dark = visit(xx, y0) && visit(xx, y1);
    *maximum = largest;
    if (!dark || visited == 0)
        return false;
    *average = sum / visited;
    return true;
}

// Each candidate in list order: removed when a candidate still in the list
// lies within four of its sides and is brighter by more than three margins;
// otherwise, with no candidate that close, kept only if the wide ring around
// it is dark. Candidates are compared with their neighbours only (filed by
// cells of the frame), and removals are marked, then taken out at the end:
// the candidates still in the list at any turn are the later ones and the
// earlier ones that stayed.
void LaserCurtainTrackingEngine2::ConfirmBlob(std::vector<TVector>* list, const unsigned char* image) const
{
    std::vector<TVector>& candidates = *list;
    const size_t n = candidates.size();
    const PointCells cells(candidates, kConfirmCellSide);
    // The brightest peak filed in each cell, and in all: a cell whose
    // brightest is not brighter by more than three margins cannot remove
    // anyone.
    std::vector<double> brightest(cells.cellCount(), -std::numeric_limits<double>::infinity());
    double brightestOfAll = -std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < n; ++i) {
        if (cells.cellOf(i) < 0)
            continue;
        double& cellBrightest = brightest[(size_t)cells.cellOf(i)];
        cellBrightest = std::max(cellBrightest, candidates[i].peakIntensity);
        brightestOfAll = std::max(brightestOfAll, cellBrightest);
    }

    std::vector<char> removed(n, 0);
    for (size_t k = 0; k < n; ++k) {
        const TVector& c = candidates[k];
        const int xc = (int)c.x;
        const int yc = (int)c.y;
        if (xc < 0 || yc < 0 || xc >= width || yc >= height) {
            removed[k] = 1; // no centre inside the frame to confirm
            continue;
        }
        const double reach = 4.0 * c.sideLength;
        const double outshine = 3.0 * marginTable[index(xc, yc)];
        // With no candidate anywhere bright enough to remove it, the first
        // neighbour found settles the candidate.
        const bool anyMayOutshine = brightestOfAll - c.peakIntensity > outshine;
        bool isolated = true;
        bool outshone = false;
        cells.forEachCellNear(c, reach, [&](size_t cell, const int* first, const int* last) {
            const bool mayOutshine = brightest[cell] - c.peakIntensity > outshine;
            if (!isolated && !mayOutshine)
                return true;
            for (const int* j = first; j != last; ++j) {
                const TVector& o = candidates[(size_t)*j];
                if ((size_t)*j == k || removed[(size_t)*j] || !(distance(o, c) < reach))
                    continue;
                if (o.peakIntensity - c.peakIntensity > outshine) {
                    outshone = true;
                    return false;
                }
                isolated = false;
                if (!mayOutshine)
                    return anyMayOutshine;
            }
            return true;
        });
        if (outshone) {
            removed[k] = 1;
        } else if (isolated) {
            int average = 0;
            int maximum = 0;
            removed[k] = !brightAtCenter(image, xc, yc, 2 * c.sideLength, (int)c.peakIntensity, &average, &maximum);
        }
    }
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i)
        if (!removed[i])
            candidates[kept++] = std::move(candidates[i]);
    candidates.resize(kept);
}

// ---------------------------------------------------------------------------
// Debug views

namespace {

const char* const kDebugWindowPrefix = "Debug_simple - ";
const char* const kPreviewWindowName = "undistortion";
const int kDebugCanvasWidth = 1200;
const int kDebugCanvasHeight = 600;
const int kPreviewCanvasWidth = 2000;
const int kPreviewCanvasHeight = 1800;
const int kPreviewFrameOffset = 600;
const cv::Size kPreviewShownSize(800, 600);
const int kDebugKeyWaitMs = 5;
const int kPreviewKeyWaitMs = 4;

const cv::Scalar kMagenta(255, 0, 255);
const cv::Scalar kRed(0, 0, 255);
const cv::Scalar kYellow(0, 255, 255);
const cv::Scalar kWhite(255, 255, 255);
const cv::Scalar kOrange(0, 100, 255);
const cv::Scalar kStylusSquare(255, 100, 0);
const cv::Scalar kGreen(0, 255, 0);
const cv::Scalar kBlack(0, 0, 0);

// At most six significant digits, whole values without a decimal point,
// whatever locale the host has set.
std::string formatNumber(double value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(6);
    out << value;
    return out.str();
}

// Ints as plain decimals, however large.
std::string formatNumber(int value)
{
    return std::to_string(value);
}

void putDebugText(cv::Mat& canvas, const std::string& text, cv::Point at, const cv::Scalar& colour)
{
    cv::putText(canvas, text, at, cv::FONT_HERSHEY_PLAIN, 1.0, colour, 1, cv::LINE_AA);
}

cv::Point truncated(const TVector& p)
{
    return cv::Point(truncateToInt(p.x), truncateToInt(p.y));
}

} // namespace

void LaserCurtainTrackingEngine2::setDebug(bool show, bool preview, int id)
{
    debugWindowName = kDebugWindowPrefix + std::to_string(id);
    showDebug = show;
    if (!show && debugDisplayAvailable()) {
        try {
            cv::destroyWindow(debugWindowName);
        } catch (const cv::Exception&) {
            // No window of that name was ever shown.
        }
    }
    undistortionPreview = preview;
}

void LaserCurtainTrackingEngine2::makeDebugSnapshot(const char* path, const unsigned char* frame)
{
    if (!path || !frame || width == 0 || height == 0)
        return;
    // The image is encoded in the format the extension names, then written
    // only into a regular file or a new one: a FIFO would hold the host.
    const char* extension = std::strrchr(path, '.');
    if (!extension || std::strchr(extension, '/'))
        return;
    try {
        const cv::Mat image(height, width, CV_8UC1, const_cast<unsigned char*>(frame), (size_t)width);
        std::vector<uchar> encoded;
        if (cv::imencode(extension, image, encoded))
            RegularFile::writeWhole(path, encoded.data(), encoded.size());
    } catch (const cv::Exception&) {
        // A snapshot that cannot be written is lost.
    }
}

void LaserCurtainTrackingEngine2::createDebugCanvas()
{
    debugCanvas = cv::Mat::zeros(kDebugCanvasHeight, kDebugCanvasWidth, CV_8UC3);
}

void LaserCurtainTrackingEngine2::drawDebugHeader()
{
    const cv::Rect area = cv::Rect(0, 0, width, height) & cv::Rect(0, 0, debugCanvas.cols, debugCanvas.rows);
    cv::Mat grey = workImage(area);
    cv::Mat target = debugCanvas(area);
    cv::cvtColor(grey, target, cv::COLOR_GRAY2BGR);
    const double average = CalcAvg(workImage.data, nullptr, TVector(-1.0, -1.0));
    putDebugText(debugCanvas, "AVG intens: " + formatNumber(average) + " Exposure: " + std::to_string(exposure),
                 cv::Point(20, 20), kMagenta);
}

void LaserCurtainTrackingEngine2::drawDebugContour(const std::vector<cv::Point>& contour)
{
    cv::polylines(debugCanvas, contour, true, kRed, 1, cv::LINE_8);
}

void LaserCurtainTrackingEngine2::completeDebugWindow(const std::vector<TVector>& found, int mode,
                                                      const BlobList& result)
{
    for (const TVector& c : found) {
        const std::string common = " Size: " + formatNumber(std::round(c.blobSize)) +
                                   "width: " + formatNumber(c.rect.width) +
                                   " Peak: " + formatNumber(std::round(c.peakIntensity));
        if (mode == Stylus) {
            cv::circle(debugCanvas, truncated(c), 8, kYellow, 1, cv::LINE_8);
            putDebugText(debugCanvas, common + " Peakfactor: " + formatNumber(c.peakIntensity / c.meanIntensity),
                         cv::Point(20, 115), kWhite);
        } else {
            const cv::Scalar colour = c.isStylus ? kStylusSquare : kOrange;
            for (int half : {c.sideLength / 2, 2 * c.sideLength}) {
                cv::rectangle(debugCanvas, truncated(TVector(c.x - half, c.y - half)),
                              truncated(TVector(c.x + half, c.y + half)), colour, 1, cv::LINE_8);
            }
            putDebugText(debugCanvas,
                         common + " sideLen: " + formatNumber(c.sideLength) +
                             " Thresh Used: " + formatNumber(c.thresholdUsed),
                         cv::Point(20, 115), kWhite);
        }
    }

    const bool display = debugDisplayAvailable();
    if (!debugWindowCreated && display) {
        cv::namedWindow(debugWindowName, cv::WINDOW_AUTOSIZE);
        debugWindowCreated = true;
    }

    uint32_t hitCell = TransformGrid::NoArea;
    if (!result.blobs.empty() && calibrationGrid) {
        TVector p = result.blobs.front()->center();
        if (undistortion)
            p = undistortion->filter(p, false);
        if (formulaCorrection)
            p = formulaCorrection->filter(p);
        cv::circle(debugCanvas, truncated(p), 3, kOrange, 1, cv::LINE_8);
        hitCell = calibrationGrid->GetAreaIndex(p);
    }
    if (calibrationGrid) {
        for (size_t i = 0; i < calibrationGrid->areas.size(); ++i) {
            while (cellColours.size() < i + 1) {
                cv::RNG& rng = cv::theRNG();
                cellColours.push_back(cv::Scalar(rng.uniform(100, 255), rng.uniform(100, 255), rng.uniform(100, 255)));
            }
            std::vector<cv::Point> quad;
            for (const TVector& v : calibrationGrid->areas[i].hitArea.vertices)
                quad.push_back(truncated(v));
            cv::polylines(debugCanvas, quad, true, i == hitCell ? kBlack : cellColours[i], 1, cv::LINE_8);
        }
    }
    if (scanPolygon) {
        for (const TVector& v : scanPolygon->vertices)
            cv::circle(debugCanvas, truncated(v), 1, kGreen, 1, cv::LINE_8);
    }
    cv::circle(debugCanvas, truncated(laserOrigin), 5, kMagenta, cv::FILLED, cv::LINE_8);
    cv::circle(debugCanvas, truncated(farCorner), 3, kMagenta, cv::FILLED, cv::LINE_8);

    if (display) {
        cv::imshow(debugWindowName, debugCanvas);
        cv::waitKey(kDebugKeyWaitMs);
    }
    debugCanvas.release();
}

void LaserCurtainTrackingEngine2::showUndistortionPreview(const unsigned char* frame)
{
    const OcvUndistortion* lens = dynamic_cast<const OcvUndistortion*>(undistortion);
    if (!lens || width == 0 || height == 0)
        return;
    cv::Mat canvas = cv::Mat::zeros(kPreviewCanvasHeight, kPreviewCanvasWidth, CV_8UC1);
    const cv::Mat image(height, width, CV_8UC1, const_cast<unsigned char*>(frame), (size_t)width);
    const cv::Rect place = cv::Rect(kPreviewFrameOffset, kPreviewFrameOffset, width, height) &
                           cv::Rect(0, 0, canvas.cols, canvas.rows);
    image(cv::Rect(0, 0, place.width, place.height)).copyTo(canvas(place));

    // The principal point moves with the frame's place on the canvas; the
    // stage's own matrix is left as it was.
    auto undistortStage = [&](const cv::Mat& cameraMatrix, const cv::Mat& coefficients) {
        if (cameraMatrix.rows != 3 || cameraMatrix.cols != 3 || cameraMatrix.type() != CV_64F ||
            coefficients.empty())
            return;
        cv::Mat shifted = cameraMatrix.clone();
        shifted.at<double>(0, 2) += kPreviewFrameOffset;
        shifted.at<double>(1, 2) += kPreviewFrameOffset;
        cv::Mat next;
        cv::undistort(canvas, next, shifted, coefficients);
        canvas = next;
    };
    if (!lens->stack.empty()) {
        for (const auto& stage : lens->stack)
            undistortStage(stage->intrinsic_matrix, stage->distortion_coeffs);
    } else {
        undistortStage(lens->intrinsic_matrix, lens->distortion_coeffs);
    }

    cv::Mat shown;
    cv::resize(canvas, shown, kPreviewShownSize, 0, 0, cv::INTER_LINEAR);
    if (debugDisplayAvailable()) {
        cv::imshow(kPreviewWindowName, shown);
        cv::waitKey(kPreviewKeyWaitMs);
    }
}
