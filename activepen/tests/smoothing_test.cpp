// Smoothing of tracked blob centres: the inertia and Bezier curves, the
// automatic inertia weight from the blob's speed, when a blob starts to move,
// and what happens to histories of released and vanished blobs.

#include "Blob.h"
#include "BlobList.h"
#include "Interpolation.h"
#include "TVector.h"
#include "tracking_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kAuto = Interpolation::kAutomaticWeight;

// Runs a blob with this id through the filter at each of the given centres
// (a fresh blob per frame, as tracking hands them over) and returns where
// the filter left each one.
template <typename Filter>
std::vector<Spot> runSightings(int id, const std::vector<Spot>& centres, Filter filter)
{
    std::vector<Spot> out;
    for (const Spot& c : centres) {
        Blob b(c.x, c.y, 6, 6);
        b.sessionId = id;
        b.state = BlobTracked;
        filter(b);
        out.push_back({b.x, b.y});
    }
    return out;
}

} // namespace

TEST(Smoothing, Curves)
{
    Interpolation smoother(0.3);
    struct Case
    {
        const char* what;
        bool bezier;
        Spot p0, p1, p2;
        double t;
        Spot expected;
    };
    const Case cases[] = {
        {"inertia at t = 0 is p1", false, {0, 0}, {10, 5}, {30, 40}, 0.0, {10, 5}},
        {"inertia at t = 1 is p2", false, {0, 0}, {10, 5}, {30, 40}, 1.0, {30, 40}},
        {"inertia on a straight track", false, {0, 0}, {10, 0}, {20, 0}, 0.5, {15, 0}},
        {"inertia bends toward p2", false, {0, 0}, {10, 0}, {10, 10}, 0.5, {12.5, 2.5}},
        {"bezier at t = 0.5", true, {0, 0}, {10, 10}, {20, 0}, 0.5, {10, 5}},
        {"bezier at t = 0 is p0", true, {1, 2}, {10, 10}, {20, 0}, 0.0, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TVector p0(c.p0.x, c.p0.y), p1(c.p1.x, c.p1.y), p2(c.p2.x, c.p2.y);
        const TVector r = c.bezier ? smoother.QuadraticBezierCurve(p0, p1, p2, c.t)
                                   : smoother.InertiaCurve(p0, p1, p2, c.t);
        EXPECT_DOUBLE_EQ(r.x, c.expected.x);
        EXPECT_DOUBLE_EQ(r.y, c.expected.y);
    }
}

// History (0, 0), (10, 0) and a centre (20, 0) put the blob at 10 + 10 t.
TEST(Smoothing, AutomaticInertiaWeightFollowsSpeed)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* what;
        double speed;
        double t;
    };
    const Case cases[] = {
        {"slow: the factor is the floor", 0.05, 0.3},
        {"3.7 x speed", 0.2, 0.74},
        {"fast: capped at 1, the measured centre", 1.0, 1.0},
        {"infinite (equal time stamps): capped at 1", inf, 1.0},
        {"not a number (no step, equal time stamps): the factor", std::nan(""), 0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Interpolation smoother(0.3);
        double x = 0;
        int frame = 0;
        runSightings(7, {{0, 0}, {10, 0}, {20, 0}}, [&](Blob& b) {
            if (++frame == 3)
                b.speed = c.speed;
            smoother.InertiaCurveFilter(&b, kAuto);
            x = b.x;
        });
        EXPECT_NEAR(x, 10 + 10 * c.t, 1e-12);
    }
}

TEST(Smoothing, GivenWeightIsUsedUnchanged)
{
    Interpolation smoother(0.9);
    const auto out = runSightings(3, {{0, 0}, {10, 0}, {20, 0}},
                                  [&](Blob& b) { smoother.InertiaCurveFilter(&b, 0.5); });
    EXPECT_DOUBLE_EQ(out[2].x, 15);
}

// A blob is left where it was measured until its history holds enough points.
TEST(Smoothing, BlobsMoveFromTheirThirdSighting)
{
    const std::vector<Spot> centres{{0, 0}, {10, 0}, {20, 10}, {40, 10}, {60, 30}};
    struct Case
    {
        const char* what;
        int firstMoved; // index of the first sighting that is moved
        void (*filter)(Interpolation&, Blob&);
    };
    const Case cases[] = {
        {"inertia", 2, [](Interpolation& s, Blob& b) { s.InertiaCurveFilter(&b, 0.5); }},
        {"two-point bezier", 2, [](Interpolation& s, Blob& b) { s.BezierCurveFilter(&b, false); }},
        {"three-point bezier", 3, [](Interpolation& s, Blob& b) { s.BezierCurveFilter(&b, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Interpolation smoother(0.4);
        const auto out = runSightings(11, centres, [&](Blob& b) { c.filter(smoother, b); });
        for (int i = 0; i < c.firstMoved; ++i) {
            EXPECT_DOUBLE_EQ(out[i].x, centres[i].x);
            EXPECT_DOUBLE_EQ(out[i].y, centres[i].y);
        }
        const Spot& moved = out[c.firstMoved];
        EXPECT_FALSE(moved.x == centres[c.firstMoved].x && moved.y == centres[c.firstMoved].y);
    }
}

TEST(Smoothing, BezierFollowsItsOwnOutput)
{
    // Two-point form: halfway between the last produced position and the centre.
    Interpolation twoPoint(0.4);
    auto out = runSightings(1, {{10, 10}, {10, 10}, {20, 30}, {20, 30}},
                            [&](Blob& b) { twoPoint.BezierCurveFilter(&b, false); });
    EXPECT_DOUBLE_EQ(out[2].x, 15);
    EXPECT_DOUBLE_EQ(out[2].y, 20);
    EXPECT_DOUBLE_EQ(out[3].x, 17.5); // from (15, 20), not from the measured (20, 30)
    EXPECT_DOUBLE_EQ(out[3].y, 25);

    // Three-point form: (h[n-2] + 2 h[n-1] + c) / 4 once three points are known.
    Interpolation threePoint(0.4);
    out = runSightings(2, {{0, 0}, {10, 0}, {20, 0}, {40, 8}},
                       [&](Blob& b) { threePoint.BezierCurveFilter(&b, true); });
    EXPECT_DOUBLE_EQ(out[3].x, (10 + 2 * 20 + 40) / 4.0);
    EXPECT_DOUBLE_EQ(out[3].y, 2);
}

TEST(Smoothing, OnlyTheCentreMoves)
{
    Interpolation smoother(0.4);
    Blob last(0, 0, 1, 1);
    runSightings(5, {{0, 0}, {10, 0}, {20, 0}}, [&](Blob& b) {
        smoother.InertiaCurveFilter(&b, 0.5);
        last = b;
    });
    EXPECT_DOUBLE_EQ(last.x, 15);
    EXPECT_DOUBLE_EQ(last.left, 17); // box of the measured centre (20, 0), 6 wide
    EXPECT_DOUBLE_EQ(last.width, 6);
}

TEST(Smoothing, ReleasedBlobLosesItsHistoryAfterItsLastMove)
{
    struct Case
    {
        const char* what;
        void (*filter)(Interpolation&, Blob&);
    };
    const Case cases[] = {
        {"inertia", [](Interpolation& s, Blob& b) { s.InertiaCurveFilter(&b, 0.5); }},
        {"bezier", [](Interpolation& s, Blob& b) { s.BezierCurveFilter(&b, false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Interpolation smoother(0.4);
        runSightings(9, {{0, 0}, {10, 0}}, [&](Blob& b) { c.filter(smoother, b); });
        Blob released(20, 0, 6, 6);
        released.sessionId = 9;
        released.state = BlobReleased;
        c.filter(smoother, released);
        EXPECT_NE(released.x, 20); // moved once more
        EXPECT_EQ(smoother.find(&smoother.trackedIds, 9), -1);
        EXPECT_TRUE(smoother.histories.empty());
    }
}

TEST(Smoothing, ResetListForgetsOneId)
{
    Interpolation smoother(0.4);
    runSightings(1, {{0, 0}}, [&](Blob& b) { smoother.InertiaCurveFilter(&b, 0.5); });
    runSightings(2, {{5, 5}}, [&](Blob& b) { smoother.InertiaCurveFilter(&b, 0.5); });
    Blob unknown(0, 0, 1, 1);
    unknown.sessionId = 3;
    smoother.ResetList(&unknown);
    EXPECT_EQ(smoother.trackedIds, (std::vector<int>{1, 2}));

    Blob first(0, 0, 1, 1);
    first.sessionId = 1;
    smoother.ResetList(&first);
    EXPECT_EQ(smoother.trackedIds, (std::vector<int>{2}));
    ASSERT_EQ(smoother.histories.size(), 1u);
    EXPECT_DOUBLE_EQ(smoother.histories[0].back().x, 5);
}

TEST(Smoothing, FindReturnsTheFirstMatch)
{
    Interpolation smoother(0.4);
    std::vector<int> ids{4, 8, 8, 15};
    EXPECT_EQ(smoother.find(&ids, 8), 1);
    EXPECT_EQ(smoother.find(&ids, 15), 3);
    EXPECT_EQ(smoother.find(&ids, 16), -1);
}

TEST(Smoothing, DroppingHistoriesOfVanishedIdsKeepsTheOthers)
{
    // A blob released in its first frame keeps a one-point history that no
    // filter step removes; dropping what the tracked list no longer carries
    // reclaims it and leaves the live ids' histories alone.
    Interpolation smoother(0.4);
    runSightings(1, {{0, 0}, {10, 0}}, [&](Blob& b) { smoother.InertiaCurveFilter(&b, 0.5); });
    runSightings(2, {{50, 50}}, [&](Blob& b) { smoother.InertiaCurveFilter(&b, 0.5); });
    runSightings(3, {{90, 90}, {91, 90}}, [&](Blob& b) { smoother.InertiaCurveFilter(&b, 0.5); });

    Blob live1(20, 0, 6, 6), live3(92, 90, 6, 6);
    live1.sessionId = 1;
    live3.sessionId = 3;
    BlobList tracked;
    tracked.add(&live3);
    tracked.add(&live1);
    smoother.DropHistoriesNotIn(&tracked);
    EXPECT_EQ(smoother.trackedIds, (std::vector<int>{1, 3}));

    smoother.InertiaCurveFilter(&tracked, 0.5);
    EXPECT_DOUBLE_EQ(live1.x, 15); // history of id 1 intact
    EXPECT_DOUBLE_EQ(live3.x, 91.5);

    smoother.DropHistoriesNotIn(&tracked);
    EXPECT_EQ(smoother.trackedIds.size(), 2u);
    BlobList empty;
    smoother.DropHistoriesNotIn(&empty);
    EXPECT_TRUE(smoother.trackedIds.empty());
    EXPECT_TRUE(smoother.histories.empty());
}

// Each id's history is its own: a smoother keeping a thousand ids, with
// blobs released, reset and dropped among them in any order, moves every
// blob exactly as a smoother that only ever saw that one id.
TEST(Smoothing, ManyIdsAreSmoothedAsIfEachWereAlone)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> jitter(-4.0, 4.0);
    std::uniform_int_distribution<int> action(0, 99);
    Interpolation shared(0.3);
    std::map<int, Interpolation> alone;
    std::vector<int> live;
    int nextId = 1;
    for (int frame = 0; frame < 40; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        while (live.size() < 1000)
            live.push_back(nextId++);
        std::shuffle(live.begin(), live.end(), rng);
        std::vector<Blob> blobs;
        for (int id : live) {
            Blob b(id % 97 * 5 + jitter(rng), id % 89 * 5 + jitter(rng), 6, 6);
            b.sessionId = id;
            b.state = action(rng) < 3 ? BlobReleased : BlobTracked;
            b.speed = 0.05 * (id % 7);
            blobs.push_back(b);
        }
        std::vector<int> kept;
        for (Blob& b : blobs) {
            Blob own = b;
            Interpolation& single = alone.try_emplace(b.sessionId, 0.3).first->second;
            const int a = action(rng);
            if (a < 4) {
                shared.ResetList(&b);
                single.ResetList(&own);
            } else if (a < 50) {
                shared.InertiaCurveFilter(&b, kAuto);
                single.InertiaCurveFilter(&own, kAuto);
            } else {
                shared.BezierCurveFilter(&b, a < 75);
                single.BezierCurveFilter(&own, a < 75);
            }
            ASSERT_EQ(b.x, own.x) << "id " << b.sessionId;
            ASSERT_EQ(b.y, own.y) << "id " << b.sessionId;
            if (b.state != BlobReleased && a < 97)
                kept.push_back(b.sessionId);
        }
        // Ids that left the list are dropped, as the pen does after a frame.
        BlobList tracked;
        for (Blob& b : blobs)
            if (std::find(kept.begin(), kept.end(), b.sessionId) != kept.end())
                tracked.add(&b);
        shared.DropHistoriesNotIn(&tracked);
        live = kept;
    }
}

// Speeds come from the time stamps of the blobs that tracking joins: a touch
// moving 10 px every 10 ms has speed 1 and is put on its measured centre;
// one moving 10 px every 100 ms has speed 0.1 and gets t = max(0.3, 0.37).
TEST(Smoothing, InertiaWeightFromTrackedSpeed)
{
    struct Case
    {
        const char* what;
        std::int64_t frameMs;
        double t;
    };
    const Case cases[] = {
        {"fast", 10, 1.0},
        {"slow", 100, 0.37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestClock clock;
        TrackedList tracked;
        Interpolation smoother(0.3);
        double lastX = 0;
        for (int frame = 0; frame < 3; ++frame) {
            tracked.track(freshBlobs({{100.0 + 10 * frame, 200}}, FingerBlob), 0);
            smoother.InertiaCurveFilter(&tracked.list, kAuto);
            lastX = tracked.list[0]->x;
            clock.advance(c.frameMs);
        }
        ASSERT_EQ(tracked.list.size(), 1u);
        // History 100, 110; centre 120: 110 + 10 t.
        EXPECT_NEAR(lastX, 110 + 10 * c.t, 1e-9);
    }
}

// Over a long run each filter reads exactly the last two positions it put
// out (the first sightings count as put out unchanged), however many frames
// the history has seen: each output is checked against the formula applied
// to the outputs before it.
TEST(Smoothing, LongRunsReadTheLastTwoOutputs)
{
    std::vector<Spot> centres;
    for (int i = 0; i < 12; ++i)
        centres.push_back({7.0 * i + (i % 3) * 5.0, 3.0 * i * i - (i % 2) * 11.0});

    using Formula = Spot (*)(Spot, Spot, Spot); // older output, last output, centre
    struct Case
    {
        const char* what;
        int unchanged; // sightings taken over as they are
        void (*filter)(Interpolation&, Blob&);
        Formula expected;
    };
    const Case cases[] = {
        {"inertia, t = 0.5", 2, [](Interpolation& s, Blob& b) { s.InertiaCurveFilter(&b, 0.5); },
         [](Spot p0, Spot p1, Spot c) {
             // p1 + (p1 - p0) / 2 + (p0 + c - 2 p1) / 4
             return Spot{p1.x + (p1.x - p0.x) * 0.5 + (p0.x + c.x - 2 * p1.x) * 0.25,
                         p1.y + (p1.y - p0.y) * 0.5 + (p0.y + c.y - 2 * p1.y) * 0.25};
         }},
        {"two-point bezier", 2, [](Interpolation& s, Blob& b) { s.BezierCurveFilter(&b, false); },
         [](Spot, Spot p1, Spot c) { return Spot{(p1.x + c.x) / 2, (p1.y + c.y) / 2}; }},
        {"three-point bezier", 3, [](Interpolation& s, Blob& b) { s.BezierCurveFilter(&b, true); },
         [](Spot p0, Spot p1, Spot c) { return Spot{(p0.x + 2 * p1.x + c.x) / 4, (p0.y + 2 * p1.y + c.y) / 4}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Interpolation smoother(0.3);
        const auto out = runSightings(21, centres, [&](Blob& b) { c.filter(smoother, b); });
        for (size_t i = 0; i < centres.size(); ++i) {
            SCOPED_TRACE(i);
            const Spot expected =
                static_cast<int>(i) < c.unchanged ? centres[i] : c.expected(out[i - 2], out[i - 1], centres[i]);
            EXPECT_NEAR(out[i].x, expected.x, 1e-9);
            EXPECT_NEAR(out[i].y, expected.y, 1e-9);
        }
    }
}
