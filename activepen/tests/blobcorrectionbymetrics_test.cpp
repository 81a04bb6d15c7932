// Distortion-table correction: the table file and the radial correction.
#include "BlobCorrectionByMetrics.h"
#include "lenstestsupport.h"

#include <gtest/gtest.h>

using namespace lenstest;

namespace {

// A 640 x 480 image has a half diagonal of 400 pixels; with a maximum field
// angle of 40 a point d pixels from the image centre lies at field angle d / 10.
constexpr int Width = 640;
constexpr int Height = 480;

// Places a point on the centre row, 10 pixels right of the centre per degree, so atFieldAngle(10)
// is (420, 240).
TVector atFieldAngle(double angle) { return TVector(320.0 + 10.0 * angle, 240.0); }

std::vector<std::pair<double, double>> entries(const BlobCorrectionByMetrics& c)
{
    std::vector<std::pair<double, double>> out;
    for (const auto& e : c.table)
        out.emplace_back(e.fieldAngle, e.distortion);
    return out;
}

} // namespace

// The header holds six values: the two x shifts, the two centre offsets, the maximum field angle,
// and a value that picks how the rest is read. The cases show 8000 for (angle, percent) pairs, 0
// for plain percents, and 7000 for four coefficients followed by plain percents. Percents are
// divided by 100, so the pair 10 2 becomes (10, 0.02).
TEST(BlobCorrectionByMetrics, ReadsTheThreeForms)
{
    using Entries = std::vector<std::pair<double, double>>;
    struct Case
    {
        const char* what;
        const char* text;
        Entries table;
        bool formula;
    };
    // Plain values are spread from 0 to the maximum in steps of maximum / (count - 1): 30 with
    // three values gives steps of 15, and 10 with four gives 10/3. A lone value stays at angle 0,
    // and a pair that lacks its percent is dropped.
    const Case cases[] = {
        {"pairs", "1 2 3 4 40 8000  0 0  10 2  20 5", {{0, 0}, {10, 0.02}, {20, 0.05}}, false},
        {"pairs with a lone angle", "1 2 3 4 40 8000  0 0  10 2  20", {{0, 0}, {10, 0.02}}, false},
        {"plain values spread evenly", "0 0 0 0 30 0  0 1 4", {{0, 0}, {15, 0.01}, {30, 0.04}}, false},
        {"plain values, uneven steps", "0 0 0 0 10 1  0 1 2 3", {{0, 0}, {10.0 / 3, 0.01}, {20.0 / 3, 0.02}, {10, 0.03}},
         false},
        {"formula with values after the coefficients", "0 0 0 0 30 7000  1 2 3 4  0 8", {{0, 0}, {30, 0.08}}, true},
        {"formula without values", "0 0 0 0 30 7000  1 2 3 4", {}, true},
        {"one plain value stays at angle 0", "0 0 0 0 30 0  5", {{0, 0.05}}, false},
    };
    TempDir dir;
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        BlobCorrectionByMetrics c(dir.write("t.txt", cs.text).data(), Width, Height);
        const Entries got = entries(c);
        ASSERT_EQ(got.size(), cs.table.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_DOUBLE_EQ(got[i].first, cs.table[i].first) << "entry " << i;
            EXPECT_DOUBLE_EQ(got[i].second, cs.table[i].second) << "entry " << i;
        }
        // useFormula follows the 7000 header even when no values follow the coefficients and the
        // table is empty.
        EXPECT_EQ(c.useFormula, cs.formula);
    }
}

// The maximum angle 45.9 is kept as 45. The centre is the image centre plus the offsets, (320 +
// 10, 240 - 20) = (330, 220).
TEST(BlobCorrectionByMetrics, HeaderFields)
{
    TempDir dir;
    BlobCorrectionByMetrics c(dir.write("t.txt", "-1.5 2.5 10 -20 45.9 7000  0.1 0.2 0.3 0.4").data(), Width, Height);
    EXPECT_EQ(c.xShiftLeft, -1.5);
    EXPECT_EQ(c.xShiftRight, 2.5);
    EXPECT_EQ(c.offsetX, 10.0);
    EXPECT_EQ(c.offsetY, -20.0);
    EXPECT_EQ(c.maxFieldAngle, 45);
    EXPECT_EQ(c.formulaK1, 0.1);
    EXPECT_EQ(c.formulaK2, 0.2);
    EXPECT_EQ(c.formulaP1, 0.3);
    EXPECT_EQ(c.formulaP2, 0.4);
    EXPECT_EQ(c.centre.x, 330.0);
    EXPECT_EQ(c.centre.y, 220.0);
}

TEST(BlobCorrectionByMetrics, TableLookup)
{
    TempDir dir;
    BlobCorrectionByMetrics c(dir.write("t.txt", "0 0 0 0 40 8000  0 0  10 2  20 5").data(), Width, Height);
    struct Case
    {
        double angle, distortion;
    };
    // Between entries the distortion is interpolated linearly: at 15 it is 0.035, halfway from
    // 0.02 to 0.05, and at 19.9 it is 0.02 + 0.99 · 0.03 = 0.0497. From the last angle, 20, onward
    // it is 0.
    const Case cases[] = {{0, 0}, {5, 0.01}, {10, 0.02}, {15, 0.035}, {19.9, 0.0497}, {20, 0}, {35, 0}};
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.angle);
        EXPECT_NEAR(c.pointToDistortion(atFieldAngle(cs.angle)), cs.distortion, 1e-12);
    }
    // Below the first entry the first segment goes on.
    BlobCorrectionByMetrics shifted(dir.write("s.txt", "0 0 0 0 40 8000  10 2  20 4").data(), Width, Height);
    // The segment from (10, 0.02) to (20, 0.04) rises by 0.002 per degree, so at angle 5 it gives
    // 0.01.
    EXPECT_NEAR(shifted.pointToDistortion(atFieldAngle(5)), 0.01, 1e-12);
}

TEST(BlobCorrectionByMetrics, CorrectsRadiallyAndShifts)
{
    TempDir dir;
    // 10 % everywhere below field angle 40.
    BlobCorrectionByMetrics c(dir.write("t.txt", "-3 7 0 0 40 8000  0 10  40 10").data(), Width, Height);
    TVector p = atFieldAngle(10); // 100 pixels right of the centre
    p.blobSize = 9.0;
    // A distortion of 0.10 scales the distance from the centre by 1 - 0.10, so 100 pixels become
    // 90 and x = 410. With false, no shift is added, and the result has blobSize 0 where the input
    // had 9.
    const TVector q = c.filter(p, false);
    EXPECT_DOUBLE_EQ(q.x, 410.0);
    EXPECT_DOUBLE_EQ(q.y, 240.0);
    EXPECT_EQ(q.blobSize, 0.0);

    struct Case
    {
        const char* what;
        TVector p;
        double x;
    };
    // With true, points left of x = 320 get xShiftLeft (-3) and points at or right of it get
    // xShiftRight (+7).
    const Case cases[] = {
        {"left half", TVector(220.0, 240.0), 230.0 - 3.0},
        {"right half", TVector(420.0, 240.0), 410.0 + 7.0},
        {"exactly on the centre line", TVector(320.0, 100.0), 320.0 + 7.0},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        EXPECT_DOUBLE_EQ(c.filter(cs.p, true).x, cs.x);
    }
}

TEST(BlobCorrectionByMetrics, FormulaForm)
{
    TempDir dir;
    // Centre moved to (0, 0) by the offsets.
    BlobCorrectionByMetrics k1(dir.write("k.txt", "5 5 -320 -240 40 7000  1 0 0 0  3 3").data(), Width, Height);
    const TVector a = k1.filter(TVector(1, 1), true);
    EXPECT_DOUBLE_EQ(a.x, 3.0);
    EXPECT_DOUBLE_EQ(a.y, 3.0);
    BlobCorrectionByMetrics p1(dir.write("p.txt", "0 0 -320 -240 40 7000  0 0 1 0").data(), Width, Height);
    // The expected results fit x + P1·(r² + 2x²) and y + 2·P1·x·y. The point (1, 0) gets x = 1 + 3
    // = 4, and (0, 1) gets x = 1 with y unchanged.
    const TVector b = p1.formulaCorrect(TVector(1, 0));
    EXPECT_DOUBLE_EQ(b.x, 4.0);
    EXPECT_DOUBLE_EQ(b.y, 0.0);
    const TVector d = p1.formulaCorrect(TVector(0, 1));
    EXPECT_DOUBLE_EQ(d.x, 1.0);
    EXPECT_DOUBLE_EQ(d.y, 1.0);
}

// A file that cannot be used is dropped as a whole: even the offsets 9 9 in its header leave the
// centre at (320, 240), and the sample points keep their place with distortion 0.
TEST(BlobCorrectionByMetrics, UnusableFilesLeaveEveryPointInPlace)
{
    struct Case
    {
        const char* what;
        const char* text; // nullptr: no file
    };
    const Case cases[] = {
        {"missing file", nullptr},
        {"equal first angles", "4 4 9 9 40 8000  0 1  0 2  10 3"},
        {"falling angles", "4 4 9 9 40 8000  20 5  10 2  0 0"},
        {"maximum angle beyond int", "4 4 9 9 1e20 0  0 1 2"},
        {"one table entry", "0 0 0 0 40 8000  10 30"},
        {"empty", ""},
    };
    TempDir dir;
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        std::string path = cs.text ? dir.write("t.txt", cs.text) : dir.file("missing.txt");
        BlobCorrectionByMetrics c(path.data(), Width, Height);
        EXPECT_EQ(c.centre.x, 320.0);
        EXPECT_EQ(c.centre.y, 240.0);
        EXPECT_FALSE(c.useFormula);
        for (const TVector& p : {TVector(10, 20), TVector(320, 240), TVector(600, 400)}) {
            const TVector q = c.filter(p, true);
            EXPECT_EQ(q.x, p.x);
            EXPECT_EQ(q.y, p.y);
            EXPECT_EQ(c.pointToDistortion(p), 0.0);
        }
    }
}

TEST(BlobCorrectionByMetrics, ReloadingForgetsTheEarlierFile)
{
    TempDir dir;
    BlobCorrectionByMetrics c(dir.write("a.txt", "1 2 3 4 40 7000  1 2 3 4").data(), Width, Height);
    // loadFile clears what the earlier formula file set, so the coefficients, shifts and centre
    // return to zero and the image centre, and only the three entries of b.txt remain.
    c.loadFile(dir.write("b.txt", "0 0 0 0 30 0  0 1 4").data());
    EXPECT_FALSE(c.useFormula);
    EXPECT_EQ(c.formulaK1, 0.0);
    EXPECT_EQ(c.xShiftLeft, 0.0);
    EXPECT_EQ(c.centre.x, 320.0);
    EXPECT_EQ(c.table.size(), 3u);
}

TEST(BlobCorrectionByMetrics, ReadsInTheClassicLocale)
{
    TempDir dir;
    ClassicLocaleAtExit restore;
    if (!switchToCommaLocale(dir))
        GTEST_SKIP() << "no German locale can be built here";
    // Decimal points must still be read as such while the global locale uses commas.
    BlobCorrectionByMetrics c(dir.write("t.txt", "1.5 2.5 0 0 40 8000  0 0.5  10 2.5").data(), Width, Height);
    EXPECT_EQ(c.xShiftLeft, 1.5);
    EXPECT_EQ(c.xShiftRight, 2.5);
    ASSERT_EQ(c.table.size(), 2u);
    EXPECT_EQ(c.table[1].distortion, 0.025);
}
