// The run-length blob finder on synthetic frames: runs, chaining, centroids,
// the scan window, the polygon test and the blob pool.

#include "synthetic_frames.h"

#include "Blob.h"
#include "BlobList.h"
#include "TPolygon.h"
#include "TrackingEngine.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using synthetic::Frame;

namespace {

// The frame size used by most cases here; frameWith falls back to it when no size is given.
const int kWidth = 64;
const int kHeight = 48;
// The grey level of every box pixel. Most engines here get threshold 100, so these pixels count.
// APixelCountsWhenAboveTheThreshold sets the threshold to exactly this level and then to one below
// it.
const uint8_t kBright = 200;

// A box of bright pixels: top-left corner (x, y) and its extent w by h, in pixels.
struct Box
{
    int x, y, w, h;
};

// Starts from a frame at grey level 0 and paints each box at kBright; overlapping boxes just paint
// the same pixels again. Boxes are not clipped, so every box must lie inside the frame given.
Frame frameWith(const std::vector<Box>& boxes, int width = kWidth, int height = kHeight)
{
    Frame frame(width, height);
    for (const Box& b : boxes)
        for (int y = b.y; y < b.y + b.h; ++y)
            for (int x = b.x; x < b.x + b.w; ++x)
                frame.at(x, y) = kBright;
    return frame;
}

// Hands every blob of a list back to the pool.
void release(BlobList list)
{
    // The list is taken by value and only the flags are changed. Clearing inUse is what lets
    // ProcessImage hand a blob out again, as BlobsComeFromThePoolUntilReleased checks.
    for (Blob* b : list.blobs)
        b->inUse = false;
}

// Counts the pool blobs currently marked in use. The tests use it to check that rejected or
// unlisted blobs took no pool blob.
int blobsInUse(const TrackingEngine& engine)
{
    int n = 0;
    for (const auto& b : engine.pool)
        n += b->inUse ? 1 : 0;
    return n;
}

// The centre and size that a case expects, in the order ProcessImage lists its blobs.
struct ExpectedBlob
{
    double x, y, width, height;
};

} // namespace

// Worked numbers from the cases: a 3 x 3 square at (10, 20) covers columns 10..12, so its centre
// is 11. Runs in rows 10 and 12 span rows 10..12, giving height 3 and centre 11. The widths 2, 6
// and 2 average to x = (41 + 123 + 41) / 10 = 20.5, so the centroid weighs every pixel once.
TEST(RunLengthEngine, ShapesGiveTheirBlobs)
{
    struct Case
    {
        const char* what;
        std::vector<Box> boxes;
        std::vector<ExpectedBlob> expected;
    };
    const Case cases[] = {
        {"a single bright row is no blob", {{10, 20, 10, 1}}, {}},
        {"a 3 x 3 square: one blob at its centre", {{10, 20, 3, 3}}, {{11.0, 21.0, 3, 3}}},
        {"two dark pixels inside a row: one run",
         {{5, 10, 1, 2}, {8, 10, 1, 2}},
         {{6.5, 10.5, 4, 2}}},
        {"three dark pixels inside a row: two runs, two blobs",
         {{5, 10, 1, 2}, {9, 10, 1, 2}},
         {{5.0, 10.5, 1, 2}, {9.0, 10.5, 1, 2}}},
        {"runs two rows apart chain", {{20, 10, 4, 1}, {20, 12, 4, 1}}, {{21.5, 11.0, 4, 3}}},
        {"runs three rows apart do not", {{20, 10, 4, 1}, {20, 13, 4, 1}}, {}},
        {"a run starting two columns past the other's end chains",
         {{20, 10, 4, 1}, {25, 11, 4, 1}},
         {{24.0, 10.5, 4, 2}}},
        {"a run starting three columns past the other's end does not", {{20, 10, 4, 1}, {26, 11, 4, 1}}, {}},
        {"the widest run is the width", {{20, 10, 2, 1}, {18, 11, 6, 1}, {20, 12, 2, 1}}, {{20.5, 11.0, 6, 3}}},
        // Only the side columns inside the frame enter the centroid.
        {"squares on the borders", {{0, 0, 4, 4}, {60, 44, 4, 4}}, {{3.0, 1.5, 4, 4}, {60.0, 45.5, 4, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The arguments are width, height, threshold, bytes per pixel, and whether centroids are
        // weighted by intensity. Here the threshold is 100 and the centroids are unweighted.
        TrackingEngine engine(kWidth, kHeight, 100, 1, false);
        Frame frame = frameWith(c.boxes);
        BlobList blobs = engine.ProcessImage(frame.data(), nullptr);
        // Stops the case before the loop indexes past a short list.
        ASSERT_EQ(blobs.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_DOUBLE_EQ(blobs[i]->x, c.expected[i].x);
            EXPECT_DOUBLE_EQ(blobs[i]->y, c.expected[i].y);
            EXPECT_DOUBLE_EQ(blobs[i]->width, c.expected[i].width);
            EXPECT_DOUBLE_EQ(blobs[i]->height, c.expected[i].height);
            // Each listed blob comes from the pool marked in use and has not yet been given a
            // tracking state.
            EXPECT_TRUE(blobs[i]->inUse);
            EXPECT_EQ(blobs[i]->state, BlobUnset);
        }
    }
}

// Intensity-weighted centroids take in the dim rim of a spot around its
// runs: a symmetric spot's centroid is its true centre at any sub-pixel place.
TEST(RunLengthEngine, WeightedCentroidOfASpotIsItsCentre)
{
    struct Case
    {
        double x, y, radius;
    };
    const Case cases[] = {
        {100.0, 100.0, 2.5}, {200.37, 150.81, 2.5}, {300.5, 240.25, 4.0}, {50.12, 400.66, 1.5}, {700.9, 20.3, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "spot at " << c.x << ", " << c.y << " radius " << c.radius);
        synthetic::Scene scene(synthetic::kT3Width, synthetic::kSensorHeight);
        scene.addDisc(c.x, c.y, c.radius, 240.0);
        Frame frame = scene.render();
        // Weighting is on here. A 0.02 px tolerance holds for spots at any sub-pixel place,
        // including one near the 752-wide frame's right edge.
        TrackingEngine engine(frame.width, frame.height, 100, 1, true);
        BlobList blobs = engine.ProcessImage(frame.data(), nullptr);
        ASSERT_EQ(blobs.size(), 1u);
        EXPECT_NEAR(blobs[0]->x, c.x, 0.02);
        EXPECT_NEAR(blobs[0]->y, c.y, 0.02);
    }
}

// Two spots side by side: the second one's runs come after the first one's
// in every row, yet both centroids are unbiased.
TEST(RunLengthEngine, WeightedCentroidsOfSpotsSideBySide)
{
    synthetic::Scene scene(synthetic::kT2Width, synthetic::kSensorHeight);
    scene.addDisc(100.3, 200.6, 3.0, 240.0);
    scene.addDisc(130.7, 200.2, 3.0, 240.0);
    Frame frame = scene.render();
    // The frame is 640 wide, and both spots sit in rows 197..204.
    TrackingEngine engine(frame.width, frame.height, 100, 1, true);
    BlobList blobs = engine.ProcessImage(frame.data(), nullptr);
    ASSERT_EQ(blobs.size(), 2u);
    EXPECT_NEAR(blobs[0]->x, 100.3, 0.02);
    EXPECT_NEAR(blobs[0]->y, 200.6, 0.02);
    EXPECT_NEAR(blobs[1]->x, 130.7, 0.02);
    EXPECT_NEAR(blobs[1]->y, 200.2, 0.02);
}

TEST(RunLengthEngine, OnlyTheFirstByteOfEachPixelIsRead)
{
    // With 3 bytes per pixel, the case sets only one byte of each pixel in the 4 x 4 square at
    // (30, 10). Only byte 0 makes a blob, centred at (31.5, 11.5).
    const int bytesPerPixel = 3;
    struct Case
    {
        const char* what;
        int brightByte;
        size_t blobs;
    };
    const Case cases[] = {{"first byte bright", 0, 1}, {"second byte bright", 1, 0}, {"third byte bright", 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The byte of pixel (x, y) at channel k is at (y * width + x) * 3 + k.
        std::vector<uint8_t> frame((size_t)kWidth * kHeight * bytesPerPixel, 0);
        for (int y = 10; y < 14; ++y)
            for (int x = 30; x < 34; ++x)
                frame[((size_t)y * kWidth + x) * bytesPerPixel + c.brightByte] = kBright;
        TrackingEngine engine(kWidth, kHeight, 100, bytesPerPixel, false);
        BlobList blobs = engine.ProcessImage(frame.data(), nullptr);
        ASSERT_EQ(blobs.size(), c.blobs);
        if (c.blobs) {
            EXPECT_DOUBLE_EQ(blobs[0]->x, 31.5);
            EXPECT_DOUBLE_EQ(blobs[0]->y, 11.5);
        }
    }
}

TEST(RunLengthEngine, APixelCountsWhenAboveTheThreshold)
{
    // The threshold given at construction is replaced by setThreshold. A pixel must be strictly
    // brighter than the threshold: at 200 the 200-level square gives nothing, at 199 it gives one
    // blob.
    TrackingEngine engine(kWidth, kHeight, 0, 1, false);
    engine.setThreshold(kBright);
    EXPECT_EQ(engine.getThreshold(), kBright);
    Frame frame = frameWith({{10, 10, 3, 3}});
    EXPECT_EQ(engine.ProcessImage(frame.data(), nullptr).size(), 0u);
    engine.setThreshold(kBright - 1);
    EXPECT_EQ(engine.ProcessImage(frame.data(), nullptr).size(), 1u);
}

TEST(RunLengthEngine, ClipSetsTheScanWindow)
{
    struct Case
    {
        const char* what;
        int x0, x1, y0, y1;
        int clipX0, clipX1, clipY0, clipY1, startOffset;
    };
    // Frames of 752 x 480 at 2 bytes per pixel, so startOffset counts bytes.
    const int w = synthetic::kT3Width;
    const int h = synthetic::kSensorHeight;
    // Out-of-range values are clamped to 0..w and 0..h. For rows 20..200, startOffset is 20 rows x
    // 752 x 2 = 30080. A window starting at h + 5 keeps that start while its end clamps to h, and
    // the expected startOffset is 0.
    const Case cases[] = {
        {"beyond the frame on every side", -5, 10000, -5, 10000, 0, w, 0, h, 0},
        {"inside the frame", 10, 100, 20, 200, 10, 100, 20, 200, 20 * w * 2},
        {"starting below the frame keeps the offset", 0, w, h + 5, h + 10, 0, w, h + 5, h, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrackingEngine engine(w, h, 100, 2, false);
        engine.Clip(c.x0, c.x1, c.y0, c.y1);
        EXPECT_EQ(engine.clipX0, c.clipX0);
        EXPECT_EQ(engine.clipX1, c.clipX1);
        EXPECT_EQ(engine.clipY0, c.clipY0);
        EXPECT_EQ(engine.clipY1, c.clipY1);
        EXPECT_EQ(engine.startOffset, c.startOffset);
    }
}

TEST(RunLengthEngine, OnlyBlobsInsideTheScanWindowAreFound)
{
    TrackingEngine engine(kWidth, kHeight, 100, 1, false);
    // Squares sit at (5, 5), (30, 30) and (55, 40). Only the middle one lies within columns 20..50
    // and rows 20..45.
    Frame frame = frameWith({{5, 5, 3, 3}, {30, 30, 3, 3}, {55, 40, 3, 3}});
    engine.Clip(20, 50, 20, 45);
    BlobList blobs = engine.ProcessImage(frame.data(), nullptr);
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_DOUBLE_EQ(blobs[0]->x, 31.0);
    EXPECT_DOUBLE_EQ(blobs[0]->y, 31.0);
}

TEST(RunLengthEngine, PolygonDecidesWhichBlobsCount)
{
    Frame frame = frameWith({{10, 10, 3, 3}, {40, 30, 3, 3}});
    // The square 0..20 contains the first blob's centre (11, 11) but not the second's (41, 31).
    const TPolygon aroundFirst({{0, 0}, {20, 0}, {20, 20}, {0, 20}});
    const TPolygon twoVertices({{0, 0}, {1, 1}});
    struct Case
    {
        const char* what;
        const TPolygon* polygon;
        std::vector<double> xs;
    };
    const Case cases[] = {
        {"no polygon", nullptr, {11.0, 41.0}},
        {"a polygon of two vertices lets every blob pass", &twoVertices, {11.0, 41.0}},
        {"a square around the first blob", &aroundFirst, {11.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrackingEngine engine(kWidth, kHeight, 100, 1, false);
        // The case passes a local copy of its polygon, or nullptr when it has none.
        TPolygon polygon = c.polygon ? *c.polygon : TPolygon();
        BlobList blobs = engine.ProcessImage(frame.data(), c.polygon ? &polygon : nullptr);
        ASSERT_EQ(blobs.size(), c.xs.size());
        for (size_t i = 0; i < c.xs.size(); ++i)
            EXPECT_DOUBLE_EQ(blobs[i]->x, c.xs[i]);
        // A blob the polygon rejects takes no pool blob.
        EXPECT_EQ(blobsInUse(engine), (int)c.xs.size());
    }
}

TEST(RunLengthEngine, NoFrameOrNoSizeGivesNoBlobs)
{
    Frame frame = frameWith({{10, 10, 3, 3}});
    TrackingEngine engine(kWidth, kHeight, 100, 1, false);
    // A null frame pointer gives an empty list.
    EXPECT_EQ(engine.ProcessImage(nullptr, nullptr).size(), 0u);
    for (int bytes : {0, -1}) {
        SCOPED_TRACE(bytes);
        // Start reconfigures the same engine. With 0 or -1 bytes per pixel, and later with a
        // negative width, the frame gives no blobs.
        engine.Start(kWidth, kHeight, 100, bytes, false);
        EXPECT_EQ(engine.ProcessImage(frame.data(), nullptr).size(), 0u);
    }
    engine.Start(-kWidth, kHeight, 100, 1, false);
    EXPECT_EQ(engine.ProcessImage(frame.data(), nullptr).size(), 0u);
}

// A frame of 500 squares, each two runs high.
Frame frameOf500Blobs()
{
    // There are 50 columns by 10 rows of 2 x 2 squares on a 6 px pitch. They reach x = 297 and y =
    // 57 inside the 320 x 70 frame.
    std::vector<Box> boxes;
    for (int row = 0; row < 10; ++row)
        for (int column = 0; column < 50; ++column)
            boxes.push_back({2 + 6 * column, 2 + 6 * row, 2, 2});
    return frameWith(boxes, 320, 70);
}

TEST(RunLengthEngine, BlobsComeFromThePoolUntilReleased)
{
    Frame frame = frameOf500Blobs();
    TrackingEngine engine(frame.width, frame.height, 100, 1, false);
    std::set<Blob*> handedOut;
    // No blob is released between the four frames, so each frame must draw 500 new pool blobs.
    // 2000 distinct addresses means the pool held at least that many.
    for (int i = 0; i < 4; ++i) {
        BlobList blobs = engine.ProcessImage(frame.data(), nullptr);
        ASSERT_EQ(blobs.size(), 500u);
        handedOut.insert(blobs.blobs.begin(), blobs.blobs.end());
    }
    EXPECT_EQ(handedOut.size(), 2000u);

    // The pool is used up: nothing more until blobs are given back.
    EXPECT_EQ(engine.ProcessImage(frame.data(), nullptr).size(), 0u);
    // After one arbitrary pool blob is freed, only the first square found in the scan gets a blob,
    // and it is this one.
    Blob* returned = engine.pool[1234].get();
    returned->inUse = false;
    BlobList blobs = engine.ProcessImage(frame.data(), nullptr);
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_EQ(blobs[0], returned);
    EXPECT_DOUBLE_EQ(blobs[0]->x, 3.0); // only side columns inside the frame count
    EXPECT_DOUBLE_EQ(blobs[0]->y, 2.5);

    // A new start frees the whole pool; the blobs keep their addresses and
    // are fresh again, whatever their users wrote into them.
    for (const auto& b : engine.pool) {
        b->kind = FingerBlob;
        b->size = 12.0;
        b->meanIntensity = 99.0;
        b->setSessionID();
    }
    engine.Start(frame.width, frame.height, 100, 1, false);
    EXPECT_EQ(blobsInUse(engine), 0);
    // A freshly built blob with the same constructor arguments supplies the reset values of kind,
    // size, meanIntensity and sessionId.
    const Blob fresh(0.0, 0.0, -1.0, -1.0);
    for (const auto& b : engine.pool) {
        ASSERT_EQ(b->kind, fresh.kind);
        ASSERT_EQ(b->size, fresh.size);
        ASSERT_EQ(b->meanIntensity, fresh.meanIntensity);
        ASSERT_EQ(b->sessionId, fresh.sessionId);
        ASSERT_EQ(b->x, 0.0);
        ASSERT_EQ(b->width, -1.0);
        ASSERT_EQ(b->height, -1.0);
    }
    blobs = engine.ProcessImage(frame.data(), nullptr);
    ASSERT_EQ(blobs.size(), 500u);
    // After Start, the 500 blobs are drawn from the same addresses handed out before.
    for (Blob* b : blobs.blobs)
        EXPECT_TRUE(handedOut.count(b));
    release(blobs);
    EXPECT_EQ(blobsInUse(engine), 0);
}

// Runs beyond the line limit are ignored: of 1000 squares three runs high,
// the first 2000 runs hold 650 squares and one row of the next.
TEST(RunLengthEngine, RunsBeyondTheLimitAreIgnored)
{
    // The squares are 2 x 3 on a 6 px pitch, 20 rows of 50, in a 320 x 122 frame, for 3000 runs in
    // all. The first 13 rows use 1950 runs, and the 50 top runs of the next row fill the limit of
    // 2000.
    std::vector<Box> boxes;
    for (int row = 0; row < 20; ++row)
        for (int column = 0; column < 50; ++column)
            boxes.push_back({2 + 6 * column, 2 + 6 * row, 2, 3});
    Frame frame = frameWith(boxes, 320, 122);
    TrackingEngine engine(frame.width, frame.height, 100, 1, false);
    BlobList blobs = engine.ProcessImage(frame.data(), nullptr);
    ASSERT_EQ(blobs.size(), 650u);
    // The last full square is in row 12: its rows are 74..76, so its centre is 2 + 72 + 1 = 75.
    EXPECT_DOUBLE_EQ(blobs[649]->y, 2 + 6 * 12 + 1.0);
    EXPECT_DOUBLE_EQ(blobs[649]->height, 3.0);
}

// More blobs than a list holds: the list is full at 1000, and the blobs it
// cannot take leave their pool blobs free.
TEST(RunLengthEngine, AFullListTakesNoFurtherPoolBlobs)
{
    const int blobCount = 1200;
    // The blobs sit every 5 columns, so the frame is 6000 wide. The context is sized for two
    // pixels per blob.
    TrackingEngine engine(5 * blobCount, 10, 100, 1, false);
    TrackingEngine::bloblineContext context = engine.createBloblineContext(2 * blobCount);
    // Single pixels four dark columns apart are runs of their own.
    for (int y : {2, 3})
        for (int blob = 0; blob < blobCount; ++blob)
            engine.addBlobPixel(&context, 5 * blob, y, kBright);
    // One pixel per blob is added in each of rows 2 and 3, and the context is expected to hold
    // 2399 lines.
    ASSERT_EQ(context.lines.size(), 2u * blobCount - 1);
    // The pixels are fed straight to the run stage, skipping ProcessImage, and no polygon is
    // given.
    BlobList blobs = engine.generateBlobList(&context, nullptr, nullptr);
    EXPECT_EQ(blobs.size(), 1000u);
    // The 200 blobs past the list's limit leave their pool blobs free.
    EXPECT_EQ(blobsInUse(engine), 1000);
}

// Below a negative threshold every pixel counts, dark ones too: weighted by
// their light, dark runs have no centroid and give no blob.
TEST(RunLengthEngine, RunsWithoutLightGiveNoWeightedBlob)
{
    Frame dark(kWidth, kHeight);
    // With threshold -1, every pixel of the all-zero frame counts.
    TrackingEngine weighted(kWidth, kHeight, -1, 1, true);
    EXPECT_EQ(weighted.ProcessImage(dark.data(), nullptr).size(), 0u);
    EXPECT_EQ(blobsInUse(weighted), 0);

    TrackingEngine counted(kWidth, kHeight, -1, 1, false);
    BlobList blobs = counted.ProcessImage(dark.data(), nullptr);
    ASSERT_EQ(blobs.size(), 1u);
    // Unweighted, the whole frame is one blob. Its centre is (63 / 2, 47 / 2) = (31.5, 23.5), and
    // its size is 64 x 48.
    EXPECT_DOUBLE_EQ(blobs[0]->x, (kWidth - 1) / 2.0);
    EXPECT_DOUBLE_EQ(blobs[0]->y, (kHeight - 1) / 2.0);
    EXPECT_DOUBLE_EQ(blobs[0]->width, kWidth);
    EXPECT_DOUBLE_EQ(blobs[0]->height, kHeight);
}
