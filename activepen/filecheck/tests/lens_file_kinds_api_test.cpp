// Lens files named by a path that is no regular file (a FIFO without a
// writer, a directory, an endless or an empty device), as a host may be
// handed one: each reader refuses it at once with one line, and the lens
// model in place goes on correcting. Each case runs in a child process with
// a time limit, so that a reader that waits fails the test instead of
// holding the suite.

#include "lens_calibration_exports.h"
#include "lenstestsupport.h"
#include "pen_api_support.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

using namespace penapi;

namespace {

constexpr unsigned kTimeLimitSeconds = 20;

struct Kind
{
    const char* what;
    std::string path;
};

// The kinds of path, made in dir.
std::vector<Kind> pathsThatAreNoRegularFile(const lenstest::TempDir& dir)
{
    const std::string fifo = dir.file("lens.fifo");
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    return {{"a FIFO without a writer", fifo},
            {"a directory", dir.path()},
            {"an endless device", "/dev/zero"},
            {"an empty device", "/dev/null"}};
}

// What a call did in the child: its result, what it printed, and whether a
// tip is still corrected as before.
std::string describe(bool result, const std::string& printed, bool correctsAsBefore)
{
    std::ostringstream text;
    text << "result " << result << "; lines " << std::count(printed.begin(), printed.end(), '\n') << "; "
         << (correctsAsBefore ? "corrects as before" : "corrects otherwise") << "; printed " << printed;
    return text.str();
}

using Call = std::function<bool(APHandle, char* path)>;

// Runs call in a child on a pen with a good lens model; what it did.
lenstest::ChildRun runOnAPen(const Call& call, const std::string& path)
{
    return lenstest::runInChild(
        [&](const auto& report) {
            APHandle pen = createStylusPen();
            double matrix[9] = {600, 0, 376, 0, 600, 240, 0, 0, 1};
            double coefficients[5] = {-0.2, 0.05, 0, 0, 0};
            APInitUndistortion(pen, matrix, coefficients);
            synthetic::Frame frame = stylusAt({{650, 400}});
            const std::vector<Record> before = convert(pen, frame);
            std::string p = path;
            testing::internal::CaptureStdout();
            const bool result = call(pen, p.data());
            const std::string printed = testing::internal::GetCapturedStdout();
            const std::vector<Record> after = convert(pen, frame);
            const bool same = before.size() == 1 && after.size() == 1 &&
                              undistortedCentre(before[0]) == undistortedCentre(after[0]);
            report(describe(result, printed, same));
        },
        kTimeLimitSeconds);
}

} // namespace

TEST(LensFileKinds, PathsThatAreNoRegularFileAreRefusedAtOnceWithOneLine)
{
    lenstest::TempDir dir;
    cv::Matx33d matrix(600, 0, 376, 0, 600, 240, 0, 0, 1);
    cv::Vec<double, 5> coefficients(-0.1, 0, 0, 0, 0);
    const std::string kFile = dir.file("camera.yml");
    const std::string dFile = dir.file("coefficients.yml");
    UDSaveToFile(matrix.val, coefficients.val, kFile.c_str(), dFile.c_str());

    struct Reader
    {
        const char* what;
        Call call;
    };
    const Reader readers[] = {
        {"APInitUndistortion2, camera matrix",
         [&](APHandle pen, char* path) {
             std::string d = dFile;
             return APInitUndistortion2(pen, path, d.data());
         }},
        {"APInitUndistortion2, coefficients",
         [&](APHandle pen, char* path) {
             std::string k = kFile;
             return APInitUndistortion2(pen, k.data(), path);
         }},
        {"APInitUndistortion3",
         [](APHandle pen, char* path) {
             APInitUndistortion3(pen, path);
             return false;
         }},
    };
    for (const Kind& kind : pathsThatAreNoRegularFile(dir)) {
        SCOPED_TRACE(kind.what);
        for (const Reader& reader : readers) {
            SCOPED_TRACE(reader.what);
            const lenstest::ChildRun run = runOnAPen(reader.call, kind.path);
            EXPECT_EQ(run.signal, 0) << "the reader held the host (SIGALRM is 14) or crashed";
            EXPECT_EQ(run.output.rfind("result 0; lines 1; corrects as before; printed ", 0), 0u) << run.output;
            EXPECT_NE(run.output.find(": refused "), std::string::npos) << run.output;
        }
    }
}

// The lens calibration from a points file leaves its outputs as they were.
TEST(LensFileKinds, CalibrationFromAPathThatIsNoRegularFileLeavesTheOutputs)
{
    lenstest::TempDir dir;
    for (const Kind& kind : pathsThatAreNoRegularFile(dir)) {
        SCOPED_TRACE(kind.what);
        const lenstest::ChildRun run = lenstest::runInChild(
            [&](const auto& report) {
                double matrix[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
                double coefficients[5] = {1, 2, 3, 4, 5};
                testing::internal::CaptureStdout();
                UDCalibrateCamera(kind.path.c_str(), matrix, coefficients);
                const std::string printed = testing::internal::GetCapturedStdout();
                const bool untouched = matrix[0] == 1 && matrix[8] == 9 && coefficients[0] == 1 && coefficients[4] == 5;
                report(std::string(untouched ? "untouched" : "written") + "; lines " +
                       std::to_string(std::count(printed.begin(), printed.end(), '\n')));
            },
            kTimeLimitSeconds);
        EXPECT_EQ(run.signal, 0) << "the reader held the host (SIGALRM is 14) or crashed";
        EXPECT_EQ(run.output, "untouched; lines 1");
    }
}

// The writers by a host's path (the two lens model files, the debug
// snapshot) given a FIFO without a reader, a directory or a device: each
// refuses it at once with one line and writes nothing, while a path to
// nothing or to a longer regular file is written as before. Each case runs
// in a child process with a time limit, so that a writer that waits fails
// the test instead of holding the suite.
TEST(WrittenFileKinds, PathsThatAreNoRegularFileAreRefusedAtOnceWithOneLine)
{
    lenstest::TempDir dir;
    cv::Matx33d matrix(600, 0, 376, 0, 600, 240, 0, 0, 1);
    cv::Vec<double, 5> coefficients(-0.1, 0.02, 0, 0, 0);
    synthetic::Frame frame = stylusAt({{300, 200}});

    // A writer writes `path` (and, for the lens model, `other` as well); it
    // returns what it printed.
    using Write = std::function<std::string(const std::string& path, const std::string& other)>;
    auto printedBy = [](const std::function<void()>& call) {
        testing::internal::CaptureStdout();
        call();
        return testing::internal::GetCapturedStdout();
    };
    struct Writer
    {
        const char* call;
        const char* extension;
        Write write;
        // What the written file holds, read back as its reader reads it.
        std::function<bool(const std::string& path)> holdsWhatWasWritten;
    };
    auto holdsMatrix = [](const cv::Mat& expected) {
        return [expected](const std::string& path) {
            cv::Mat m;
            *cv::FileStorage(path, cv::FileStorage::READ).root().begin() >> m;
            return m.size() == expected.size() && cv::norm(m, expected, cv::NORM_INF) == 0.0;
        };
    };
    const Writer writers[] = {
        {"UDSaveToFile", ".yml",
         [&](const std::string& path, const std::string& other) {
             return printedBy([&] { UDSaveToFile(matrix.val, coefficients.val, path.c_str(), other.c_str()); });
         },
         holdsMatrix(cv::Mat(matrix))},
        {"UDSaveToFile", ".xml.gz",
         [&](const std::string& path, const std::string& other) {
             return printedBy([&] { UDSaveToFile(matrix.val, coefficients.val, other.c_str(), path.c_str()); });
         },
         holdsMatrix(cv::Mat(coefficients))},
        {"APMakeDebugSnapshot", ".png",
         [&](const std::string& path, const std::string&) {
             APHandle pen = createStylusPen();
             std::string p = path;
             return printedBy([&] { APMakeDebugSnapshot(pen, p.data(), frame.data()); });
         },
         [&](const std::string& path) {
             const cv::Mat saved = cv::imread(path, cv::IMREAD_UNCHANGED);
             return saved.total() == frame.pixels.size() &&
                    std::equal(frame.pixels.begin(), frame.pixels.end(), saved.data);
         }},
    };

    int cases = 0;
    for (const Writer& writer : writers) {
        SCOPED_TRACE(std::string(writer.call) + ", " + writer.extension);
        const std::string fifo = dir.file(std::string("fifo") + writer.extension);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const std::string directory = dir.file(std::string("directory") + writer.extension);
        std::filesystem::create_directory(directory);
        // The two files written have one name (the lens files name their
        // matrix after it), in two folders.
        const std::string name = std::string("written") + writer.extension;
        std::filesystem::create_directories(dir.file("longer"));
        std::filesystem::create_directories(dir.file("new"));
        const std::string longer = dir.write("longer/" + name, std::string(100000, 'x'));
        const std::string created = dir.file("new/" + name);
        const Kind kinds[] = {{"a FIFO without a reader", fifo},
                              {"a directory", directory},
                              {"an empty device", "/dev/null"},
                              {"nothing", created},
                              {"a longer regular file", longer}};
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(kind.what);
            const std::string other = dir.file("other" + std::to_string(cases++) + ".yml");
            const bool regular =
                !std::filesystem::exists(kind.path) || std::filesystem::is_regular_file(kind.path);
            const lenstest::ChildRun run = lenstest::runInChild(
                [&](const auto& report) { report(writer.write(kind.path, other)); }, kTimeLimitSeconds);
            EXPECT_EQ(run.signal, 0) << "the writer held the host (SIGALRM is 14) or crashed";
            if (regular) {
                EXPECT_EQ(run.output, "");
                EXPECT_TRUE(writer.holdsWhatWasWritten(kind.path));
            } else {
                EXPECT_EQ(run.output,
                          std::string(writer.call) + ": refused " + kind.path + ", which is no regular file\n");
            }
            EXPECT_EQ(std::filesystem::exists(other), regular && writer.call == std::string("UDSaveToFile"))
                << "the other lens file is written only with the first";
        }
        EXPECT_EQ(lenstest::readText(longer), lenstest::readText(created)) << "nothing of the longer file is left";
    }
}
