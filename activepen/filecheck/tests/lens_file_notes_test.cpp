// Lens files as installers and calibration tools keep them: the matrix
// first, with comments and further plain values (the image size, the fit's
// error, a unit's name) beside it, in every format OpenCV reads, compressed
// or not. Each is taken by the pen interface and by a chain calibration's
// first stage, and the pen corrects a stylus spot with the file's model. A
// file that is refused is named in one line with what was refused in it, and
// the pen keeps its model.

#include "ActivePen.h"
#include "CActivePen.h"
#include "OcvUndistortion.h"
#include "lens_calibration_exports.h"
#include "lenstestsupport.h"
#include "pen_api_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace penapi;
using lenstest::TempDir;
using lenstest::writeCompressed;

namespace {

// The lens in the files: a barrel lens of the T3's frame.
const cv::Matx33d kFileMatrix(560, 0, 371.5, 0, 561, 243.25, 0, 0, 1);
const cv::Vec<double, 5> kFileCoefficients(-0.21, 0.05, 0.001, -0.0005, 0.0);
// The model the pen holds before it reads them.
const cv::Matx33d kPreviousMatrix(600, 0, 376, 0, 600, 240, 0, 0, 1);
const cv::Vec<double, 5> kPreviousCoefficients(-0.1, 0.01, 0, 0, 0);

const std::string kYamlMatrix = "camera_matrix: !!opencv-matrix\n"
                                "   rows: 3\n"
                                "   cols: 3\n"
                                "   dt: d\n";
const std::string kYamlMatrixData = "   data: [ 560., 0., 371.5, 0., 561., 243.25, 0., 0., 1. ]\n";
const std::string kYamlCoefficients = "distortion_coefficients: !!opencv-matrix\n"
                                      "   rows: 5\n"
                                      "   cols: 1\n"
                                      "   dt: d\n"
                                      "   data: [ -0.21, 5.0e-02, 1.0e-03, -5.0e-04, 0. ]\n";
const std::string kXmlHead = "<?xml version=\"1.0\"?>\n";
const std::string kXmlMatrix = "<camera_matrix type_id=\"opencv-matrix\">\n"
                               "  <rows>3</rows>\n"
                               "  <cols>3</cols>\n"
                               "  <dt>d</dt>\n"
                               "  <data>\n"
                               "    560. 0. 371.5 0. 561. 243.25 0. 0. 1.</data></camera_matrix>\n";
const std::string kJsonMatrix = "    \"camera_matrix\": {\n"
                                "        \"type_id\": \"opencv-matrix\",\n"
                                "        \"rows\": 3,\n"
                                "        \"cols\": 3,\n"
                                "        \"dt\": \"d\",\n"
                                "        \"data\": [ 560.0, 0.0, 371.5, 0.0, 561.0, 243.25, 0.0, 0.0, 1.0 ]\n"
                                "    }";

std::string withCrLf(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// A lens file and the role it takes in a pair; the other file of the pair is
// one UDSaveToFile wrote.
struct LensFile
{
    const char* what;
    std::string name; // its extension picks the format
    std::string text;
    bool coefficients = false;
    std::string matrixEnd = ""; // the text that ends the first matrix
};

// Lens files OpenCV's reader reads with the matrix as the first object.
const std::vector<LensFile>& notedFiles()
{
    static const std::vector<LensFile> files = {
        {"camera-matrix YAML with a comment line", "cam.yml",
         "%YAML:1.0\n# unit 2, fitted 2026-12-01\n" + kYamlMatrix + kYamlMatrixData, false, "1. ]"},
        {"camera-matrix YAML followed by the image size", "cam.yml",
         "%YAML:1.0\n" + kYamlMatrix + kYamlMatrixData + "image_width: 752\nimage_height: 480\n", false, "1. ]"},
        {"coefficients YAML followed by the fit's error", "dist.yml",
         "%YAML:1.0\n" + kYamlCoefficients + "avg_reprojection_error: 0.21\n", true, "0. ]"},
        {"XML with a comment", "cam.xml",
         kXmlHead + "<!-- unit 2 -->\n<opencv_storage>\n" + kXmlMatrix + "</opencv_storage>\n", false, "</camera_matrix>"},
        {"a trailing comment on the data line", "cam.yml",
         "%YAML:1.0\n" + kYamlMatrix + "   data: [ 560., 0., 371.5, 0., 561., 243.25, 0., 0., 1. ] # fx, 0, cx, ...\n",
         false, "1. ]"},
        {"data as a YAML block list, a value a line", "cam.yml",
         "%YAML:1.0\n" + kYamlMatrix +
             "   data:\n      - 560.\n      - 0.\n      - 371.5\n      - 0.\n      - 561.\n      - 243.25\n"
             "      - 0.\n      - 0.\n      - 1.\n",
         false, "      - 1.\n"},
        {"YAML coefficients as a block list with comments, then plain values of every kind", "dist.yml",
         "%YAML:1.0\n---\n# lens of unit 2\ndistortion_coefficients: !!opencv-matrix\n   rows: 5\n   cols: 1\n"
         "   dt: d\n   data: # k1, k2, p1, p2, k3\n      - -0.21\n      - 5.0e-02 # k2\n      - 1.0e-03\n"
         "      - -5.0e-04\n      - 0.\nimage_width: 752\ncamera_name: \"T3 unit 2\"\nnotes: fitted on the wall\n"
         "board: [ 9, 6, 'chessboard' ]\nviews:\n   - 12\n   - 14\n",
         true, "      - 0.\n"},
        {"JSON with further keys and a comment", "cam.json",
         "{\n" + kJsonMatrix +
             ",\n    // calibration of unit 2\n    \"image_width\": 752,\n    \"image_height\": 480,\n"
             "    \"avg_reprojection_error\": 0.21,\n    \"camera_name\": \"T3 unit 2\",\n"
             "    \"board\": [ 9, 6 ],\n    \"flipped\": false\n}\n",
         false, "1.0 ]"},
        {"XML coefficients with comments, then the image size, a name and a list", "dist.xml",
         kXmlHead + "<opencv_storage>\n<!-- unit 2 -->\n<distortion_coefficients type_id=\"opencv-matrix\">\n"
                    "  <rows>5</rows>\n  <cols>1</cols>\n  <dt>d</dt>\n  <data>\n"
                    "    -0.21 5.0e-02 <!-- p1, p2: --> 1.0e-03 -5.0e-04 0.</data></distortion_coefficients>\n"
                    "<image_width>752</image_width>\n<camera_name>\"T3 unit 2\"</camera_name>\n<board>9 6</board>\n"
                    "</opencv_storage>\n<!-- end -->\n",
         true, "</distortion_coefficients>"},
        {"XML indented with tabs", "cam.xml",
         kXmlHead + "<opencv_storage>\n\t<!-- unit 2\t-->\n\t<camera_matrix type_id=\"opencv-matrix\">\n"
                    "\t\t<rows>3</rows>\n\t\t<cols>3</cols>\n\t\t<dt>d</dt>\n"
                    "\t\t<data>\n\t\t\t560. 0. 371.5\t0. 561. 243.25 0. 0. 1.</data></camera_matrix>\n"
                    "\t<image_width>752</image_width>\n</opencv_storage>\n",
         false, "</camera_matrix>"},
        {"YAML with comments and the image size, CRLF line ends", "cam.yml",
         withCrLf("%YAML:1.0\n# unit 2\n" + kYamlMatrix + kYamlMatrixData + "image_width: 752\n"), false, "1. ]"},
    };
    return files;
}

// The lens file written into dir, compressed under a name ending in ".gz",
// and the other file of its pair; (camera-matrix file, coefficients file).
std::pair<std::string, std::string> writePair(const TempDir& dir, const LensFile& file, bool compressed)
{
    const std::string path = dir.file(file.name + (compressed ? ".gz" : ""));
    std::filesystem::remove(path);
    if (compressed)
        writeCompressed(path, file.text);
    else
        dir.write(file.name, file.text);
    cv::Matx33d matrix = kFileMatrix;
    cv::Vec<double, 5> coefficients = kFileCoefficients;
    const std::string k = dir.file("saved-camera.yml");
    const std::string d = dir.file("saved-coefficients.yml");
    UDSaveToFile(matrix.val, coefficients.val, k.c_str(), d.c_str());
    return file.coefficients ? std::make_pair(k, path) : std::make_pair(path, d);
}

// Where a lens model corrects a camera point, as OpenCV corrects it.
cv::Point2d correctedBy(const cv::Matx33d& matrix, const cv::Vec<double, 5>& coefficients, cv::Point2d p)
{
    std::vector<cv::Point2d> points{p}, corrected;
    cv::undistortPoints(points, corrected, cv::Mat(matrix), cv::Mat(coefficients), cv::noArray(), cv::Mat(matrix));
    return corrected[0];
}

// The two ways a pen's lens model comes from a pair of files.
enum class Reader { PenInterface, ChainCalibration };

const char* nameOf(Reader reader)
{
    return reader == Reader::PenInterface ? "APInitUndistortion2" : "chain calibration's first stage";
}

// A stylus pen holding the previous model, for a pair of files to replace.
class LensFilePen
{
public:
    explicit LensFilePen(Reader reader) : reader_(reader), pen_(createStylusPen()) {}

    // Gives the pen the previous model, then reads the pair; the result and
    // what was printed.
    std::pair<bool, std::string> read(std::string k, std::string d)
    {
        pen_->undistortion->stack.clear();
        cv::Matx33d matrix = kPreviousMatrix;
        cv::Vec<double, 5> coefficients = kPreviousCoefficients;
        APInitUndistortion(pen_, matrix.val, coefficients.val);
        testing::internal::CaptureStdout();
        const bool taken = reader_ == Reader::PenInterface
                               ? APInitUndistortion2(pen_, k.data(), d.data())
                               : pen_->undistortion->init(nullptr, 3, 3, kFrameWidth, kFrameHeight, 0, k.c_str(),
                                                          d.c_str(), 1.0);
        return {taken, testing::internal::GetCapturedStdout()};
    }

    // A new stylus spot's camera point and the pen's correction of it.
    std::pair<cv::Point2d, cv::Point2d> spot()
    {
        synthetic::Frame empty = stylusAt({});
        for (int i = 0; i < 10 && !convert(pen_, empty).empty(); ++i) {
        }
        synthetic::Frame frame = stylusAt({{650, 400}});
        const std::vector<Record> records = convert(pen_, frame);
        if (records.size() != 1)
            return {};
        return {rawCentre(records[0]), undistortedCentre(records[0])};
    }

private:
    Reader reader_;
    APHandle pen_;
};

} // namespace

// The files of the table, plain and compressed, by the pen interface and by a
// chain calibration from files: each is taken without a word, and the pen
// corrects a stylus spot as OpenCV does with the file's model.
TEST(LensFileNotes, FilesWithNotesBesideTheMatrixAreTakenAndTheirModelUsed)
{
    TempDir dir;
    for (const Reader reader : {Reader::PenInterface, Reader::ChainCalibration}) {
        SCOPED_TRACE(nameOf(reader));
        LensFilePen pen(reader);
        for (const LensFile& file : notedFiles()) {
            for (const bool compressed : {false, true}) {
                SCOPED_TRACE(std::string(file.what) + (compressed ? ", compressed" : ""));
                const auto [k, d] = writePair(dir, file, compressed);
                const auto [taken, printed] = pen.read(k, d);
                EXPECT_TRUE(taken);
                EXPECT_EQ(printed, "");
                const auto [camera, corrected] = pen.spot();
                EXPECT_LT(cv::norm(camera - cv::Point2d(650, 400)), 0.5);
                EXPECT_EQ(corrected, correctedBy(kFileMatrix, kFileCoefficients, camera));
            }
        }
    }
}

// Files refused, each named in one line with what was refused in it and
// where, by the pen interface and by a chain calibration from files; the pen
// corrects as before.
TEST(LensFileNotes, RefusedFilesAreNamedInOneLineAndThePenKeepsItsModel)
{
    struct Refused
    {
        LensFile file;
        std::string line; // printed after "lens file <path>: "
    };
    const std::string yamlHead = "%YAML:1.0\n# unit 2\n" + kYamlMatrix;
    const std::string bigComment = "# " + std::string(1 << 20, 'x') + "\n";
    std::string gzipCut;
    {
        TempDir scratch;
        writeCompressed(scratch.file("whole.gz"), "%YAML:1.0\n" + kYamlMatrix + kYamlMatrixData);
        gzipCut = lenstest::readText(scratch.file("whole.gz"));
        gzipCut.resize(gzipCut.size() - 12);
    }
    const Refused cases[] = {
        {{"nesting in a matrix's data", "cam.yml", yamlHead + "   data: [ [ 560., 0., 371.5 ], 0. ]\n"},
         "nesting deeper than a matrix at line 7"},
        {{"a further value nested in lists", "cam.yml",
          "%YAML:1.0\n" + kYamlMatrix + kYamlMatrixData + "image_size: [ [ 752, 480 ] ]\n"},
         "nesting deeper than a matrix at line 7"},
        {{"YAML base64 data after the matrix", "dist.yml",
          "%YAML:1.0\n" + kYamlCoefficients + "extra: !!binary |\n   AAAAAAAA\n", true},
         "base64 data at line 7"},
        {{"XML base64 data after the matrix", "cam.xml",
          kXmlHead + "<opencv_storage>\n" + kXmlMatrix + "<extra type_id=\"binary\">AAAA</extra>\n</opencv_storage>\n"},
         "base64 data at line 9"},
        {{"JSON base64 data after the matrix", "cam.json",
          "{\n" + kJsonMatrix + ",\n    \"extra\": \"$base64$AAAAAAAA\"\n}\n"},
         "base64 data at line 9"},
        {{"sizes beyond what the file holds", "cam.yml",
          "%YAML:1.0\ncamera_matrix: !!opencv-matrix\n   rows: 100000\n   cols: 100000\n   dt: d\n" + kYamlMatrixData},
         "sizes calling for 10000000000 values where the data holds 9 at line 2"},
        {{"the image size before the matrix", "cam.yml", "%YAML:1.0\nimage_width: 752\n" + kYamlMatrix + kYamlMatrixData},
         "a first object that is no matrix at line 2"},
        {{"a block list indented no further than its key", "cam.yml",
          yamlHead + "   data:\n   - 560.\n   - 0.\n   - 371.5\n   - 0.\n   - 561.\n   - 243.25\n   - 0.\n   - 0.\n"
                     "   - 1.\n"},
         "a list indented no further than its key at line 8"},
        {{"a note with a colon, not quoted", "dist.yml",
          "%YAML:1.0\n" + kYamlCoefficients + "fitted: on the wall at 10:30\n", true},
         "unquoted text holding ':' at line 7"},
        {{"a whole number with a leading zero", "cam.yml",
          yamlHead + "   data: [ 0560, 0., 371.5, 0., 561., 243.25, 0., 0., 1. ]\n"},
         "a whole number with a leading zero, which OpenCV reads as octal at line 7"},
        {{"a last value cut short in a block list", "cam.yml",
          yamlHead + "   data:\n      - 560.\n      - 0.\n      - 371.5\n      - 0.\n      - 561.\n      - 243.25\n"
                     "      - 0.\n      - 0.\n      - 1"},
         "text cut short at line 16"},
        {{"a carriage return without a line feed", "cam.yml", "%YAML:1.0\r" + kYamlMatrix + kYamlMatrixData},
         "a carriage return without a line feed at line 1"},
        {{"a tab right after an XML comment's opening", "cam.xml",
          kXmlHead + "<!--\tunit 2 -->\n<opencv_storage>\n" + kXmlMatrix + "</opencv_storage>\n"},
         "a tab next to a comment's marks, which OpenCV's XML reader does not take at line 2"},
        {{"a camera matrix of 2 x 3", "cam.xml",
          kXmlHead + "<opencv_storage>\n<k type_id=\"opencv-matrix\"><rows>2</rows><cols>3</cols><dt>d</dt>"
                     "<data>1. 0. 0. 0. 1. 0.</data></k>\n</opencv_storage>\n"},
         "a first matrix that is no camera matrix (3 x 3 finite values, focal lengths not 0, last row 0 0 1)"},
        {{"four coefficients", "dist.yml",
          "%YAML:1.0\nd: !!opencv-matrix\n   rows: 4\n   cols: 1\n   dt: d\n   data: [ 0., 0., 0., 0. ]\n", true},
         "a first matrix that is no 5 finite coefficients in a row or column"},
        {{"a file larger than 1 MiB", "cam.yml", "%YAML:1.0\n" + bigComment + kYamlMatrix + kYamlMatrixData},
         "more than 1048576 bytes"},
        {{"a compressed file cut short", "cam.yml.gz", gzipCut}, "compressed data that is damaged or cut short"},
    };
    TempDir dir;
    for (const Reader reader : {Reader::PenInterface, Reader::ChainCalibration}) {
        SCOPED_TRACE(nameOf(reader));
        LensFilePen pen(reader);
        for (const Refused& cs : cases) {
            SCOPED_TRACE(cs.file.what);
            const auto [k, d] = writePair(dir, cs.file, false);
            const auto [taken, printed] = pen.read(k, d);
            EXPECT_FALSE(taken);
            EXPECT_EQ(printed, "lens file " + (cs.file.coefficients ? d : k) + ": " + cs.line + "\n");
            const auto [camera, corrected] = pen.spot();
            EXPECT_LT(cv::norm(camera - cv::Point2d(650, 400)), 0.5);
            EXPECT_EQ(corrected, correctedBy(kPreviousMatrix, kPreviousCoefficients, camera));
        }
    }
}

namespace {

// Reads a pair into a correction that holds the previous model; "taken",
// "refused" or what went wrong, and what was printed.
std::pair<std::string, std::string> readAfterPreviousModel(const std::string& k, const std::string& d)
{
    OcvUndistortion correction;
    cv::Matx33d matrix = kPreviousMatrix;
    cv::Vec<double, 5> coefficients = kPreviousCoefficients;
    correction.init(matrix.val, coefficients.val);
    testing::internal::CaptureStdout();
    const bool taken = correction.init(k.c_str(), d.c_str());
    const std::string printed = testing::internal::GetCapturedStdout();
    auto holds = [&](const cv::Matx33d& m, const cv::Vec<double, 5>& c) {
        return cv::norm(correction.intrinsic_matrix, cv::Mat(m), cv::NORM_INF) == 0.0 &&
               cv::norm(correction.distortion_coeffs, cv::Mat(c), cv::NORM_INF) == 0.0;
    };
    if (taken && holds(kFileMatrix, kFileCoefficients))
        return {"taken", printed};
    if (!taken && holds(kPreviousMatrix, kPreviousCoefficients))
        return {"refused", printed};
    return {std::string(taken ? "taken" : "refused") + " with another model", printed};
}

} // namespace

// Every prefix of a file with notes, as an interrupted copy leaves it, and of
// the same file compressed: the whole file is taken; a prefix is either
// refused in one line naming the cut file, the previous model kept, or, once
// the file's whole first matrix is in it, taken with the file's model.
TEST(LensFileNotes, EveryCutOfAFileWithNotesIsRefusedCleanlyUntilItsMatrixIsWhole)
{
    TempDir dir;
    for (const LensFile& file : notedFiles()) {
        for (const bool compressed : {false, true}) {
            SCOPED_TRACE(std::string(file.what) + (compressed ? ", compressed" : ""));
            const auto [k, d] = writePair(dir, file, compressed);
            const std::string& path = file.coefficients ? d : k;
            const std::string whole = lenstest::readText(path);
            const size_t matrixEnd = file.text.find(file.matrixEnd) + file.matrixEnd.size();
            ASSERT_NE(file.text.find(file.matrixEnd), std::string::npos);
            for (size_t n = 0; n <= whole.size(); ++n) {
                // A new file each time: truncating one makes ext4 write it out.
                std::filesystem::remove(path);
                std::ofstream(path, std::ios::binary).write(whole.data(), (std::streamsize)n);
                const auto [outcome, printed] = readAfterPreviousModel(k, d);
                SCOPED_TRACE("cut after " + std::to_string(n) + " of " + std::to_string(whole.size()) + " bytes");
                if (n == whole.size()) {
                    EXPECT_EQ(outcome, "taken");
                    EXPECT_EQ(printed, "");
                } else if (outcome == "taken") {
                    EXPECT_FALSE(compressed) << "a cut compressed stream was taken";
                    EXPECT_GE(n, matrixEnd) << "a file cut within its matrix was taken";
                    EXPECT_EQ(printed, "");
                } else {
                    EXPECT_EQ(outcome, "refused");
                    EXPECT_EQ(printed.rfind("lens file " + path + ": ", 0), 0u) << printed;
                    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
                }
            }
        }
    }
}
