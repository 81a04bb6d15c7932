// Formula correction: radial and tangential terms about a centre, and zoom.
#include "blobcorrectionbyformula.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Centre and the five coefficients in the order config takes them, so each case lists them in one
// brace initialiser.
struct Coefficients { double cx, cy, k1, k2, k3, p1, p2; };

// Builds the corrector through config rather than by setting fields, so every case also checks
// that config stores the centre and all five coefficients.
BlobCorrectionByFormula configured(const Coefficients& c)
{
    BlobCorrectionByFormula f;
    f.config(TVector(c.cx, c.cy), c.k1, c.k2, c.k3, c.p1, c.p2);
    return f;
}

} // namespace

TEST(BlobCorrectionByFormula, DefaultsAreCentredAndNeutral)
{
    const BlobCorrectionByFormula f;
    EXPECT_EQ(f.centre.x, 320);
    EXPECT_EQ(f.centre.y, 240);
    EXPECT_EQ(f.k1, 0);
    EXPECT_EQ(f.p2, 0);
    // With every coefficient zero the filter must hand the point back unchanged.
    const TVector filtered = f.filter(TVector(100, 50));
    EXPECT_DOUBLE_EQ(filtered.x, 100);
    EXPECT_DOUBLE_EQ(filtered.y, 50);
    // A zoom factor of 0 lands every point on the centre.
    const TVector zoomed = f.zoom(TVector(100, 50));
    EXPECT_EQ(zoomed.x, 320);
    EXPECT_EQ(zoomed.y, 240);
}

TEST(BlobCorrectionByFormula, FilterFormula)
{
    struct Case { const char* what; Coefficients c; TVector p; double x, y; };
    // Expected values follow x' = x(1 + k1 r + k2 r^2 + k3 r^4) + p1(r^2 + 2x^2) + 2 p2 x y and y'
    // = y(same factor) + p2(r^2 + 2y^2) + 2 p1 x y, with x, y and r relative to the centre; k1 =
    // -1 at 10 px gives factor -9, so 330 lands on 320 - 90 = 230, and the mixed offset (1, 1)
    // gives r^2 = 2, so x' = 1 + 4 + 2.
    const Case cases[] = {
        {"k1 = -1 pulls in by the distance", {320, 240, -1, 0, 0, 0, 0}, {321, 240}, 320, 240},
        {"k1 = -1 folds far points over", {320, 240, -1, 0, 0, 0, 0}, {330, 240}, 230, 240},
        {"k2 uses r squared", {0, 0, 0, 1, 0, 0, 0}, {1, 1}, 3, 3},
        {"k3 uses r to the fourth", {0, 0, 0, 0, 1, 0, 0}, {1, 1}, 5, 5},
        {"k1 uses r", {0, 0, 1, 0, 0, 0, 0}, {3, 4}, 18, 24},
        {"p1 along x", {0, 0, 0, 0, 0, 1, 0}, {1, 0}, 4, 0},
        {"p1 along y", {0, 0, 0, 0, 0, 1, 0}, {0, 1}, 1, 1},
        {"p2 along y", {0, 0, 0, 0, 0, 0, 1}, {0, 1}, 0, 4},
        {"p2 along x", {0, 0, 0, 0, 0, 0, 1}, {1, 0}, 1, 1},
        {"mixed terms about an offset centre", {10, 20, 0, 0, 0, 1, 1}, {11, 21}, 10 + 1 + 4 + 2, 20 + 1 + 4 + 2},
        {"the centre stays", {320, 240, 5, 5, 5, 5, 5}, {320, 240}, 320, 240},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TVector r = configured(c.c).filter(c.p);
        EXPECT_NEAR(r.x, c.x, 1e-12);
        EXPECT_NEAR(r.y, c.y, 1e-12);
        // The stateless form gives the same without reading the object.
        const TVector s = BlobCorrectionByFormula::filter(c.p, TVector(c.c.cx, c.c.cy), c.c.k1, c.c.k2, c.c.k3,
                                                          c.c.p1, c.c.p2);
        // Exact equality, not a tolerance: the member form and the static form must compute
        // identically from the same inputs.
        EXPECT_EQ(s.x, r.x);
        EXPECT_EQ(s.y, r.y);
    }
}

TEST(BlobCorrectionByFormula, Zoom)
{
    struct Case { const char* what; double k1; TVector p; double x, y; };
    const Case cases[] = {
        {"k1 = -1 leaves points", -1, {321, 240}, 321, 240},
        {"k1 = -1 leaves far points", -1, {1000, -7}, 1000, -7},
        {"k1 = 2 doubles the offset", 2, {330, 250}, 340, 260},
        {"the centre stays", 2, {320, 240}, 320, 240},
        {"k1 = 0.5 halves the offset", 0.5, {300, 200}, 310, 220},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // k2, k3, p1 and p2 are set to 7 so any use of them by zoom would move the expected
        // points; only k1 acts, scaling the offset from the centre, and -1 is expected to leave
        // points where they are.
        const TVector r = configured({320, 240, c.k1, 7, 7, 7, 7}).zoom(c.p);
        EXPECT_DOUBLE_EQ(r.x, c.x);
        EXPECT_DOUBLE_EQ(r.y, c.y);
    }
}

TEST(BlobCorrectionByFormula, OtherFieldsOfThePointComeBack)
{
    TVector p(330, 250);
    p.blobSize = 42;
    p.shiftX = 1.5;
    p.shiftY = -2.5;
    p.areaIndices = {3, 9};
    p.rect = cv::Rect(1, 2, 3, 4);
    p.isStylus = true;
    const BlobCorrectionByFormula f = configured({320, 240, 0.001, 0.0001, 0, 0.001, 0.002});
    // Both member methods and the static filter must carry every non-coordinate field of the input
    // point over to the result.
    for (const TVector& r : {f.filter(p), f.zoom(p), BlobCorrectionByFormula::filter(p, TVector(0, 0), 1, 0, 0, 0, 0)}) {
        EXPECT_EQ(r.blobSize, 42);
        EXPECT_EQ(r.shiftX, 1.5);
        EXPECT_EQ(r.shiftY, -2.5);
        EXPECT_EQ(r.areaIndices, (std::vector<int>{3, 9}));
        EXPECT_EQ(r.rect, cv::Rect(1, 2, 3, 4));
        EXPECT_TRUE(r.isStylus);
    }
}
