// The library's other readers by a host's path (calibration points, the
// distortion table, numbered frame images) given a FIFO without a writer, a
// directory or a device: each reads nothing at once. Each case runs in a
// child process with a time limit, so that a reader that waits fails the
// test instead of holding the suite.

#include "BlobCorrectionByMetrics.h"
#include "calibrationhelper.h"
#include "filevideosource.h"
#include "lenstestsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>

namespace {

constexpr unsigned kTimeLimitSeconds = 20;

TEST(FileKinds, ReadersReadNothingAtOnceFromPathsThatAreNoRegularFile)
{
    lenstest::TempDir dir;
    const std::string fifo = dir.file("file.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string fifoFrame = dir.file("frame0.png");
    ASSERT_EQ(mkfifo(fifoFrame.c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("dir0.png"));

    struct Reader
    {
        const char* what;
        std::function<std::string(const std::string& path)> read;
    };
    const Reader readers[] = {
        {"calibration points",
         [](const std::string& path) {
             int columns = 7, rows = 7;
             double marginX = 0.5, marginY = 0.5;
             testing::internal::CaptureStdout();
             const size_t n = CalibrationHelper::loadPoints(path.c_str(), &columns, &rows, &marginX, &marginY).size();
             return std::to_string(n) + " points, " + std::to_string(columns) + " columns; " +
                    testing::internal::GetCapturedStdout();
         }},
        {"distortion table",
         [](const std::string& path) {
             std::string p = path;
             BlobCorrectionByMetrics metrics(p.data(), 752, 480);
             return std::to_string(metrics.table.size()) + " values";
         }},
    };
    const std::string expected[] = {"0 points, 7 columns; file not ok\n", "0 values"};
    const std::string paths[] = {fifo, dir.path(), "/dev/zero", "/dev/null"};
    for (size_t r = 0; r < std::size(readers); ++r) {
        SCOPED_TRACE(readers[r].what);
        for (const std::string& path : paths) {
            SCOPED_TRACE(path);
            const lenstest::ChildRun run =
                lenstest::runInChild([&](const auto& report) { report(readers[r].read(path)); }, kTimeLimitSeconds);
            EXPECT_EQ(run.signal, 0) << "the reader held the host (SIGALRM is 14) or crashed";
            EXPECT_EQ(run.output, expected[r]);
        }
    }

    for (const char* prefix : {"frame", "dir"}) {
        SCOPED_TRACE(prefix);
        const std::string p = dir.file(prefix);
        const lenstest::ChildRun run = lenstest::runInChild(
            [&](const auto& report) {
                FileVideoSource source(p.c_str());
                report(source.getImage() ? "an image" : "no image");
            },
            kTimeLimitSeconds);
        EXPECT_EQ(run.signal, 0) << "the reader held the host (SIGALRM is 14) or crashed";
        EXPECT_EQ(run.output, "no image");
    }
}

} // namespace
