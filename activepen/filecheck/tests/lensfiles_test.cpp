// Files of the lens correction: undistortion points files, camera-matrix and
// coefficient persistence files, and the exported lens calibration functions.
#include "ActivePen.h"
#include "CActivePen.h"
#include "OcvUndistortion.h"
#include "lens_calibration_exports.h"
#include "lenstestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <iterator>
#include <random>

using namespace lenstest;

namespace {

const char* const NineStored = "1 10  2 20  3 30  4 40  5 50  6 60  7 70  8 80  9 90\n";

void setModel(OcvUndistortion& c, const cv::Mat& k, const cv::Mat& d)
{
    cv::Mat kc = k.clone();
    cv::Mat dc = d.clone();
    c.init(kc.ptr<double>(), dc.ptr<double>());
}

std::string xmlMatrix(const std::string& node, int rows, int cols, const char* dt, const std::string& data)
{
    return "<?xml version=\"1.0\"?>\n<opencv_storage>\n<" + node + " type_id=\"opencv-matrix\">\n  <rows>" +
           std::to_string(rows) + "</rows>\n  <cols>" + std::to_string(cols) + "</cols>\n  <dt>" + dt +
           "</dt>\n  <data>\n    " + data + "</data></" + node + ">\n</opencv_storage>\n";
}

std::string yamlMatrix(const std::string& node, int rows, int cols, const char* dt, const std::string& data)
{
    return "%YAML:1.0\n" + node + ": !!opencv-matrix\n   rows: " + std::to_string(rows) +
           "\n   cols: " + std::to_string(cols) + "\n   dt: " + dt + "\n   data: [ " + data + " ]\n";
}

const std::string KData = "600. 0. 376. 0. 610. 240. 0. 0. 1.";
const std::string KDataYaml = "600., 0., 376., 0., 610., 240., 0., 0., 1.";
const std::string DDataYaml = "-5.0e-02, 1.5e-02, 1.0e-03, -5.0e-04, 0.";

} // namespace

TEST(LensFiles, UndistortionPointsFiles)
{
    struct Case
    {
        const char* what;
        const char* text; // nullptr: the file does not exist
        bool readable;
        int columns, rows, width, height;
    };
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
        const std::string path = dir.file("points" + std::to_string(index++) + ".txt");
        if (cs.text) {
            std::string text = cs.text;
            if (cs.readable || std::string(cs.what) != "decimal comma")
                text += NineStored;
            dir.write(path.substr(path.rfind('/') + 1), text);
        }
        OcvUndistortion c;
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
        double k[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
        double d[5] = {-1, -1, -1, -1, -1};
        UDCalibrateCamera(path.c_str(), k, d);
        if (cs.points == 0) {
            EXPECT_TRUE(std::all_of(k, k + 9, [](double v) { return v == -1; }));
            EXPECT_TRUE(std::all_of(d, d + 5, [](double v) { return v == -1; }));
        }
    }
}

TEST(LensFiles, CalibrateCameraFromAPointsFile)
{
    const int n = 9;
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

    double untouched[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    double untouchedD[5] = {7, 7, 7, 7, 7};
    UDCalibrateCamera(dir.file("missing.txt").c_str(), untouched, untouchedD);
    EXPECT_TRUE(std::all_of(untouched, untouched + 9, [](double v) { return v == 7; }));
    EXPECT_TRUE(std::all_of(untouchedD, untouchedD + 5, [](double v) { return v == 7; }));
}

TEST(LensFiles, PersistenceRoundTrips)
{
    const char* const extensions[] = {".xml", ".yml", ".yaml", ".json", ".xml.gz", ".yml.gz", ".yaml.gz", ".json.gz"};
    TempDir dir;
    cv::Mat k = cameraMatrix();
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
        EXPECT_EQ(c.distortion_coeffs.rows, 5);

        // Files name their matrix node after the file, as older tools did.
        cv::FileStorage stored(kFile, cv::FileStorage::READ);
        EXPECT_EQ((*stored.root().begin()).name(), cv::FileStorage::getDefaultObjectName(kFile));
    }
}

// Files OpenCV writes with cv::FileStorage, in every format and extension,
// compressed or not, with the matrix of any element type and more matrices
// after it (empty, several channels, not finite), load as OpenCV reads them.
TEST(LensFiles, FilesOpenCvWritesLoadAsOpenCvReadsThem)
{
    const char* const extensions[] = {".xml", ".yml", ".yaml", ".json", ".xml.gz", ".yml.gz", ".yaml.gz", ".json.gz"};
    const int depths[] = {CV_8U, CV_8S, CV_16U, CV_16S, CV_32S, CV_32F, CV_64F, CV_16F};
    cv::Mat k = cameraMatrix();
    k.at<double>(0, 2) = 376.123456789012345;
    const cv::Mat d = gridCoefficients();
    const cv::Mat more[] = {cv::Mat(), cv::Mat(2, 2, CV_32FC3, cv::Scalar(1.5, -2.0, NAN)),
                            (cv::Mat_<double>(1, 2) << INFINITY, 1e308)};
    auto asOpenCvReadsIt = [](const std::string& path) {
        cv::Mat m;
        *cv::FileStorage(path, cv::FileStorage::READ).root().begin() >> m;
        m.convertTo(m, CV_64F);
        return m;
    };
    TempDir dir;
    for (const char* ext : extensions) {
        for (const int depth : depths) {
            SCOPED_TRACE(std::string(ext) + " element type " + std::to_string(depth));
            const std::string kFile = dir.file(std::string("camera-matrix") + ext);
            // A name that starts with a digit gives a node name that starts with '_'.
            const std::string dFile = dir.file(std::string("2coefficients") + ext);
            {
                cv::FileStorage kStorage(kFile, cv::FileStorage::WRITE);
                cv::Mat typed;
                k.convertTo(typed, depth);
                kStorage << "Intrinsics" << typed;
                for (size_t i = 0; i < std::size(more); ++i)
                    kStorage << "more_" + std::to_string(i) << more[i];
                cv::FileStorage dStorage(dFile, cv::FileStorage::WRITE);
                const cv::Mat coefficients = depth == CV_32F ? cv::Mat(d.t()) : d; // once as a row
                dStorage << cv::FileStorage::getDefaultObjectName(dFile) << coefficients;
            }
            OcvUndistortion c;
            ASSERT_TRUE(c.init(kFile.c_str(), dFile.c_str()));
            EXPECT_EQ(cv::norm(c.intrinsic_matrix, asOpenCvReadsIt(kFile), cv::NORM_INF), 0.0);
            EXPECT_EQ(cv::norm(c.distortion_coeffs, asOpenCvReadsIt(dFile).reshape(1, 5), cv::NORM_INF), 0.0);
        }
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
    const cv::Mat previousK = (cv::Mat_<double>(3, 3) << 500, 0, 300, 0, 500, 200, 0, 0, 1);
    const cv::Mat previousD = (cv::Mat_<double>(5, 1) << 0.1, 0, 0, 0, 0);
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        TempDir dir;
        const std::string kFile = dir.file(cs.kName);
        const std::string dFile = dir.file(cs.dName);
        if (!cs.kText.empty() || std::string(cs.what) == "empty file")
            dir.write(cs.kName, cs.kText);
        if (!cs.dText.empty())
            dir.write(cs.dName, cs.dText);

        OcvUndistortion c;
        setModel(c, previousK, previousD);
        const bool result = c.init(kFile.c_str(), dFile.c_str());
        EXPECT_EQ(result, cs.readable);
        EXPECT_TRUE(c.ready);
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
    EXPECT_FALSE(c.init(static_cast<const char*>(nullptr), nullptr));
    EXPECT_FALSE(c.ready);
    EXPECT_TRUE(c.intrinsic_matrix.empty());
    EXPECT_TRUE(c.distortion_coeffs.empty());
    EXPECT_FALSE(c.saveParams(dir.file("k.xml").c_str(), dir.file("d.xml").c_str())) << "no model to save";
}

TEST(LensFiles, FilesAreWrittenAndReadInTheClassicLocale)
{
    TempDir dir;
    ClassicLocaleAtExit restore;
    if (!switchToCommaLocale(dir))
        GTEST_SKIP() << "no German locale can be built here";

    cv::Mat k = cameraMatrix();
    k.at<double>(0, 2) = 376.5;
    cv::Mat d = gridCoefficients();
    const std::string kFile = dir.file("k.yml");
    const std::string dFile = dir.file("d.xml");
    UDSaveToFile(k.ptr<double>(), d.ptr<double>(), kFile.c_str(), dFile.c_str());
    EXPECT_NE(readText(kFile).find("3.765"), std::string::npos) << readText(kFile);
    EXPECT_EQ(readText(kFile).find("3,765"), std::string::npos);

    OcvUndistortion c;
    ASSERT_TRUE(c.init(kFile.c_str(), dFile.c_str()));
    EXPECT_EQ(c.intrinsic_matrix.at<double>(0, 2), 376.5);
    EXPECT_EQ(c.distortion_coeffs.at<double>(0), -0.05);

    const std::string points = dir.write("p.txt", "2 2 0 0 640.5 480\n1.5 2.25  3 4  5 6  7 8\n");
    const auto loaded = c.loadPoints(points.c_str());
    ASSERT_EQ(loaded.size(), 4u);
    EXPECT_EQ(loaded[1], cv::Point2f(1.5f, 2.25f));
}

namespace {

// What a pen's first lens correction holds after reading a pair of files.
enum class Model { Previous, FromFiles, Other };

Model modelOf(APHandle pen, const cv::Mat& previousK, const cv::Mat& previousD, const cv::Mat& fileK,
              const cv::Mat& fileD)
{
    const OcvUndistortion& c = *pen->undistortion;
    if (!c.ready || c.intrinsic_matrix.empty() || c.distortion_coeffs.empty())
        return Model::Other;
    auto same = [](const cv::Mat& a, const cv::Mat& b) { return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0.0; };
    if (same(c.intrinsic_matrix, previousK) && same(c.distortion_coeffs, previousD))
        return Model::Previous;
    if (same(c.intrinsic_matrix, fileK) && same(c.distortion_coeffs, fileD))
        return Model::FromFiles;
    return Model::Other;
}

bool onlyWhiteSpace(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

const cv::Mat& previousCameraMatrix()
{
    static const cv::Mat k = (cv::Mat_<double>(3, 3) << 500, 0, 300, 0, 500, 200, 0, 0, 1);
    return k;
}

const cv::Mat& previousCoefficients()
{
    static const cv::Mat d = (cv::Mat_<double>(5, 1) << 0.1, 0, 0, 0, 0);
    return d;
}

// Gives the pen the previous model, reads the pair and tells "<result> <model>".
std::string readPairAfterPreviousModel(APHandle pen, const std::string& kFile, const std::string& dFile,
                                       const cv::Mat& fileK, const cv::Mat& fileD)
{
    APInitUndistortion(pen, previousCameraMatrix().clone().ptr<double>(), previousCoefficients().clone().ptr<double>());
    std::string k = kFile;
    std::string d = dFile;
    const bool read = APInitUndistortion2(pen, k.data(), d.data());
    const Model model = modelOf(pen, previousCameraMatrix(), previousCoefficients(), fileK, fileD);
    return std::to_string(read) + ' ' + std::to_string((int)model);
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
    TempDir dir;
    for (const char* format : formats) {
        const bool compressed = std::string(format).find(".gz") != std::string::npos;
        const std::string kFile = dir.file(std::string("camera") + format);
        const std::string dFile = dir.file(std::string("coefficients") + format);
        UDSaveToFile(fileK.clone().ptr<double>(), fileD.clone().ptr<double>(), kFile.c_str(), dFile.c_str());
        for (const bool cutMatrix : {true, false}) {
            SCOPED_TRACE(std::string(format) + (cutMatrix ? " camera-matrix file" : " coefficients file"));
            const std::string whole = readText(cutMatrix ? kFile : dFile);
            ASSERT_GT(whole.size(), 20u);
            const std::string cutFile = dir.file(std::string("cut") + format);
            const ChildRun run = runInChild([&](const auto& report) {
                APHandle pen = APCreateReference(752, 480, 0.3, 0.3, 1.0, false, 0, 0, false, 0.0);
                const std::string& k = cutMatrix ? cutFile : kFile;
                const std::string& d = cutMatrix ? dFile : cutFile;
                for (size_t n = 0; n <= whole.size(); ++n) {
                    std::ofstream(cutFile, std::ios::binary | std::ios::trunc).write(whole.data(), (std::streamsize)n);
                    report(std::to_string(n) + ' ' + readPairAfterPreviousModel(pen, k, d, fileK, fileD) + '\n');
                }
            });
            std::istringstream lines(run.output);
            size_t n = 0;
            int read = 0;
            int model = 0;
            size_t reached = 0;
            while (lines >> n >> read >> model) {
                reached = n + 1;
                const bool readable = n == whole.size() || (!compressed && onlyWhiteSpace(whole.substr(n)));
                SCOPED_TRACE("cut after " + std::to_string(n) + " of " + std::to_string(whole.size()) + " bytes");
                EXPECT_EQ(read != 0, readable);
                EXPECT_EQ(model, (int)(readable ? Model::FromFiles : Model::Previous));
            }
            EXPECT_EQ(run.signal, 0) << "the reader crashed on the cut after " << reached << " bytes: \""
                                     << (compressed ? std::string("(compressed)") : whole.substr(0, reached))
                                     << "\"";
            EXPECT_EQ(reached, whole.size() + 1);
        }
    }
}

namespace {

std::string repeated(const std::string& piece, int times)
{
    std::string text;
    text.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// `levels` openings, the innermost text, then as many closings.
std::string nested(const std::string& open, const std::string& close, int levels, const std::string& inner = "")
{
    return repeated(open, levels) + inner + repeated(close, levels);
}

// A YAML block map `levels` deep: each key one column further in.
std::string yamlBlockMaps(int levels)
{
    std::string text = "%YAML:1.0\nk:\n";
    for (int i = 1; i <= levels; ++i)
        text += std::string(i, ' ') + "a:\n";
    return text + std::string(levels + 1, ' ') + "1\n";
}

void writeLensFile(const std::string& path, const std::string& text)
{
    // A new file each time: ext4 writes a file out to disk when an open
    // truncates it, which would take most of the time of many writes.
    std::filesystem::remove(path);
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0)
        writeCompressed(path, text);
    else
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A host thread's stack: far less than the main thread's 8 MiB.
constexpr size_t kHostThreadStack = 256 * 1024;
// A reading that has not ended after this long never will.
constexpr unsigned kHangSeconds = 20;

} // namespace

// Lens files made to break the reader rather than by an interrupted write:
// nesting far deeper than a matrix has, in every style of each format,
// compressed too; base64 blocks; sizes that are words or beyond memory;
// anchors and aliases. Each is read through the pen interface on a thread
// with a host thread's small stack, in a child process of its own, so that a
// crash or a reading that never ends fails the case. Each is refused in one
// line that names the file, what was refused in it and where, and the pen
// keeps its model.
TEST(LensFiles, CraftedFilesAreRefusedOnASmallStackAndKeepThePreviousCorrection)
{
    const std::string kHeader = "%YAML:1.0\nk: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n";
    const std::string kData = "   data: [ 600., 0., 376., 0., 610., 240., 0., 0., 1. ]\n";
    const std::string jsonHead = "{\n    \"k\": {\n        \"type_id\": \"opencv-matrix\",\n";
    const std::string xmlHead = "<?xml version=\"1.0\"?>\n<opencv_storage>\n<k type_id=\"opencv-matrix\">\n";
    struct Case
    {
        const char* what;
        std::string name; // the crafted file's name; its extension picks the format
        std::string text;
        std::string refusal; // printed after "lens file <path>: "; none for a readable file
        bool asCoefficients = false; // the crafted file takes the coefficients' place
        bool readable = false;
    };
    const std::string nesting = "nesting deeper than a matrix at line ";
    const std::string base64 = "base64 data at line ";
    const std::string size = "a matrix size that is no whole number up to 1048576 at line ";
    const std::string anchor = "a YAML anchor or alias at line ";
    const Case cases[] = {
        {"a saved pair, read on the small stack", "k.yml", kHeader + kData, "", false, true},
        {"YAML flow sequences 40,000 deep", "k.yml", "%YAML:1.0\nk: " + nested("[", "]", 40000) + "\n", nesting + "2"},
        {"YAML flow sequences 2,000 deep", "k.yml", "%YAML:1.0\nk: " + nested("[", "]", 2000) + "\n", nesting + "2"},
        {"YAML flow maps 20,000 deep", "k.yml", "%YAML:1.0\nk: " + nested("{a: ", "}", 20000, "1") + "\n", "a map that is no matrix at line 2"},
        {"YAML block sequences 40,000 deep", "k.yml", "%YAML:1.0\nk:\n " + repeated("- ", 40000) + "1\n", nesting + "3"},
        {"YAML block maps 1,000 deep", "k.yml", yamlBlockMaps(1000), nesting + "4"},
        {"YAML nesting in a matrix's data", "k.yml", kHeader + "   data: " + nested("[", "]", 5000) + "\n", nesting + "6"},
        {"YAML flow sequences 40,000 deep, compressed", "k.yml.gz",
         "%YAML:1.0\nk: " + nested("[", "]", 40000) + "\n", nesting + "2"},
        {"YAML nesting as the coefficients file", "d.yml", "%YAML:1.0\nd: " + nested("[", "]", 40000) + "\n", nesting + "2",
         true},
        {"JSON arrays 80,000 deep", "k.json", "{ \"k\": " + nested("[", "]", 80000) + " }\n", nesting + "1"},
        {"JSON objects 40,000 deep", "k.json", "{ \"k\": " + nested("{ \"a\": ", "}", 40000, "1") + " }\n",
         nesting + "1"},
        // A key read as one string with escaped quotes, "a\": [[[...]]], \"b",
        // which OpenCV's reader ends at the backslash before it reads the
        // brackets as nesting.
        {"JSON key with escaped quotes around arrays 100,000 deep after a matrix", "k.json",
         jsonHead + "\"rows\": 3, \"cols\": 3, \"dt\": \"d\",\n"
                    "\"data\": [ 600., 0., 376., 0., 610., 240., 0., 0., 1. ] },\n"
                    "\"a\\\": " + nested("[", "]", 100000) + ", \\\"b\": 1\n}\n",
         "unexpected text at line 6"},
        {"JSON arrays 80,000 deep, compressed", "k.json.gz", "{ \"k\": " + nested("[", "]", 80000) + " }\n",
         nesting + "1"},
        {"JSON nesting in a matrix's data", "k.json",
         jsonHead + "\"rows\": 3, \"cols\": 3, \"dt\": \"d\", \"data\": " + nested("[", "]", 5000) + " } }\n",
         nesting + "4"},
        {"XML elements 250 deep", "k.xml",
         "<?xml version=\"1.0\"?>\n<opencv_storage>\n" + nested("<a>", "</a>", 250, "1") + "\n</opencv_storage>\n",
         nesting + "3"},
        {"XML base64 block that never ends", "k.xml",
         "<?xml version=\"1.\"?><opencv_storage><rows><cols></cols><dt type_id=\"binary\">_</dt><cols><_ "
         "t=\"\"></_></cols></rows><sizes></sizes></opencv_storage>\n",
         "unexpected text at line 1"},
        {"XML base64 data", "k.xml",
         xmlHead + "<rows>3</rows><cols>3</cols><dt>d</dt><data type_id=\"binary\">AAAA</data></k>\n</opencv_storage>\n",
         base64 + "4"},
        {"YAML base64 data", "k.yml", kHeader + "   data: !!binary |\n      AAAAAAAAAAAA\n", base64 + "6"},
        {"JSON base64 data", "k.json",
         jsonHead + "\"rows\": 3, \"cols\": 3, \"dt\": \"d\", \"data\": \"$base64$AAAAAAAA\" } }\n", base64 + "4"},
        {"columns that are a word", "k.yml",
         "%YAML:1.0\nk: !!opencv-matrix\n   rows: 3\n   cols: v\n   dt: d\n" + kData, size + "4"},
        {"sizes beyond memory", "k.yml",
         "%YAML:1.0\nk: !!opencv-matrix\n   rows: 100000\n   cols: 100000\n   dt: d\n   data: [ 1. ]\n",
         "sizes calling for 10000000000 values where the data holds 1 at line 2"},
        {"JSON sizes beyond memory", "k.json",
         jsonHead + "\"rows\": 2000000000, \"cols\": 2000000000, \"dt\": \"d\", \"data\": [ 1.0 ] } }\n", size + "4"},
        {"XML sizes beyond memory", "k.xml",
         xmlHead + "<rows>65536</rows><cols>65536</cols><dt>d</dt><data>1.</data></k>\n</opencv_storage>\n",
         "sizes calling for 4294967296 values where the data holds 1 at line 3"},
        {"YAML anchor and alias for the sizes", "k.yml",
         "%YAML:1.0\nk: !!opencv-matrix\n   rows: &n 3\n   cols: *n\n   dt: d\n" + kData, anchor + "3"},
        {"YAML alias of a whole matrix", "d.yml",
         "%YAML:1.0\nd: &m !!opencv-matrix\n   rows: 5\n   cols: 1\n   dt: d\n   data: [ 0., 0., 0., 0., 0. ]\n"
         "e: *m\n",
         anchor + "2", true},
    };
    const cv::Mat fileK = cameraMatrix();
    const cv::Mat fileD = gridCoefficients();
    TempDir dir;
    const std::string goodK = dir.file("good.yml");
    const std::string goodD = dir.file("good-d.yml");
    UDSaveToFile(fileK.clone().ptr<double>(), fileD.clone().ptr<double>(), goodK.c_str(), goodD.c_str());
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        const std::string crafted = dir.file(cs.name);
        writeLensFile(crafted, cs.text);
        const std::string kFile = cs.asCoefficients ? goodK : crafted;
        const std::string dFile = cs.asCoefficients ? crafted : goodD;
        const ChildRun run = runInChild(
            [&](const auto& report) {
                APHandle pen = APCreateReference(752, 480, 0.3, 0.3, 1.0, false, 0, 0, false, 0.0);
                std::string outcome = "no thread";
                testing::internal::CaptureStdout();
                runOnThreadWithStack(kHostThreadStack,
                                     [&] { outcome = readPairAfterPreviousModel(pen, kFile, dFile, fileK, fileD); });
                report(outcome + '\n' + testing::internal::GetCapturedStdout());
            },
            kHangSeconds);
        EXPECT_EQ(run.signal, 0) << (run.signal == SIGALRM ? "the reading never ended" : "the reader crashed");
        const std::string expected =
            cs.readable ? "1 " + std::to_string((int)Model::FromFiles) : "0 " + std::to_string((int)Model::Previous);
        const std::string printed = cs.readable ? "" : "lens file " + crafted + ": " + cs.refusal + "\n";
        EXPECT_EQ(run.output, expected + '\n' + printed) << "(result, then the model the pen holds; what it printed)";
    }
}

namespace {

// Documents of the shape OpenCV writes, for the reader to survive: the first
// ones as OpenCV itself writes them (plain matrices of every element type,
// other kinds of nodes, base64 data), the rest one of those damaged by a few
// random edits that insert brackets, tags, base64 markers, anchors or nesting
// up to thousands of levels deep, delete or repeat a stretch, or change a
// byte. The same format, seed and index give the same document.
class LensFileGenerator
{
public:
    enum Format { Xml, Yaml, Json };

    struct Document
    {
        std::string text;
        bool compressed = false;
        // Written by OpenCV with plain matrices only and not edited: a file
        // OpenCV writes, which must keep loading. Its first matrix, as
        // doubles, when that is a usable camera matrix; empty otherwise.
        bool plain = false;
        cv::Mat model;
        bool base64 = false; // written by OpenCV with base64 data, not edited
    };

    // Documents as OpenCV writes them, before the edited ones.
    static constexpr int kWritten = 150;

    LensFileGenerator(Format format, unsigned seed) : format_(format), seed_(seed)
    {
        for (int i = 0; i < kWritten; ++i)
            written_.push_back(write(i));
    }

    static const char* extension(Format format)
    {
        return format == Xml ? ".xml" : format == Yaml ? ".yml" : ".json";
    }

    Document make(int index) const
    {
        std::mt19937 rng(seedOf(index));
        if (index < kWritten)
            return written_[index];
        Document doc;
        doc.text = written_[pick(rng, kWritten)].text;
        for (int n = 1 + pick(rng, 4); n > 0; --n)
            edit(doc.text, rng);
        doc.compressed = pick(rng, 8) == 0;
        return doc;
    }

private:
    unsigned seedOf(int index) const { return seed_ * 7919u + (unsigned)format_ * 1000003u + (unsigned)index; }

    // Writing through OpenCV takes most of a document's time, so the edited
    // documents start from these.
    Document write(int index) const
    {
        std::mt19937 rng(seedOf(index));
        Document doc;
        const int kind = pick(rng, 10);
        doc.base64 = kind == 0;
        const bool others = kind == 1;
        cv::FileStorage storage(extension(format_), cv::FileStorage::WRITE | cv::FileStorage::MEMORY |
                                                        (doc.base64 ? cv::FileStorage::BASE64 : 0));
        const bool randomFirst = pick(rng, 4) == 0;
        const cv::Mat first = randomFirst ? randomMatrix(rng, doc.base64) : cameraMatrixAs(rng, doc.base64);
        // Names end in their position, so that no two are the same.
        storage << name(rng) + '0' << first;
        for (int n = 1 + pick(rng, 3); n < 4; ++n) {
            storage << name(rng) + std::to_string(n);
            if (others)
                writeOtherNode(storage, rng);
            else
                storage << randomMatrix(rng, doc.base64);
        }
        doc.text = storage.releaseAndGetString();
        // The camera matrix in a type too narrow for it (8 bits) is another
        // lens, whose model may fold the pen's frame: it may load or not.
        if (!doc.base64 && !others && (randomFirst || keepsCameraMatrix(first))) {
            doc.plain = true;
            doc.model = usableCameraMatrix(first);
        }
        doc.compressed = pick(rng, 4) == 0;
        return doc;
    }

private:
    static int pick(std::mt19937& rng, int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    static std::string name(std::mt19937& rng)
    {
        static const char* const first = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
        static const char* const rest = "abcdefghijklmnopqrstuvwxyz0123456789_";
        std::string text(1, first[pick(rng, 53)]);
        for (int n = pick(rng, 16); n > 0; --n)
            text += rest[pick(rng, 37)];
        return text;
    }

    // OpenCV writes half floats only as plain numbers.
    static int randomDepth(std::mt19937& rng, bool base64)
    {
        static const int depths[] = {CV_8U, CV_8S, CV_16U, CV_16S, CV_32S, CV_32F, CV_64F, CV_16F};
        return depths[pick(rng, base64 ? 7 : 8)];
    }

    // The camera matrix stored as a random element type.
    static cv::Mat cameraMatrixAs(std::mt19937& rng, bool base64)
    {
        cv::Mat m;
        cameraMatrix().convertTo(m, randomDepth(rng, base64));
        return m;
    }

    static cv::Mat randomMatrix(std::mt19937& rng, bool base64)
    {
        const int channels = pick(rng, 4) == 0 ? 1 + pick(rng, 4) : 1;
        cv::Mat m(pick(rng, 7), pick(rng, 7), CV_MAKETYPE(CV_64F, channels));
        static const double specials[] = {0.0, -1.0, 1e308, -1e-308, 0.1, 65504.0, NAN, INFINITY, -INFINITY};
        for (double* v = m.ptr<double>(), *end = v + m.total() * channels; v != end; ++v)
            *v = pick(rng, 5) == 0 ? specials[pick(rng, 9)]
                                   : std::uniform_real_distribution<double>(-1000.0, 1000.0)(rng);
        cv::Mat typed;
        m.convertTo(typed, CV_MAKETYPE(randomDepth(rng, base64), channels));
        return typed;
    }

    static void writeOtherNode(cv::FileStorage& storage, std::mt19937& rng)
    {
        switch (pick(rng, 6)) {
        case 0:
            storage << pick(rng, 1000);
            break;
        case 1:
            storage << "text with spaces";
            break;
        case 2:
            storage << std::vector<int>{1, 2, 3};
            break;
        case 3:
            storage << "{" << "rows" << 3 << "inner" << "{" << "cols" << 3 << "}" << "}";
            break;
        case 4:
            storage << "[" << randomMatrix(rng, false) << "]";
            break;
        default:
            storage << "[:" << 1.5 << 2.5 << "]";
            break;
        }
    }

    // What the loader makes of a matrix as the camera matrix: doubles when
    // usable, empty otherwise.
    static bool keepsCameraMatrix(const cv::Mat& m)
    {
        cv::Mat k;
        m.convertTo(k, CV_64F);
        return cv::norm(k, cameraMatrix(), cv::NORM_INF) == 0.0;
    }

    static cv::Mat usableCameraMatrix(const cv::Mat& m)
    {
        if (m.rows != 3 || m.cols != 3 || m.channels() != 1)
            return cv::Mat();
        cv::Mat k;
        m.convertTo(k, CV_64F);
        if (!cv::checkRange(k) || k.at<double>(0, 0) == 0.0 || k.at<double>(1, 1) == 0.0 ||
            k.at<double>(2, 0) != 0.0 || k.at<double>(2, 1) != 0.0 || k.at<double>(2, 2) != 1.0)
            return cv::Mat();
        return k;
    }

    std::string token(std::mt19937& rng) const
    {
        const int depth = pick(rng, 4) == 0 ? 2 + pick(rng, 3000) : 1 + pick(rng, 3);
        static const char* const common[] = {
            "[", "]", "{", "}", ",", ":", "\"", "\n", " ", "-", "0", "9", "-1", "2147483647", "99999999999", "1e308",
            ".Nan", "$base64$", "v", "'", "\\", "&a", "*a", "#", "\t", "\r"};
        static const char* const yaml[] = {"!!binary |\n   ", "!!opencv-matrix", "!!opencv-nd-matrix", "!!str",
                                           "- ", ": ", "\n   ", "\n       ", "...\n", "---\n", "%YAML:1.0\n",
                                           "sizes: [ 3, 3 ]\n", "dt: \"2d\"\n", "data: !!binary |\n  AAAA\n"};
        static const char* const json[] = {"\"$base64$AAAAAA\"", "\"type_id\": \"binary\"", "\"sizes\": [ 3, 3 ]",
                                           "\"dt\": \"2i\"", "\"a\": ", "null", "true", "\"rows\": "};
        static const char* const xml[] = {"<",   ">",   "</",  "<_>", "</_>", "<a>", "</a>", "type_id=\"binary\"",
                                          "=",   "<!--", "-->", "<?",  "?>",  "&amp;", "<![CDATA[", "]]>",
                                          "<sizes>3 3</sizes>", "<dt type_id=\"binary\">_</dt>", " t=\"\"",
                                          "<a t=\"\">x</a>", "<data type_id=\"binary\">AAAA</data>"};
        switch (pick(rng, 4)) {
        case 0:
            return common[pick(rng, (int)std::size(common))];
        case 1:
            if (format_ == Xml)
                return xml[pick(rng, (int)std::size(xml))];
            if (format_ == Yaml)
                return yaml[pick(rng, (int)std::size(yaml))];
            return json[pick(rng, (int)std::size(json))];
        case 2:
            if (format_ == Xml)
                return nested("<_>", "</_>", depth, "1");
            if (format_ == Yaml && pick(rng, 2) == 0)
                return repeated("- ", depth) + "1";
            return pick(rng, 2) == 0 ? nested("[", "]", depth)
                                     : nested(format_ == Json ? "{ \"a\": " : "{a: ", "}", depth, "1");
        default:
            return std::to_string(std::uniform_int_distribution<int>(-100, 100000)(rng));
        }
    }

    void edit(std::string& text, std::mt19937& rng) const
    {
        if (text.empty())
            return;
        size_t at = std::uniform_int_distribution<size_t>(0, text.size() - 1)(rng);
        // Half the insertions go where a node may begin, so that more of
        // the edited documents stay well-formed.
        if (pick(rng, 2) == 0) {
            const size_t boundary = text.find_first_of(format_ == Xml ? ">" : format_ == Yaml ? "\n" : ",[{", at);
            if (boundary != std::string::npos)
                at = boundary + 1;
        }
        if (at >= text.size())
            at = text.size() - 1;
        const size_t length = std::min(text.size() - at, (size_t)1 + pick(rng, 24));
        switch (pick(rng, 4)) {
        case 0:
            text.insert(at, token(rng));
            break;
        case 1:
            text.erase(at, length);
            break;
        case 2:
            text.insert(at, text.substr(at, length));
            break;
        default:
            text[at] = (char)(32 + pick(rng, 95));
            break;
        }
    }

    Format format_;
    unsigned seed_;
    std::vector<Document> written_;
};

constexpr unsigned kGeneratorSeed = 23;
constexpr int kGeneratedDocuments = 2000;

// What went wrong with one generated document; empty when nothing did.
std::string checkGenerated(const LensFileGenerator::Document& doc, const std::string& outcome)
{
    const bool mustLoad = doc.plain && !doc.model.empty();
    const bool mustRefuse = doc.base64 || (doc.plain && doc.model.empty());
    if (outcome == "0 " + std::to_string((int)Model::Previous))
        return mustLoad ? "a file OpenCV wrote was refused" : "";
    if (outcome == "1 " + std::to_string((int)Model::FromFiles) || outcome == "1 " + std::to_string((int)Model::Other)) {
        if (mustRefuse)
            return "a file without a usable camera matrix of plain numbers was taken";
        if (mustLoad && outcome != "1 " + std::to_string((int)Model::FromFiles))
            return "a file OpenCV wrote was not read as written";
        return "";
    }
    return "result and model disagree: " + outcome;
}

} // namespace

// Thousands of documents of the shape OpenCV writes, per format, compressed
// or not, read through the pen interface on a host thread's small stack: no
// document crashes the reader or keeps it busy for ever; a refused document
// leaves the previous model; every file OpenCV writes with plain matrices
// keeps loading as written, and base64 data is refused. Each format runs in a
// child process, so that a crash or a hang names its document.
TEST(LensFiles, GeneratedDocumentsNeverCrashOrHangTheReader)
{
    const cv::Mat fileD = gridCoefficients();
    TempDir dir;
    const std::string dFile = dir.file("good-d.yml");
    UDSaveToFile(cameraMatrix().clone().ptr<double>(), fileD.clone().ptr<double>(), dir.file("good.yml").c_str(),
                 dFile.c_str());
    for (const auto format : {LensFileGenerator::Xml, LensFileGenerator::Yaml, LensFileGenerator::Json}) {
        const LensFileGenerator generator(format, kGeneratorSeed);
        SCOPED_TRACE(LensFileGenerator::extension(format));
        SharedProgress started;
        const ChildRun run = runInChild(
            [&](const auto& report) {
                APHandle pen = APCreateReference(752, 480, 0.3, 0.3, 1.0, false, 0, 0, false, 0.0);
                // One host thread reads them all: a new thread per document
                // would take most of the time.
                runOnThreadWithStack(kHostThreadStack, [&] {
                    for (int i = 0; i < kGeneratedDocuments; ++i) {
                        const LensFileGenerator::Document doc = generator.make(i);
                        const std::string kFile = dir.file(std::string("k") + LensFileGenerator::extension(format) +
                                                           (doc.compressed ? ".gz" : ""));
                        writeLensFile(kFile, doc.text);
                        started.set(i);
                        alarm(kHangSeconds);
                        const std::string problem =
                            checkGenerated(doc, readPairAfterPreviousModel(pen, kFile, dFile, doc.model, fileD));
                        if (!problem.empty())
                            report("document " + std::to_string(i) + ": " + problem + '\n');
                    }
                    report("done\n");
                });
            },
            kHangSeconds);
        std::istringstream lines(run.output);
        std::string line;
        bool done = false;
        while (std::getline(lines, line)) {
            if (line == "done")
                done = true;
            else
                ADD_FAILURE() << line << "\n" << generator.make(std::stoi(line.substr(9))).text.substr(0, 2000);
        }
        if (!done) {
            const int last = started.get();
            const std::string text = last >= 0 ? generator.make(last).text : std::string();
            ADD_FAILURE() << (run.signal == SIGALRM ? "the reading never ended" : "the reader crashed")
                          << " on document " << last << " (" << text.size() << " bytes):\n"
                          << text.substr(0, 2000);
        }
    }
}
