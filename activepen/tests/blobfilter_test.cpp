/*
 * Tests BlobFilter, which drops and merges blob candidates found in one camera frame.
 * populateSizeArrays fills minimum finger and stylus sizes for each pixel from the laser origin,
 * the far corner and a distance. sizeFilter removes a candidate smaller than the minimum at its
 * pixel, unless a blob that addBlobs recorded for the last frame lies within 70 pixels.
 * removeNoiseNearStylus and MergeStylus measure distances on the screen, through the grid and lens
 * given to setParams or updateParams, and leave the list alone when there is no grid. Crowded
 * random frames are checked against simple reference rules written out in the tests.
 */
#include "blobfilter.h"

#include "OcvUndistortion.h"
#include "screengrid.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// The camera image size. sizeFilter keeps only centres that lie inside it.
constexpr int W = 752;
constexpr int H = 480;

// Laser at the top centre of the camera image, far corner at the bottom left.
const TVector laserOrigin(376, 0);
const TVector farCorner(0, 479);
// This comes to about 608.9 pixels. It is the distance at which the sizes reach their far-corner
// values.
const double originDistance = std::hypot(376.0, 479.0);

// The default size of 100 is above the largest minimums, 35 for a finger and 50 for a stylus, so
// such a candidate passes the size test everywhere.
TVector candidate(double x, double y, double blobSize = 100, bool stylus = false)
{
    TVector c(x, y);
    c.blobSize = blobSize;
    c.isStylus = stylus;
    return c;
}

TVector stylus(double x, double y) { return candidate(x, y, 100, true); }

// Writes a list's centres into assertion messages.
std::string positions(const std::vector<TVector>& list)
{
    std::string text;
    for (const TVector& c : list)
        text += "(" + std::to_string(c.x) + ", " + std::to_string(c.y) + ")";
    return text;
}

class BlobFilterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // With no grid and no lens, only the size filter acts in this fixture.
        filter.setParams(nullptr, nullptr, W, H, 0);
        filter.populateSizeArrays(laserOrigin, farCorner, originDistance);
    }

    BlobFilter filter;
};

// ---------------------------------------------------------------- size arrays

TEST_F(BlobFilterTest, MinimumSizesFollowTheLaserGeometry)
{
    struct Case {
        const char* what;
        TVector origin, far;
        double distance;
        int x, y;
        int finger, stylus;
    };
    // The distance from (376, 100) to (0, 300), used by the skewed cases.
    const double skewDistance = std::hypot(376.0, 200.0);
    // The expected sizes fit finger = 1 + 34·f·v and stylus = 5 + 45·f·v, cut toward zero. Here f
    // = 1 - (distance to the origin / distance) and v = 1 - (y - origin y) / (far y - origin y).
    // Half way down, f·v = 0.606 · 0.499 = 0.302, which gives finger 11 and stylus 18. In the
    // negative case, f = 0.11 and v = 1 - 379/200 = -0.895, which gives 1 - 3.35 = -2 and 5 - 4.4
    // = 0.
    const Case cases[] = {
        {"at the laser origin", laserOrigin, farCorner, originDistance, 376, 0, 35, 50},
        {"at the far corner", laserOrigin, farCorner, originDistance, 0, 479, 1, 5},
        {"beyond the distance argument", laserOrigin, farCorner, 300.0, 376, 400, 1, 5},
        // f = 1 - 240/608.9, v = 1 - 240/479 (product weighting, not f*f).
        {"half way down below the origin", laserOrigin, farCorner, originDistance, 376, 240, 11, 18},
        // Closer to the origin than the far corner but farther from its row:
        // the vertical factor turns negative and is not clamped.
        {"negative vertical factor", TVector(376, 100), TVector(0, 300), skewDistance, 376, 479, -2, 0},
        // Zero denominators give the factor 0: the far-corner sizes.
        {"origin and far corner coincide", laserOrigin, laserOrigin, 0.0, 376, 0, 1, 5},
        {"far corner on the origin's row", TVector(376, 100), TVector(0, 100), 376.0, 376, 100, 1, 5},
    };
    // Beyond the distance argument, f stays at 0 instead of going negative. So (376, 400) with a
    // distance of 300 gets the far sizes 1 and 5, even though v is positive there.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        filter.populateSizeArrays(c.origin, c.far, c.distance);
        EXPECT_EQ(filter.fingerMinSizeAt(c.x, c.y), c.finger);
        EXPECT_EQ(filter.stylusMinSizeAt(c.x, c.y), c.stylus);
    }
}

TEST_F(BlobFilterTest, SizesShrinkWithDistanceAndBottomOutAtTheFarCorner)
{
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const int finger = filter.fingerMinSizeAt(x, y);
            const int stylus = filter.stylusMinSizeAt(x, y);
            ASSERT_TRUE(finger >= 1 && finger <= 35) << x << "," << y;
            ASSERT_TRUE(stylus >= 5 && stylus <= 50) << x << "," << y;
            // Every pixel at least originDistance from the laser must get exactly the far-corner
            // sizes.
            if (std::hypot(x - laserOrigin.x, y - laserOrigin.y) >= originDistance) {
                ASSERT_EQ(finger, 1) << x << "," << y;
                ASSERT_EQ(stylus, 5) << x << "," << y;
            }
        }
    }
    // Along the origin's column the size never grows moving away from the laser.
    for (int y = 1; y < H; ++y) {
        EXPECT_LE(filter.fingerMinSizeAt(376, y), filter.fingerMinSizeAt(376, y - 1)) << y;
        EXPECT_LE(filter.stylusMinSizeAt(376, y), filter.stylusMinSizeAt(376, y - 1)) << y;
    }
}

TEST_F(BlobFilterTest, DegenerateGeometryStaysDefined)
{
    // A vanishing vertical distance drives the unclamped factor far below any
    // int; the sizes saturate instead of overflowing the conversion.
    filter.populateSizeArrays(TVector(376, 0), TVector(0, 1e-300), 376.0);
    // At the origin pixel both factors are 1, so the full size 35 remains. One row down, v is
    // about -1e300, and the sizes only have to stay at or below the far values.
    EXPECT_EQ(filter.fingerMinSizeAt(376, 0), 35);
    EXPECT_LE(filter.fingerMinSizeAt(376, 1), 1);
    EXPECT_LE(filter.stylusMinSizeAt(376, 1), 5);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A NaN origin yields the far sizes 1 and 5.
    filter.populateSizeArrays(TVector(nan, nan), farCorner, originDistance);
    EXPECT_EQ(filter.fingerMinSizeAt(0, 0), 1);
    EXPECT_EQ(filter.stylusMinSizeAt(0, 0), 5);
}

// ---------------------------------------------------------------- size filter

TEST_F(BlobFilterTest, SizeFilterKeepsSmallCandidatesOnlyNearThePreviousFrame)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        TVector c;
        std::vector<TVector> history;
        bool kept;
    };
    // The minimum is looked up at the centre truncated to whole pixels, and a stylus must meet the
    // stylus minimum. A smaller candidate survives only if a last-frame blob of either kind lies
    // less than 70 pixels away. A centre outside the frame, or one that is NaN, is removed
    // whatever its size or history.
    const Case cases[] = {
        {"finger 34 at the origin, no history", candidate(376, 0, 34), {}, false},
        {"finger 35 at the origin", candidate(376, 0, 35), {}, true},
        {"centre truncated to the origin pixel", candidate(376.9, 0.9, 34), {}, false},
        {"finger 34, previous blob 69.9 px away", candidate(376, 0, 34), {candidate(376 + 69.9, 0)}, true},
        {"finger 34, previous blob exactly 70 px away", candidate(376, 0, 34), {candidate(376, 70)}, false},
        {"finger 34, previous stylus blob nearby", candidate(376, 0, 34), {stylus(380, 10)}, true},
        {"stylus 49 at the origin", candidate(376, 0, 49, true), {}, false},
        {"stylus 50 at the origin", candidate(376, 0, 50, true), {}, true},
        {"stylus meeting only the finger minimum", candidate(376, 0, 35, true), {}, false},
        {"finger of size 1 at the far corner", candidate(0, 479, 1), {}, true},
        {"finger below 1 at the far corner", candidate(0, 479, 0.5), {}, false},
        {"centre outside the frame", candidate(-5, 10, 1000), {candidate(0, 10)}, false},
        {"centre not a number", candidate(nan, 10, 1000), {candidate(0, 10)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // addBlobs replaces the history, so each case sees only its own previous frame.
        filter.addBlobs(c.history);
        std::vector<TVector> list{c.c};
        filter.sizeFilter(&list);
        EXPECT_EQ(list.size(), c.kept ? 1u : 0u);
    }
}

TEST_F(BlobFilterTest, NegativeMinimumsLetEveryCandidatePass)
{
    // Below the far corner's row but nearer the laser than the far corner,
    // the minimum sizes drop below zero.
    filter.populateSizeArrays(TVector(376, 100), TVector(0, 300), std::hypot(376.0, 200.0));
    // At (376, 479) the factors are those of the negative case above, which gives finger -2 and
    // stylus 0, so a size of 0 meets both.
    ASSERT_LT(filter.fingerMinSizeAt(376, 479), 0);
    ASSERT_LE(filter.stylusMinSizeAt(376, 479), 0);
    std::vector<TVector> list{candidate(376, 479, 0), candidate(376, 479, 0, true)};
    filter.sizeFilter(&list);
    EXPECT_EQ(list.size(), 2u);
}

TEST_F(BlobFilterTest, SizeFilterExaminesEveryCandidateAfterARemoval)
{
    // Removals at the start and back to back check that the candidate after each removed one is
    // still tested. Only the two candidates of size 500 are large enough.
    std::vector<TVector> list{candidate(100, 0, 2),  candidate(376, 0, 3),  candidate(300, 0, 500),
                              candidate(500, 0, 4),  candidate(600, 0, 500), candidate(650, 0, 1)};
    filter.sizeFilter(&list);
    ASSERT_EQ(list.size(), 2u) << positions(list);
    EXPECT_EQ(list[0].x, 300);
    EXPECT_EQ(list[1].x, 600);
}

TEST_F(BlobFilterTest, HistoryIsTheLastFrameOnly)
{
    // Minimum sizes here are about 24 to 30; the moving finger has 10.
    std::vector<TVector> frame1{candidate(400, 50, 500)};
    filter.sizeFilter(&frame1);
    ASSERT_EQ(frame1.size(), 1u);
    filter.addBlobs(frame1);

    std::vector<TVector> frame2{candidate(430, 60, 10)}; // 32 px from frame 1
    filter.sizeFilter(&frame2);
    ASSERT_EQ(frame2.size(), 1u);
    filter.addBlobs(frame2);

    std::vector<TVector> frame3{candidate(490, 60, 10)}; // 60 px from frame 2, 92 from frame 1
    filter.sizeFilter(&frame3);
    EXPECT_EQ(frame3.size(), 1u);
    // An empty frame clears the history, so the same small finger at the same spot is then
    // removed.
    filter.addBlobs({});

    std::vector<TVector> frame4{candidate(490, 60, 10)};
    filter.sizeFilter(&frame4);
    EXPECT_TRUE(frame4.empty());
}

TEST_F(BlobFilterTest, AddBlobsSplitsTheHistoryByKind)
{
    // Fingers and styluses go to separate lists in their original order. The next call replaces
    // both lists, which leaves the finger list empty.
    filter.addBlobs({candidate(1, 1), stylus(2, 2), candidate(3, 3), stylus(4, 4)});
    const auto& fingers = filter.fingerCandidatesOfLastFrame();
    const auto& styluses = filter.stylusCandidatesOfLastFrame();
    ASSERT_EQ(fingers.size(), 2u);
    ASSERT_EQ(styluses.size(), 2u);
    EXPECT_EQ(fingers[0].x, 1);
    EXPECT_EQ(fingers[1].x, 3);
    EXPECT_EQ(styluses[0].x, 2);
    EXPECT_EQ(styluses[1].x, 4);

    filter.addBlobs({stylus(5, 5)});
    EXPECT_TRUE(filter.fingerCandidatesOfLastFrame().empty());
    EXPECT_EQ(filter.stylusCandidatesOfLastFrame().size(), 1u);
}

// ------------------------------------------------- noise near a stylus, merge

// Screen = 2 x camera: 110 screen px are 55 camera px, 11 are 5.5.
class BlobFilterOnScreenTest : public BlobFilterTest
{
protected:
    void SetUp() override
    {
        BlobFilterTest::SetUp();
        grid = makeScaleGrid(2.0, 1504, 960);
        // The scale grid doubles camera distances on the screen, and no lens is given.
        filter.updateParams(grid.get(), nullptr);
    }

    std::unique_ptr<TransformGrid> grid;
};

TEST_F(BlobFilterOnScreenTest, NoiseNearAStylusIsRemoved)
{
    struct Case {
        const char* what;
        std::vector<TVector> list;
        std::vector<double> keptX;
    };
    // A finger closer than 110 screen pixels to a stylus is removed wherever it stands in the
    // list: 54 camera pixels (108 on the screen) go, and 55 (110) stay. The cases show that
    // styluses are not removed and that survivors keep their order.
    const Case cases[] = {
        {"no stylus: unchanged", {candidate(300, 200), candidate(301, 200), candidate(302, 200)}, {300, 301, 302}},
        {"108 screen px removed, 110 kept", {stylus(300, 200), candidate(354, 200), candidate(355, 200)}, {300, 355}},
        {"60 camera px are 120 screen px: kept", {stylus(300, 200), candidate(360, 200)}, {300, 360}},
        {"finger listed before the stylus", {candidate(250, 200), stylus(300, 200)}, {300}},
        {"each stylus clears its own neighbourhood",
         {stylus(100, 200), candidate(120, 200), candidate(300, 200), stylus(320, 200), candidate(600, 200)},
         {100, 320, 600}},
        {"a stylus near a stylus stays", {stylus(300, 200), stylus(301, 200)}, {300, 301}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TVector> list = c.list;
        filter.removeNoiseNearStylus(&list);
        std::vector<double> keptX;
        for (const TVector& v : list)
            keptX.push_back(v.x);
        EXPECT_EQ(keptX, c.keptX) << positions(list);
    }
}

TEST_F(BlobFilterOnScreenTest, CloseCandidatesMergeIntoTheLowerOne)
{
    struct Case {
        const char* what;
        std::vector<TVector> list;
        std::vector<TVector> expected;
    };
    // Camera steps of 4 are 8 screen px, of 5 are 10 screen px.
    const TVector a(100, 100), b(100, 104), c(100, 108);
    // Two candidates closer than 11 screen pixels merge by dropping the one higher on the screen,
    // or the later one when y is equal. Going top first, a is dropped for b, then b for c. Going
    // bottom first, c drops b, and a, 16 screen pixels from c, stays. The stylus flag plays no
    // part.
    const Case cases[] = {
        {"second lower on the screen: first removed", {a, TVector(100, 105)}, {TVector(100, 105)}},
        {"second higher on the screen: second removed", {TVector(100, 105), a}, {TVector(100, 105)}},
        {"equal screen y: the later one removed", {a, TVector(105, 100)}, {a}},
        {"exactly 11 screen px: both stay", {a, TVector(105.5, 100)}, {a, TVector(105.5, 100)}},
        {"three in a row, top first", {a, b, c}, {c}},
        {"three in a row, bottom first", {c, b, a}, {c, a}},
        {"three in a row, middle first", {b, a, c}, {c}},
        {"stylus and finger merge alike", {stylus(100, 100), TVector(100, 105)}, {TVector(100, 105)}},
        {"two separate pairs", {a, TVector(300, 300), b, TVector(300, 296)}, {TVector(300, 300), b}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<TVector> list = k.list;
        filter.MergeStylus(&list);
        ASSERT_EQ(list.size(), k.expected.size()) << positions(list);
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].x, k.expected[i].x) << i;
            EXPECT_EQ(list[i].y, k.expected[i].y) << i;
        }
    }
}

// A grid that maps to no number gives distances that are not numbers: they
// are not closer than the merge distance, so nothing merges.
TEST_F(BlobFilterOnScreenTest, ScreenPositionsThatAreNotNumbersNeverMerge)
{
    grid->areas[0].transform.m00 = std::numeric_limits<double>::quiet_NaN();
    // The assertion shows that the changed area yields NaN for (100, 100).
    ASSERT_TRUE(std::isnan(grid->Filter(TVector(100, 100)).x));
    std::vector<TVector> list{TVector(100, 100), TVector(100, 105), stylus(100, 110)};
    filter.MergeStylus(&list);
    EXPECT_EQ(list.size(), 3u) << positions(list);
    filter.removeNoiseNearStylus(&list);
    EXPECT_EQ(list.size(), 3u) << positions(list);
}

// The filter compares each candidate with its neighbours only and takes the
// removed ones out at the end; the rules read pairwise, removing as they go,
// must give the same lists on crowded frames.
std::vector<TVector> crowd(std::mt19937& rng, size_t n, double x0, double y0, double spread)
{
    std::uniform_real_distribution<double> u(0.0, spread);
    std::uniform_int_distribution<int> size(0, 60);
    std::vector<TVector> list;
    for (size_t i = 0; i < n; ++i) {
        // Some share a row, some a spot, as speckle on a lattice does.
        const double x = i % 7 == 0 && i > 0 ? list[i - 1].x + 4.0 : x0 + u(rng);
        const double y = i % 5 == 0 && i > 0 ? list[i - 1].y : y0 + u(rng);
        list.push_back(candidate(x, y, size(rng)));
    }
    return list;
}

// The coordinates as bits: a position that is not a number equals itself.
std::vector<uint64_t> coordinates(const std::vector<TVector>& list)
{
    std::vector<uint64_t> xy;
    for (const TVector& c : list) {
        for (double v : {c.x, c.y}) {
            uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            xy.push_back(bits);
        }
    }
    return xy;
}

TEST_F(BlobFilterOnScreenTest, MergeOnCrowdedListsMatchesThePairwiseRule)
{
    // The reference rule: a close later candidate that is lower on the screen erases i, and the
    // scan restarts at the same index; any other close one is erased in place. The negated
    // comparison counts NaN distances as far.
    auto pairwise = [&](std::vector<TVector> list) {
        for (size_t i = 0; i < list.size();) {
            bool first = false;
            for (size_t j = i + 1; j < list.size();) {
                const TVector a = grid->Filter(list[i]), b = grid->Filter(list[j]);
                if (!((b - a).length() < 11.0)) {
                    ++j;
                } else if (b.y > a.y) {
                    list.erase(list.begin() + (long)i);
                    first = true;
                    break;
                } else {
                    list.erase(list.begin() + (long)j);
                }
            }
            if (!first)
                ++i;
        }
        return list;
    };
    // A fixed seed makes each round's lists repeatable.
    std::mt19937 rng(17);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<TVector> list = crowd(rng, 150 + 20 * round, 100, 100, 40.0 + 10 * round);
        if (round % 4 == 0)
            list.insert(list.begin() + round, TVector(std::numeric_limits<double>::quiet_NaN(), 100));
        const std::vector<TVector> expected = pairwise(list);
        filter.MergeStylus(&list);
        // Comparing the bits lets the NaN entry match itself.
        EXPECT_EQ(coordinates(list), coordinates(expected));
    }
}

TEST_F(BlobFilterTest, SizeFilterOnCrowdedListsMatchesTheRuleForEachCandidate)
{
    std::mt19937 rng(23);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<TVector> previous = crowd(rng, 40, 300, 100, 300.0);
        // Every third blob of the previous frame is a stylus, so the 70-pixel rule is checked
        // against both history lists.
        for (size_t i = 0; i < previous.size(); i += 3)
            previous[i].isStylus = true;
        filter.addBlobs(previous);
        std::vector<TVector> list = crowd(rng, 400, 0, 0, 470.0);
        list.push_back(candidate(-3, 5, 0)); // outside the frame
        list.push_back(candidate(300, H + 2, 0));
        std::vector<TVector> expected;
        for (const TVector& c : list) {
            // A centre between -1 and 0 truncates to pixel 0 and still counts as inside. The
            // appended -3 and H + 2 do not.
            const bool inFrame = c.x > -1.0 && c.x < W && c.y > -1.0 && c.y < H;
            const bool near = std::any_of(previous.begin(), previous.end(),
                                          [&](const TVector& h) { return (h - c).length() < 70.0; });
            // crowd makes only fingers, so the finger minimum is the one that applies.
            if (inFrame && (c.blobSize >= filter.fingerMinSizeAt((int)c.x, (int)c.y) || near))
                expected.push_back(c);
        }
        filter.sizeFilter(&list);
        EXPECT_EQ(coordinates(list), coordinates(expected));
    }
}

TEST_F(BlobFilterTest, WithoutAGridNothingIsMeasuredOnTheScreen)
{
    // These candidates are 1 pixel apart and one sits next to a stylus, yet all survive both
    // steps, because no grid is set.
    std::vector<TVector> list{stylus(100, 100), candidate(101, 100), candidate(100, 101)};
    filter.removeNoiseNearStylus(&list);
    filter.MergeStylus(&list);
    EXPECT_EQ(list.size(), 3u);

    std::vector<TVector> empty;
    filter.MergeStylus(&empty);
    EXPECT_TRUE(empty.empty());
}

// Distances are taken after the lens correction: pairs whose raw spacing and
// corrected spacing fall on different sides of the 11 px merge distance.
TEST(BlobFilterLensTest, MergeMeasuresLensCorrectedPositions)
{
    struct Case {
        const char* what;
        double k1;
        double correctedSpacing;
        bool merged;
    };
    const Case cases[] = {
        {"pincushion: 9 px corrected, wider raw", 0.3, 9.0, true},
        {"barrel: 13 px corrected, narrower raw", -0.3, 13.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With a focal length of 500 and a principal point of (376, 240), a normalised x of 0.6
        // lands at pixel 676.
        double camera[9] = {500, 0, 376, 0, 500, 240, 0, 0, 1};
        double coefficients[5] = {c.k1, 0, 0, 0, 0};
        OcvUndistortion lens;
        lens.init(camera, coefficients);

        // Raw positions: the corrected targets pushed through the lens model.
        const std::vector<cv::Point3d> targets{{300.0 / 500, 0, 1}, {(300.0 + c.correctedSpacing) / 500, 0, 1}};
        std::vector<cv::Point2d> raw;
        // With zero rotation and translation, projectPoints applies only the intrinsics and the K1
        // term. This gives the raw pixels of the corrected targets.
        cv::projectPoints(targets, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), cv::Mat(3, 3, CV_64F, camera),
                          cv::Mat(5, 1, CV_64F, coefficients), raw);
        const double rawSpacing = raw[1].x - raw[0].x;
        // The raw spacing must fall on the other side of 11 from the corrected one, or the case
        // could not tell raw distances from corrected ones.
        ASSERT_EQ(rawSpacing >= 11.0, c.merged) << rawSpacing;

        // A scale of 1 makes screen distances equal to lens-corrected camera distances, so the
        // merge rule sees 9 or 13.
        auto grid = makeScaleGrid(1.0, 752, 480);
        BlobFilter filter;
        filter.setParams(grid.get(), &lens, W, H, 0);
        std::vector<TVector> list{TVector(raw[0].x, raw[0].y), TVector(raw[1].x, raw[1].y)};
        filter.MergeStylus(&list);
        EXPECT_EQ(list.size(), c.merged ? 1u : 2u);
    }
}

} // namespace
