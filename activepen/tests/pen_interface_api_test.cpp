// The pen interface's calls one by one, through the exported functions
// only: calibrations it refuses, the calibration it hands back, the record
// buffer's limit, point mapping and the session ids shared by all handles.

#include "pen_api_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>

using namespace penapi;

namespace {

// Each test starts from a stylus pen that has not been calibrated, so the mappings still answer
// (0, 0).
class PenInterface : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pen = createStylusPen();
        ASSERT_NE(pen, nullptr);
    }

    // Builds an n x n serpentine screen grid and its exact camera images, then passes both
    // flattened to calibrate, returning its result.
    bool calibrateGrid(int n)
    {
        const std::vector<cv::Point2d> screen = serpentineScreenGrid(n);
        std::vector<cv::Point2d> camera;
        for (const cv::Point2d& s : screen)
            camera.push_back(world.camera(s.x, s.y));
        return calibrate(pen, flatten(camera), flatten(screen), (unsigned)n);
    }

    // APDoTransform maps in place: inverse false goes from camera to screen, and true goes from
    // screen to camera.
    cv::Point2d transform(cv::Point2d p, bool inverse)
    {
        APDoTransform(pen, &p.x, &p.y, inverse);
        return p;
    }

    World world;
    APHandle pen = nullptr;
};

TEST_F(PenInterface, RefusesUnusableCalibrationsAndKeepsTheLastGoodOne)
{
    // Baseline: with a good 5 x 5 calibration, the probe's camera point maps back onto the probe.
    // The calibration's counts are kept to compare after every refusal.
    calibrateGrid(5);
    const cv::Point2d probe(700, 500);
    const cv::Point2d camera = world.camera(probe.x, probe.y);
    const cv::Point2d before = transform(camera, false);
    ASSERT_NEAR(before.x, probe.x, 1e-6);
    int doublesBefore = -1, lastBefore = -1;
    APGetCalibration(pen, &doublesBefore, &lastBefore);

    // Room for the largest request below, all values finite.
    const std::vector<double> finiteCamera(200, 300.0), finiteScreen(200, 500.0);
    // A third array of the same length, passed through to APSetTransform alongside the points.
    std::vector<double> sizes(200, 10.0);
    enum Array { None, Camera, Screen };
    struct Refused
    {
        const char* what;
        unsigned nDoubles;
        unsigned columns;
        unsigned rows;
        Array poisoned = None; // one value of this array is replaced
        int index = 0;
        double value = 0.0;
    };
    const double nan = std::nan("");
    // A 5 x 5 grid needs 2 x 25 = 50 doubles, so 48 and 52 are one pair off. 4 x 3 and 3 x 4 bring
    // counts matching their 12 points and are still refused. With 65536 x 65536, 2 n^2 is 2^33,
    // which is 0 modulo 2^32 and so equals the 0 passed. Camera index 48 is the x of the last
    // pair; 13 and 31 are y values.
    const Refused cases[] = {
        {"one column", 2, 1, 1},
        {"no columns", 0, 0, 0},
        {"4 x 3 points", 24, 4, 3},
        {"3 x 4 points", 24, 3, 4},
        {"5 x 5 points but no doubles", 0, 5, 5},
        {"5 x 5 points with one pair short", 48, 5, 5},
        {"5 x 5 points with one pair too many", 52, 5, 5},
        {"65536 x 65536, whose 2 n^2 wraps to 0 in 32 bits", 0, 65536, 65536},
        {"a camera x that is not a number", 50, 5, 5, Camera, 24, nan},
        {"an infinite camera y", 50, 5, 5, Camera, 13, INFINITY},
        {"the last camera x minus infinity", 50, 5, 5, Camera, 48, -INFINITY},
        {"a screen x that is not a number", 50, 5, 5, Screen, 0, nan},
        {"an infinite screen y", 50, 5, 5, Screen, 31, INFINITY},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> cameraPoints = finiteCamera, screenPoints = finiteScreen;
        if (c.poisoned != None)
            (c.poisoned == Camera ? cameraPoints : screenPoints)[c.index] = c.value;
        // Each refusal must print exactly one line, which is counted from the captured output.
        testing::internal::CaptureStdout();
        const bool result = APSetTransform(pen, cameraPoints.data(), screenPoints.data(), sizes.data(), c.nDoubles,
                                           c.columns, c.rows, false, kScreenWidth, kScreenHeight, 0.0, false);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(result);
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;

        // After a refusal, the mapping must be identical to before, not merely close, and the
        // calibration counts unchanged.
        const cv::Point2d after = transform(camera, false);
        EXPECT_EQ(after, before);
        int doubles = -1, last = -1;
        APGetCalibration(pen, &doubles, &last);
        EXPECT_EQ(doubles, doublesBefore);
        EXPECT_EQ(last, lastBefore);
    }
    // A refused calibration left the tracking alone as well.
    synthetic::Frame frame = stylusAt({camera});
    const std::vector<Record> records = convert(pen, frame);
    ASSERT_EQ(records.size(), 1u);
    // The 0.2 tolerance leaves room for the spot's detected centre, while the mapping itself
    // matched to 1e-6 above.
    EXPECT_NEAR(records[0][Field::ScreenX], probe.x, 0.2);
    EXPECT_NEAR(records[0][Field::ScreenY], probe.y, 0.2);
}

TEST_F(PenInterface, HandsBackTheHitAreaOfEveryCellWhateverTheGridSize)
{
    // A host may read the whole buffer of 1600 doubles, zero at start (the
    // address sanitizer catches a smaller one), whatever the grid.
    constexpr int kBufferDoubles = 1600;
    // True when every double from index `from` up to the end of the 1600 is zero.
    const auto zerosFrom = [](const double* values, int from) {
        return std::all_of(values + from, values + kBufferDoubles, [](double v) { return v == 0.0; });
    };
    // -7 is a sentinel, so the test can see whether APGetCalibration wrote the vertex count.
    int doubles = -1, last = -7;
    const double* values = APGetCalibration(pen, &doubles, &last);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(doubles, 0);
    EXPECT_EQ(last, -7) << "an empty grid leaves the vertex count alone";
    EXPECT_TRUE(zerosFrom(values, 0));

    for (int n : {3, 5, 16}) {
        SCOPED_TRACE(std::to_string(n) + " x " + std::to_string(n) + " points");
        calibrateGrid(n);
        values = APGetCalibration(pen, &doubles, &last);
        // Each cell is a quad of 4 vertices with x and y each, so 8 doubles: n = 3 gives 4 cells
        // and 32 doubles.
        const int cells = (n - 1) * (n - 1);
        ASSERT_EQ(doubles, cells * 4 * 2);
        EXPECT_EQ(last, 4);
        // The 3 x 3 grid runs first, straight after the all-zero start, so any nonzero double past
        // 32 would come from this calibration.
        if (n == 3) {
            EXPECT_TRUE(zerosFrom(values, doubles)) << "written from the start, nothing beyond";
        }
        // Every hit area is its cell enlarged: each cell's centre (the camera
        // image of the screen cell's centre) lies in some hit area.
        const std::vector<cv::Point2d> screen = serpentineScreenGrid(n);
        // In serpentine order, screen[n] opens the second column, so its x difference from
        // screen[0] is the column step. screen[1] is the next row of the first column.
        const double stepX = screen[n].x - screen[0].x, stepY = screen[1].y - screen[0].y;
        std::vector<cv::Point2f> centres;
        for (int cx = 0; cx < n - 1; ++cx) {
            for (int cy = 0; cy < n - 1; ++cy) {
                const cv::Point2d c =
                    world.camera(screen[0].x + (cx + 0.5) * stepX, screen[0].y + (cy + 0.5) * stepY);
                centres.emplace_back((float)c.x, (float)c.y);
            }
        }
        std::vector<bool> covered(centres.size(), false);
        for (int cell = 0; cell < cells; ++cell) {
            std::vector<cv::Point2f> quad;
            for (int v = 0; v < 4; ++v) {
                const double x = values[cell * 8 + 2 * v], y = values[cell * 8 + 2 * v + 1];
                ASSERT_TRUE(std::isfinite(x) && std::isfinite(y));
                quad.emplace_back((float)x, (float)y);
            }
            // A centre counts only when it lies strictly inside a quad (> 0), not on its edge.
            for (size_t k = 0; k < centres.size(); ++k)
                if (cv::pointPolygonTest(quad, centres[k], false) > 0)
                    covered[k] = true;
        }
        EXPECT_EQ(std::count(covered.begin(), covered.end(), true), cells);
    }
}

// The hit quads handed back are the calibration's cells enlarged: each cell
// scaled by 1.1 about the mean of its corners, then the outer edge of each
// border cell pushed out to 5 times its distance from the opposite edge (a
// corner cell's two outer edges in turn: row edge first, then column edge).
TEST_F(PenInterface, HandsBackTheCellsEnlargedAndTheBorderStretched)
{
    const int n = 5;
    calibrateGrid(n);
    int doubles = -1, last = -1;
    const double* values = APGetCalibration(pen, &doubles, &last);
    const int cells = (n - 1) * (n - 1);
    ASSERT_EQ(doubles, cells * 8);

    // Camera points by grid column c and row r (top to bottom).
    const std::vector<cv::Point2d> screen = serpentineScreenGrid(n);
    // Undoes the serpentine order: odd columns are stored bottom to top, so row r of column 1 sits
    // at index n + (n - 1 - r).
    auto point = [&](int c, int r) {
        const cv::Point2d& s = screen[c * n + (c % 2 == 0 ? r : n - 1 - r)];
        return world.camera(s.x, s.y);
    };
    // The float 1.1 widened to double is about 1.10000002, not 1.1 itself; the 1e-6 comparison
    // below relies on this exact factor.
    const double scale = (double)1.1f;
    const double stretch = 5.0;
    // Moves `moving` to k times its distance from `fixed`: with fixed (0, 0), moving (2, 0) and k
    // = 5, the result is (10, 0).
    auto away = [](cv::Point2d fixed, cv::Point2d moving, double k) { return fixed + (moving - fixed) * k; };
    for (int c = 0; c < n - 1; ++c) {
        for (int r = 0; r < n - 1; ++r) {
            SCOPED_TRACE("cell in column " + std::to_string(c) + ", row " + std::to_string(r));
            cv::Point2d tl = point(c, r), tr = point(c + 1, r), bl = point(c, r + 1), br = point(c + 1, r + 1);
            const cv::Point2d mean = (tl + tr + bl + br) / 4.0;
            // Scaling happens first, so each border stretch below measures from the already
            // enlarged opposite corners.
            tl = away(mean, tl, scale), tr = away(mean, tr, scale), bl = away(mean, bl, scale),
            br = away(mean, br, scale);
            if (r == 0)
                tl = away(bl, tl, stretch), tr = away(br, tr, stretch);
            if (c == 0)
                tl = away(tr, tl, stretch), bl = away(br, bl, stretch);
            if (r == n - 2)
                bl = away(tl, bl, stretch), br = away(tr, br, stretch);
            if (c == n - 2)
                tr = away(tl, tr, stretch), br = away(bl, br, stretch);

            // Quads are stored column by column: cell (c, r) starts at double (c (n - 1) + r) 8,
            // so cell (1, 2) of the 5 x 5 grid starts at 48.
            const double* quad = values + (c * (n - 1) + r) * 8;
            // Vertex order within a quad is not assumed; each expected corner may match any of the
            // four vertices.
            for (const cv::Point2d& expected : {tl, tr, bl, br}) {
                bool found = false;
                for (int v = 0; v < 4; ++v)
                    found = found || cv::norm(cv::Point2d(quad[2 * v], quad[2 * v + 1]) - expected) < 1e-6;
                EXPECT_TRUE(found) << "no vertex at (" << expected.x << ", " << expected.y << ")";
            }
        }
    }
}

TEST_F(PenInterface, MapsPointsBothWaysOnlyOnceCalibrated)
{
    const cv::Point2d screenPoint(1000, 600);
    const cv::Point2d cameraPoint = world.camera(screenPoint.x, screenPoint.y);
    cv::Point2d raw = screenPoint;
    // Before any calibration, all three mappings return (0, 0) whatever point goes in.
    APDoRawInvTransform(pen, &raw.x, &raw.y);
    EXPECT_EQ(raw, cv::Point2d(0, 0));
    EXPECT_EQ(transform(cameraPoint, false), cv::Point2d(0, 0));
    EXPECT_EQ(transform(screenPoint, true), cv::Point2d(0, 0));

    calibrateGrid(5);
    struct Mapping
    {
        const char* what;
        std::function<cv::Point2d(cv::Point2d)> map;
        cv::Point2d from;
        cv::Point2d to;
    };
    // A point far outside every hit area maps to (0, 0), just like an uncalibrated pen.
    const Mapping cases[] = {
        {"camera to screen", [&](cv::Point2d p) { return transform(p, false); }, cameraPoint, screenPoint},
        {"screen to camera", [&](cv::Point2d p) { return transform(p, true); }, screenPoint, cameraPoint},
        {"screen to raw camera",
         [&](cv::Point2d p) {
             APDoRawInvTransform(pen, &p.x, &p.y);
             return p;
         },
         screenPoint, cameraPoint},
        {"far outside every cell", [&](cv::Point2d p) { return transform(p, false); }, {-5000, -5000}, {0, 0}},
    };
    for (const Mapping& c : cases) {
        SCOPED_TRACE(c.what);
        const cv::Point2d p = c.map(c.from);
        EXPECT_NEAR(p.x, c.to.x, 1e-6);
        EXPECT_NEAR(p.y, c.to.y, 1e-6);
    }
}

// One frame with spots of side `side` on a grid of `columns` x `rows`.
synthetic::Frame squareSpots(int side, int columns, int rows)
{
    // Spots start at 5 + 15 c and 5 + 15 r. The 50 x 30 grid's last spot ends at x 741 and y 441,
    // inside the 752 x 480 frame, giving 1500 spots in all.
    synthetic::Frame frame(kFrameWidth, kFrameHeight);
    for (int c = 0; c < columns; ++c)
        for (int r = 0; r < rows; ++r)
            for (int dy = 0; dy < side; ++dy)
                for (int dx = 0; dx < side; ++dx)
                    frame.at(5 + c * 15 + dx, 5 + r * 15 + dy) = 255;
    return frame;
}

TEST_F(PenInterface, AFrameGivesAtMostAThousandRecords)
{
    struct Case
    {
        const char* what;
        int side;
        size_t records;
    };
    const Case cases[] = {
        {"1500 spots of 2 x 2 pixels", 2, 1000},
        {"1500 spots of 1 pixel: no area, no blob", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own pen, so touches tracked in one case cannot carry over into the
        // next.
        APHandle own = createPen();
        setUpEngine(own);
        APSetLCMode(own, 0);
        synthetic::Frame frame = squareSpots(c.side, 50, 30);
        // The second run of the same frame continues every touch and must still give the same
        // count with distinct ids.
        for (int repeat = 0; repeat < 2; ++repeat) {
            const std::vector<Record> records = convert(own, frame, 0);
            ASSERT_EQ(records.size(), c.records);
            std::set<double> ids;
            for (const Record& r : records) {
                ids.insert(r[Field::SessionId]);
                // Each record is one of the spots: centre halfway across it.
                const double u = (r[Field::RawX] - 5 - 0.5) / 15, v = (r[Field::RawY] - 5 - 0.5) / 15;
                EXPECT_NEAR(u, std::round(u), 1e-9);
                EXPECT_NEAR(v, std::round(v), 1e-9);
            }
            // One distinct session id per record, so no two spots share a touch.
            EXPECT_EQ(ids.size(), c.records) << "repeat " << repeat;
        }
    }
}

TEST(PenCreation, AnnouncesEachHandleOnStandardOutput)
{
    testing::internal::CaptureStdout();
    APHandle pen = createPen();
    // The captured output must be exactly this line and nothing more.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "START\n");
    EXPECT_NE(pen, nullptr);
}

// A host that does not want the count passes no pointer for it: the records
// are written all the same.
TEST_F(PenInterface, ConvertWithoutACountPointer)
{
    synthetic::Frame frame = stylusAt({{300, 200}});
    // A null count pointer: the record buffer is still returned and filled.
    const double* out = APConvert(pen, frame.data(), nullptr, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[Field::State], 0.0);
    EXPECT_NEAR(out[Field::RawX], 300, 0.05);
    EXPECT_NEAR(out[Field::RawY], 200, 0.05);
    // The same buffer every frame; the next frame continues the touch.
    EXPECT_EQ(APConvert(pen, frame.data(), nullptr, 0), out);
    EXPECT_EQ(out[Field::State], 2.0);
}

TEST_F(PenInterface, TwoHandlesHandOutSessionIdsFromOneSequence)
{
    APHandle second = createPen();
    setUpEngine(second);
    APSetLCMode(second, 0);

    synthetic::Frame one = stylusAt({{200, 200}});
    synthetic::Frame two = stylusAt({{200, 200}, {500, 300}});
    // Ids come from one sequence: the first handle takes `first`, and the second handle's touch at
    // the same spot takes the next value.
    const double first = convert(pen, one)[0][Field::SessionId];
    EXPECT_EQ(convert(second, one)[0][Field::SessionId], first + 1);
    // The first handle's next new touch comes after the second handle's.
    for (const Record& r : convert(pen, two)) {
        const bool moved = r[Field::RawX] > 400;
        EXPECT_EQ(r[Field::SessionId], moved ? first + 2 : first);
    }
}

TEST_F(PenInterface, ConstantCallsAndExportedValues)
{
    // The threshold setter has no visible effect: the getter returns 0 after setting 50.
    APSetThreshold(pen, 50);
    EXPECT_EQ(APGetThreshold(pen), 0);
    APClipScanArea(pen, 10, 10, 100, 100);
    APSetSmoothing(pen, 0.5);
    APSetBlobCB(pen, nullptr);
    APCreateBackgroundModel(pen);
    APRemoveBackgroundModel(pen);
    synthetic::Frame frame = stylusAt({{20, 20}});
    EXPECT_EQ(convert(pen, frame).size(), 1u) << "none of them limits the scan area";

    struct Value
    {
        const char* name;
        int actual;
        int expected;
    };
    // Exported globals read straight from the library; the test only pins their starting values.
    const Value values[] = {
        {"lowExposure", lowExposure, 30},
        {"goodWorkingAvgMin", goodWorkingAvgMin, 15},
        {"goodWorkingAvgMax", goodWorkingAvgMax, 35},
        {"T2lowExposure", T2lowExposure, 45000},
        {"T2goodWorkingAvgMin", T2goodWorkingAvgMin, 25},
        {"T2goodWorkingAvgMax", T2goodWorkingAvgMax, 55},
        {"oldExposure", oldExposure, 0},
        {"exposureReset", exposureReset, false},
    };
    for (const Value& v : values) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(v.actual, v.expected);
    }
    // The host may write them.
    oldExposure = 1234;
    EXPECT_EQ(oldExposure, 1234);
}

TEST_F(PenInterface, LensCalibrationsOfNoGridAreRefused)
{
    // 98 doubles are 7 x 7 pairs, enough only for the 7 x 7 cases.
    std::vector<double> points(98, 100.0);
    struct Grid
    {
        const char* what;
        double* points;
        int columns;
        int rows;
    };
    const Grid cases[] = {
        {"no rows", points.data(), 7, 0},
        {"no columns", points.data(), 0, 7},
        {"negative rows", points.data(), 7, -7},
        {"no points", nullptr, 7, 7},
        {"more points than any camera", points.data(), 1 << 16, 1 << 16},
    };
    for (const Grid& c : cases) {
        SCOPED_TRACE(c.what);
        // Each bad grid must be refused by both lens calibration calls.
        EXPECT_FALSE(APInitUndistortion4(pen, 0, c.points, c.columns, c.rows, 1.0));
        EXPECT_FALSE(APInitUndistortionMC(pen, 0, c.points, c.columns, c.rows, 1.0));
    }
    // Neither correction became active: a spot keeps its raw centre.
    synthetic::Frame frame = stylusAt({{300, 200}});
    const std::vector<Record> records = convert(pen, frame);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(undistortedCentre(records[0]), rawCentre(records[0]));
    // This pen has no screen calibration, so the spot's screen position stays (0, 0).
    EXPECT_EQ(screenPosition(records[0]), cv::Point2d(0, 0));
}

TEST_F(PenInterface, TheScanPolygonLimitsStylusSpotsUntilCleared)
{
    // The spot at (100, 100) lies outside the square from (300, 200) to (500, 400), and the one at
    // (400, 300) lies inside.
    synthetic::Frame frame = stylusAt({{100, 100}, {400, 300}});
    double square[] = {300, 200, 500, 200, 500, 400, 300, 400};
    struct Step
    {
        const char* what;
        double* points;
        int nDoubles;
        size_t records;
    };
    const Step steps[] = {
        {"a square around one spot", square, 8, 1},
        {"cleared", nullptr, 0, 2},
        {"set again", square, 8, 1},
        {"cleared with a negative count", square, -1, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // A null pointer with 0 doubles clears the polygon, and so does a negative count with a
        // valid pointer.
        APSetBlobFilter(pen, s.points, s.nDoubles);
        // Let earlier touches run out.
        synthetic::Frame empty = stylusAt({});
        // With hold time 0, two empty frames release and drop the earlier touches, so each step
        // counts only the spots this frame finds.
        convert(pen, empty, 0);
        convert(pen, empty, 0);
        EXPECT_EQ(convert(pen, frame, 0).size(), s.records);
    }
}

} // namespace
