// The settings file "ACConf.txt" (one value a line, its place says what it
// is) and the result file with the camera positions of the dots.
#include "autocalibration.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using kvac::AutoCalibration;
using kvac::CalibPoint;
using kvac::PointList;
using kvac::PointLists;
using scratch::TempDir;

// The 22 lines of a complete settings file, each value distinct.
std::vector<std::string> completeSettings()
{
    return {"columns: 9",          "rows: 7",          "dot radius: 12.8",  "side margin: 40.5",
            "vertical margin: 30", "side shift: 1.25", "weight ratio: 2.5", "distance ratio: 1.6",
            "max angle: 12",       "min exposure: 50.9", "unused: x",       "exposure: 300.7",
            "step: 100.2",         "unused: y",        "corner first: 0.1", "corner last: 0.2",
            "x first: 3",          "x last: 4",        "y first: 5",        "y last: 6",
            "growth: 0.05",        "delay: 450.7"};
}

// Each test gets a fresh TempDir that serves as the directory of both the settings file and the
// result files.
class ACSettings : public ::testing::Test {
protected:
    // The constructor takes char pointers, so the path is copied into a local string and its
    // buffer is passed. The first argument is where writeResultFile puts ACSRC files, as
    // ResultFileThatCannotBeWrittenIsReported shows. The sensor frame is fixed at 752 x 480, and
    // width and height default to 1024 x 768.
    std::unique_ptr<AutoCalibration> make(int width = 1024, int height = 768)
    {
        std::string dir = dir_.path();
        return std::unique_ptr<AutoCalibration>(
            new AutoCalibration(&dir[0], &dir[0], false, 752, 480, width, height));
    }

    void write(const std::string& content)
    {
        // Binary mode keeps "\r\n" endings as written, which LineLayout needs.
        std::ofstream out(confPath(), std::ios::binary);
        out << content;
    }

    static std::string joined(const std::vector<std::string>& lines, const char* end = "\n")
    {
        std::string text;
        for (const std::string& line : lines)
            text += line + end;
        return text;
    }

    std::string confPath() const { return dir_.path() + "/ACConf.txt"; }

    TempDir dir_;
};

TEST_F(ACSettings, EveryLineLandsInItsField)
{
    write(joined(completeSettings()));
    auto ac = make();
    // Fields are matched by line position alone; the labels before the colons are never checked.
    ASSERT_TRUE(ac->loadConf(QString::fromStdString(confPath())));

    struct Case { const char* what; double value; double expected; };
    const Case cases[] = {
        {"columns", static_cast<double>(ac->columns), 9},
        {"rows", static_cast<double>(ac->rows), 7},
        {"dot radius as given", ac->dotRadius, 12.8},
        {"side margin", ac->sideMargin, 40.5},
        {"vertical margin", ac->verticalMargin, 30},
        {"side column shift", ac->sideColumnShift, 1.25},
        {"detector 1", ac->detectorParam1, 2.5},
        {"detector 2", ac->detectorParam2, 1.6},
        {"detector 3", ac->detectorParam3, 12},
        {"min exposure, whole", ac->minExposure, 50},
        {"exposure, whole", ac->exposure, 300},
        {"exposure step, whole", ac->exposureStep, 100},
        {"corner first", ac->cornerFactorFirst, 0.1},
        {"corner last", ac->cornerFactorLast, 0.2},
        {"x ratio first", ac->xRatioFirst, 3},
        {"x ratio last", ac->xRatioLast, 4},
        {"y ratio first", ac->yRatioFirst, 5},
        {"y ratio last", ac->yRatioLast, 6},
        {"dot growth", ac->dotGrowth, 0.05},
        {"initial delay, whole", static_cast<double>(ac->initialDelay), 450},
    };
    // SCOPED_TRACE names the field in any failure, since all values are compared in one loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DOUBLE_EQ(c.value, c.expected);
    }
}

TEST_F(ACSettings, ValueTexts)
{
    struct Case { const char* what; std::string line0; int columns; };
    // The value is the text after the first colon, trimmed, and must be a whole decimal number.
    // Fractions are cut toward zero (-2.5 gives -2), and any text that does not parse gives 0.
    // Values beyond int's range clamp to 2147483647.
    const Case cases[] = {
        {"fraction is cut", "columns: 3.9", 3},
        {"no colon: the whole line", "3", 3},
        {"spaces around", "columns:   12  ", 12},
        {"not a number", "columns: many", 0},
        {"number followed by text", "columns: 5 dots", 0},
        {"exponent", "columns: 1.2e1", 12},
        {"leading plus", "columns: +4", 4},
        {"negative", "columns: -2.5", -2},
        {"text after a second colon", "a: b: 7", 0},
        {"infinity is no decimal number", "columns: inf", 0},
        {"decimal comma is no decimal separator", "columns: 4,5", 0},
        {"huge value saturates", "columns: 1e30", 2147483647},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines = completeSettings();
        lines[0] = c.line0;
        write(joined(lines));
        auto ac = make();
        ASSERT_TRUE(ac->loadConf(QString::fromStdString(confPath())));
        EXPECT_EQ(ac->columns, c.columns);
    }
}

TEST_F(ACSettings, LineLayout)
{
    {
        SCOPED_TRACE("carriage returns are dropped");
        write(joined(completeSettings(), "\r\n"));
        auto ac = make();
        ASSERT_TRUE(ac->loadConf(QString::fromStdString(confPath())));
        EXPECT_EQ(ac->initialDelay, 450);
        EXPECT_DOUBLE_EQ(ac->dotGrowth, 0.05);
    }
    {
        SCOPED_TRACE("a blank line shifts every later setting");
        std::vector<std::string> lines = completeSettings();
        lines.insert(lines.begin() + 2, "");
        write(joined(lines));
        auto ac = make();
        ASSERT_TRUE(ac->loadConf(QString::fromStdString(confPath())));
        EXPECT_DOUBLE_EQ(ac->dotRadius, 0.0);
        EXPECT_DOUBLE_EQ(ac->sideMargin, 12.8);
        EXPECT_EQ(ac->initialDelay, 0) << "line 21 now holds the dot growth, cut to 0";
    }
    {
        SCOPED_TRACE("lines after line 21 are ignored");
        std::vector<std::string> lines = completeSettings();
        // Only the first 22 lines are read, so initialDelay keeps 450.
        lines.push_back("extra: 999");
        lines.push_back("extra: 998");
        write(joined(lines));
        auto ac = make();
        ASSERT_TRUE(ac->loadConf(QString::fromStdString(confPath())));
        EXPECT_EQ(ac->initialDelay, 450);
    }
    {
        SCOPED_TRACE("a short file keeps the defaults of the missing lines");
        write("columns: 4\nrows: 3\n");
        auto ac = make();
        ASSERT_TRUE(ac->loadConf(QString::fromStdString(confPath())));
        EXPECT_EQ(ac->columns, 4);
        EXPECT_EQ(ac->rows, 3);
        // The two-line file leaves the constructor's values in place: 40000 for the exposure step,
        // 0 for min exposure and delay.
        EXPECT_DOUBLE_EQ(ac->exposureStep, 40000.0);
        EXPECT_DOUBLE_EQ(ac->minExposure, 0.0);
        EXPECT_EQ(ac->initialDelay, 0);
    }
}

TEST_F(ACSettings, MissingFileIsReported)
{
    auto ac = make();
    // The error is printed to stdout, so it is captured there.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ac->loadConf(QString::fromStdString(confPath())));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Auto Calibration Error - Could not read configuration file: "), std::string::npos) << out;
}

std::vector<std::string> readLines(const std::string& path)
{
    // A missing file yields an empty vector, which the size assertions then reject.
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Columns whose points tell their place: x = 100 c + k, y = 0.5 + k.
PointLists numberedColumns(int columns, int rows)
{
    // Column 2, point 1 is (201, 1.5), so each written number shows which point it came from.
    PointLists cols(columns);
    for (int c = 0; c < columns; ++c)
        for (int k = 0; k < rows; ++k)
            cols[c].push_back(CalibPoint(100 * c + k, 0.5 + k));
    return cols;
}

TEST_F(ACSettings, ResultFileLayout)
{
    struct Case { const char* what; int sensorType; const char* width; };
    const Case cases[] = {{"T2 sensor", 0, "640"}, {"T3 sensor", 1, "752"}, {"other type", 5, "752"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto ac = make(2048, 1024);
        ac->columns = 4;
        ac->rows = 3;
        ac->sensorType = c.sensorType;
        // The header fractions divide the second and third arguments by the width and the fourth
        // by the height: 128 / 2048 and 64 / 1024 are both 0.0625.
        ac->writeResultFile(numberedColumns(4, 3), 128, 128, 64, 0, 0);

        const std::vector<std::string> lines = readLines(dir_.path() + "//ACSRC0");
        // 9 header lines plus 4 x 3 points with two lines each (x, then y).
        ASSERT_EQ(lines.size(), 9u + 24u);
        const std::vector<std::string> header = {"4", "3", "0.0625", "0.0625", "0.0625", "0", "0", c.width, "480"};
        for (size_t i = 0; i < header.size(); ++i)
            EXPECT_EQ(lines[i], header[i]) << "line " << i;
        // Column by column, as given.
        EXPECT_EQ(lines[9], "0");
        EXPECT_EQ(lines[10], "0.5");
        EXPECT_EQ(lines[15], "100");
        // The last line is the y of column 3, point 2: 0.5 + 2.
        EXPECT_EQ(lines[32], "2.5");
    }
}

TEST_F(ACSettings, ResultFileNumbersAndName)
{
    auto ac = make(1920, 1080);
    ac->columns = 2;
    ac->rows = 2;
    PointLists cols = {{CalibPoint(1.0 / 3.0, 640.0), CalibPoint(1e-7, 123456.789)},
                       {CalibPoint(-2.5, 1e20), CalibPoint(0.1, 7)}};
    // 50.7 / 1920 = 0.02640625 and 60 / 1080 = 0.0555555555555556. The fifth argument, 3, is
    // written as it stands. The last argument, 2, names the file ACSRC2, so no ACSRC0 is made.
    ac->writeResultFile(cols, 0, 50.7, 60, 3, 2);

    EXPECT_FALSE(std::ifstream(dir_.path() + "/ACSRC0").good());
    const std::vector<std::string> lines = readLines(dir_.path() + "/ACSRC2");
    ASSERT_EQ(lines.size(), 17u);
    // Numbers are written with 15 significant digits in their shortest form: 1/3 as
    // 0.333333333333333, 1e20 as 1e+20.
    const std::vector<std::string> expected = {
        "2", "2", "0", "0.02640625", "0.0555555555555556", "3", "0", "752", "480",
        "0.333333333333333", "640", "1e-07", "123456.789", "-2.5", "1e+20", "0.1", "7"};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]) << "line " << i;
}

// Where the camera sees screen dot (c, r): upright, or turned half round.
CalibPoint seenAt(int c, int r, bool upsideDown)
{
    // Upside down, both axes run backward, so screen column 0 has the largest camera x.
    return upsideDown ? CalibPoint(1000 - 100 * c, 1000 - 100 * r) : CalibPoint(10 + 100 * c, 10 + 100 * r);
}

// The screen dot that the camera saw at p, as "c,r".
std::string screenDotOf(const CalibPoint& p, bool upsideDown)
{
    // Inverts seenAt: upright, camera x 210 gives column (210 - 10) / 100 = 2.
    const int c = static_cast<int>(std::lround(upsideDown ? (1000 - p.x) / 100 : (p.x - 10) / 100));
    const int r = static_cast<int>(std::lround(upsideDown ? (1000 - p.y) / 100 : (p.y - 10) / 100));
    return std::to_string(c) + "," + std::to_string(r);
}

TEST_F(ACSettings, ResultColumnsFollowTheScreenWhicheverWayUpTheCameraHangs)
{
    const int rows = 3;
    for (int columns = 2; columns <= 9; ++columns)
        for (bool upsideDown : {false, true}) {
            SCOPED_TRACE(std::to_string(columns) + (upsideDown ? " columns, upside down" : " columns, upright"));
            // The dots as the run finds them: row by row as projected, each
            // row in the camera's x order.
            PointList found;
            // Upside down, sorting each row by x reverses its columns, and the rows come in
            // top-down screen order as projected. resultColumns has to undo both.
            for (int r = 0; r < rows; ++r) {
                PointList row;
                for (int c = 0; c < columns; ++c)
                    row.push_back(seenAt(c, r, upsideDown));
                std::sort(row.begin(), row.end(), kvac::xAscSort);
                found.insert(found.end(), row.begin(), row.end());
            }
            auto ac = make();
            ac->columns = columns;
            ac->rows = rows;
            ac->cameraCount = 1;
            // cameraCount is set by hand because it is not taken from the settings.
            const PointLists result = ac->resultColumns(found);

            // Column c of the file is screen column c, top down when c is
            // even and bottom up when it is odd.
            std::vector<std::string> expected;
            std::vector<std::string> actual;
            for (int c = 0; c < columns; ++c) {
                std::string want;
                std::string got;
                for (int k = 0; k < rows; ++k) {
                    // Snake order: with 3 rows, column 0 expects "0,0 0,1 0,2" and column 1
                    // expects "1,2 1,1 1,0".
                    want += std::to_string(c) + "," + std::to_string(c % 2 == 0 ? k : rows - 1 - k) + " ";
                    // Missing columns or points leave got short, so the comparison fails instead
                    // of indexing out of range.
                    if (c < static_cast<int>(result.size()) && k < static_cast<int>(result[c].size()))
                        got += screenDotOf(result[c][k], upsideDown) + " ";
                }
                expected.push_back(want);
                actual.push_back(got);
            }
            EXPECT_EQ(actual, expected);
        }
}

// A host that switches the process locale to one with a decimal comma.
struct DecimalComma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

TEST_F(ACSettings, HostLocaleChangesNoNumber)
{
    // The locale takes ownership of the facet. The global locale is swapped for both the settings
    // read and the result write.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new DecimalComma));
    std::vector<std::string> lines = completeSettings();
    write(joined(lines));
    auto ac = make(1000, 1000);
    ASSERT_TRUE(ac->loadConf(QString::fromStdString(confPath())));
    ac->columns = 1;
    ac->rows = 1;
    ac->writeResultFile({{CalibPoint(0.5, 1.25)}}, 0, 2.5, 0, 0, 0);
    // The previous locale is restored before the checks, so later tests use it.
    std::locale::global(previous);

    EXPECT_DOUBLE_EQ(ac->dotRadius, 12.8);
    const std::vector<std::string> result = readLines(dir_.path() + "/ACSRC0");
    ASSERT_EQ(result.size(), 11u);
    // 2.5 / 1000 is written with a decimal point despite the comma locale.
    EXPECT_EQ(result[3], "0.0025");
    EXPECT_EQ(result[9], "0.5");
    EXPECT_EQ(result[10], "1.25");
}

TEST_F(ACSettings, ResultFileThatCannotBeWrittenIsReported)
{
    std::string missing = dir_.path() + "/no-such-directory";
    std::string conf = dir_.path();
    // The result directory does not exist, while the settings directory does.
    AutoCalibration ac(&missing[0], &conf[0], false, 752, 480, 1024, 768);
    ac.columns = 2;
    ac.rows = 2;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ac.writeResultFile(numberedColumns(2, 2), 0, 0, 0, 0, 0));
    const std::string out = testing::internal::GetCapturedStdout();
    // The reported path joins the directory and the name with "//".
    EXPECT_NE(out.find("[AC] could not write the result file " + missing + "//ACSRC0"), std::string::npos) << out;

    auto writable = make();
    writable->columns = 2;
    writable->rows = 2;
    // The same arguments succeed with a writable directory, so the failure above comes from the
    // directory alone.
    EXPECT_TRUE(writable->writeResultFile(numberedColumns(2, 2), 0, 0, 0, 0, 0));
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Sorted, so the comparison does not depend on the order of directory entries.
    std::sort(names.begin(), names.end());
    return names;
}

// The disk fills up (a file-size limit in a child process) while a new
// result replaces a good one: the good one stays whole and nothing else is
// left in the save directory.
TEST_F(ACSettings, ResultFileThatCannotBeWrittenKeepsTheEarlierOne)
{
    // A 2 x 2 result is written before the fork and without a limit; it stays well under 200
    // bytes.
    const std::string previous = dir_.path() + "/ACSRC0";
    {
        auto earlier = make();
        earlier->columns = 2;
        earlier->rows = 2;
        ASSERT_TRUE(earlier->writeResultFile(numberedColumns(2, 2), 0, 0, 0, 0, 0));
    }
    const std::string good = readAll(previous);
    TempDir outputDir;
    // The child's stdout goes to a separate directory, so the save directory holds only the result
    // file.
    const std::string output = outputDir.path() + "/stdout";

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit code 3 marks a failed redirect, apart from the 0 and 1 of the result.
        if (!freopen(output.c_str(), "w", stdout))
            _exit(3);
        // Ignoring SIGXFSZ makes a write beyond the limit fail with an error instead of killing
        // the child.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{200, 200};
        // 200 bytes is far short of a 9 x 9 result: 9 + 162 lines.
        setrlimit(RLIMIT_FSIZE, &limit);
        auto ac = make();
        ac->columns = 9;
        ac->rows = 9;
        const bool written = ac->writeResultFile(numberedColumns(9, 9), 0, 0, 0, 0, 0);
        fflush(stdout);
        // _exit leaves without running gtest's shutdown or the parent's TempDir cleanup in the
        // child.
        _exit(written ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal fails here rather than being read as an exit code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "a cut file is no result";
    EXPECT_EQ(readAll(previous), good);
    // Any temporary file left by the failed write would show up here beside ACSRC0.
    EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"ACSRC0"});
    EXPECT_NE(readAll(output).find("[AC] could not write the result file " + dir_.path() + "//ACSRC0"),
              std::string::npos)
        << readAll(output);
}

TEST_F(ACSettings, ResultFileReplacesAnEarlierOne)
{
    {
        std::ofstream old(dir_.path() + "/ACSRC0");
        // 100 old lines, so a new file that did not truncate the old one would be longer than 17
        // lines.
        for (int i = 0; i < 100; ++i)
            old << "old\n";
    }
    auto ac = make();
    ac->columns = 2;
    ac->rows = 2;
    ac->writeResultFile(numberedColumns(2, 2), 0, 0, 0, 0, 0);
    // 9 header lines plus 2 x 2 points with two lines each.
    EXPECT_EQ(readLines(dir_.path() + "/ACSRC0").size(), 9u + 8u);
    EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"ACSRC0"});
}

// Corrections of the settings file (lines 5 and 14 to 19) so large that the
// corrected positions leave the numbers a double holds: no file of
// infinities replaces the earlier result, one line tells why. Positions that
// stay numbers, however large, are written.
TEST_F(ACSettings, CorrectionsBeyondAnyNumberWriteNoResult)
{
    // line is an index into completeSettings: 5 is the side shift, 14 to 19 the corner, x and y
    // settings.
    struct Case { const char* what; size_t line; const char* value; bool written; };
    const Case cases[] = {
        {"side column shift 1e308", 5, "1e308", false},
        {"side column shift -1e308", 5, "-1e308", false},
        {"corner factor first 1e308", 14, "1e308", false},
        {"corner factor last -1e308", 15, "-1e308", false},
        {"corner factor first 1e306, times a distance of hundreds of pixels", 14, "1e306", false},
        {"x ratio first 1e308", 16, "1e308", false},
        {"x ratio last -1.7e308", 17, "-1.7e308", false},
        {"y ratio first 1e308", 18, "1e308", false},
        {"y ratio last -1e308", 19, "-1e308", false},
        {"side column shift 1e300: large, yet a number", 5, "1e300", true},
        {"corner factor last 1e300: large, yet a number", 15, "1e300", true},
    };
    const std::string resultPath = dir_.path() + "/ACSRC0";
    const std::string earlier = "earlier result\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines = completeSettings();
        lines[c.line] = std::string("correction: ") + c.value;
        write(joined(lines));
        {
            // Each case starts from the same earlier result, so a kept file can be compared byte
            // for byte.
            std::ofstream old(resultPath, std::ios::binary);
            old << earlier;
        }
        auto ac = make(1920, 1080);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(ac->loadConf(QString::fromStdString(confPath())));
        // The output of loadConf is discarded so that only the write's message is checked.
        testing::internal::GetCapturedStdout();
        ac->cameraCount = 1;
        // 9 x 7 dots as the run finds them in a 752 x 480 frame, row by row.
        PointList found;
        // Rows and columns come from the settings just loaded: 9 columns by 7 rows.
        for (int r = 0; r < ac->rows; ++r)
            for (int c = 0; c < ac->columns; ++c)
                found.push_back(CalibPoint(100 + 70 * c, 60 + 55 * r));
        const PointLists cols = ac->resultColumns(found);

        testing::internal::CaptureStdout();
        const bool written = ac->writeResultFile(cols, 40.5, 40.5, 30, 0, 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(written, c.written);
        if (c.written) {
            const std::vector<std::string> result = readLines(resultPath);
            // 9 header lines plus 63 points with two lines each, every one a finite number.
            EXPECT_EQ(result.size(), 9u + 2u * 9 * 7);
            for (const std::string& line : result)
                EXPECT_TRUE(std::isfinite(std::strtod(line.c_str(), nullptr))) << line;
            continue;
        }
        EXPECT_EQ(readAll(resultPath), earlier);
        // Neither a temporary file nor a partial result is left beside the settings file.
        EXPECT_EQ(filesIn(dir_.path()), (std::vector<std::string>{"ACConf.txt", "ACSRC0"}));
        // rfind at position 0 checks that the output begins with this message.
        EXPECT_EQ(out.rfind("[AC] corrected dot positions are not finite numbers (settings lines 5, 14 to 19)", 0), 0u)
            << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "one line: " << out;
    }
}

} // namespace
