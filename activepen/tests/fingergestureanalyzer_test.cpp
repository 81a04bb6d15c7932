#include "fingergestureanalyzer.h"

#include "screengrid.h"

#include <gtest/gtest.h>

#include <cmath>

#include <vector>

// Ownership is part of the contract: every blob an operation drops must be
// deleted by it, every blob it returns must still be alive. The tests free
// exactly what they get back, so the sanitizers' leak and use-after-free
// checks hold the analyzer to it.

namespace {

// Screen = 2 x camera on a screen 1024 wide: the cluster radius is
// 1024 x 0.0390625 = 40 screen px, i.e. 20 camera px.
constexpr double screenWidth = 1024;
constexpr double screenHeight = 768;

struct Spot {
    double x, y;        // camera centre
    double w = 4, h = 4; // box
};

BlobList makeList(const std::vector<Spot>& spots)
{
    BlobList list;
    for (const Spot& s : spots)
        list.add(new Blob(s.x, s.y, s.w, s.h));
    return list;
}

void freeAll(BlobList& list)
{
    for (unsigned i = 0; i < list.size(); ++i)
        delete list[i];
    list.clear();
}

std::vector<Blob*> pointers(BlobList& list) { return list.blobs; }

class GestureTest : public ::testing::Test
{
protected:
    std::unique_ptr<TransformGrid> grid = makeScaleGrid(2.0, screenWidth, screenHeight);
    FingerGestureAnalyzer analyzer;
};

// ------------------------------------------------------------------ clusters

TEST_F(GestureTest, FilterNoiseKeepsTheLargestBlobOfEachCluster)
{
    struct Case {
        const char* what;
        std::vector<Spot> spots;
        std::vector<int> kept; // indices into spots, in result order
    };
    const Case cases[] = {
        {"exactly the radius apart: both stay", {{100, 100}, {120, 100}}, {0, 1}},
        {"closer than the radius: the larger stays", {{100, 100, 4, 4}, {119, 100, 6, 6}}, {1}},
        {"equal areas: the earlier stays", {{100, 100, 4, 4}, {110, 100, 2, 8}}, {0}},
        // Members are measured against the seed only: the third blob is 15
        // camera px from the second but 30 from the seed.
        {"distance to the seed only", {{100, 100}, {115, 100, 8, 8}, {130, 100, 9, 9}}, {1, 2}},
        {"one per group in seed order",
         {{300, 300, 2, 2}, {100, 100, 3, 3}, {305, 300, 5, 5}, {100, 110, 1, 1}, {500, 50}},
         {2, 1, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlobList blobs = makeList(c.spots);
        const std::vector<Blob*> given = pointers(blobs);
        std::vector<Blob*> expected;
        for (int k : c.kept)
            expected.push_back(given[k]);

        BlobList result = analyzer.FilterNoise(BlobList(), blobs, grid.get());
        EXPECT_EQ(pointers(result), expected);
        freeAll(result);
    }
}

TEST_F(GestureTest, FilterNoisePassesShortListsAndUnreadyGridsUnchanged)
{
    TransformGrid notReady;
    struct Case {
        const char* what;
        std::vector<Spot> spots;
        TransformGrid* grid;
    };
    const Case cases[] = {
        {"single blob", {{100, 100}}, grid.get()},
        {"grid without cells", {{100, 100}, {101, 100}, {102, 100}}, &notReady},
        {"no grid", {{100, 100}, {101, 100}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlobList blobs = makeList(c.spots);
        blobs.matches = {{0, 3}};
        const std::vector<Blob*> given = pointers(blobs);

        BlobList result = analyzer.FilterNoise(BlobList(), blobs, c.grid);
        EXPECT_EQ(pointers(result), given);
        EXPECT_EQ(result.matches, blobs.matches);
        freeAll(result);
    }
}

TEST_F(GestureTest, ReferenceListHasNoInfluence)
{
    BlobList reference = makeList({{100, 100, 50, 50}, {300, 300}});
    BlobList blobs = makeList({{100, 100, 2, 2}, {105, 100, 3, 3}});
    Blob* larger = blobs[1];
    BlobList result = analyzer.FilterNoise(reference, blobs, grid.get());
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0], larger);
    freeAll(result);
    freeAll(reference);
}

// --------------------------------------------------------------------- swipes

TEST_F(GestureTest, SwipeStartsWithThreeFingersNearOne)
{
    // distance 10: a finger joins a group within 30 screen px, 15 camera px.
    struct Case {
        const char* what;
        std::vector<Spot> spots;
        bool started;
    };
    const Case cases[] = {
        {"two fingers", {{100, 100}, {101, 100}}, false},
        {"two near the first, far from each other", {{100, 100}, {114, 100}, {86, 100}}, true},
        {"third one alone", {{100, 100}, {110, 100}, {200, 100}}, false},
        {"exactly 3 x distance is not near", {{100, 100}, {115, 100}, {85, 100}}, false},
        {"group found around a later blob", {{300, 300}, {100, 100}, {110, 100}, {90, 100}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FingerGestureAnalyzer fresh;
        BlobList blobs = makeList(c.spots);
        const std::vector<Blob*> given = pointers(blobs);
        fresh.DetectSwipeGesture(&blobs, grid.get(), 10.0);
        EXPECT_EQ(fresh.isSwipeStarted(), c.started);
        if (c.started)
            EXPECT_EQ(blobs.size(), 0u);
        else
            EXPECT_EQ(pointers(blobs), given);
        freeAll(blobs);
    }
}

// Each row moves four fingers by a camera displacement (2 screen px per
// camera px) after the origin frame and expects the first blob's gesture.
// Four fingers keep the mean exact, so the boundary rows hit their angle.
TEST_F(GestureTest, SwipeDirectionsAndBoundaries)
{
    struct Case {
        const char* what;
        double dx, dy; // camera displacement of every finger
        int gesture;   // expected; GestureNone: left unchanged
    };
    const Case cases[] = {
        {"right", 20, 0, 1},
        {"left", -20, 0, 0},
        {"up the screen", 0, -20, 2},
        {"down the screen", 0, 20, 3},
        {"exactly 45 degrees: unchanged", 3.5, -3.5, GestureNone},
        {"exactly 135 degrees", -10, -10, 0},
        {"exactly -135 degrees", -10, 10, 0},
        {"exactly -45 degrees", 3.5, 3.5, 1},
        {"just above 45 degrees", 3.4, -3.5, 2},
        {"just below -45 degrees", 3.4, 3.5, 3},
    };
    const std::vector<Spot> start{{200, 200}, {210, 200}, {200, 210}, {210, 210}};
    const TVector startMean(205, 205);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FingerGestureAnalyzer tracker;
        BlobList first = makeList(start);
        tracker.TrackSwipeGesture(&first, grid.get(), 9.0);
        EXPECT_EQ(first.size(), 0u) << "the origin frame deletes its blobs";
        EXPECT_FALSE(tracker.isSwipeRecognised());

        std::vector<Spot> moved = start;
        for (Spot& s : moved) {
            s.x += c.dx;
            s.y += c.dy;
        }
        BlobList blobs = makeList(moved);
        Blob* lead = blobs[0];
        const TVector onScreen =
            grid->Filter(TVector(startMean.x + c.dx, startMean.y + c.dy)) - grid->Filter(startMean);
        // Angle against the x axis, positive towards the top of the screen.
        const double expectedAngle = std::atan2(0.0 - onScreen.y, onScreen.x) * 180.0 / M_PI;

        tracker.TrackSwipeGesture(&blobs, grid.get(), 9.0);
        ASSERT_EQ(blobs.size(), 1u);
        EXPECT_EQ(blobs[0], lead);
        EXPECT_EQ(lead->gesture, c.gesture);
        EXPECT_NEAR(lead->aux1, expectedAngle, 1e-9);
        EXPECT_TRUE(tracker.isSwipeRecognised());
        freeAll(blobs);
    }
}

TEST_F(GestureTest, SwipeNeedsMoreThanTheDistanceOnTheScreen)
{
    // The origin is kept in camera pixels and mapped anew: the 5 camera px
    // step is 10 screen px.
    struct Case {
        const char* what;
        double distance;
        bool recognised;
    };
    const Case cases[] = {
        {"moved exactly the distance", 10.0, false},
        {"moved farther than the distance", 9.99, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FingerGestureAnalyzer tracker;
        BlobList start = makeList({{200, 200}});
        tracker.TrackSwipeGesture(&start, grid.get(), c.distance);
        EXPECT_EQ(tracker.getSwipeOrigin().x, 200);
        EXPECT_EQ(tracker.getSwipeOrigin().y, 200);

        BlobList step = makeList({{205, 200}});
        tracker.TrackSwipeGesture(&step, grid.get(), c.distance);
        EXPECT_EQ(tracker.isSwipeRecognised(), c.recognised);
        EXPECT_EQ(step.size(), c.recognised ? 1u : 0u);
        if (c.recognised) {
            EXPECT_EQ(step[0]->gesture, 1);
        }
        EXPECT_EQ(tracker.getSwipeOrigin().x, 200) << "the origin does not move";
        freeAll(step);
    }
}

TEST_F(GestureTest, SwipeFollowsTheMeanOfTheFingers)
{
    // The first finger stays put while the other two move 30 camera px to
    // the right: the mean moves 20 camera px (40 screen px), and the first
    // blob carries the gesture although it did not move itself.
    FingerGestureAnalyzer tracker;
    BlobList start = makeList({{200, 200}, {210, 200}, {220, 230}});
    tracker.TrackSwipeGesture(&start, grid.get(), 30.0);
    EXPECT_DOUBLE_EQ(tracker.getSwipeOrigin().x, 210);
    EXPECT_DOUBLE_EQ(tracker.getSwipeOrigin().y, 210);

    BlobList moved = makeList({{200, 200}, {240, 200}, {250, 230}});
    Blob* lead = moved[0];
    tracker.TrackSwipeGesture(&moved, grid.get(), 30.0);
    ASSERT_TRUE(tracker.isSwipeRecognised());
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0], lead);
    EXPECT_EQ(lead->gesture, 1);
    EXPECT_NEAR(lead->aux1, 0.0, 1e-9);
    freeAll(moved);
}

TEST_F(GestureTest, SwipeLifecycleThroughFilterNoise)
{
    // Three fingers together start a swipe.
    BlobList together = makeList({{100, 100}, {105, 100}, {100, 105}});
    analyzer.DetectSwipeGesture(&together, grid.get(), 10.0);
    ASSERT_TRUE(analyzer.isSwipeStarted());

    // Once started, detection leaves further lists alone.
    BlobList again = makeList({{100, 100}, {105, 100}, {100, 105}});
    const std::vector<Blob*> givenAgain = pointers(again);
    analyzer.DetectSwipeGesture(&again, grid.get(), 10.0);
    EXPECT_EQ(pointers(again), givenAgain);
    freeAll(again);

    // While started, FilterNoise passes on only the first blob of a list.
    BlobList three = makeList({{100, 100}, {300, 300}, {500, 100}});
    Blob* firstOfThree = three[0];
    BlobList passed = analyzer.FilterNoise(BlobList(), three, grid.get());
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0], firstOfThree);

    // Tracking: origin, then a move to the right.
    analyzer.TrackSwipeGesture(&passed, grid.get(), 10.0);
    BlobList moved = makeList({{150, 100}});
    analyzer.TrackSwipeGesture(&moved, grid.get(), 10.0);
    ASSERT_TRUE(analyzer.isSwipeRecognised());
    EXPECT_EQ(moved[0]->gesture, 1);
    freeAll(moved);

    // Once recognised, every blob is dropped until an empty frame arrives.
    BlobList more = makeList({{100, 100}, {400, 400}});
    BlobList dropped = analyzer.FilterNoise(BlobList(), more, grid.get());
    EXPECT_EQ(dropped.size(), 0u);

    BlobList none = analyzer.FilterNoise(BlobList(), BlobList(), grid.get());
    EXPECT_EQ(none.size(), 0u);
    EXPECT_FALSE(analyzer.isSwipeStarted());
    EXPECT_FALSE(analyzer.isSwipeRecognised());
    EXPECT_EQ(analyzer.getSwipeOrigin().x, -1.0);
    EXPECT_EQ(analyzer.getSwipeOrigin().y, -1.0);

    // Idle again: clusters are thinned as usual.
    BlobList apart = makeList({{100, 100}, {400, 400}});
    BlobList kept = analyzer.FilterNoise(BlobList(), apart, grid.get());
    EXPECT_EQ(kept.size(), 2u);
    freeAll(kept);
}

// ---------------------------------------------------------- erase and sizes

TEST(GestureEraseTest, WideBlobsAreMarked)
{
    struct Case {
        const char* what;
        double w, h, ratio;
        int gesture;
    };
    const Case cases[] = {
        {"41 x 20 at ratio 2", 41, 20, 2.0, GestureErase},
        {"40 x 20 at ratio 2", 40, 20, 2.0, GestureNone},
        {"tall blob", 10, 40, 2.0, GestureNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlobList blobs = makeList({{100, 100, c.w, c.h}});
        FingerGestureAnalyzer::DetectEraseGesture(&blobs, c.ratio);
        EXPECT_EQ(blobs[0]->gesture, c.gesture);
        freeAll(blobs);
    }
}

TEST(GestureSizeTest, NormalizedSizeIsTheScreenExtent)
{
    auto scale = makeScaleGrid(2.0, screenWidth, screenHeight);
    auto flipped = makeScaleGrid(2.0, screenWidth, screenHeight, true);
    for (TransformGrid* g : {scale.get(), flipped.get()}) {
        const TVector size = FingerGestureAnalyzer::GetNormalizedSize(10, 20, 30, 40, g);
        EXPECT_NEAR(size.x, 60, 1e-9);
        EXPECT_NEAR(size.y, 80, 1e-9);
    }
    TransformGrid empty;
    const TVector none = FingerGestureAnalyzer::GetNormalizedSize(10, 20, 30, 40, &empty);
    EXPECT_EQ(none.x, 0);
    EXPECT_EQ(none.y, 0);
}

} // namespace
