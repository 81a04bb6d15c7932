// Lens models and calibrations that cannot map, handed to the pen interface
// by a host: each is refused with one line, and the lens model and the
// calibration in place before go on mapping a real frame's stylus tip. Models
// that correct the part of the frame where the screen lies are taken, even
// where they fold beyond it.

#include "lens_calibration_exports.h"
#include "lens_models.h"
#include "lenstestsupport.h"
#include "pen_api_support.h"
#include "synthetic_frames.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

using namespace penapi;
using namespace lensmodels;

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kGrid = 5;

// What a refused call printed: exactly one line, starting with the call's name.
void expectOneRefusal(const std::string& printed, const std::string& call)
{
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_EQ(printed.rfind(call + ": refused ", 0), 0u) << printed;
}

// A host with a good lens model and a good 5 x 5 calibration of a camera
// that sees the screen through a distorting lens.
class UnusableCalibration : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pen = createStylusPen();
        ASSERT_NE(pen, nullptr);

        APInitUndistortion(pen, goodMatrix.val, goodCoefficients.val);
        screen = flatten(serpentineScreenGrid(kGrid));
        for (size_t i = 0; i < screen.size(); i += 2) {
            const cv::Point2d c = world.camera(screen[i], screen[i + 1]);
            camera.push_back(c.x);
            camera.push_back(c.y);
        }
        sizes.assign(camera.size(), 10.0);
        ASSERT_TRUE(calibrateWith(camera, screen, sizes, false).empty());

        before = probe();
        ASSERT_NEAR(before[Field::ScreenX], kProbe.x, 1.0);
        ASSERT_NEAR(before[Field::ScreenY], kProbe.y, 1.0);
        ASSERT_NE(undistortedCentre(before), rawCentre(before)) << "the lens model corrects the tip";
        ASSERT_NEAR(before[Field::ExpectedBlobSize], 10.0, 1e-9);
    }

    // Calibrates; returns what the pen printed.
    std::string calibrateWith(std::vector<double> cameraPoints, std::vector<double> screenPoints,
                              std::vector<double> blobSizes, bool rawPoints, bool* result = nullptr,
                              bool useZoom = false)
    {
        testing::internal::CaptureStdout();
        const bool r = APSetTransform(pen, cameraPoints.data(), screenPoints.data(), blobSizes.data(),
                                      (unsigned)cameraPoints.size(), kGrid, kGrid, rawPoints, kScreenWidth,
                                      kScreenHeight, 0.0, useZoom);
        if (result)
            *result = r;
        return testing::internal::GetCapturedStdout();
    }

    // The record of a frame with the stylus tip where the camera sees kProbe.
    Record probe()
    {
        const cv::Point2d tip = world.camera(kProbe.x, kProbe.y);
        synthetic::Frame frame = stylusAt({tip});
        const std::vector<Record> records = convert(pen, frame);
        EXPECT_EQ(records.size(), 1u);
        return records.empty() ? Record{} : records[0];
    }

    // The record of a frame with the stylus tip at camera point `tip`, as a
    // new tip.
    Record tipAt(cv::Point2d tip)
    {
        forgetTips(pen);
        synthetic::Frame frame = stylusAt({tip});
        const std::vector<Record> records = convert(pen, frame);
        EXPECT_EQ(records.size(), 1u);
        forgetTips(pen);
        return records.empty() ? Record{} : records[0];
    }

    // The tip still maps as it did with the good model and calibration.
    void expectMapsAsBefore()
    {
        const Record now = probe();
        EXPECT_EQ(rawCentre(now), rawCentre(before));
        EXPECT_EQ(undistortedCentre(now), undistortedCentre(before));
        EXPECT_EQ(screenPosition(now), screenPosition(before));
        EXPECT_EQ(now[Field::ExpectedBlobSize], before[Field::ExpectedBlobSize]);
    }

    // Index of grid point (column, row) in the point lists (rows top to
    // bottom). The probe lies in the cell of column 1, row 1.
    static size_t pointAt(int column, int row)
    {
        return (size_t)(column * kGrid + (column % 2 == 0 ? row : kGrid - 1 - row));
    }

    const cv::Point2d kProbe{700, 500};
    const World world{cv::Vec<double, 5>(-0.15, 0.05, 0.0, 0.0, 0.0)};
    // A lens whose 7 x 7 grid calibrates to a model that corrects the whole
    // frame (the model OpenCV fits to the grid of `world`, which covers part
    // of the frame, folds the frame beyond it).
    const World lensGridWorld{cv::Vec<double, 5>(-0.15, 0.0, 0.0, 0.0, 0.0)};
    cv::Matx33d goodMatrix = world.K;
    cv::Vec<double, 5> goodCoefficients = world.coefficients;
    APHandle pen = nullptr;
    std::vector<double> camera, screen, sizes;
    Record before{};
};

// A model with no focal length, or with values that are no numbers, would
// send every later tip to nothing; the good model stays, and so does what a
// calibration made after the refusal maps.
TEST_F(UnusableCalibration, DegenerateLensModelsAreRefusedAndThePreviousOneKept)
{
    using Matrix = std::vector<double>;
    using Coefficients = std::vector<double>;
    const Matrix good(goodMatrix.val, goodMatrix.val + 9);
    const Coefficients zeros(5, 0.0);
    const Coefficients d(goodCoefficients.val, goodCoefficients.val + 5);
    auto withValue = [](std::vector<double> values, size_t index, double value) {
        values[index] = value;
        return values;
    };

    // A host whose lens calibration could not read its points file hands on
    // the arrays it had zeroed.
    Matrix uncalibratedMatrix(9, 0.0);
    Coefficients uncalibratedCoefficients(5, 0.0);
    UDCalibrateCamera("/nonexistent/points.txt", uncalibratedMatrix.data(), uncalibratedCoefficients.data());

    struct Model
    {
        const char* what;
        Matrix matrix;
        Coefficients coefficients;
    };
    const Model cases[] = {
        {"a camera matrix of zeros but its last 1", {0, 0, 0, 0, 0, 0, 0, 0, 1}, zeros},
        {"the zeroed outputs of a failed lens calibration", uncalibratedMatrix, uncalibratedCoefficients},
        {"a focal length that is not a number", withValue(good, 0, kNan), d},
        {"an infinite focal length", withValue(good, 4, kInf), d},
        {"a zero vertical focal length", withValue(good, 4, 0.0), d},
        {"a principal point at minus infinity", withValue(good, 2, -kInf), d},
        {"a last row of zeros", withValue(good, 8, 0.0), d},
        {"a radial coefficient that is not a number", good, withValue(d, 0, kNan)},
        {"an infinite tangential coefficient", good, withValue(d, 3, kInf)},
        {"no values at all", {}, {}},
        // Finite values, but every point of the frame corrects to no number.
        {"focal lengths of 1e-300", withValue(withValue(good, 0, 1e-300), 4, 1e-300), d},
        {"a tangential coefficient of 1e200", good, withValue(d, 2, 1e200)},
        {"a principal point 1e300 pixels away", withValue(good, 2, 1e300), d},
    };
    for (const Model& c : cases) {
        SCOPED_TRACE(c.what);
        Matrix matrix = c.matrix;
        Coefficients coefficients = c.coefficients;
        testing::internal::CaptureStdout();
        APInitUndistortion(pen, matrix.empty() ? nullptr : matrix.data(),
                           coefficients.empty() ? nullptr : coefficients.data());
        expectOneRefusal(testing::internal::GetCapturedStdout(), "APInitUndistortion");
        expectMapsAsBefore();

        // The next calibration is corrected by the good model as before.
        EXPECT_EQ(calibrateWith(camera, screen, sizes, false), "");
        expectMapsAsBefore();
    }
}

// Lens files that OpenCV reads but whose model sends every point of the
// frame to no number, as a host that saved such a model and reads it back
// at its next start meets them: refused, and the good model stays.
TEST_F(UnusableCalibration, LensFilesWhoseModelCannotCorrectTheFrameAreRefused)
{
    struct Model
    {
        const char* what;
        cv::Matx33d matrix;
        cv::Vec<double, 5> coefficients;
    };
    const Model cases[] = {
        {"focal lengths of 1e-300", cv::Matx33d(1e-300, 0, 376, 0, 1e-300, 240, 0, 0, 1), goodCoefficients},
        {"a tangential coefficient of 1e200", goodMatrix, cv::Vec<double, 5>(0, 0, 1e200, 0, 0)},
        {"a principal point 1e300 pixels away", cv::Matx33d(600, 0, 376, 0, 600, 1e300, 0, 0, 1), goodCoefficients},
    };
    scratch::TempDir dir;
    std::string kFile = dir.file("camera.yml");
    std::string dFile = dir.file("coefficients.xml");
    for (const Model& c : cases) {
        SCOPED_TRACE(c.what);
        cv::Matx33d matrix = c.matrix;
        cv::Vec<double, 5> coefficients = c.coefficients;
        UDSaveToFile(matrix.val, coefficients.val, kFile.c_str(), dFile.c_str());
        ASSERT_TRUE(std::filesystem::exists(kFile) && std::filesystem::exists(dFile));
        EXPECT_FALSE(APInitUndistortion2(pen, kFile.data(), dFile.data()));
        expectMapsAsBefore();
        std::filesystem::remove(kFile);
        std::filesystem::remove(dFile);
    }
}

// Calibrations whose cells cannot map a point, or whose blob sizes are no
// sizes, are refused as wrong grid shapes are: one line, false, and the last
// good calibration (and the lens model it centred) stays in place.
TEST_F(UnusableCalibration, CalibrationsThatCannotMapAreRefusedAndTheLastGoodOneKept)
{
    cv::Point2d mappedBefore(camera[24], camera[25]);
    APDoTransform(pen, &mappedBefore.x, &mappedBefore.y, false);
    cv::Point2d inverseBefore = kProbe;
    APDoTransform(pen, &inverseBefore.x, &inverseBefore.y, true);
    int doublesBefore = -1, lastBefore = -1;
    const double* cells = APGetCalibration(pen, &doublesBefore, &lastBefore);
    const std::vector<double> cellsBefore(cells, cells + doublesBefore);

    using Points = std::vector<double>;
    auto scaled = [](Points points, double factor) {
        for (double& v : points)
            v *= factor;
        return points;
    };
    auto allAt = [](Points points, double x, double y) {
        for (size_t i = 0; i < points.size(); i += 2)
            points[i] = x, points[i + 1] = y;
        return points;
    };
    // The four corners of the cell in column 1, row 1 moved onto its first.
    auto collapsedCell = [](Points points) {
        const size_t first = pointAt(1, 1);
        for (size_t k : {pointAt(2, 1), pointAt(2, 2), pointAt(1, 2)})
            points[2 * k] = points[2 * first], points[2 * k + 1] = points[2 * first + 1];
        return points;
    };
    // Its bottom right corner moved onto the line through its top corners.
    auto flattenedCell = [](Points points) {
        const size_t a = pointAt(1, 1), b = pointAt(2, 1), moved = pointAt(2, 2);
        points[2 * moved] = 2 * points[2 * b] - points[2 * a];
        points[2 * moved + 1] = 2 * points[2 * b + 1] - points[2 * a + 1];
        return points;
    };
    auto withValue = [](Points values, size_t index, double value) {
        values[index] = value;
        return values;
    };
    // One camera point so far out that its lens correction is no number.
    Points farPoint = camera;
    farPoint[2 * pointAt(4, 4)] = 1e160;
    farPoint[2 * pointAt(4, 4) + 1] = 1e160;

    struct Calibration
    {
        const char* what;
        Points camera;
        Points screen;
        Points sizes;
        bool rawPoints = false;
    };
    const Calibration cases[] = {
        {"a blob size that is not a number", camera, screen, withValue(sizes, 2 * pointAt(1, 1), kNan)},
        {"a negative blob size", camera, screen, withValue(sizes, 2 * pointAt(2, 1), -1.0)},
        {"an infinite blob size", camera, screen, withValue(sizes, 2 * pointAt(2, 2), kInf)},
        {"a blob size of minus infinity", camera, screen, withValue(sizes, 2 * pointAt(1, 2), -kInf)},
        {"camera points 1e300 apart", scaled(camera, 1e300), screen, sizes},
        {"camera points 1e300 apart, taken raw", scaled(camera, 1e300), screen, sizes, true},
        {"screen points 1e300 apart", camera, scaled(screen, 1e300), sizes},
        {"coincident camera points", allAt(camera, 376, 240), screen, sizes},
        {"coincident screen points", camera, allAt(screen, 960, 540), sizes},
        {"one collapsed camera cell", collapsedCell(camera), screen, sizes},
        {"one collapsed screen cell", camera, collapsedCell(screen), sizes},
        {"three corners of one camera cell on a line", flattenedCell(camera), screen, sizes},
        {"three corners of one screen cell on a line, taken raw", camera, flattenedCell(screen), sizes, true},
        {"a camera point whose lens correction is not a number", farPoint, screen, sizes},
    };
    for (const Calibration& c : cases) {
        SCOPED_TRACE(c.what);
        bool result = true;
        const std::string printed = calibrateWith(c.camera, c.screen, c.sizes, c.rawPoints, &result);
        EXPECT_FALSE(result);
        expectOneRefusal(printed, "APSetTransform");

        cv::Point2d mapped(camera[24], camera[25]);
        APDoTransform(pen, &mapped.x, &mapped.y, false);
        EXPECT_EQ(mapped, mappedBefore);
        cv::Point2d inverse = kProbe;
        APDoTransform(pen, &inverse.x, &inverse.y, true);
        EXPECT_EQ(inverse, inverseBefore);
        int doubles = -1, last = -1;
        cells = APGetCalibration(pen, &doubles, &last);
        EXPECT_EQ(std::vector<double>(cells, cells + std::max(doubles, 0)), cellsBefore);
        EXPECT_EQ(last, lastBefore);
        expectMapsAsBefore();
    }
}

// A zoom calibration switches the second correction off on its way; when
// it is refused, the second correction stays on and keeps mapping.
TEST_F(UnusableCalibration, ARefusedZoomCalibrationLeavesTheSecondCorrectionOn)
{
    std::vector<double> lensGrid = secondCorrectionGrid(lensGridWorld);
    ASSERT_TRUE(APInitUndistortionMC(pen, 0, lensGrid.data(), 7, 7, 1.0));
    ASSERT_EQ(calibrateWith(camera, screen, sizes, false), "");
    before = probe();

    std::vector<double> coincident = screen;
    for (size_t i = 0; i < coincident.size(); i += 2)
        coincident[i] = 960, coincident[i + 1] = 540;
    bool result = true;
    expectOneRefusal(calibrateWith(camera, coincident, sizes, false, &result, true), "APSetTransform");
    EXPECT_FALSE(result);
    expectMapsAsBefore();
}

} // namespace

namespace {

// Models whose correction folds the middle of the pen's 752 x 480 frame:
// onto one point, across a ring where the radial factor vanishes, over
// itself, or that OpenCV gives up on and leaves every point uncorrected.
const cv::Matx33d kLens600(600, 0, 376, 0, 600, 240, 0, 0, 1);
const LensModel kFoldingModels[] = {
    {"k1 of 1e300: every point corrects to the principal point", kLens600, {1e300, 0, 0, 0, 0}},
    {"k1 of -1e300: no point is corrected", kLens600, {-1e300, 0, 0, 0, 0}},
    {"k3 of -1e308: no point is corrected", kLens600, {0, 0, 0, 0, -1e308}},
    {"k1 of -4: a ring 300 px around the centre corrects to no number", kLens600, {-4, 0, 0, 0, 0}},
    {"k1 of -4 at f 300: the ring 150 px around the centre",
     cv::Matx33d(300, 0, 376, 0, 300, 240, 0, 0, 1), {-4, 0, 0, 0, 0}},
    {"k1 of -4 about an off-centre principal point",
     cv::Matx33d(600, 0, 250.5, 0, 600, 300.25, 0, 0, 1), {-4, 0, 0, 0, 0}},
    {"tangential terms of 0.3 that fold the frame up to 150 px from its centre", kLens600, {0, 0, 0.3, 0.3, 0}},
};

// Models as OpenCV's calibration gives them for real lenses of the T3 and
// the T2 sensor's frame.
const LensModel kRealLensModels[] = {
    {"barrel", cv::Matx33d(610, 0, 371.2, 0, 612, 243.9, 0, 0, 1), {-0.28, 0.09, 0.0012, -0.0007, -0.012}},
    {"strong barrel", cv::Matx33d(600, 0, 376, 0, 600, 240, 0, 0, 1), {-0.3, 0.12, 0.001, 0.001, -0.02}},
    {"pincushion", cv::Matx33d(598, 0, 380.4, 0, 601, 236.2, 0, 0, 1), {0.12, -0.04, -0.0008, 0.0005, 0.006}},
    {"strong pincushion", cv::Matx33d(600, 0, 376, 0, 600, 240, 0, 0, 1), {0.2, -0.05, 0, 0, 0.01}},
};


// An undistortion points file holding an n x n grid as the lens
// calibrations take it (x, y pairs, every even block reversed).
std::string pointsFileOf(const std::vector<double>& grid, int n)
{
    std::vector<cv::Point2f> stored;
    for (size_t i = 0; i + 1 < grid.size(); i += 2)
        stored.emplace_back((float)grid[i], (float)grid[i + 1]);
    return lenstest::pointsFileText(n, stored);
}

} // namespace

// A model that folds the frame would send touches across it to one point or
// to no number; by value and from files it is refused with one line, and the
// good model goes on correcting, even a tip right on the ring of k1 = -4.
TEST_F(UnusableCalibration, LensModelsThatFoldTheFrameAreRefusedByValueAndFromFiles)
{
    scratch::TempDir dir;
    const std::string kFile = dir.file("camera.yml");
    const std::string dFile = dir.file("coefficients.xml");
    const Record ringBefore = tipAt({676, 240});
    for (const LensModel& m : kFoldingModels) {
        SCOPED_TRACE(m.what);
        cv::Matx33d matrix = m.matrix;
        cv::Vec<double, 5> coefficients = m.coefficients;
        testing::internal::CaptureStdout();
        APInitUndistortion(pen, matrix.val, coefficients.val);
        expectOneRefusal(testing::internal::GetCapturedStdout(), "APInitUndistortion");
        expectMapsAsBefore();

        UDSaveToFile(matrix.val, coefficients.val, kFile.c_str(), dFile.c_str());
        ASSERT_TRUE(std::filesystem::exists(kFile) && std::filesystem::exists(dFile));
        std::string k = kFile, d = dFile;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(APInitUndistortion2(pen, k.data(), d.data()));
        expectOneRefusal(testing::internal::GetCapturedStdout(), "APInitUndistortion2");
        expectMapsAsBefore();

        const Record ring = tipAt({676, 240});
        EXPECT_EQ(undistortedCentre(ring), undistortedCentre(ringBefore));
        EXPECT_EQ(screenPosition(ring), screenPosition(ringBefore));
    }
}

// Whether a model is taken depends on where it folds (stops being
// one-to-one): anywhere inside the middle of the frame, the disc of half its
// shorter side about its centre, it is refused, by value and from files,
// with one line and the model in place before kept, wherever between the
// points of any lattice the fold falls; just outside it, it is taken and
// corrects as OpenCV does.
TEST(FoldingLenses, AModelIsRefusedExactlyWhenItFoldsInTheMiddleOfTheFrame)
{
    const cv::Vec<double, 5> k1Only(-1, 0, 0, 0, 0), threeTerms(-0.6, 0.1, 0, 0, -0.05);
    struct Case
    {
        int width;
        LensModel model;
        bool taken;
    };
    // The fold of k1 -1 lies 0.3849 f from the principal point, that of the
    // three terms 0.5154 f.
    const Case cases[] = {
        {752, {"k1 -1 at f 556: fold 214 px out", {556, 0, 376, 0, 556, 240, 0, 0, 1}, k1Only}, false},
        {752, {"k1 -1 at f 610: fold 235 px out", {610, 0, 376, 0, 610, 240, 0, 0, 1}, k1Only}, false},
        {640, {"k1 -1 at f 585: fold 225 px out", {585, 0, 320, 0, 585, 240, 0, 0, 1}, k1Only}, false},
        {752, {"three terms at f 437: fold 225 px out", {437, 0, 376, 0, 437, 240, 0, 0, 1}, threeTerms}, false},
        {752,
         {"k1 -1 at f 650 about (450, 240): fold 176 px left of the centre", {650, 0, 450, 0, 650, 240, 0, 0, 1},
          k1Only},
         false},
        {752, {"k1 -1 at f 637: fold 245 px out", {637, 0, 376, 0, 637, 240, 0, 0, 1}, k1Only}, true},
        {640, {"k1 -1 at f 637: fold 245 px out", {637, 0, 320, 0, 637, 240, 0, 0, 1}, k1Only}, true},
        {752, {"three terms at f 476: fold 245 px out", {476, 0, 376, 0, 476, 240, 0, 0, 1}, threeTerms}, true},
        {752, {"k1 -4 at f 1500: fold 289 px out", {1500, 0, 376, 0, 1500, 240, 0, 0, 1}, {-4, 0, 0, 0, 0}}, true},
    };
    const LensModel good{"barrel", cv::Matx33d(600, 0, 376, 0, 600, 240, 0, 0, 1), {-0.15, 0.05, 0, 0, 0}};
    scratch::TempDir dir;
    std::string kFile = dir.file("camera.yml"), dFile = dir.file("coefficients.xml");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model.what);
        const cv::Point2d tip(c.width / 2.0 + 90, 170);
        for (const bool fromFiles : {false, true}) {
            SCOPED_TRACE(fromFiles ? "from files" : "by value");
            APHandle pen = createStylusPen(c.width, kFrameHeight);
            cv::Matx33d matrix = good.matrix;
            cv::Vec<double, 5> coefficients = good.coefficients;
            APInitUndistortion(pen, matrix.val, coefficients.val);
            matrix = c.model.matrix;
            coefficients = c.model.coefficients;
            testing::internal::CaptureStdout();
            if (fromFiles) {
                UDSaveToFile(matrix.val, coefficients.val, kFile.c_str(), dFile.c_str());
                EXPECT_EQ(APInitUndistortion2(pen, kFile.data(), dFile.data()), c.taken);
            } else {
                APInitUndistortion(pen, matrix.val, coefficients.val);
            }
            const std::string printed = testing::internal::GetCapturedStdout();
            if (c.taken)
                EXPECT_EQ(printed, "");
            else
                expectOneRefusal(printed, fromFiles ? "APInitUndistortion2" : "APInitUndistortion");

            synthetic::Frame frame = stylusAt({tip}, c.width, kFrameHeight);
            const std::vector<Record> records = convert(pen, frame);
            ASSERT_EQ(records.size(), 1u);
            const LensModel& inPlace = c.taken ? c.model : good;
            EXPECT_EQ(undistortedCentre(records[0]), correctedByOpenCv(inPlace, rawCentre(records[0])));
        }
    }
}

// The coefficients file of a host that wrote k1 = 1e300 by hand.
TEST_F(UnusableCalibration, AHandWrittenCoefficientsFileThatFoldsTheFrameIsRefused)
{
    scratch::TempDir dir;
    cv::Matx33d matrix = goodMatrix;
    cv::Vec<double, 5> coefficients = goodCoefficients;
    std::string kFile = dir.file("camera.yml");
    UDSaveToFile(matrix.val, coefficients.val, kFile.c_str(), dir.file("unused.yml").c_str());
    std::string dFile = dir.write("coefficients.yml", "%YAML:1.0\ncoef: !!opencv-matrix\n   rows: 5\n   cols: 1\n"
                                                      "   dt: d\n   data: [ 1e300, 0., 0., 0., 0. ]\n");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(APInitUndistortion2(pen, kFile.data(), dFile.data()));
    expectOneRefusal(testing::internal::GetCapturedStdout(), "APInitUndistortion2");
    expectMapsAsBefore();
}

// Models of real lenses are taken by value and from files, and the pen
// corrects a tip exactly as OpenCV corrects it with the model.
TEST_F(UnusableCalibration, ModelsOfRealLensesAreTakenAndCorrectAsOpenCvDoes)
{
    scratch::TempDir dir;
    const std::string kFile = dir.file("camera.xml");
    const std::string dFile = dir.file("coefficients.yml");
    for (const LensModel& m : kRealLensModels) {
        SCOPED_TRACE(m.what);
        cv::Matx33d matrix = m.matrix;
        cv::Vec<double, 5> coefficients = m.coefficients;
        for (const bool fromFiles : {false, true}) {
            SCOPED_TRACE(fromFiles ? "from files" : "by value");
            APInitUndistortion(pen, goodMatrix.val, goodCoefficients.val);
            testing::internal::CaptureStdout();
            if (fromFiles) {
                UDSaveToFile(matrix.val, coefficients.val, kFile.c_str(), dFile.c_str());
                std::string k = kFile, d = dFile;
                EXPECT_TRUE(APInitUndistortion2(pen, k.data(), d.data()));
            } else {
                APInitUndistortion(pen, matrix.val, coefficients.val);
            }
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
            for (const cv::Point2d tip : {cv::Point2d(40, 30), cv::Point2d(700, 450), cv::Point2d(376, 240)}) {
                const Record r = tipAt(tip);
                EXPECT_EQ(undistortedCentre(r), correctedByOpenCv(m, rawCentre(r)));
            }
        }
    }
}

// Lens calibrations whose model, fitted to a grid over part of the frame,
// folds within the grid's own area (OpenCV's fit has fx 144,204 and k1
// -17,888): refused with one line, for the first correction (from points or
// a points file) and the second, and both corrections in place go on as
// before.
TEST_F(UnusableCalibration, LensCalibrationsWhoseModelFoldsTheirGridsAreaAreRefused)
{
    std::vector<double> goodGrid = secondCorrectionGrid(lensGridWorld);
    ASSERT_TRUE(APInitUndistortionMC(pen, 0, goodGrid.data(), 7, 7, 1.0));
    ASSERT_EQ(calibrateWith(camera, screen, sizes, false), "");
    before = probe();

    const std::vector<double> foldingGrid = secondCorrectionGrid(world);
    scratch::TempDir dir;
    std::string pointsFile = dir.write("points.txt", pointsFileOf(foldingGrid, 7));

    struct Calibration
    {
        const char* call;
        std::function<bool(std::vector<double>&)> run;
    };
    const Calibration calibrations[] = {
        {"APInitUndistortion4", [&](std::vector<double>& p) { return APInitUndistortion4(pen, 0, p.data(), 7, 7, 1.0); }},
        {"APInitUndistortion4", [&](std::vector<double>& p) { return APInitUndistortion4(pen, 2, p.data(), 7, 7, 1.0); }},
        {"APInitUndistortionMC", [&](std::vector<double>& p) { return APInitUndistortionMC(pen, 0, p.data(), 7, 7, 1.0); }},
        {"APInitUndistortion3", [&](std::vector<double>&) {
             APInitUndistortion3(pen, pointsFile.data());
             return false;
         }},
    };
    for (const Calibration& c : calibrations) {
        SCOPED_TRACE(c.call);
        std::vector<double> points = foldingGrid;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(c.run(points));
        expectOneRefusal(testing::internal::GetCapturedStdout(), c.call);
        expectMapsAsBefore();
    }
}

// Models of real wide-angle lenses are taken, by value and from files: the
// pen corrects every tip that has a correction with the model (the middle
// of the frame among them) exactly as OpenCV does, and leaves out the tips
// near the corners beyond the model's fold, with no record holding a value
// that is no number.
TEST(WideAngleLenses, ModelsAreTakenAndCorrectAsOpenCvDoes)
{
    scratch::TempDir dir;
    for (const FramedLensModel& lens : kWideAngleModels) {
        SCOPED_TRACE(lens.model.what);
        for (const bool fromFiles : {false, true}) {
            SCOPED_TRACE(fromFiles ? "from files" : "by value");
            APHandle pen = createStylusPen(lens.width, lens.height);
            ASSERT_NE(pen, nullptr);
            EXPECT_EQ(giveModel(pen, lens.model, fromFiles, dir), "");
            expectRecordsOnlyWhereTheModelCorrects(pen, lens.model, lens.width, lens.height);
        }
    }
}

// A model whose fold lies 289 px from the centre of the frame, beyond its
// middle, is taken: tips inside the fold are corrected as OpenCV corrects
// them, and a tip just beyond it, where OpenCV's answer lies more than a
// thousand pixels away, is left out of the records.
TEST(WideAngleLenses, TipsThatATakenModelCannotCorrectAreLeftOut)
{
    const LensModel fold{"k1 of -4 at f 1500", {1500, 0, 376, 0, 1500, 240, 0, 0, 1}, {-4, 0, 0, 0, 0}};
    const cv::Point2d beyond(47, 240), inside(120, 240);
    ASSERT_FALSE(hasCorrection(fold, beyond));
    ASSERT_TRUE(hasCorrection(fold, inside));
    scratch::TempDir dir;
    for (const bool fromFiles : {false, true}) {
        SCOPED_TRACE(fromFiles ? "from files" : "by value");
        APHandle pen = createStylusPen();
        ASSERT_NE(pen, nullptr);
        EXPECT_EQ(giveModel(pen, fold, fromFiles, dir), "");

        synthetic::Frame frame = stylusAt({beyond, inside});
        const std::vector<Record> records = convert(pen, frame);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_LT(cv::norm(rawCentre(records[0]) - inside), 0.5);
        EXPECT_EQ(undistortedCentre(records[0]), correctedByOpenCv(fold, rawCentre(records[0])));
        expectRecordsOnlyWhereTheModelCorrects(pen, fold, kFrameWidth, kFrameHeight);
    }
}

namespace {

// A short-throw set-up: the camera looks up at the screen from close by,
// through a real lens, and the screen fills most of its frame.
World shortThrowWorld()
{
    World world(cv::Vec<double, 5>(-0.25, 0.08, 0, 0, 0));
    world.rvec = cv::Vec3d(0.3, 0, 0);
    world.tvec = cv::Vec3d(-6, -3, 9.5);
    return world;
}

// The camera points of an n x n grid over the whole screen with 5 % margins,
// as the crosshair view lays its targets out, in blocks (columns) with every
// even block reversed, as the lens calibrations take them.
std::vector<double> wholeScreenLensGrid(const World& world, int n)
{
    std::vector<double> points;
    for (int block = 0; block < n; ++block) {
        for (int i = 0; i < n; ++i) {
            const int row = block % 2 == 0 ? n - 1 - i : i;
            const cv::Point2d c = world.camera(kScreenWidth * (0.05 + 0.9 * block / (n - 1)),
                                               kScreenHeight * (0.05 + 0.9 * row / (n - 1)));
            points.push_back(c.x);
            points.push_back(c.y);
        }
    }
    return points;
}

} // namespace

// Lens calibrations whose model corrects the area their grid covers are
// taken, wherever the model folds beyond it: a whole-screen grid seen
// through a real lens in a short-throw set-up, and a grid over part of the
// frame seen through a lens so strong (k1 = -1) that its model folds the
// frame's corners. The pen then corrects each tip that has a correction
// with the model OpenCV fits to the grid (UDCalibrateCamera) as OpenCV does,
// and leaves the others out.
TEST(LensCalibrations, ThoseThatCorrectTheirGridsAreaAreTaken)
{
    struct Grid
    {
        std::string what;
        int n;
        std::vector<double> points;
    };
    std::vector<Grid> grids;
    for (const int n : {5, 7, 9, 11})
        grids.push_back({"whole screen, " + std::to_string(n) + " x " + std::to_string(n), n,
                         wholeScreenLensGrid(shortThrowWorld(), n)});
    grids.push_back({"part of the frame through a lens of k1 = -1", 7,
                     secondCorrectionGrid(World(cv::Vec<double, 5>(-1, 0, 0, 0, 0)))});

    struct Calibration
    {
        const char* call;
        std::function<bool(APHandle, std::vector<double>&, int n, std::string& file)> run;
    };
    const Calibration calibrations[] = {
        {"APInitUndistortion4",
         [](APHandle pen, std::vector<double>& p, int n, std::string&) {
             return APInitUndistortion4(pen, 0, p.data(), n, n, 1.0);
         }},
        {"APInitUndistortionMC",
         [](APHandle pen, std::vector<double>& p, int n, std::string&) {
             return APInitUndistortionMC(pen, 0, p.data(), n, n, 1.0);
         }},
        {"APInitUndistortion3",
         [](APHandle pen, std::vector<double>&, int, std::string& file) {
             APInitUndistortion3(pen, file.data());
             return true;
         }},
    };
    scratch::TempDir dir;
    for (const Grid& grid : grids) {
        SCOPED_TRACE(grid.what);
        std::string file = dir.write("points.txt", pointsFileOf(grid.points, grid.n));
        LensModel fitted{"the model OpenCV fits to the grid", {}, {}};
        UDCalibrateCamera(file.c_str(), fitted.matrix.val, fitted.coefficients.val);
        ASSERT_NE(fitted.matrix(0, 0), 0.0);
        for (const Calibration& c : calibrations) {
            SCOPED_TRACE(c.call);
            APHandle pen = createStylusPen();
            ASSERT_NE(pen, nullptr);
            std::vector<double> points = grid.points;
            testing::internal::CaptureStdout();
            EXPECT_TRUE(c.run(pen, points, grid.n, file));
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
            expectRecordsOnlyWhereTheModelCorrects(pen, fitted, kFrameWidth, kFrameHeight);
        }
    }
}
