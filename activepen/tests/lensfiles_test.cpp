// Files of the lens correction: undistortion points files, camera-matrix and
// coefficient persistence files, and the exported lens calibration functions.
#include "ActivePen.h"
#include "CActivePen.h"
#include "OcvUndistortion.h"
#include "lenstestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

extern "C" {
// Declared here with C linkage so the test calls it as a host would: it reads a points file and
// fills nine camera-matrix values and five coefficients, and the tests below expect both arrays
// untouched when the file cannot be read.
void UDCalibrateCamera(const char* pointsFile, double* cameraMatrix, double* coefficients);
// Writes the two arrays to two files; the persistence test shows that the file extension alone
// selects XML, YAML or JSON, and gzip for a trailing .gz.
void UDSaveToFile(double* cameraMatrix, double* coefficients, const char* cameraMatrixFile,
                  const char* coefficientsFile);
}

using namespace lenstest;

namespace {

// Nine x y pairs for the 3 x 3 headers below, stored in serpentine order: in blocks of three, the
// first and third blocks are reversed, so the stored (1,10) (2,20) (3,30) comes back as (3,30)
// (2,20) (1,10).
const char* const NineStored = "1 10  2 20  3 30  4 40  5 50  6 60  7 70  8 80  9 90\n";

// Clones first so init receives writable pointers to the nine and five doubles, without handing it
// the caller's const matrices.
void setModel(OcvUndistortion& c, const cv::Mat& k, const cv::Mat& d)
{
    cv::Mat kc = k.clone();
    cv::Mat dc = d.clone();
    c.init(kc.ptr<double>(), dc.ptr<double>());
}

// Builds an OpenCV storage XML document with a single matrix node; dt is the element type ("d" for
// double, "f" for single precision), and data is space separated.
std::string xmlMatrix(const std::string& node, int rows, int cols, const char* dt, const std::string& data)
{
    return "<?xml version=\"1.0\"?>\n<opencv_storage>\n<" + node + " type_id=\"opencv-matrix\">\n  <rows>" +
           std::to_string(rows) + "</rows>\n  <cols>" + std::to_string(cols) + "</cols>\n  <dt>" + dt +
           "</dt>\n  <data>\n    " + data + "</data></" + node + ">\n</opencv_storage>\n";
}

// Same as xmlMatrix for YAML: a %YAML:1.0 header and comma-separated data in brackets.
std::string yamlMatrix(const std::string& node, int rows, int cols, const char* dt, const std::string& data)
{
    return "%YAML:1.0\n" + node + ": !!opencv-matrix\n   rows: " + std::to_string(rows) +
           "\n   cols: " + std::to_string(cols) + "\n   dt: " + dt + "\n   data: [ " + data + " ]\n";
}

// These values must equal cameraMatrix() exactly (fx 600, fy 610, cx 376, cy 240), because
// readable cases compare the loaded matrix with it at zero difference.
const std::string KData = "600. 0. 376. 0. 610. 240. 0. 0. 1.";
const std::string KDataYaml = "600., 0., 376., 0., 610., 240., 0., 0., 1.";
// Must match gridCoefficients(): the readable cases compare against it, and the locale test
// expects the first coefficient to be -0.05.
const std::string DDataYaml = "-5.0e-02, 1.5e-02, 1.0e-03, -5.0e-04, 0.";

} // namespace

TEST(LensFiles, UndistortionPointsFiles)
{
    struct Case
    {
        const char* what;
        const char* text; // nullptr: the file does not exist
        bool readable;
        // Expected header values; only checked for readable cases.
        int columns, rows, width, height;
    };
    // "grid beyond int" has a grid of 65536 * 65536 = 2^32 points, which overflows int even though
    // each side fits; "absurd columns" has 1e20, which does not fit on its own.
    const Case cases[] = {
        {"3 x 3 grid", "3 3 0 0 640 480\n", true, 3, 3, 640, 480},
        {"signs, exponents and fractions", "+3.9 3e0 -7 1e5 6.4e2 480.5\n", true, 3, 3, 640, 480},
        {"missing file", nullptr, false, 0, 0, 0, 0},
        {"empty file", "", false, 0, 0, 0, 0},
        {"header cut short", "3 3 0 0 640", false, 0, 0, 0, 0},
        {"zero columns", "0 3 0 0 640 480\n", false, 0, 0, 0, 0},
        {"negative rows", "3 -3 0 0 640 480\n", false, 0, 0, 0, 0},
        {"absurd columns", "1e20 3 0 0 640 480\n", false, 0, 0, 0, 0},
        {"grid beyond int", "65536 65536 0 0 640 480\n", false, 0, 0, 0, 0},
        {"zero image width", "3 3 0 0 0 480\n", false, 0, 0, 0, 0},
        {"not a number", "nan 3 0 0 640 480\n", false, 0, 0, 0, 0},
        {"infinite", "3 3 0 0 inf 480\n", false, 0, 0, 0, 0},
        {"decimal comma", "3 3 0 0 640 480\n1,5 10\n", false, 0, 0, 0, 0},
    };
    TempDir dir;
    int index = 0;
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        // The running index gives each case its own file, so no case reads what an earlier one
        // wrote.
        const std::string path = dir.file("points" + std::to_string(index++) + ".txt");
        if (cs.text) {
            std::string text = cs.text;
            // Every case except the decimal comma one gets the nine pairs, so an unreadable case
            // fails on its header alone; the decimal comma case keeps only its own data line, "1,5
            // 10".
            if (cs.readable || std::string(cs.what) != "decimal comma")
                text += NineStored;
            // dir.write takes a name inside the directory, so only the part after the last '/' is
            // passed.
            dir.write(path.substr(path.rfind('/') + 1), text);
        }
        OcvUndistortion c;
        // -1 marks every header field, so the unreadable cases can prove that loadPoints changes
        // none of them when it refuses.
        c.columns = c.rows = c.pointCount = c.imageWidth = c.imageHeight = -1;
        const auto points = c.loadPoints(path.c_str());
        if (!cs.readable) {
            EXPECT_TRUE(points.empty());
            EXPECT_EQ(c.columns, -1);
            EXPECT_EQ(c.rows, -1);
            EXPECT_EQ(c.pointCount, -1);
            EXPECT_EQ(c.imageWidth, -1);
            EXPECT_EQ(c.imageHeight, -1);
            continue;
        }
        EXPECT_EQ(c.columns, cs.columns);
        EXPECT_EQ(c.rows, cs.rows);
        EXPECT_EQ(c.pointCount, cs.columns * cs.rows);
        EXPECT_EQ(c.imageWidth, cs.width);
        EXPECT_EQ(c.imageHeight, cs.height);
        // Stored blocks 0 and 2 run backwards; the result is in forward order.
        const std::vector<cv::Point2f> forward{{3, 30}, {2, 20}, {1, 10}, {4, 40}, {5, 50},
                                               {6, 60}, {9, 90}, {8, 80}, {7, 70}};
        EXPECT_EQ(points, forward);
    }
}

TEST(LensFiles, PointsFileWithTooFewPointsOrTooManyValues)
{
    struct Case
    {
        const char* what;
        const char* text;
        size_t points; // 0: unreadable
    };
    // A 2 x 2 header needs exactly four pairs: fewer, a half pair, a word, or a value beyond float
    // range refuses the whole file, while extra pairs after the fourth are ignored.
    const Case cases[] = {
        {"three pairs of four", "2 2 0 0 640 480  1 1  2 2  3 3\n", 0},
        {"a lone x after three pairs", "2 2 0 0 640 480  1 1  2 2  3 3  4\n", 0},
        {"a word among the pairs", "2 2 0 0 640 480  1 1  2 2  three 3  4 4\n", 0},
        {"beyond single precision", "2 2 0 0 640 480  1 1  2 2  3e300 3  4 4\n", 0},
        {"reading stops after the grid", "2 2 0 0 640 480  1 1  2 2  3 3  4 4  5 5  6 6\n", 4},
    };
    TempDir dir;
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        const std::string path = dir.write("p.txt", cs.text);
        OcvUndistortion c;
        EXPECT_EQ(c.loadPoints(path.c_str()).size(), cs.points);
        // -1 sentinels: for an unreadable file UDCalibrateCamera must write nothing to either
        // array.
        double k[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
        double d[5] = {-1, -1, -1, -1, -1};
        UDCalibrateCamera(path.c_str(), k, d);
        // The readable case holds only four points, so its calibration result is not checked.
        if (cs.points == 0) {
            EXPECT_TRUE(std::all_of(k, k + 9, [](double v) { return v == -1; }));
            EXPECT_TRUE(std::all_of(d, d + 5, [](double v) { return v == -1; }));
        }
    }
}

TEST(LensFiles, CalibrateCameraFromAPointsFile)
{
    const int n = 9;
    // An exact 9 x 9 grid made by projecting through the known model; serpentine() puts it in
    // stored order, and pointsFileText writes it with its header.
    const auto forward = distortedGrid(n, cameraMatrix(), gridCoefficients());
    TempDir dir;
    const std::string path = dir.write("grid.txt", pointsFileText(n, serpentine(forward, n)));
    double k[9] = {};
    double d[5] = {};
    UDCalibrateCamera(path.c_str(), k, d);
    const cv::Mat truthK = cameraMatrix();
    const cv::Mat truthD = gridCoefficients();
    // The grid is exact, so the model found is the one that made it.
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(k[i], truthK.at<double>(i / 3, i % 3), 0.01) << "camera matrix element " << i;
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(d[i], truthD.at<double>(i), 1e-4) << "coefficient " << i;

    // Sevens as sentinels show that a missing file leaves both arrays as they were.
    double untouched[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    double untouchedD[5] = {7, 7, 7, 7, 7};
    UDCalibrateCamera(dir.file("missing.txt").c_str(), untouched, untouchedD);
    EXPECT_TRUE(std::all_of(untouched, untouched + 9, [](double v) { return v == 7; }));
    EXPECT_TRUE(std::all_of(untouchedD, untouchedD + 5, [](double v) { return v == 7; }));
}

TEST(LensFiles, PersistenceRoundTrips)
{
    const char* const extensions[] = {".xml", ".yml", ".yaml", ".json", ".xml.gz", ".json.gz"};
    TempDir dir;
    cv::Mat k = cameraMatrix();
    // More digits than a double holds; the saved text must reproduce this double exactly, since
    // the comparisons below allow zero difference.
    k.at<double>(0, 2) = 376.123456789012345; // needs every digit
    cv::Mat d = gridCoefficients();
    for (const char* ext : extensions) {
        SCOPED_TRACE(ext);
        const std::string kFile = dir.file(std::string("camera-matrix") + ext);
        const std::string dFile = dir.file(std::string("distortion") + ext);
        UDSaveToFile(k.ptr<double>(), d.ptr<double>(), kFile.c_str(), dFile.c_str());

        OcvUndistortion c;
        ASSERT_TRUE(c.init(kFile.c_str(), dFile.c_str()));
        EXPECT_TRUE(c.ready);
        EXPECT_EQ(cv::norm(c.intrinsic_matrix, k, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(c.distortion_coeffs, d, cv::NORM_INF), 0.0);
        // Coefficients are read back as a column of five, whatever the layout.
        EXPECT_EQ(c.distortion_coeffs.rows, 5);

        // Files name their matrix node after the file, as older tools did.
        cv::FileStorage stored(kFile, cv::FileStorage::READ);
        EXPECT_EQ((*stored.root().begin()).name(), cv::FileStorage::getDefaultObjectName(kFile));
    }
}

TEST(LensFiles, CameraMatrixAndCoefficientFiles)
{
    const std::string goodK = xmlMatrix("Intrinsics", 3, 3, "d", KData);
    const std::string goodD = yamlMatrix("Distortion", 5, 1, "d", DDataYaml);
    struct Case
    {
        const char* what;
        std::string kText, kName, dText, dName; // an empty text: no file
        bool readable;
    };
    const Case cases[] = {
        {"older layout, XML and YAML", goodK, "k.xml", goodD, "d.yml", true},
        {"older YAML without document marker, single precision",
         yamlMatrix("cam", 3, 3, "f", KDataYaml), "k.yml", goodD, "d.yml", true},
        {"coefficients as a row", goodK, "k.xml", yamlMatrix("d", 1, 5, "d", DDataYaml), "d.yml", true},
        {"missing camera matrix file", "", "k.xml", goodD, "d.yml", false},
        {"missing coefficients file", goodK, "k.xml", "", "d.yml", false},
        {"camera matrix 2 x 3", xmlMatrix("k", 2, 3, "d", "1. 0. 0. 0. 1. 0."), "k.xml", goodD, "d.yml", false},
        {"four coefficients", goodK, "k.xml", yamlMatrix("d", 4, 1, "d", "0., 0., 0., 0."), "d.yml", false},
        {"eight coefficients", goodK, "k.xml",
         yamlMatrix("d", 8, 1, "d", "0., 0., 0., 0., 0., 0., 0., 0."), "d.yml", false},
        {"zero focal length", xmlMatrix("k", 3, 3, "d", "0. 0. 376. 0. 610. 240. 0. 0. 1."), "k.xml", goodD,
         "d.yml", false},
        {"not a number in the model", goodK, "k.xml", yamlMatrix("d", 5, 1, "d", ".nan, 0., 0., 0., 0."),
         "d.yml", false},
        {"empty file", "", "k.xml", goodD, "d.yml", false},
        {"malformed XML", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<k type_id=\"opencv-matrix\"><rows>3",
         "k.xml", goodD, "d.yml", false},
        {"XML cut after an '=', named as YAML", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<k type_id=", "k.yml",
         goodD, "d.yml", false},
        {"XML with a byte-order mark", "\xEF\xBB\xBF" + goodK, "k.xml", goodD, "d.yml", true},
        {"text that is no storage", "hello world\n", "k.yml", goodD, "d.yml", false},
        {"a number, not a matrix", "%YAML:1.0\nk: 42\n", "k.yml", goodD, "d.yml", false},
        {"a sequence, not a matrix", "%YAML:1.0\nk: [ 1, 2, 3 ]\n", "k.yml", goodD, "d.yml", false},
        {"data shorter than the size", xmlMatrix("k", 3, 3, "d", "600. 0. 376."), "k.xml", goodD, "d.yml",
         false},
    };
    // A previous model that differs from the files' model, so a refused read can be told apart:
    // the pen must keep this one.
    const cv::Mat previousK = (cv::Mat_<double>(3, 3) << 500, 0, 300, 0, 500, 200, 0, 0, 1);
    const cv::Mat previousD = (cv::Mat_<double>(5, 1) << 0.1, 0, 0, 0, 0);
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        TempDir dir;
        const std::string kFile = dir.file(cs.kName);
        const std::string dFile = dir.file(cs.dName);
        // The "empty file" case has an empty text but still creates the file; other empty texts
        // mean no file at all.
        if (!cs.kText.empty() || std::string(cs.what) == "empty file")
            dir.write(cs.kName, cs.kText);
        if (!cs.dText.empty())
            dir.write(cs.dName, cs.dText);

        OcvUndistortion c;
        setModel(c, previousK, previousD);
        const bool result = c.init(kFile.c_str(), dFile.c_str());
        EXPECT_EQ(result, cs.readable);
        // Ready stays true in every case, because setModel already gave a model and a refused read
        // keeps it.
        EXPECT_TRUE(c.ready);
        // The matrix is double even when the file stored single precision.
        EXPECT_EQ(c.intrinsic_matrix.type(), CV_64F);
        if (cs.readable) {
            EXPECT_EQ(cv::norm(c.intrinsic_matrix, cameraMatrix(), cv::NORM_INF), 0.0);
            EXPECT_LT(cv::norm(c.distortion_coeffs, gridCoefficients(), cv::NORM_INF), 1e-12);
        } else {
            EXPECT_EQ(cv::norm(c.intrinsic_matrix, previousK, cv::NORM_INF), 0.0);
            EXPECT_EQ(cv::norm(c.distortion_coeffs, previousD, cv::NORM_INF), 0.0);
        }
    }
}

TEST(LensFiles, UnreadableFilesKeepANewCorrectionNotReady)
{
    TempDir dir;
    OcvUndistortion c;
    EXPECT_FALSE(c.init(dir.file("k.xml").c_str(), dir.file("d.xml").c_str()));
    // Null paths are refused like missing files.
    EXPECT_FALSE(c.init(static_cast<const char*>(nullptr), nullptr));
    EXPECT_FALSE(c.ready);
    EXPECT_TRUE(c.intrinsic_matrix.empty());
    EXPECT_TRUE(c.distortion_coeffs.empty());
    // With no model there is nothing to save, so saveParams fails.
    EXPECT_FALSE(c.saveParams(dir.file("k.xml").c_str(), dir.file("d.xml").c_str())) << "no model to save";
}

TEST(LensFiles, FilesAreWrittenAndReadInTheClassicLocale)
{
    TempDir dir;
    // Puts the classic locale back when the test ends, so later tests do not run under the comma
    // locale.
    ClassicLocaleAtExit restore;
    if (!switchToCommaLocale(dir))
        GTEST_SKIP() << "no German locale can be built here";

    cv::Mat k = cameraMatrix();
    k.at<double>(0, 2) = 376.5;
    cv::Mat d = gridCoefficients();
    const std::string kFile = dir.file("k.yml");
    const std::string dFile = dir.file("d.xml");
    UDSaveToFile(k.ptr<double>(), d.ptr<double>(), kFile.c_str(), dFile.c_str());
    // Under the comma locale 376.5 would be printed as 3,765 in exponent form; the file must hold
    // the point form.
    EXPECT_NE(readText(kFile).find("3.765"), std::string::npos) << readText(kFile);
    EXPECT_EQ(readText(kFile).find("3,765"), std::string::npos);

    OcvUndistortion c;
    ASSERT_TRUE(c.init(kFile.c_str(), dFile.c_str()));
    EXPECT_EQ(c.intrinsic_matrix.at<double>(0, 2), 376.5);
    EXPECT_EQ(c.distortion_coeffs.at<double>(0), -0.05);

    // Fractional header and point values under the comma locale; blocks of two are serpentine, so
    // the stored first pair (1.5, 2.25) comes back second, after (3, 4).
    const std::string points = dir.write("p.txt", "2 2 0 0 640.5 480\n1.5 2.25  3 4  5 6  7 8\n");
    const auto loaded = c.loadPoints(points.c_str());
    ASSERT_EQ(loaded.size(), 4u);
    EXPECT_EQ(loaded[1], cv::Point2f(1.5f, 2.25f));
}

namespace {

// What a pen's first lens correction holds after reading a pair of files.
enum class Model { Previous, FromFiles, Other };

// Classifies the pen's first correction as the previous model, the files' model, or anything else,
// including a correction that is not ready or empty.
Model modelOf(APHandle pen, const cv::Mat& previousK, const cv::Mat& previousD, const cv::Mat& fileK,
              const cv::Mat& fileD)
{
    const OcvUndistortion& c = *pen->undistortion;
    if (!c.ready || c.intrinsic_matrix.empty() || c.distortion_coeffs.empty())
        return Model::Other;
    // Sizes are compared first, because cv::norm of two arrays requires matching sizes.
    auto same = [](const cv::Mat& a, const cv::Mat& b) { return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0.0; };
    if (same(c.intrinsic_matrix, previousK) && same(c.distortion_coeffs, previousD))
        return Model::Previous;
    if (same(c.intrinsic_matrix, fileK) && same(c.distortion_coeffs, fileD))
        return Model::FromFiles;
    return Model::Other;
}

bool onlyWhiteSpace(const std::string& text)
{
    // True for an empty string too, since find_first_not_of then finds nothing.
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

} // namespace

// A camera-matrix or coefficients file as an interrupted write leaves it:
// every prefix of a pair the library saved, in each format it reads, as
// either file of the pair. A cut file is refused and the pen keeps the
// correction it had; only a cut that loses nothing but trailing white space
// of a text file still reads. Each format and file runs in a child process,
// so that a reader that crashes is reported with the cut it crashed on.
TEST(LensFiles, EveryCutOfASavedPairIsRefusedAndKeepsThePreviousCorrection)
{
    const char* const formats[] = {".xml", ".yml", ".json", ".xml.gz", ".yml.gz", ".json.gz"};
    const cv::Mat fileK = cameraMatrix();
    const cv::Mat fileD = gridCoefficients();
    const cv::Mat previousK = (cv::Mat_<double>(3, 3) << 500, 0, 300, 0, 500, 200, 0, 0, 1);
    const cv::Mat previousD = (cv::Mat_<double>(5, 1) << 0.1, 0, 0, 0, 0);
    TempDir dir;
    for (const char* format : formats) {
        // A cut compressed file is always refused, even if the bytes it lost would have been white
        // space once decompressed.
        const bool compressed = std::string(format).find(".gz") != std::string::npos;
        const std::string kFile = dir.file(std::string("camera") + format);
        const std::string dFile = dir.file(std::string("coefficients") + format);
        // Clones, because UDSaveToFile takes non-const pointers.
        UDSaveToFile(fileK.clone().ptr<double>(), fileD.clone().ptr<double>(), kFile.c_str(), dFile.c_str());
        // Cuts the camera-matrix file with an intact coefficients file, then the reverse.
        for (const bool cutMatrix : {true, false}) {
            SCOPED_TRACE(std::string(format) + (cutMatrix ? " camera-matrix file" : " coefficients file"));
            const std::string whole = readText(cutMatrix ? kFile : dFile);
            ASSERT_GT(whole.size(), 20u);
            // The cut file keeps the format's extension so the reader parses it in that format.
            const std::string cutFile = dir.file(std::string("cut") + format);
            // Each report line goes to run.output; a crash in the child shows up as a nonzero
            // run.signal instead of ending the test.
            const ChildRun run = runInChild([&](const auto& report) {
                APHandle pen = APCreateReference(752, 480, 0.3, 0.3, 1.0, false, 0, 0, false, 0.0);
                std::string k = cutMatrix ? cutFile : kFile;
                std::string d = cutMatrix ? dFile : cutFile;
                for (size_t n = 0; n <= whole.size(); ++n) {
                    // Truncates and writes the first n bytes; n = 0 gives an empty file and n =
                    // whole.size() gives the whole file.
                    std::ofstream(cutFile, std::ios::binary | std::ios::trunc).write(whole.data(), (std::streamsize)n);
                    // Puts the previous model back before every read, so a refused cut is judged
                    // against it rather than against whatever the last cut left.
                    APInitUndistortion(pen, previousK.clone().ptr<double>(), previousD.clone().ptr<double>());
                    const bool read = APInitUndistortion2(pen, k.data(), d.data());
                    const Model model = modelOf(pen, previousK, previousD, fileK, fileD);
                    // One line per cut: its length, whether the read succeeded, and which model
                    // the pen holds.
                    report(std::to_string(n) + ' ' + std::to_string(read) + ' ' + std::to_string((int)model) + '\n');
                }
            });
            std::istringstream lines(run.output);
            size_t n = 0;
            int read = 0;
            int model = 0;
            size_t reached = 0;
            while (lines >> n >> read >> model) {
                // Holds one past the last cut reported, which is the cut the child was on if it
                // crashed.
                reached = n + 1;
                // For a text file ending in "]\n", the cut one byte short loses only the newline
                // and still reads; every other shorter cut must be refused.
                const bool readable = n == whole.size() || (!compressed && onlyWhiteSpace(whole.substr(n)));
                SCOPED_TRACE("cut after " + std::to_string(n) + " of " + std::to_string(whole.size()) + " bytes");
                EXPECT_EQ(read != 0, readable);
                EXPECT_EQ(model, (int)(readable ? Model::FromFiles : Model::Previous));
            }
            EXPECT_EQ(run.signal, 0) << "the reader crashed on the cut after " << reached << " bytes: \""
                                     << (compressed ? std::string("(compressed)") : whole.substr(0, reached))
                                     << "\"";
            // All whole.size() + 1 cuts, from 0 bytes to the whole file, must have been reported.
            EXPECT_EQ(reached, whole.size() + 1);
        }
    }
}
