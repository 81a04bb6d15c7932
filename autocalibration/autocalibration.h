#pragma once

#include "calibrationhelper.h"
#include "classifier.h"
#include "imagesource.h"

#include <QString>
#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

namespace kvac {

// One automatic calibration run: projects patterns full screen, takes camera
// frames through the host callbacks, finds every row of dots and writes the
// camera positions of all dots into the result file.
class AutoCalibration {
public:
    AutoCalibration(const char* savePath, const char* confDir, bool multiCamera, int camWidth,
                    int camHeight, int fullScreenWidth, int screenHeight);
    ~AutoCalibration();
    AutoCalibration(const AutoCalibration&) = delete;
    AutoCalibration& operator=(const AutoCalibration&) = delete;

    // Runs the whole calibration; 1 when a result file was written, else 0.
    int start(ImageSource::SetExposureCallback setExposureCB,
              ImageSource::GetImageCallback getImageCB, int sensorType, int cameraCount);
    void dispose();

    // Settings file and result file.
    bool loadConf(const QString& path);
    QString resultFilePath(int cameraIndex) const;
    // False when the file could not be written completely or a position is
    // not a finite number; an earlier result file then stays as it was.
    bool writeResultFile(const PointLists& finalCols, double rightOut, double leftOut,
                         double verticalOut, int segment, int cameraIndex) const;

    // The found points of a completed segment (row by row, as captured) as
    // the columns of the result file, corrected by the settings.
    PointLists resultColumns(const PointList& found);

    // Why the settings can never give a result, as the line to print; empty
    // when they can be run.
    std::string settingsRefusal() const;

    // Why the points the detector found for a row cannot be the row's dots,
    // as the line to print; empty when they can. The points were found in
    // frame against reference (black dots on a lit reference when inverted)
    // and must lie where the camera sees the segment (projectionMask), each
    // at a dot that stands above the noise of the two frames' difference and
    // that the frame shows whole.
    std::string foundRowRefusal(const PointList& row, int rowIndex, const cv::Mat& frame, const cv::Mat& reference,
                                bool inverted) const;

    // Exposure and projection delay.
    void setExposure(ImageSource* camera, int exposure);
    int findBestExposure(int startExposure, ImageSource* camera);
    cv::Mat getMaxContrastImage(ImageSource* camera, const cv::Mat& mask);
    int findHistogramQuality(ImageSource* camera);
    int getDelayInProjection(ImageSource* camera);

    // Projection, background and projection mask.
    void showFullScreenWindow();
    void setWindowTopMost();
    void showBorderImage(cv::Mat& image);
    cv::Mat& contrastHelperImageTopRows(int shiftX, cv::Mat& image, bool inverted);
    cv::Mat& contrastHelperImageBottomRows(int shiftX, cv::Mat& image, bool inverted);
    void drawPattern(cv::Mat& image, const PointList& points, int radius, const cv::Scalar& colour);
    void showPattern(const PointLists& patternRows, int rowIndex, int shiftX, bool inverted);
    // The screen image that showPattern shows.
    cv::Mat patternImage(const PointLists& patternRows, int rowIndex, int shiftX, bool inverted);
    cv::Mat getImage(ImageSource* camera, const cv::Mat& mask, bool white);
    double getBackground(ImageSource* camera, int shiftX, const PointLists& patternRows);
    static bool containsImageSourceInVector(const std::vector<ImageSource*>& list, ImageSource* camera);

    std::vector<std::unique_ptr<ImageSource>> caps;
    bool multiCamera;
    std::string confFile;
    std::string debugPath;
    std::string savePath;
    double fullScreenWidth;
    double screenWidth;
    double screenHeight;
    int camWidth;
    int camHeight;
    cv::Mat canvas;
    cv::Mat background;
    cv::Mat whiteReference;
    cv::Mat projectionMask;
    cv::Mat currentFrame;
    int columns = 0;
    int rows = 0;
    int startExposure = 0;
    int currentExposure = 0;
    double dotRadius = 0.0;
    double sideMargin = 0.0;
    double verticalMargin = 0.0;
    double yRatioFirst = 0.0;
    double yRatioLast = 0.0;
    double sideColumnShift = 0.0;
    double detectorParam1 = 0.0;
    double detectorParam2 = 0.0;
    double detectorParam3 = 0.0;
    double minExposure = 0.0;
    double exposure = 0.0;
    double exposureStep = 40000.0;
    double cornerFactorFirst = 0.0;
    double cornerFactorLast = 0.0;
    double xRatioFirst = 0.0;
    double xRatioLast = 0.0;
    double dotGrowth = 0.0;
    int contrastFrames = 11;
    int topRowLimit = 4;
    int patternWait = 0;
    int initialDelay = 0;
    int imageCounter = 0;
    std::unique_ptr<Classifier> classifier;
    int sensorType = 1;
    int cameraCount = 0;

private:
    enum class SegmentResult { Completed, Failed, RunFailed };

    void storeSetting(int line, double value);
    void enumerateCamera(int index);
    SegmentResult runSegment(int segment);
    bool probeCameras(int segment, int offset, const PointLists& patternRows,
                      std::vector<ImageSource*>& usedCameras, int& chosen);
    bool captureRows(ImageSource* camera, const PointLists& patternRows, int shiftX, PointList& found);
    void takeDarkReference(ImageSource* camera, int row, int shiftX);
    bool findRowInverted(ImageSource* camera, const PointLists& patternRows, int row, int shiftX,
                         PointList& found);
    // Whether the detector's points are the row: as many as there are
    // columns and not refused (the refusal is printed).
    bool isRowOfDots(const PointList& row, int rowIndex, const cv::Mat& frame, const cv::Mat& reference,
                     bool inverted) const;
    // Whether the row found for rowIndex fits the grid of the rows found
    // before it, and whether all of a segment's found points form one grid
    // (the refusal is printed).
    bool fitsFoundGrid(const PointLists& patternRows, const PointList& found, const PointList& row,
                       int rowIndex) const;
    bool formsFoundGrid(const PointLists& patternRows, const PointList& found) const;
    // Where the camera sees the segment in a frame of the given size: the
    // projection mask, or the whole frame before it is measured.
    cv::Mat segmentView(cv::Size frameSize) const;
    bool insideSegmentView(double x, double y) const;
    void saveFoundPoints(const cv::Mat& frame, const PointList& points, const std::string& path) const;
    bool finish(ImageSource* camera, int segment, const PointList& found, double rightOut,
                double leftOut, double verticalOut);
    void saveResultImage(ImageSource* camera, const PointList& found) const;

    // The screen rows a row's dots cover as drawn (beyond the screen too).
    struct DotSpan {
        int top;
        int bottom;
    };
    std::vector<DotSpan> drawnDotSpans(double radius) const;
    int firstRowTallerThanScreen() const;
    std::string misplacedDotsRefusal() const;
    std::string rowDotsRefusal(const PointList& row, int rowIndex, int radius) const;
    // The screen positions of a segment's dots; radius is the segment's dot radius.
    PointList segmentGrid(int segment, double radius, double* rightOut, double* leftOut, double* verticalOut) const;
    int firstHiddenRow() const;
    void baseContrastAreaYRange(bool topRow, double radius, double& fromY, double& toY) const;
    void contrastAreaYRange(bool topRow, double radius, double& fromY, double& toY) const;
    // The dot radius of a segment from the settings' radius for 1024 pixels.
    double segmentDotRadius(double settingsRadius) const;
    // The radius the dots of a row are drawn with.
    int rowDotRadius(double radius, int row) const;
    // Whether every number of the result file is finite.
    bool resultIsFinite(const PointLists& finalCols, double rightOut, double leftOut, double verticalOut) const;
    std::string resultFileText(const PointLists& finalCols, double rightOut, double leftOut, double verticalOut,
                               int segment) const;
    cv::Mat newScreenImage() const;
    cv::Rect segmentBand(int shiftX, double fromY, double toY) const;
    void fillRect(cv::Mat& image, double x1, double y1, double x2, double y2, unsigned char value) const;
    void showOnScreen(const cv::Mat& image);
    void waitInWindow(int ms);
    std::string cameraTag(const ImageSource* camera) const;

    bool windowOpen_ = false;
    bool windowPlaced_ = false;
    bool delayMeasured_ = false;
    std::vector<ImageSource*> usedCameras_; // cameras that captured a segment, kept across segments
};

} // namespace kvac
