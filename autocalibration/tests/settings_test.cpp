// The settings file "ACConf.txt" (one value a line, its place says what it
// is) and the result file with the camera positions of the dots.
#include "autocalibration.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kvac::AutoCalibration;
using kvac::CalibPoint;
using kvac::PointLists;
using kvactest::TempDir;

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

class ACSettings : public ::testing::Test {
protected:
    std::unique_ptr<AutoCalibration> make(int width = 1024, int height = 768)
    {
        std::string dir = dir_.path();
        return std::unique_ptr<AutoCalibration>(
            new AutoCalibration(&dir[0], &dir[0], false, 752, 480, width, height));
    }

    void write(const std::string& content)
    {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DOUBLE_EQ(c.value, c.expected);
    }
}

TEST_F(ACSettings, ValueTexts)
{
    struct Case { const char* what; std::string line0; int columns; };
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
        EXPECT_DOUBLE_EQ(ac->exposureStep, 40000.0);
        EXPECT_DOUBLE_EQ(ac->minExposure, 0.0);
        EXPECT_EQ(ac->initialDelay, 0);
    }
}

TEST_F(ACSettings, MissingFileIsReported)
{
    auto ac = make();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ac->loadConf(QString::fromStdString(confPath())));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Auto Calibration Error - Could not read configuration file: "), std::string::npos) << out;
}

std::vector<std::string> readLines(const std::string& path)
{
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
        ac->writeResultFile(numberedColumns(4, 3), 128, 128, 64, 0, 0);

        const std::vector<std::string> lines = readLines(dir_.path() + "//ACSRC0");
        ASSERT_EQ(lines.size(), 9u + 24u);
        const std::vector<std::string> header = {"4", "3", "0.0625", "0.0625", "0.0625", "0", "0", c.width, "480"};
        for (size_t i = 0; i < header.size(); ++i)
            EXPECT_EQ(lines[i], header[i]) << "line " << i;
        // Column by column, as given.
        EXPECT_EQ(lines[9], "0");
        EXPECT_EQ(lines[10], "0.5");
        EXPECT_EQ(lines[15], "100");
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
    ac->writeResultFile(cols, 0, 50.7, 60, 3, 2);

    EXPECT_FALSE(std::ifstream(dir_.path() + "/ACSRC0").good());
    const std::vector<std::string> lines = readLines(dir_.path() + "/ACSRC2");
    ASSERT_EQ(lines.size(), 17u);
    const std::vector<std::string> expected = {
        "2", "2", "0", "0.02640625", "0.0555555555555556", "3", "0", "752", "480",
        "0.333333333333333", "640", "1e-07", "123456.789", "-2.5", "1e+20", "0.1", "7"};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]) << "line " << i;
}

// A host that switches the process locale to one with a decimal comma.
struct DecimalComma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

TEST_F(ACSettings, HostLocaleChangesNoNumber)
{
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new DecimalComma));
    std::vector<std::string> lines = completeSettings();
    write(joined(lines));
    auto ac = make(1000, 1000);
    ASSERT_TRUE(ac->loadConf(QString::fromStdString(confPath())));
    ac->columns = 1;
    ac->rows = 1;
    ac->writeResultFile({{CalibPoint(0.5, 1.25)}}, 0, 2.5, 0, 0, 0);
    std::locale::global(previous);

    EXPECT_DOUBLE_EQ(ac->dotRadius, 12.8);
    const std::vector<std::string> result = readLines(dir_.path() + "/ACSRC0");
    ASSERT_EQ(result.size(), 11u);
    EXPECT_EQ(result[3], "0.0025");
    EXPECT_EQ(result[9], "0.5");
    EXPECT_EQ(result[10], "1.25");
}

TEST_F(ACSettings, ResultFileThatCannotBeWrittenIsReported)
{
    std::string missing = dir_.path() + "/no-such-directory";
    std::string conf = dir_.path();
    AutoCalibration ac(&missing[0], &conf[0], false, 752, 480, 1024, 768);
    ac.columns = 2;
    ac.rows = 2;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ac.writeResultFile(numberedColumns(2, 2), 0, 0, 0, 0, 0));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[AC] could not write the result file " + missing + "//ACSRC0"), std::string::npos) << out;

    auto writable = make();
    writable->columns = 2;
    writable->rows = 2;
    EXPECT_TRUE(writable->writeResultFile(numberedColumns(2, 2), 0, 0, 0, 0, 0));
}

TEST_F(ACSettings, ResultFileReplacesAnEarlierOne)
{
    {
        std::ofstream old(dir_.path() + "/ACSRC0");
        for (int i = 0; i < 100; ++i)
            old << "old\n";
    }
    auto ac = make();
    ac->columns = 2;
    ac->rows = 2;
    ac->writeResultFile(numberedColumns(2, 2), 0, 0, 0, 0, 0);
    EXPECT_EQ(readLines(dir_.path() + "/ACSRC0").size(), 9u + 8u);
}

} // namespace
