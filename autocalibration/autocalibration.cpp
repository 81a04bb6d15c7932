#include "autocalibration.h"

#include "dotcentrecheck.h"
#include "foundgridcheck.h"

#include "utility.h"

#include <QCoreApplication>
#include <QFile>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <locale>
#include <sstream>
#include <thread>

namespace kvac {

namespace {

const char kConfFileName[] = "/ACConf.txt";
const char kDebugDirName[] = "debug/";
const char kResultFilePrefix[] = "ACSRC";
const char kTemporaryResultPrefix[] = ".kvac-result-";
const char kWindowName[] = "fullscreen";

const char kCallbacksNotSet[] = "Callbacks are not set! SetExposureCB and GetImageCB need to be set. Exit.";
const char kNoConfiguration[] = "Could not load configuration, exitting";
// Settings that can never give a result, each told by the line that holds it.
const char kGridTooLarge[] = "[AC] settings line %d (%s %d): a run holds at most %d, exitting";
const char kTooManyColumns[] = "[AC] settings line 0 (columns %d): the dot detector keeps at most %d dots of a row, "
                               "exitting";
const char kHiddenRow[] = "[AC] settings line 1 (rows %d): the dots of row %d lie inside the area lit while that row is "
                          "shown and cannot be seen, exitting";
const char kNegativeRadius[] = "[AC] settings line 2 (dot radius %g): a radius below 0 draws no dots, exitting";
const char kNegativeGrowth[] = "[AC] settings line 20 (dot growth %g): row %d would be drawn with a radius below 0, "
                               "exitting";
const char kDotTallerThanScreen[] = "[AC] settings lines 2 and 20 (dot radius %g, dot growth %g): row %d would be drawn "
                                   "with a radius of %d, its dots taller than the screen, exitting";
const char kSideDotOffScreen[] = "[AC] settings line 3 (side margin %g): the dot of row %d, column %d, drawn with a "
                                 "radius of %d (settings lines 2 and 20), would reach off the screen and be seen "
                                 "cut, exitting";
const char kVerticalDotOffScreen[] = "[AC] settings line 4 (vertical margin %g): the dots of row %d, drawn with a "
                                     "radius of %d (settings lines 2 and 20), would reach off the screen and be seen "
                                     "cut, exitting";
const char kColumnsTouch[] = "[AC] settings lines 0, 2, 3 and 20 (columns %d, dot radius %g, side margin %g, dot "
                             "growth %g): the dots of columns %d and %d of row %d would touch or change places, "
                             "exitting";
const char kRowsOutOfOrder[] = "[AC] settings lines 1 and 4 (rows %d, vertical margin %g): rows %d and %d would be "
                               "drawn at one height or in reverse order, exitting";
const char kUnusableDelay[] = "[AC] settings line 21 (initial delay %d): it must be above 0 and at most %d ms, "
                              "exitting";
const char kBadSizes[] = "[AC] screen and camera frame sizes must be positive, exitting";
const char kNoDisplay[] = "[AC] no display to project on, exitting";
const char kAllEnumerated[] = "[AC] all cameras enumerated and set to best exposure ";
const char kCapsNotEmpty[] = "caps.size != 0";
const char kRunFailed[] = "[AC] failed, returning";
const char kRunDone[] = "[AC] done ,returning succesfully";
const char kGettingBackground[] = "[AC] Getting background.";
const char kReadingConfig[] = "[AC] reading config in: %s\n";
const char kConfigError[] = "Auto Calibration Error - Could not read configuration file: %s\n";
const char kConfigDone[] = "[AC] reading ACConf.txt done";
const char kResultNotWritten[] = "[AC] could not write the result file %s\n";
const char kResultNotFinite[] = "[AC] corrected dot positions are not finite numbers (settings lines 5, 14 to 19), "
                                "the result file %s is not written\n";
const char kWritingFile[] = "[AC] writing in file ";
// A row whose points cannot be the dots projected: it counts as missed.
const char kPointsAtOnePlace[] = "[AC] row %d: points %d and %d were found at one place (%g, %g), the row is not "
                                 "taken";
const char kPointOutsideSegment[] = "[AC] row %d: point %d (%g, %g) lies outside the camera's view of the segment, "
                                    "the row is not taken";
const char kNoDotAtPoint[] = "[AC] row %d: the frame shows no dot at point %d (%g, %g), the row is not taken";
const char kDotCutByFrame[] = "[AC] row %d: the camera does not see the whole dot at point %d (%g, %g), the row is "
                              "not taken";
// A row that does not fit the grid of the rows found with it.
const char kRowOffGrid[] = "[AC] row %d: %s, the row is not taken\n";
const char kTooMuchExposure[] = "Too much exposure seems like very small screen use less exposure final exposure %d";

// Settings lines and the grid the run can handle.
const int kLastSettingsLine = 21;
const int kMaxGridSide = 1000;
const int kMaxInitialDelayMs = 10000;
// The settings give the dot radius for a segment 1024 pixels wide.
const double kRadiusPerSegmentPixel = 1.0 / 1024.0;

const int kExposureSettleMs = 30;
const int kProbeSettleMs = 30;
const int kCaptureSettleMs = 20;
const int kMaskSettleMs = 200;
const int kDelayFrameMs = 100;
const int kBottomRowExtraWaitMs = 100;
const int kT3MaxExposure = 999;
const double kExposureSearchLimit = 1000.0;
const int kWhiteAttempts = 3;

// Two points of a row nearer than this (camera pixels) are one dot found twice.
const double kSamePlacePx = 1.0;
// A dot's brightest pixel lies at most this far (camera pixels) from its
// centre.
const int kDotPeakReach = 2;
// The spread of Gaussian noise is its median absolute deviation times this.
const double kMadToSigma = 1.4826;

// The T2 sensor is 640 x 480, every other type the 752 x 480 T3 sensor.
const int kT2FrameWidth = 640;
const int kT3FrameWidth = 752;
const int kResultFrameHeight = 480;

// A display is needed for the projection: a Qt host's application already
// has one, a Qt platform other than xcb (offscreen, wayland) brings its own;
// for xcb the X server must answer, otherwise the window system would end
// the host process.
bool displayAvailable()
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && app->inherits("QGuiApplication"))
        return true;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform && std::strncmp(platform, "xcb", 3) != 0)
        return true;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return false;
    Display* display = XOpenDisplay(name);
    if (!display)
        return false;
    XCloseDisplay(display);
    return true;
}

// Decimal number with optional sign, point and exponent; anything else is 0.
double parseSettingValue(const std::string& text)
{
    size_t i = 0;
    const size_t n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
        ++i;
        ++digits;
    }
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return 0.0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < n && (text[j] == '+' || text[j] == '-'))
            ++j;
        const size_t expStart = j;
        while (j < n && std::isdigit(static_cast<unsigned char>(text[j])))
            ++j;
        if (j == expStart)
            return 0.0;
        i = j;
    }
    if (i != n)
        return 0.0;
    const char* begin = text.data();
    if (*begin == '+')
        ++begin;
    double value = 0.0;
    const auto result = std::from_chars(begin, text.data() + n, value);
    if (result.ec != std::errc())
        return 0.0;
    return value;
}

std::string trim(const std::string& text)
{
    const char* space = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

std::string valueText(const std::string& line)
{
    const size_t colon = line.find(':');
    return trim(colon == std::string::npos ? line : line.substr(colon + 1));
}

double wholePart(double value)
{
    return static_cast<double>(utility::truncToInt(value));
}

// A new, empty file in dir that no other writer uses. Its name starts with a
// dot and is no result file name.
int createTemporaryFile(const std::string& dir, std::string& path)
{
    const int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        path = dir + kTemporaryResultPrefix + std::to_string(getpid()) + "-" + std::to_string(attempt);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Writes all of text; false when any part of it could not be written.
bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

AutoCalibration::AutoCalibration(const char* savePath_, const char* confDir, bool multiCamera_,
                                 int camWidth_, int camHeight_, int fullScreenWidth_, int screenHeight_)
    : multiCamera(multiCamera_),
      confFile(std::string(confDir ? confDir : "") + kConfFileName),
      debugPath(std::string(savePath_ ? savePath_ : "") + "/" + kDebugDirName),
      savePath(std::string(savePath_ ? savePath_ : "") + "/"),
      fullScreenWidth(fullScreenWidth_),
      screenWidth(fullScreenWidth_),
      screenHeight(screenHeight_),
      camWidth(camWidth_),
      camHeight(camHeight_),
      classifier(new Classifier())
{
}

AutoCalibration::~AutoCalibration()
{
    dispose();
}

void AutoCalibration::dispose()
{
    projectionMask.release();
    background.release();
    whiteReference.release();
    canvas.release();
    currentFrame.release();
    classifier.reset();
    caps.clear();
    if (windowOpen_) {
        windowOpen_ = false;
        // Runs from the destructor as well: nothing may escape from here.
        try {
            cv::destroyAllWindows();
            cv::waitKey(1); // lets the window system take the window off the screen
        } catch (const std::exception&) {
        }
    }
    ImageSource::setExposureCB = nullptr;
    ImageSource::getImageCB = nullptr;
}

// ---------------------------------------------------------------------------
// Settings file and result file

bool AutoCalibration::loadConf(const QString& path)
{
    const QByteArray pathBytes = path.toLocal8Bit();
    utility::log(kReadingConfig, pathBytes.constData());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        utility::log(kConfigError, file.errorString().toLocal8Bit().constData());
        return false;
    }
    const QByteArray content = file.readAll();
    file.close();

    std::string text(content.constData(), static_cast<size_t>(content.size()));
    int line = 0;
    size_t begin = 0;
    while (begin < text.size() && line <= kLastSettingsLine) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        std::string current = text.substr(begin, end - begin);
        if (!current.empty() && current.back() == '\r')
            current.pop_back();
        storeSetting(line, parseSettingValue(valueText(current)));
        ++line;
        begin = end + 1;
    }
    utility::log("%s\n", kConfigDone);
    return true;
}

void AutoCalibration::storeSetting(int line, double value)
{
    switch (line) {
    case 0: columns = utility::truncToInt(value); break;
    case 1: rows = utility::truncToInt(value); break;
    case 2: dotRadius = value; break;
    case 3: sideMargin = value; break;
    case 4: verticalMargin = value; break;
    case 5: sideColumnShift = value; break;
    case 6: detectorParam1 = value; break;
    case 7: detectorParam2 = value; break;
    case 8: detectorParam3 = value; break;
    case 9: minExposure = wholePart(value); break;
    case 11: exposure = wholePart(value); break;
    case 12: exposureStep = wholePart(value); break;
    case 14: cornerFactorFirst = value; break;
    case 15: cornerFactorLast = value; break;
    case 16: xRatioFirst = value; break;
    case 17: xRatioLast = value; break;
    case 18: yRatioFirst = value; break;
    case 19: yRatioLast = value; break;
    case 20: dotGrowth = value; break;
    case 21: initialDelay = utility::truncToInt(value); break;
    default: break; // lines 10 and 13 are not used
    }
}

std::string AutoCalibration::settingsRefusal() const
{
    if (columns > kMaxGridSide)
        return utility::format(kGridTooLarge, 0, "columns", columns, kMaxGridSide);
    if (rows > kMaxGridSide)
        return utility::format(kGridTooLarge, 1, "rows", rows, kMaxGridSide);
    // A grid below 2 x 2 has no dots: its segment fails on the run's own path.
    const bool dots = columns >= 2 && rows >= 2;
    if (dots && columns > Classifier::kMaxCandidates)
        return utility::format(kTooManyColumns, columns, Classifier::kMaxCandidates);
    if (initialDelay <= 0 || initialDelay > kMaxInitialDelayMs)
        return utility::format(kUnusableDelay, initialDelay, kMaxInitialDelayMs);
    if (!dots)
        return std::string();
    if (wholePart(dotRadius) < 0)
        return utility::format(kNegativeRadius, wholePart(dotRadius));
    for (int r = 0; r < rows; ++r)
        if (1 + r * dotGrowth < 0)
            return utility::format(kNegativeGrowth, dotGrowth, r);
    const int tallRow = firstRowTallerThanScreen();
    if (tallRow >= 0)
        return utility::format(kDotTallerThanScreen, wholePart(dotRadius), dotGrowth, tallRow,
                               rowDotRadius(segmentDotRadius(wholePart(dotRadius)), tallRow));
    const std::string misplaced = misplacedDotsRefusal();
    if (!misplaced.empty())
        return misplaced;
    const int hidden = firstHiddenRow();
    if (hidden >= 0)
        return utility::format(kHiddenRow, rows, hidden);
    return std::string();
}

// Dots that the camera would see cut by the screen's edge or merged with
// their neighbours, and rows out of order: the centre found would not be the
// drawn dot's, or the result would give the dots the wrong screen places.
// Every segment's dots are weighed as the run lays them out and draws them.
std::string AutoCalibration::misplacedDotsRefusal() const
{
    const double radius = segmentDotRadius(wholePart(dotRadius));
    const int segments = std::max(cameraCount, 1);
    for (int s = 0; s < segments; ++s) {
        // Inner segments differ only in their place: the outer two and the
        // inner ones next to them stand for all.
        if (s > 1 && s < segments - 2)
            s = segments - 2;
        const PointList grid = segmentGrid(s, radius, nullptr, nullptr, nullptr);
        // The grid runs column by column, each column from row 0 down.
        for (int j = 0; j + 1 < rows; ++j)
            if (utility::truncToInt(grid[j + 1].y) <= utility::truncToInt(grid[j].y))
                return utility::format(kRowsOutOfOrder, rows, wholePart(verticalMargin), j, j + 1);
        const PointLists patternRows = CalibrationHelper::extractRows(grid, columns, rows, true);
        for (int r = 0; r < static_cast<int>(patternRows.size()); ++r) {
            const std::string refusal = rowDotsRefusal(patternRows[r], r, rowDotRadius(radius, r));
            if (!refusal.empty())
                return refusal;
        }
    }
    return std::string();
}

// The dots of one row as drawn at their whole-pixel centres: each wholly on
// the screen and apart from the next by at least one pixel.
std::string AutoCalibration::rowDotsRefusal(const PointList& row, int rowIndex, int radius) const
{
    const long long r = radius;
    const long long lastX = utility::truncToInt(fullScreenWidth) - 1;
    const long long lastY = utility::truncToInt(screenHeight) - 1;
    for (int c = 0; c < static_cast<int>(row.size()); ++c) {
        const long long x = utility::truncToInt(row[c].x);
        if (x - r < 0 || x + r > lastX)
            return utility::format(kSideDotOffScreen, sideMargin, rowIndex, c, radius);
        const long long y = utility::truncToInt(row[c].y);
        if (y - r < 0 || y + r > lastY)
            return utility::format(kVerticalDotOffScreen, wholePart(verticalMargin), rowIndex, radius);
    }
    for (int c = 0; c + 1 < static_cast<int>(row.size()); ++c) {
        const long long x = utility::truncToInt(row[c].x);
        const long long gap = utility::truncToInt(row[c + 1].x) - x;
        if (gap <= 2 * r + 1)
            return utility::format(kColumnsTouch, columns, wholePart(dotRadius), sideMargin, dotGrowth, c, c + 1,
                                   rowIndex);
    }
    return std::string();
}

// The screen positions of a segment's dots, as the run lays them out.
PointList AutoCalibration::segmentGrid(int segment, double radius, double* rightOut, double* leftOut,
                                       double* verticalOut) const
{
    const int segments = std::max(cameraCount, 1);
    const double left = segment == 0 ? sideMargin : 0.0;
    const double right = segment == segments - 1 ? sideMargin : 0.0;
    const int offset = segment * utility::truncToInt(screenWidth);
    const int dotSize = utility::truncToInt(radius);
    return CalibrationHelper::calcCalibrationPoints(columns, rows, utility::truncToInt(screenWidth),
                                                    utility::truncToInt(screenHeight), dotSize, dotSize, right, left,
                                                    utility::truncToInt(verticalMargin), offset, 0, rightOut, leftOut,
                                                    verticalOut);
}

// The first row whose dots would be drawn taller than the screen: no part of
// the screen is left to tell one dot from the next (and drawing such a dot
// takes time in proportion to its radius). -1 when every row's dots fit.
int AutoCalibration::firstRowTallerThanScreen() const
{
    const double radius = segmentDotRadius(wholePart(dotRadius));
    for (int r = 0; r < rows; ++r)
        if (2.0 * rowDotRadius(radius, r) + 1 > screenHeight)
            return r;
    return -1;
}

// The first row whose dots, drawn as the run draws them, lie wholly inside
// the contrast area laid out for that row: white dots on a white area, black
// ones on a black area in the inverted pass. Such a row belongs to the other
// half of the screen; the area does not give way to it. -1 when every row
// can be seen.
int AutoCalibration::firstHiddenRow() const
{
    const double radius = segmentDotRadius(wholePart(dotRadius));
    const std::vector<DotSpan> spans = drawnDotSpans(radius);
    const int lastScreenRow = utility::truncToInt(screenHeight) - 1;
    for (int r = 0; r < static_cast<int>(spans.size()); ++r) {
        const int dotTop = std::max(spans[r].top, 0);
        const int dotBottom = std::min(spans[r].bottom, lastScreenRow);
        double litFrom;
        double litTo;
        baseContrastAreaYRange(r < topRowLimit, radius, litFrom, litTo);
        if (dotTop <= dotBottom && dotTop >= utility::truncToInt(litFrom) && dotBottom <= utility::truncToInt(litTo))
            return r;
    }
    return -1;
}

// Every segment has the same rows: where each row's dots lie on the screen
// does not depend on the segment.
std::vector<AutoCalibration::DotSpan> AutoCalibration::drawnDotSpans(double radius) const
{
    const int dotSize = utility::truncToInt(radius);
    const PointList grid = CalibrationHelper::calcCalibrationPoints(
        columns, rows, utility::truncToInt(screenWidth), utility::truncToInt(screenHeight), dotSize, dotSize,
        sideMargin, sideMargin, utility::truncToInt(verticalMargin), 0, 0, nullptr, nullptr, nullptr);
    const PointLists patternRows = CalibrationHelper::extractRows(grid, columns, rows, true);
    std::vector<DotSpan> spans;
    for (int r = 0; r < static_cast<int>(patternRows.size()); ++r) {
        // A radius or a margin of the settings may be as large as an int
        // holds: the edges are summed as doubles and held within int's range.
        const double y = utility::truncToInt(patternRows[r].front().y);
        const double dotRadiusOfRow = std::max(rowDotRadius(radius, r), 0);
        spans.push_back({utility::truncToInt(y - dotRadiusOfRow), utility::truncToInt(y + dotRadiusOfRow)});
    }
    return spans;
}

QString AutoCalibration::resultFilePath(int cameraIndex) const
{
    return QString::fromStdString(savePath + "/" + kResultFilePrefix + std::to_string(cameraIndex));
}

std::string AutoCalibration::resultFileText(const PointLists& finalCols, double rightOut, double leftOut,
                                            double verticalOut, int segment) const
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(15);
    out << columns << '\n'
        << rows << '\n'
        << rightOut / screenWidth << '\n'
        << leftOut / screenWidth << '\n'
        << verticalOut / screenHeight << '\n'
        << segment << '\n'
        << 0 << '\n'
        << (sensorType == 0 ? kT2FrameWidth : kT3FrameWidth) << '\n'
        << kResultFrameHeight << '\n';
    for (int c = 0; c < columns && c < static_cast<int>(finalCols.size()); ++c) {
        const PointList& col = finalCols[c];
        for (int k = 0; k < rows && k < static_cast<int>(col.size()); ++k)
            out << col[k].x << '\n' << col[k].y << '\n';
    }
    return out.str();
}

bool AutoCalibration::resultIsFinite(const PointLists& finalCols, double rightOut, double leftOut,
                                     double verticalOut) const
{
    if (!std::isfinite(rightOut / screenWidth) || !std::isfinite(leftOut / screenWidth) ||
        !std::isfinite(verticalOut / screenHeight))
        return false;
    for (int c = 0; c < columns && c < static_cast<int>(finalCols.size()); ++c) {
        const PointList& col = finalCols[c];
        for (int k = 0; k < rows && k < static_cast<int>(col.size()); ++k)
            if (!std::isfinite(col[k].x) || !std::isfinite(col[k].y))
                return false;
    }
    return true;
}

// The new result is written beside the old one under a temporary name and
// replaces it only once it is complete on disk: a write that fails (a full
// disk, a size limit) leaves the earlier result as it was, and a host that
// lists the result files never sees a partial one.
bool AutoCalibration::writeResultFile(const PointLists& finalCols, double rightOut, double leftOut,
                                      double verticalOut, int segment, int cameraIndex) const
{
    const QByteArray path = resultFilePath(cameraIndex).toLocal8Bit();
    // Corrections from the settings can push the positions beyond what a
    // double holds; a reader of "inf" or "nan" finds no points at all.
    if (!resultIsFinite(finalCols, rightOut, leftOut, verticalOut)) {
        utility::log(kResultNotFinite, path.constData());
        return false;
    }
    std::string temporary;
    const int fd = createTemporaryFile(savePath, temporary);
    utility::log("%s\n", kWritingFile);
    bool written = fd >= 0 && writeAll(fd, resultFileText(finalCols, rightOut, leftOut, verticalOut, segment)) &&
                   fsync(fd) == 0;
    if (fd >= 0 && close(fd) != 0)
        written = false;
    if (written && std::rename(temporary.c_str(), path.constData()) != 0)
        written = false;
    if (!written) {
        if (fd >= 0)
            unlink(temporary.c_str());
        utility::log(kResultNotWritten, path.constData());
    }
    return written;
}

// ---------------------------------------------------------------------------
// Exposure search and projection delay

void AutoCalibration::setExposure(ImageSource* camera, int value)
{
    if (!camera)
        return;
    if (value > kT3MaxExposure && sensorType == 1)
        value = kT3MaxExposure;
    // The drivers write the exposure as an unsigned register value: a
    // negative one would become a huge exposure.
    if (value < 0)
        value = 0;
    utility::log("old exposure: %d new exposure: %d", currentExposure, value);
    currentExposure = value;
    camera->setExposure(value);
    waitInWindow(kExposureSettleMs);
}

cv::Mat AutoCalibration::getMaxContrastImage(ImageSource* camera, const cv::Mat& mask)
{
    setWindowTopMost();
    cv::Mat result = cv::Mat::zeros(std::max(camHeight, 1), std::max(camWidth, 1), CV_8UC1);
    if (!camera)
        return result;
    const bool useMask = !mask.empty() && mask.size() == result.size();
    double bestQuality = 0.0;
    for (int i = 0; i < contrastFrames; ++i) {
        currentFrame = camera->getImage();
        if (currentFrame.empty() || currentFrame.size() != result.size())
            continue;
        double quality;
        if (useMask)
            quality = utility::calcVariance(currentFrame, utility::calcAvg(currentFrame, mask), mask);
        else
            quality = utility::calcVariance(currentFrame, utility::calcAvg(currentFrame, -1), -1, false);
        if (quality > bestQuality) {
            currentFrame.copyTo(result);
            bestQuality = quality;
        }
    }
    return result;
}

int AutoCalibration::findHistogramQuality(ImageSource* camera)
{
    const cv::Mat image = getMaxContrastImage(camera, cv::Mat());
    const int average = utility::truncToInt(utility::calcAvg(image, -1));
    return utility::truncToInt(utility::calcVariance(image, average, -1, false));
}

int AutoCalibration::findBestExposure(int e0, ImageSource* camera)
{
    if (!camera)
        return 0;
    const double step = exposureStep;
    const double lowest = minExposure;
    const int fine = utility::truncToInt(step / 5.0);

    // A try sets the exposure and measures the frame quality. An exposure
    // below 0 cannot be set: such a try is made, and counts, at 0.
    struct Try {
        int exposure;
        int quality;
    };
    auto tryExposure = [&](double e) {
        const int exposure = std::max(utility::truncToInt(e), 0);
        setExposure(camera, exposure);
        return Try{exposure, findHistogramQuality(camera)};
    };
    Try best{0, 0};
    auto fineClimb = [&](int base) {
        for (int j = 1; j <= 4; ++j) {
            const double e = base + static_cast<double>(j) * fine;
            if (e > kExposureSearchLimit)
                return;
            const Try t = tryExposure(e);
            if (t.quality <= best.quality)
                return;
            best = t;
        }
    };
    auto fineDescent = [&](int base) {
        for (int j = 1; j <= 4; ++j) {
            const double e = base - static_cast<double>(j) * fine;
            if (e <= lowest)
                return;
            const Try t = tryExposure(e);
            if (t.quality <= best.quality)
                return;
            best = t;
        }
    };

    const Try t0 = tryExposure(e0);
    const Try t1 = tryExposure(e0 + step);

    if (t1.quality > t0.quality) {
        utility::log("best exposure is more than file exposure\n");
        best = t1;
        int base = best.exposure;
        for (int k = 2; k <= 7; ++k) {
            const double e = e0 + k * step;
            if (e > kExposureSearchLimit) {
                base = best.exposure;
                break;
            }
            const Try t = tryExposure(e);
            if (t.quality <= best.quality) {
                base = utility::truncToInt(utility::truncToInt(e) - step);
                break;
            }
            best = t;
            base = best.exposure;
        }
        fineClimb(base);
        return best.exposure;
    }

    const Try t2 = tryExposure(e0 - step);
    if (t2.quality > t0.quality) {
        utility::log("best exposure is less than file exposure\n");
        best = t2;
        fineDescent(t2.exposure);
    } else if (t2.quality > t1.quality) {
        utility::log("file xposure is near best exposure go slightly less\n");
        best = t0;
        fineDescent(t0.exposure);
    } else {
        utility::log("file xposure is near best exposure go slightly more\n");
        best = t0;
        fineClimb(t0.exposure);
    }
    return best.exposure;
}

int AutoCalibration::getDelayInProjection(ImageSource* camera)
{
    setWindowTopMost();
    const int fallbackDelay = 100;
    if (!camera)
        return fallbackDelay;
    const cv::Size frameSize(std::max(camWidth, 1), std::max(camHeight, 1));
    const bool useMask = !projectionMask.empty() && projectionMask.size() == frameSize;
    auto copyFrame = [&](const cv::Mat& frame, cv::Mat& into) {
        if (frame.empty() || frame.size() != frameSize)
            return false;
        if (useMask)
            frame.copyTo(into, projectionMask);
        else
            frame.copyTo(into);
        return true;
    };

    cv::Mat reference = cv::Mat::zeros(frameSize, CV_8UC1);
    if (!copyFrame(camera->getImage(), reference))
        return fallbackDelay;

    canvas.setTo(0);
    showOnScreen(canvas);

    int n = initialDelay / 100;
    if (n <= 2)
        n = 3;
    std::vector<cv::Mat> frames;
    frames.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        frames.push_back(cv::Mat::zeros(frameSize, CV_8UC1));
        waitInWindow(kDelayFrameMs);
        copyFrame(camera->getImage(), frames.back());
    }

    // The last frame surely shows the black screen; what is left after taking
    // it away is the old picture still fading out.
    const cv::Mat last = frames.back();
    cv::subtract(reference, last, reference);
    for (int i = 0; i < n - 1; ++i)
        cv::subtract(frames[i], last, frames[i]);

    const double b0 = utility::totalBrightness(reference);
    std::vector<double> sums;
    for (int i = 0; i < n - 1; ++i)
        sums.push_back(utility::totalBrightness(frames[i]));
    const double bL = sums.back();

    int factor = 1;
    for (int i = 0; i < n - 1; ++i) {
        if (sums[i] < 1.4 * bL || sums[i] < bL + 0.01 * (b0 - bL)) {
            factor = i + 1;
            break;
        }
    }
    const int delayFactor = factor * 100;
    utility::log("delayFactor: %d\n", delayFactor);
    patternWait = initialDelay = utility::truncToInt(delayFactor * 1.2);
    return delayFactor;
}

// ---------------------------------------------------------------------------
// Full-screen window and patterns

void AutoCalibration::showFullScreenWindow()
{
    utility::log("[AC] showing fullscreen\n");
    cv::namedWindow(kWindowName, cv::WINDOW_NORMAL | cv::WINDOW_GUI_NORMAL);
    windowOpen_ = true;
    cv::moveWindow(kWindowName, 0, 0);
    cv::setWindowProperty(kWindowName, cv::WND_PROP_FULLSCREEN, cv::WINDOW_FULLSCREEN);
}

void AutoCalibration::setWindowTopMost()
{
}

void AutoCalibration::showOnScreen(const cv::Mat& image)
{
    if (!windowOpen_ || image.empty())
        return;
    cv::imshow(kWindowName, image);
    if (windowPlaced_)
        return;
    windowPlaced_ = true;
    // Without a window manager the full-screen request is ignored, and under
    // one a moved or resized window leaves full screen: place the picture
    // 1:1 on the screen only when it is not already there.
    cv::waitKey(1);
    const cv::Rect expected(0, 0, image.cols, image.rows);
    if (cv::getWindowImageRect(kWindowName) != expected) {
        cv::resizeWindow(kWindowName, image.cols, image.rows);
        cv::moveWindow(kWindowName, 0, 0);
        cv::setWindowProperty(kWindowName, cv::WND_PROP_FULLSCREEN, cv::WINDOW_FULLSCREEN);
        cv::waitKey(1);
    }
}

void AutoCalibration::waitInWindow(int ms)
{
    // A wait below 1 ms would block until a key is pressed.
    const int wait = std::max(ms, 1);
    if (windowOpen_)
        cv::waitKey(wait);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
}

double AutoCalibration::segmentDotRadius(double settingsRadius) const
{
    return screenWidth * kRadiusPerSegmentPixel * settingsRadius;
}

int AutoCalibration::rowDotRadius(double radius, int row) const
{
    return utility::truncToInt(radius * (1 + row * dotGrowth));
}

cv::Mat AutoCalibration::newScreenImage() const
{
    return cv::Mat::zeros(std::max(utility::truncToInt(screenHeight), 1),
                          std::max(utility::truncToInt(fullScreenWidth), 1), CV_8UC1);
}

void AutoCalibration::fillRect(cv::Mat& image, double x1, double y1, double x2, double y2,
                               unsigned char value) const
{
    // Both corners are inside the filled area; what lies outside the image is
    // clipped.
    int left = utility::truncToInt(x1);
    int top = utility::truncToInt(y1);
    int right = utility::truncToInt(x2);
    int bottom = utility::truncToInt(y2);
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, image.cols - 1);
    bottom = std::min(bottom, image.rows - 1);
    if (left > right || top > bottom)
        return;
    image(cv::Rect(left, top, right - left + 1, bottom - top + 1)).setTo(value);
}

void AutoCalibration::showBorderImage(cv::Mat& image)
{
    const double h = screenHeight;
    const double w = fullScreenWidth;
    image.setTo(0);
    fillRect(image, 0, 0, w, h, 255);
    fillRect(image, 0, h / 6, w, 0.8 * h, 0);
    showOnScreen(image);
}

// The contrast area lies away from the row shown: the lower half of the
// screen behind a top row, a strip of two row heights at the top behind a
// later one.
void AutoCalibration::baseContrastAreaYRange(bool topRow, double radius, double& fromY, double& toY) const
{
    const double h = screenHeight;
    if (topRow) {
        fromY = 0.5 * h + radius;
        toY = h;
    } else {
        fromY = 0;
        toY = rows != 0 ? 2 * h / rows + radius : h;
    }
}

// The area as laid out, its edge moved clear of the dots of any row shown
// with it that reaches into it from the edge's other side (dots grown row by
// row, or rows spread by a large margin). The part of a white dot on the lit
// area would not show, nor that of a black dot on the dark area of the
// inverted pass, and the centre found would move. The dark and lit
// references are taken with the same area, so one edge serves all rows of
// the area.
void AutoCalibration::contrastAreaYRange(bool topRow, double radius, double& fromY, double& toY) const
{
    baseContrastAreaYRange(topRow, radius, fromY, toY);
    const int baseFrom = utility::truncToInt(fromY);
    const int baseTo = utility::truncToInt(toY);
    const std::vector<DotSpan> spans = drawnDotSpans(radius);
    for (int r = 0; r < static_cast<int>(spans.size()); ++r) {
        if ((r < topRowLimit) != topRow)
            continue;
        const DotSpan& dots = spans[r];
        if (topRow && dots.top < baseFrom && dots.bottom >= baseFrom)
            fromY = std::max(fromY, dots.bottom + 1.0);
        if (!topRow && dots.bottom > baseTo && dots.top <= baseTo)
            toY = std::min(toY, dots.top - 1.0);
    }
}

cv::Mat& AutoCalibration::contrastHelperImageTopRows(int shiftX, cv::Mat& image, bool inverted)
{
    const double h = screenHeight;
    const double r = dotRadius;
    const double left = shiftX - 2 * r;
    const double right = shiftX + screenWidth + 2 * r;
    double fromY;
    double toY;
    contrastAreaYRange(true, r, fromY, toY);
    utility::log("contrastHelperImageTopRows shiftX: %d\n", shiftX);
    fillRect(image, left, 0, right, h, inverted ? 255 : 0);
    if (!inverted)
        utility::log("start: %g, %g\n", left, fromY);
    if (fromY <= toY)
        fillRect(image, left, fromY, right, toY, inverted ? 0 : 255);
    return image;
}

cv::Mat& AutoCalibration::contrastHelperImageBottomRows(int shiftX, cv::Mat& image, bool inverted)
{
    const double h = screenHeight;
    const double r = dotRadius;
    const double left = shiftX - 2 * r;
    const double right = shiftX + screenWidth + 2 * r;
    double fromY;
    double toY;
    contrastAreaYRange(false, r, fromY, toY);
    fillRect(image, left, 0, right, h, inverted ? 255 : 0);
    if (fromY <= toY)
        fillRect(image, left, fromY, right, toY, inverted ? 0 : 255);
    return image;
}

void AutoCalibration::drawPattern(cv::Mat& image, const PointList& points, int radius, const cv::Scalar& colour)
{
    const int r = std::max(radius, 0);
    for (const CalibPoint& p : points)
        cv::circle(image, cv::Point(utility::truncToInt(p.x), utility::truncToInt(p.y)), r, colour, cv::FILLED);
}

void AutoCalibration::showPattern(const PointLists& patternRows, int rowIndex, int shiftX, bool inverted)
{
    showOnScreen(patternImage(patternRows, rowIndex, shiftX, inverted));
    waitInWindow(patternWait);
}

cv::Mat AutoCalibration::patternImage(const PointLists& patternRows, int rowIndex, int shiftX, bool inverted)
{
    cv::Mat image = newScreenImage();
    const bool topRow = rowIndex < topRowLimit;
    if (inverted)
        fillRect(image, shiftX, 0, shiftX + screenWidth, screenHeight, 255);
    if (topRow)
        contrastHelperImageTopRows(shiftX, image, inverted);
    else
        contrastHelperImageBottomRows(shiftX, image, inverted);
    const cv::Scalar dotColour(inverted ? 0 : 255);
    const int radius = rowDotRadius(dotRadius, rowIndex);
    // A segment without rows has nothing to draw; the contrast area is shown alone.
    if (rowIndex >= 0 && rowIndex < static_cast<int>(patternRows.size()))
        drawPattern(image, patternRows[rowIndex], radius, dotColour);
    return image;
}

cv::Mat AutoCalibration::getImage(ImageSource* camera, const cv::Mat& mask, bool white)
{
    waitInWindow(kCaptureSettleMs);
    const cv::Mat m = getMaxContrastImage(camera, mask);
    cv::Mat result(m.size(), CV_8UC1, cv::Scalar(white ? 255 : 0));
    if (!mask.empty() && mask.size() == m.size())
        m.copyTo(result, mask);
    else
        m.copyTo(result);
    return result;
}

cv::Rect AutoCalibration::segmentBand(int shiftX, double fromY, double toY) const
{
    const double r = dotRadius;
    return cv::Rect(cv::Point(utility::truncToInt(shiftX - 2 * r), utility::truncToInt(fromY)),
                    cv::Point(utility::truncToInt(shiftX + screenWidth + 2 * r), utility::truncToInt(toY)));
}

double AutoCalibration::getBackground(ImageSource* camera, int shiftX, const PointLists&)
{
    setWindowTopMost();
    if (!camera)
        return -1.0;
    const double h = screenHeight;
    const double r = dotRadius;
    cv::Mat screen = newScreenImage();
    showOnScreen(screen);
    waitInWindow(initialDelay);

    const cv::Mat frame = camera->getImage();
    if (frame.empty())
        return -1.0;
    background = frame.clone();

    const double average = utility::calcAvg(background, -1);
    const double avgRatio = 1.0 - std::min(average / 120.0, 1.0);
    const double tRatio = 2.0 + 10.0 * avgRatio;
    const double p = (tRatio - 1.0) / tRatio;

    fillRect(screen, shiftX - 2 * r, 0, shiftX + screenWidth + 2 * r, h, 255);
    utility::log("tRatio: %f, avg_ratio: %f start: %f, %f end: %f, %f", tRatio, avgRatio,
                 shiftX + screenWidth / tRatio, h / tRatio, shiftX + p * screenWidth, p * h);
    fillRect(screen, shiftX + screenWidth / tRatio, h / tRatio, shiftX + p * screenWidth, p * h, 0);
    fillRect(screen, shiftX - 2 * r, h - h / 3, shiftX + screenWidth + 2 * r, h, 255);
    showOnScreen(screen);
    // A camera lags the screen by up to the delay: the mask is taken only
    // once the lit picture has reached the frames, never sooner than 200 ms.
    waitInWindow(std::max(kMaskSettleMs, initialDelay));

    const cv::Mat lit = getImage(camera, cv::Mat(), false);
    projectionMask.release();
    double score = 0.0;
    projectionMask = classifier->createMaskFromProjectionBorder(lit, background, camera->cameraIndex, &score);
    if (!projectionMask.empty())
        cv::dilate(projectionMask, projectionMask, cv::Mat(), cv::Point(-1, -1), 2);

    cv::Mat colour;
    cv::cvtColor(background, colour, cv::COLOR_GRAY2BGR);
    cv::putText(colour,
                "Average Intensity: " + utility::shortNumber(average) + " tRatio: " + utility::shortNumber(tRatio) +
                    " avg_ratio: " + utility::shortNumber(avgRatio),
                cv::Point(20, 20), cv::FONT_HERSHEY_PLAIN, 1.0, cv::Scalar(0, 0, 255), 1, cv::LINE_AA);
    utility::saveImage(debugPath + "black" + std::to_string(imageCounter) + cameraTag(camera) + ".png", colour);
    ++imageCounter;
    return score;
}

bool AutoCalibration::containsImageSourceInVector(const std::vector<ImageSource*>& list, ImageSource* camera)
{
    return std::find(list.begin(), list.end(), camera) != list.end();
}

std::string AutoCalibration::cameraTag(const ImageSource* camera) const
{
    return "-cam-" + std::to_string(camera->cameraIndex);
}

// ---------------------------------------------------------------------------
// The run

int AutoCalibration::start(ImageSource::SetExposureCallback setExposureCB,
                           ImageSource::GetImageCallback getImageCB, int sensorType_, int cameraCount_)
{
    if (!getImageCB || !setExposureCB) {
        utility::log("%s\n", kCallbacksNotSet);
        return 0;
    }
    ImageSource::getImageCB = getImageCB;
    ImageSource::setExposureCB = setExposureCB;
    exposureStep = 40000.0;
    sensorType = sensorType_;
    cameraCount = cameraCount_;

    if (!loadConf(QString::fromStdString(confFile))) {
        utility::log("%s\n", kNoConfiguration);
        return 0;
    }
    // Waits before the first delay measurement use the configured delay.
    patternWait = initialDelay;
    dotRadius = wholePart(dotRadius);
    utility::log("debugpath %s savepath %s\n", debugPath.c_str(), savePath.c_str());

    classifier->maxWeightRatio = detectorParam1;
    classifier->maxDistanceRatio = detectorParam2;
    classifier->maxAngle = detectorParam3;
    classifier->debugPath = debugPath;

    if (cameraCount > 1 && !multiCamera)
        cameraCount = 1;
    utility::log("[AC] connected cameras: %d\n", cameraCount);
    screenWidth = cameraCount > 0 ? fullScreenWidth / cameraCount : fullScreenWidth;
    utility::log("fullScreenWidth: %f, screenWidth: %f, screenHeight: %f\n", fullScreenWidth, screenWidth,
                 screenHeight);

    if (fullScreenWidth < 1 || screenHeight < 1 || camWidth < 1 || camHeight < 1) {
        utility::log("%s\n", kBadSizes);
        return 0;
    }
    const std::string refusal = settingsRefusal();
    if (!refusal.empty()) {
        utility::log("%s\n", refusal.c_str());
        return 0;
    }
    if (!displayAvailable()) {
        utility::log("%s\n", kNoDisplay);
        return 0;
    }
    canvas = newScreenImage();
    showFullScreenWindow();
    showBorderImage(canvas);

    startExposure = utility::truncToInt(exposure);
    classifier->setParams(camWidth, camHeight, sensorType);

    for (int i = 0; i < cameraCount; ++i)
        enumerateCamera(i);

    utility::log("%s\n", kAllEnumerated);
    if (caps.empty())
        return 0;
    utility::log("%s\n", kCapsNotEmpty);

    dotRadius = segmentDotRadius(dotRadius);

    for (int s = 0; s < cameraCount; ++s) {
        const SegmentResult result = runSegment(s);
        if (result == SegmentResult::Completed)
            return 1;
        if (result == SegmentResult::RunFailed)
            return 0;
    }
    utility::log("%s\n", kRunFailed);
    return 0;
}

void AutoCalibration::enumerateCamera(int index)
{
    exposure = startExposure;
    std::unique_ptr<ImageSource> cam(new ImageSource(index, camWidth, camHeight));

    const int bestExposure = findBestExposure(utility::truncToInt(exposure), cam.get());
    utility::log("bestExposure: %d\n", bestExposure);
    int e;
    if (sensorType == 1) {
        if (bestExposure >= exposure) {
            e = bestExposure / 3;
            exposure = e;
            utility::log(kTooMuchExposure, e);
            utility::log("\n");
            utility::log(kTooMuchExposure, e);
        } else {
            e = bestExposure / 2;
            exposure = e;
        }
    } else {
        e = utility::truncToInt(exposure);
    }
    if (exposure >= 500 && exposure <= 700) {
        exposure = 450;
        e = 450;
    }
    setExposure(cam.get(), e);
    cam->exposure = utility::truncToInt(exposure);

    const cv::Mat best = getMaxContrastImage(cam.get(), cv::Mat());
    utility::saveImage(debugPath + "max_contrast_exp-" + utility::shortNumber(exposure) + "-cam-" +
                           std::to_string(index) + ".png",
                       best);
    caps.push_back(std::move(cam));
}

AutoCalibration::SegmentResult AutoCalibration::runSegment(int s)
{
    const int offset = s * utility::truncToInt(screenWidth);

    double rightOut = 0.0;
    double leftOut = 0.0;
    double verticalOut = 0.0;
    const PointList grid = segmentGrid(s, dotRadius, &rightOut, &leftOut, &verticalOut);
    const PointLists patternRows = CalibrationHelper::extractRows(grid, columns, rows, true);

    PointList found;
    int chosen = s;

    if (cameraCount == 1) {
        ImageSource* cam = caps[0].get();
        if (sensorType == 0) {
            utility::log("T2: setting exposure %d\n", cam->exposure);
            cam->setExposure(cam->exposure);
        }
        utility::log("%s\n", kGettingBackground);
        getBackground(cam, offset, patternRows);
        getDelayInProjection(cam);
    } else if (!probeCameras(s, offset, patternRows, usedCameras_, chosen)) {
        return SegmentResult::RunFailed;
    }

    if (chosen < 0 || chosen >= static_cast<int>(caps.size()))
        return SegmentResult::Failed;
    ImageSource* cam = caps[chosen].get();
    usedCameras_.push_back(cam);
    if (sensorType == 0) {
        utility::log("T2: setting exposure %d\n", cam->exposure);
        cam->setExposure(cam->exposure);
    }

    if (!captureRows(cam, patternRows, offset, found))
        return SegmentResult::RunFailed;

    if (columns > 1 && rows > 1 && found.size() == static_cast<size_t>(columns) * static_cast<size_t>(rows)) {
        if (!formsFoundGrid(patternRows, found))
            return SegmentResult::RunFailed;
        // A result file that could not be written fails the run: the host
        // takes 1 to mean that the file is there.
        if (!finish(cam, s, found, rightOut, leftOut, verticalOut))
            return SegmentResult::RunFailed;
        return SegmentResult::Completed;
    }
    return SegmentResult::Failed;
}

bool AutoCalibration::probeCameras(int s, int offset, const PointLists& patternRows,
                                   std::vector<ImageSource*>& usedCameras, int& chosen)
{
    double bestScore = 0.0;
    PointList bestPoints;
    bool taken = false;
    // Each probe measures the background and the projection mask of the
    // camera it probes; the rows are captured through the chosen camera's.
    cv::Mat takenBackground;
    cv::Mat takenMask;
    for (size_t j = 0; j < caps.size(); ++j) {
        ImageSource* cam = caps[j].get();
        if (containsImageSourceInVector(usedCameras, cam))
            continue;
        cam->setExposure(cam->exposure);
        waitInWindow(kProbeSettleMs);
        const double score = getBackground(cam, offset, patternRows);
        if (background.empty())
            return false;
        showPattern(patternRows, 0, offset, false);

        const std::string prefix = debugPath + "sidx-" + std::to_string(cam->cameraIndex) + " listidx-" +
                                   std::to_string(j) + " k-" + std::to_string(s);
        utility::saveImage(prefix + " exposure-" + utility::shortNumber(exposure) + ".png",
                           getImage(cam, projectionMask, false));
        const PointList found = classifier->findPattern(getImage(cam, projectionMask, false), background, columns,
                                                        0, cam->cameraIndex, false);
        utility::saveImage(prefix + "_masked.png", getImage(cam, projectionMask, false));

        const bool onlyCameraLeft = usedCameras.size() + 1 == static_cast<size_t>(cameraCount);
        const bool seesRow = found.size() >= static_cast<size_t>(std::max(columns, 0));
        if (onlyCameraLeft || (seesRow && (!taken || score > bestScore))) {
            bestPoints = found;
            bestScore = score;
            chosen = static_cast<int>(j);
            taken = true;
            takenBackground = background.clone();
            takenMask = projectionMask.clone();
            if (!delayMeasured_) {
                getDelayInProjection(cam);
                delayMeasured_ = true;
            }
        }
    }
    if (taken) {
        background = takenBackground;
        projectionMask = takenMask;
    }
    return true;
}

void AutoCalibration::takeDarkReference(ImageSource* camera, int row, int shiftX)
{
    const bool topRow = row < topRowLimit;
    if (topRow)
        contrastHelperImageTopRows(shiftX, canvas, false);
    else
        contrastHelperImageBottomRows(shiftX, canvas, false);
    showOnScreen(canvas);
    waitInWindow(topRow ? patternWait : patternWait + kBottomRowExtraWaitMs);

    background = getMaxContrastImage(camera, projectionMask);
    const std::string n = std::to_string(imageCounter);
    const std::string r = std::to_string(row);
    const std::string name =
        topRow ? "black_Top" + n + "-" + "interframedelay-" + std::to_string(patternWait) + "-row-" + r
               : "black_Bottom" + n + "row-" + r;
    utility::saveImage(debugPath + name + cameraTag(camera) + ".png", background);
    ++imageCounter;
}

void AutoCalibration::saveFoundPoints(const cv::Mat& frame, const PointList& points, const std::string& path) const
{
    cv::Mat colour;
    cv::cvtColor(frame, colour, cv::COLOR_GRAY2BGR);
    for (const CalibPoint& p : points) {
        const cv::Point centre(utility::truncToInt(p.x), utility::truncToInt(p.y));
        cv::circle(colour, centre, 6, cv::Scalar(0, 255, 255), 1);
        cv::circle(colour, centre, 2, cv::Scalar(255, 255, 0), cv::FILLED);
    }
    utility::saveImage(path, colour);
}

namespace {

void appendRow(PointList& found, PointList rowFound)
{
    for (CalibPoint& p : rowFound) {
        p.weight = 0.0;
        found.push_back(p);
    }
}

// The frame's difference from its reference, signed, in which the dots are
// bright: white dots on a dark reference, or black dots on a lit one.
cv::Mat dotDifference(const cv::Mat& frame, const cv::Mat& reference, bool inverted)
{
    cv::Mat difference;
    if (frame.empty() || frame.size() != reference.size() || frame.type() != CV_8UC1 || reference.type() != CV_8UC1)
        return difference;
    if (inverted)
        cv::subtract(reference, frame, difference, cv::noArray(), CV_16S);
    else
        cv::subtract(frame, reference, difference, cv::noArray(), CV_16S);
    return difference;
}

// The difference's typical level over the view, the spread of its noise
// about it, and the level that noise reaches across the view, which the
// detector's candidates there may come from. Both are measured about the
// difference's own median, so that a uniform change of brightness between
// frame and reference (auto-exposure, a lamp, flicker) moves the levels with
// it and the spread not at all; the dots cover too little of the view to
// move either.
struct NoiseLevel {
    double typical = 0.0;
    double spread = 0.0;
    double reach = 0.0;
};

// The differences over the view, each whole value v counted as spread
// evenly over [v - 0.5, v + 0.5]: a median and a median absolute deviation
// read from them do not jump by whole grey levels.
class DifferenceHistogram {
public:
    DifferenceHistogram(const cv::Mat& difference, const cv::Mat& view) : below_(kBins + 1, 0.0)
    {
        std::vector<double> count(kBins, 0.0);
        for (int y = 0; y < difference.rows; ++y) {
            const short* d = difference.ptr<short>(y);
            const unsigned char* v = view.ptr<unsigned char>(y);
            for (int x = 0; x < difference.cols; ++x)
                if (v[x] != 0)
                    count[std::clamp(d[x] + kOffset, 0, kBins - 1)] += 1.0;
        }
        for (int i = 0; i < kBins; ++i)
            below_[i + 1] = below_[i] + count[i];
    }

    double count() const { return below_[kBins]; }

    double median() const
    {
        return smallestWhere(-kOffset - 0.5, kOffset + 0.5, [&](double x) { return shareBelow(x) >= 0.5; });
    }

    // Half the differences lie within this of centre.
    double medianDeviation(double centre) const
    {
        return smallestWhere(0.0, 2.0 * kOffset + 1.0,
                             [&](double t) { return shareBelow(centre + t) - shareBelow(centre - t) >= 0.5; });
    }

private:
    double shareBelow(double x) const
    {
        const double at = std::clamp(x + kOffset + 0.5, 0.0, static_cast<double>(kBins));
        const int bin = std::min(static_cast<int>(at), kBins - 1);
        return (below_[bin] + (at - bin) * (below_[bin + 1] - below_[bin])) / count();
    }

    // The smallest x in [low, high] for which holds, which stays true above
    // it, to far below a thousandth of a grey level.
    template <typename Test>
    static double smallestWhere(double low, double high, Test holds)
    {
        for (int i = 0; i < 40; ++i) {
            const double middle = (low + high) / 2.0;
            if (holds(middle))
                high = middle;
            else
                low = middle;
        }
        return high;
    }

    static constexpr int kOffset = 255;
    static constexpr int kBins = 2 * kOffset + 1;
    std::vector<double> below_; // below_[i]: differences below the value i - kOffset - 0.5
};

NoiseLevel measureNoise(const cv::Mat& difference, const cv::Mat& view)
{
    NoiseLevel noise;
    const DifferenceHistogram histogram(difference, view);
    const double n = histogram.count();
    if (n < 2)
        return noise;
    noise.typical = histogram.median();
    noise.spread = kMadToSigma * histogram.medianDeviation(noise.typical);
    // n samples of Gaussian noise reach about spread * sqrt(2 ln n) above
    // their typical level.
    noise.reach = noise.typical + noise.spread * std::sqrt(2.0 * std::log(n));
    return noise;
}

// The brightest pixel of the difference within kDotPeakReach of at; false
// when none lies in the frame.
bool findPeakNear(const cv::Mat& difference, cv::Point at, cv::Point& peak)
{
    const cv::Rect near = cv::Rect(at.x - kDotPeakReach, at.y - kDotPeakReach, 2 * kDotPeakReach + 1,
                                   2 * kDotPeakReach + 1) &
                          cv::Rect(0, 0, difference.cols, difference.rows);
    if (near.empty())
        return false;
    cv::minMaxLoc(difference(near), nullptr, nullptr, nullptr, &peak);
    peak += near.tl();
    return true;
}

// Whether the camera sees the dot with its peak at peak whole, judged by
// the dot's own light: its extent, the pixels joined to the peak that rise
// at least half as far above the difference's typical level as the peak
// does, keeps off the frame's outermost pixels, and the centre found lies at
// least that extent's radius inside the frame. The frame's edge cuts a dot
// as a screen's edge does, and moves the centre found; the faint tail of a
// soft or large dot reaching the edge does not.
bool seesWholeDot(const cv::Mat& difference, double typical, cv::Point peak, const CalibPoint& centre)
{
    const double halfPeak = typical + (difference.at<short>(peak) - typical) / 2.0;
    cv::Mat extent = difference >= halfPeak;
    cv::Rect box;
    const int area = cv::floodFill(extent, peak, cv::Scalar(128), &box, cv::Scalar(), cv::Scalar(), 8);
    const int cols = difference.cols;
    const int rows = difference.rows;
    if (box.x == 0 || box.y == 0 || box.x + box.width == cols || box.y + box.height == rows)
        return false;
    const double radius = std::sqrt(area / CV_PI);
    // Pixel centres lie half a pixel inside the frame's edge.
    const double inside = std::min({centre.x + 0.5, centre.y + 0.5, cols - 0.5 - centre.x, rows - 0.5 - centre.y});
    return inside >= radius;
}

} // namespace

cv::Mat AutoCalibration::segmentView(cv::Size frameSize) const
{
    if (!projectionMask.empty() && projectionMask.size() == frameSize)
        return projectionMask;
    return cv::Mat(frameSize, CV_8UC1, cv::Scalar(255));
}

bool AutoCalibration::insideSegmentView(double x, double y) const
{
    if (!std::isfinite(x) || !std::isfinite(y))
        return false;
    const cv::Point at(cvRound(x), cvRound(y));
    if (at.x < 0 || at.y < 0 || at.x >= camWidth || at.y >= camHeight)
        return false;
    const bool masked = !projectionMask.empty() && projectionMask.size() == cv::Size(camWidth, camHeight);
    return !masked || projectionMask.at<unsigned char>(at) != 0;
}

std::string AutoCalibration::foundRowRefusal(const PointList& row, int rowIndex, const cv::Mat& frame,
                                             const cv::Mat& reference, bool inverted) const
{
    const int n = static_cast<int>(row.size());
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if ((row[j] - row[i]).length() < kSamePlacePx)
                return utility::format(kPointsAtOnePlace, rowIndex, i, j, row[i].x, row[i].y);
    const cv::Mat difference = dotDifference(frame, reference, inverted);
    const NoiseLevel noise =
        difference.empty() ? NoiseLevel() : measureNoise(difference, segmentView(difference.size()));
    for (int i = 0; i < n; ++i) {
        if (!insideSegmentView(row[i].x, row[i].y))
            return utility::format(kPointOutsideSegment, rowIndex, i, row[i].x, row[i].y);
        cv::Point peak;
        if (difference.empty() || !findPeakNear(difference, cv::Point(cvRound(row[i].x), cvRound(row[i].y)), peak) ||
            !(difference.at<short>(peak) > noise.reach))
            return utility::format(kNoDotAtPoint, rowIndex, i, row[i].x, row[i].y);
        if (!seesWholeDot(difference, noise.typical, peak, row[i]))
            return utility::format(kDotCutByFrame, rowIndex, i, row[i].x, row[i].y);
    }
    return std::string();
}

bool AutoCalibration::isRowOfDots(const PointList& row, int rowIndex, const cv::Mat& frame, const cv::Mat& reference,
                                  bool inverted) const
{
    if (row.size() != static_cast<size_t>(std::max(columns, 0)))
        return false;
    std::string refusal = foundRowRefusal(row, rowIndex, frame, reference, inverted);
    if (refusal.empty())
        refusal = DotCentreCheck(dotDifference(frame, reference, inverted), segmentView(frame.size()))
                      .rowRefusal(row, rowIndex);
    if (refusal.empty())
        return true;
    utility::log("%s\n", refusal.c_str());
    return false;
}

bool AutoCalibration::fitsFoundGrid(const PointLists& patternRows, const PointList& found, const PointList& row,
                                    int rowIndex) const
{
    const std::string refusal = FoundGridCheck(patternRows).rowRefusal(found, row);
    if (refusal.empty())
        return true;
    utility::log(kRowOffGrid, rowIndex, refusal.c_str());
    return false;
}

bool AutoCalibration::formsFoundGrid(const PointLists& patternRows, const PointList& found) const
{
    std::string why;
    const int row = FoundGridCheck(patternRows).misfittingRow(found, why);
    if (row < 0)
        return true;
    utility::log(kRowOffGrid, row, why.c_str());
    return false;
}

bool AutoCalibration::captureRows(ImageSource* camera, const PointLists& patternRows, int shiftX, PointList& found)
{
    bool retake = false;
    for (int r = 0; r < static_cast<int>(patternRows.size()); ++r) {
        canvas.setTo(0);
        const std::string rowTag = "row-" + std::to_string(r) + cameraTag(camera) + ".png";
        for (int attempt = 0; attempt < kWhiteAttempts;) {
            if (r == 0 || r == topRowLimit || retake)
                takeDarkReference(camera, r, shiftX);
            showPattern(patternRows, r, shiftX, false);

            const cv::Mat raw = getImage(camera, projectionMask, false);
            utility::saveImage(debugPath + "raw" + std::to_string(imageCounter) + rowTag, raw);
            ++imageCounter;
            const PointList rowFound = classifier->findPattern(raw, background, columns, r, camera->cameraIndex, false);
            const bool complete =
                isRowOfDots(rowFound, r, raw, background, false) && fitsFoundGrid(patternRows, found, rowFound, r);
            if (complete && columns != 0)
                appendRow(found, rowFound);
            saveFoundPoints(raw, rowFound, debugPath + "out" + std::to_string(imageCounter) + rowTag);
            ++imageCounter;
            retake = false;
            if (complete)
                break;

            if (attempt == 1) {
                getBackground(camera, shiftX, patternRows);
                retake = true;
            }
            utility::log("%d %d\n", static_cast<int>(rowFound.size()), attempt + 1);
            ++attempt;
            if (attempt < kWhiteAttempts)
                continue;
            if (!findRowInverted(camera, patternRows, r, shiftX, found))
                return false;
        }
    }
    return true;
}

bool AutoCalibration::findRowInverted(ImageSource* camera, const PointLists& patternRows, int r, int shiftX,
                                      PointList& found)
{
    const bool topRow = r < topRowLimit;
    if (topRow)
        contrastHelperImageTopRows(shiftX, canvas, true);
    else
        contrastHelperImageBottomRows(shiftX, canvas, true);
    showOnScreen(canvas);
    waitInWindow(patternWait);

    const std::string rowText = std::to_string(r);
    const std::string cam = std::to_string(camera->cameraIndex);
    whiteReference = getMaxContrastImage(camera, projectionMask);
    utility::saveImage(debugPath + (topRow ? "new_white_Top" : "new_white_Bottom") + std::to_string(imageCounter) +
                           "row-" + rowText + "-" + "-cam-" + cam + ".png",
                       whiteReference);
    ++imageCounter;

    showPattern(patternRows, r, shiftX, true);
    const cv::Mat rawInv = getImage(camera, projectionMask, true);
    utility::saveImage(debugPath + "mask_inv" + std::to_string(imageCounter) + "row-" + rowText + "-cam-" + cam + ".png",
                       projectionMask);
    ++imageCounter;
    utility::saveImage(debugPath + "raw_inv" + std::to_string(imageCounter) + "row-" + rowText + "-cam" + cam + ".png",
                       rawInv);
    ++imageCounter;

    const PointList rowFound = classifier->findPattern(rawInv, whiteReference, columns, r, camera->cameraIndex, true);
    const bool complete =
        isRowOfDots(rowFound, r, rawInv, whiteReference, true) && fitsFoundGrid(patternRows, found, rowFound, r);
    if (complete && columns != 0)
        appendRow(found, rowFound);
    saveFoundPoints(rawInv, rowFound,
                    debugPath + "out" + std::to_string(imageCounter) + "row-" + rowText + "-" + cam + ".png");
    ++imageCounter;
    return complete;
}

void AutoCalibration::saveResultImage(ImageSource* camera, const PointList& found) const
{
    cv::Mat image = cv::Mat::zeros(camHeight, camWidth, CV_8UC3);
    for (size_t i = 0; i < found.size(); ++i) {
        const cv::Point p(utility::truncToInt(found[i].x), utility::truncToInt(found[i].y));
        if (i > 0) {
            const cv::Point q(utility::truncToInt(found[i - 1].x), utility::truncToInt(found[i - 1].y));
            cv::line(image, q, p, cv::Scalar(255, 0, 0), 1);
        }
        cv::circle(image, p, 5, cv::Scalar(0, 0, 255), 1);
        cv::circle(image, p, 1, cv::Scalar(0, 255, 255), 1);
    }
    utility::saveImage(debugPath + "reslt" + cameraTag(camera) + ".png", image);
}

bool AutoCalibration::finish(ImageSource* camera, int segment, const PointList& found, double rightOut,
                             double leftOut, double verticalOut)
{
    saveResultImage(camera, found);
    const PointLists finalCols = resultColumns(found);
    if (!writeResultFile(finalCols, rightOut, leftOut, verticalOut, segment, camera->cameraIndex))
        return false;
    utility::log("%s\n", kRunDone);
    return true;
}

PointLists AutoCalibration::resultColumns(const PointList& found)
{
    const bool inverted = CalibrationHelper::isInvertedCMOS(found);
    PointLists rowsOut = CalibrationHelper::extractRows(found, columns, rows, false);
    if (inverted) {
        yRatioFirst = -yRatioFirst;
        yRatioLast = -yRatioLast;
        const double first = xRatioFirst;
        xRatioFirst = -xRatioLast;
        xRatioLast = -first;
    }
    const bool oneCamera = cameraCount == 1;
    if (oneCamera) {
        CalibrationHelper::correctOneSideYPositionWithRatio(&rowsOut, true, yRatioFirst);
        CalibrationHelper::correctOneSideYPositionWithRatio(&rowsOut, false, yRatioLast);
    }
    PointLists cols = CalibrationHelper::extractCols(rowsOut, columns, rows);
    if (oneCamera) {
        CalibrationHelper::correctSideCols(&cols, sideColumnShift);
        CalibrationHelper::correctOneSideXPositionWithRatio(&cols, true, xRatioFirst);
        CalibrationHelper::correctOneSideXPositionWithRatio(&cols, false, xRatioLast);
        CalibrationHelper::correctCornersTowardsCenter(&cols, cornerFactorFirst, 0);
        CalibrationHelper::correctCornersTowardsCenter(&cols, cornerFactorLast, 1);
    }
    // The rows come in the order they were projected, top row first, so each
    // column already runs down the screen. A camera that sees the screen
    // upside down lists the columns right to left: put them in screen order
    // before every second column is turned round, whether the number of
    // columns is even or odd.
    if (inverted)
        cols = CalibrationHelper::invertColsHorizontally(cols);
    return CalibrationHelper::extractColsZickZack(cols, columns, rows);
}

} // namespace kvac
