// Calibration-points files and the grids built from them.
#include "calibrationhelper.h"
#include "lenstestsupport.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <random>
#include <sstream>

using namespace lenstest;

namespace {

// The screen size given to loadCalibration. Grids built from files report it as their width and
// height.
constexpr int ScreenWidth = 1920;
constexpr int ScreenHeight = 1080;

// Every output starts at -7, so a case can see which ones loadPoints left unwritten.
struct Loaded
{
    std::vector<TVector> points;
    int columns = -7, rows = -7;
    double marginX = -7.0, marginY = -7.0;
    std::string printed;
};

Loaded load(const std::string& path)
{
    Loaded r;
    // loadPoints prints to standard output, and the captured text is kept for checking its
    // messages.
    testing::internal::CaptureStdout();
    r.points = CalibrationHelper::loadPoints(path.c_str(), &r.columns, &r.rows, &r.marginX, &r.marginY);
    r.printed = testing::internal::GetCapturedStdout();
    return r;
}

// The grids the reader returns are plain pointers the caller owns.
using Grid = std::unique_ptr<TransformGrid>;

Grid loadGrid(const std::string& path, bool inverse)
{
    testing::internal::CaptureStdout();
    TransformGrid* grid = CalibrationHelper::loadCalibration(path.c_str(), ScreenWidth, ScreenHeight, inverse);
    // The printed text is discarded, and the returned pointer owns the grid.
    testing::internal::GetCapturedStdout();
    return Grid(grid);
}

// The camera sees the screen through this homography (camera -> screen).
cv::Matx33d cameraToScreen()
{
    return cv::Matx33d(3.1, 0.35, -150.0, -0.12, 2.6, -90.0, 0.0002, 0.0004, 1.0);
}

cv::Point2d apply(const cv::Matx33d& h, cv::Point2d p)
{
    // Multiplies in homogeneous coordinates, then divides by the third component.
    const cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1.0);
    return {q[0] / q[2], q[1] / q[2]};
}

// Target positions on the screen, column by column, every odd column from the
// bottom up, the outer targets the margins' fraction of the screen inside.
std::vector<cv::Point2d> screenTargets(int n, double marginX, double marginY)
{
    std::vector<cv::Point2d> targets;
    const double left = marginX * ScreenWidth;
    const double top = marginY * ScreenHeight;
    // For n = 5 and marginX 0.1, left = 192 and stepX = (1920 - 384) / 4 = 384, so the columns sit
    // at 192, 576, …, 1728.
    const double stepX = (ScreenWidth - 2 * left) / (n - 1);
    const double stepY = (ScreenHeight - 2 * top) / (n - 1);
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r) {
            // Odd columns run from the bottom up: in column 1, r = 0 gives row n - 1.
            const int row = c % 2 == 0 ? r : n - 1 - r;
            targets.emplace_back(left + c * stepX, top + row * stepY);
        }
    return targets;
}

// A calibration-points file whose camera points see the targets through the
// homography.
std::string calibrationFileText(int n, double marginX, double marginY)
{
    const cv::Matx33d toCamera = cameraToScreen().inv();
    std::ostringstream text;
    text.imbue(std::locale::classic());
    // The classic locale and 17 digits write each double with a decimal point and in full, so the
    // reader gets the exact camera positions back.
    text.precision(17);
    // The header has nine values: columns, rows, a 0, the two margins and four zeros.
    text << n << ' ' << n << " 0 " << marginX << ' ' << marginY << " 0 0 0 0\n";
    for (const auto& s : screenTargets(n, marginX, marginY)) {
        // The camera points come from the inverse homography, so a grid built from them should
        // reproduce cameraToScreen.
        const cv::Point2d c = apply(toCamera, s);
        text << c.x << ' ' << c.y << '\n';
    }
    return text.str();
}

} // namespace

TEST(CalibrationHelper, ReadsTheHeaderAndThePoints)
{
    std::ostringstream twelve;
    for (int i = 0; i < 12; ++i)
        twelve << 100 + i << ' ' << 200.5 + i << '\n';
    TempDir dir;
    // Twelve points follow the header for 4 columns and 3 rows. Each point is echoed in the form
    // written, between the two status lines, and comes back with blobSize 0.
    const Loaded r = load(dir.write("c.txt", "4 3 0 0.1 0.05 0 0 0 0\n" + twelve.str()));
    ASSERT_EQ(r.points.size(), 12u);
    EXPECT_EQ(r.columns, 4);
    EXPECT_EQ(r.rows, 3);
    EXPECT_EQ(r.marginX, 0.1);
    EXPECT_EQ(r.marginY, 0.05);
    EXPECT_EQ(r.points[11].x, 111.0);
    EXPECT_EQ(r.points[11].y, 211.5);
    EXPECT_EQ(r.points[11].blobSize, 0.0);

    std::ostringstream expected;
    expected << "file ok\n";
    for (int i = 0; i < 12; ++i)
        expected << 100 + i << ' ' << 200.5 + i << '\n';
    expected << "Calibration file loaded.\n";
    EXPECT_EQ(r.printed, expected.str());
}

TEST(CalibrationHelper, ShortAndOddFiles)
{
    struct Case
    {
        const char* what;
        const char* text;
        int columns, rows;
        double marginX, marginY;
        size_t points;
    };
    // Reading stops at the first value that is missing or unreadable, and the outputs read before
    // it keep their values. Counts are truncated toward zero (3.9 to 3, -0.5 to 0). inf, nan and
    // values beyond a double end the reading, and a count beyond int leaves even the columns at
    // -7. A point needs both x and y, so 1 2 3 4 5 gives two points.
    const Case cases[] = {
        {"ends after the horizontal margin", "5 5 0 0.2", 5, 5, 0.2, 0.2, 0},
        {"ends inside the header", "5", 5, -7, -7.0, -7.0, 0},
        {"empty", "", -7, -7, -7.0, -7.0, 0},
        {"a trailing x without y", "2 2 0 0.1 0.1 0 0 0 0  1 2  3 4  5", 2, 2, 0.1, 0.1, 2},
        {"counts truncate", "3.9 2.9 0 0.1 0.1 0 0 0 0", 3, 2, 0.1, 0.1, 0},
        {"negative counts truncate toward zero", "-2.5 -0.5 0 0 0 0 0 0 0", -2, 0, 0.0, 0.0, 0},
        {"plus signs and exponents", "+2 2e0 0 +1e-1 5E-2 0 0 0 0  +1 -2", 2, 2, 0.1, 0.05, 1},
        {"a word ends the reading", "2 2 0 0.1 0.1 0 0 0 0  1 2  three 4", 2, 2, 0.1, 0.1, 1},
        {"inf is not a number", "2 2 0 inf 0.1 0 0 0 0  1 2", 2, 2, -7.0, -7.0, 0},
        {"nan is not a number", "2 nan 0 0.1 0.1", 2, -7, -7.0, -7.0, 0},
        {"a count beyond int ends the reading", "1e20 2 0 0.1 0.1 0 0 0 0  1 2", -7, -7, -7.0, -7.0, 0},
        {"a number beyond double ends the reading", "2 2 0 1e400 0.1", 2, 2, -7.0, -7.0, 0},
    };
    TempDir dir;
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        const Loaded r = load(dir.write("c.txt", cs.text));
        EXPECT_EQ(r.columns, cs.columns);
        EXPECT_EQ(r.rows, cs.rows);
        EXPECT_EQ(r.marginX, cs.marginX);
        EXPECT_EQ(r.marginY, cs.marginY);
        EXPECT_EQ(r.points.size(), cs.points);
    }
}

TEST(CalibrationHelper, MissingFile)
{
    TempDir dir;
    // A missing file prints "file not ok", leaves the outputs at -7 and gives a grid that is not
    // ready.
    const Loaded r = load(dir.file("missing.txt"));
    EXPECT_EQ(r.printed, "file not ok\n");
    EXPECT_TRUE(r.points.empty());
    EXPECT_EQ(r.columns, -7);
    EXPECT_EQ(r.marginY, -7.0);
    EXPECT_FALSE(loadGrid(dir.file("missing.txt"), false)->IsReady());
}

TEST(CalibrationHelper, FileOfAKnownHomographyMapsBothWays)
{
    const int n = 5;
    const double marginX = 0.1;
    const double marginY = 0.08;
    TempDir dir;
    const std::string path = dir.write("ACSRC0", calibrationFileText(n, marginX, marginY));

    const auto forward = loadGrid(path, false);
    const auto inverse = loadGrid(path, true);
    ASSERT_TRUE(forward->IsReady());
    ASSERT_TRUE(inverse->IsReady());
    EXPECT_EQ(forward->width, ScreenWidth);
    EXPECT_EQ(forward->height, ScreenHeight);

    const cv::Matx33d h = cameraToScreen();
    const cv::Matx33d hInv = h.inv();
    std::mt19937 random(7);
    // The samples stay 0.01 inside the outer targets, so they lie within the calibrated area.
    std::uniform_real_distribution<double> u(marginX + 0.01, 1.0 - marginX - 0.01);
    std::uniform_real_distribution<double> v(marginY + 0.01, 1.0 - marginY - 0.01);
    for (int i = 0; i < 200; ++i) {
        const cv::Point2d screen(u(random) * ScreenWidth, v(random) * ScreenHeight);
        const cv::Point2d camera = apply(hInv, screen);

        // The forward grid must match the homography to within 1e-6, and the inverse grid must
        // take each screen point back to its camera point.
        const TVector mapped = forward->Filter(TVector(camera.x, camera.y));
        EXPECT_NEAR(mapped.x, screen.x, 1e-6);
        EXPECT_NEAR(mapped.y, screen.y, 1e-6);

        const TVector back = inverse->Filter(TVector(screen.x, screen.y));
        EXPECT_NEAR(back.x, camera.x, 1e-6);
        EXPECT_NEAR(back.y, camera.y, 1e-6);
    }
}

TEST(CalibrationHelper, GridsTheBuilderCannotTakeAreNotReady)
{
    struct Case
    {
        const char* what;
        std::string text;
    };
    const std::string fourByThree = [] {
        std::ostringstream t;
        t << "4 3 0 0.1 0.1 0 0 0 0\n";
        for (int i = 0; i < 12; ++i)
            t << 10 * i << ' ' << 5 * i << '\n';
        return t.str();
    }();
    const std::string threeByThreeShort = "3 3 0 0.1 0.1 0 0 0 0  0 0  0 10  0 20  10 20  10 10  10 0  20 0  20 10\n";
    // Each file fails in both directions: columns unequal to rows, too few points, fewer than two
    // columns, or 65536 × 65536, which does not fit an int.
    const Case cases[] = {
        {"columns differ from rows", fourByThree},
        {"fewer points than targets", threeByThreeShort},
        {"one column", "1 1 0 0.1 0.1 0 0 0 0  5 5\n"},
        {"zero columns", "0 0 0 0.1 0.1 0 0 0 0  5 5\n"},
        {"negative columns", "-3 -3 0 0.1 0.1 0 0 0 0  5 5 6 6 7 7 8 8\n"},
        {"absurd columns", "1e20 1e20 0 0.1 0.1 0 0 0 0  5 5\n"},
        {"columns times rows beyond int", "65536 65536 0 0.1 0.1 0 0 0 0  5 5  6 6  7 7  8 8\n"},
        {"header only", "3 3 0 0.1 0.1 0 0 0 0\n"},
    };
    TempDir dir;
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        const std::string path = dir.write("c.txt", cs.text);
        EXPECT_FALSE(loadGrid(path, false)->IsReady());
        EXPECT_FALSE(loadGrid(path, true)->IsReady());
    }

    const std::vector<TVector> four{{0, 0}, {0, 10}, {10, 10}, {10, 0}};
    std::vector<TVector> five = four;
    five.emplace_back(20, 20);
    struct Built
    {
        const char* what;
        TransformGrid* grid;
        bool ready;
    };
    // Five camera points against four screen points still build a ready grid, but five paired
    // points for 2 columns do not. Every grid reports width 100, even when it is not ready.
    const Built built[] = {
        {"2 x 2 points", CalibrationHelper::getCalibration(four, four, 100, 100, 2, false), true},
        {"four points for 3 columns", CalibrationHelper::getCalibration(four, four, 100, 100, 3, false), false},
        {"no screen points", CalibrationHelper::getCalibration(four, {}, 100, 100, 2, false), false},
        {"one column", CalibrationHelper::getCalibration(four, four, 100, 100, 1, false), false},
        {"five paired points for 2 columns", CalibrationHelper::getCalibration(five, five, 100, 100, 2, false), false},
        {"five camera points, four screen points",
         CalibrationHelper::getCalibration(five, four, 100, 100, 2, false), true},
        {"laid out 2 x 2", CalibrationHelper::getCalibration2(four, 100, 100, 2, 2, 0.1, 0.1, false), true},
        {"laid out 2 x 3", CalibrationHelper::getCalibration2(four, 100, 100, 2, 3, 0.1, 0.1, false), false},
        {"laid out beyond the points",
         CalibrationHelper::getCalibration2(four, 100, 100, 100000, 100000, 0.1, 0.1, false), false},
    };
    for (const auto& b : built) {
        SCOPED_TRACE(b.what);
        // The builders return owning raw pointers, and each is freed at the end of its step.
        const Grid grid(b.grid);
        EXPECT_EQ(grid->IsReady(), b.ready);
        EXPECT_EQ(grid->width, 100.0);
    }
}

TEST(CalibrationHelper, ExtraPointsBeyondTheGridAreLeftOut)
{
    const int n = 4;
    TempDir dir;
    // Two far-off points follow the n × n targets. The centre still maps to within 1e-6, so they
    // do not shape the grid.
    std::string text = calibrationFileText(n, 0.1, 0.1) + "-5000 -5000\n-6000 7000\n";
    const auto grid = loadGrid(dir.write("c.txt", text), false);
    ASSERT_TRUE(grid->IsReady());
    const cv::Point2d screen(ScreenWidth / 2.0, ScreenHeight / 2.0);
    const cv::Point2d camera = apply(cameraToScreen().inv(), screen);
    const TVector mapped = grid->Filter(TVector(camera.x, camera.y));
    EXPECT_NEAR(mapped.x, screen.x, 1e-6);
    EXPECT_NEAR(mapped.y, screen.y, 1e-6);
}

TEST(CalibrationHelper, ReadsAndPrintsInTheClassicLocale)
{
    TempDir dir;
    ClassicLocaleAtExit restore;
    if (!switchToCommaLocale(dir))
        GTEST_SKIP() << "no German locale can be built here";
    // cout carries the comma locale during the load, yet the expected echo "1.5 2.75" uses decimal
    // points. cout is set back to classic right after.
    std::cout.imbue(std::locale());
    const Loaded r = load(dir.write("c.txt", "2 2 0 0.25 0.125 0 0 0 0  1.5 2.75\n"));
    std::cout.imbue(std::locale::classic());
    EXPECT_EQ(r.marginX, 0.25);
    EXPECT_EQ(r.marginY, 0.125);
    ASSERT_EQ(r.points.size(), 1u);
    EXPECT_EQ(r.printed, "file ok\n1.5 2.75\nCalibration file loaded.\n");
}
