// Frame-to-frame tracking: which fresh blob continues which tracked blob,
// new ids, holding, releasing and removing lost blobs, and the list's capacity.

#include "Blob.h"
#include "BlobList.h"
#include "tracking_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

struct Previous
{
    Spot at;
    double lastStep;
};

constexpr int kNewId = -1;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct MatchCase
{
    const char* what;
    std::vector<Previous> previous;
    std::vector<Spot> fresh;
    std::vector<int> partner; // per fresh blob: index into previous, or kNewId
};

// Tracked blobs as the previous frame left them.
void seedTracked(TrackedList& tracked, const std::vector<Previous>& previous)
{
    for (const Previous& p : previous) {
        Blob* b = new Blob(p.at.x, p.at.y, 6, 6);
        b->setSessionID();
        b->state = BlobTracked;
        b->lastStep = p.lastStep;
        b->consecutiveMatches = 3;
        ASSERT_TRUE(tracked.list.add(b));
    }
}

} // namespace

TEST(Tracking, MatchDecisions)
{
    const MatchCase cases[] = {
        {"70.0 px with a step that allows it", {{{0, 0}, 5}}, {{70, 0}}, {0}},
        {"70.1 px is beyond the match radius", {{{0, 0}, 10}}, {{70.1, 0}}, {kNewId}},
        {"20 px, last step 1: beyond 15 x 1", {{{0, 0}, 1}}, {{20, 0}}, {kNewId}},
        {"20 px, last step 2: within 15 x 2", {{{0, 0}, 2}}, {{0, 20}}, {0}},
        {"15 px from a blob that never moved", {{{0, 0}, 0}}, {{9, 12}}, {0}},
        {"15.1 px from a blob that never moved", {{{0, 0}, 0}}, {{15.1, 0}}, {kNewId}},
        {"two claims, 10.4 then 10.2: the first keeps it", {{{0, 0}, 1}}, {{10.4, 0}, {0, 10.2}}, {0, kNewId}},
        {"two claims, 10.6 then 10.9: the second takes it", {{{0, 0}, 1}}, {{10.6, 0}, {0, 10.9}}, {kNewId, 0}},
        {"equal distances: the earlier tracked blob", {{{0, 0}, 1}, {{20, 0}, 1}}, {{10, 0}}, {0}},
        {"nearest only: the loser does not try its second-nearest",
         {{{0, 0}, 0}, {{0, 24}, 0}},
         {{0, 10.6}, {0, -10.9}},
         {kNewId, 0}},
        {"the nearest refuses by its step: the next nearest is not tried",
         {{{0, 0}, 1}, {{0, 41}, 5}},
         {{0, 20}},
         {kNewId}},
        {"each fresh blob finds its own", {{{100, 100}, 3}, {{300, 100}, 3}}, {{305, 98}, {97, 104}}, {1, 0}},
        // The claim goes to whichever row holds it now, not to the first row.
        {"three claims, 10.9, 10.6, 10.2: each takes it from the one before",
         {{{0, 0}, 1}},
         {{10.9, 0}, {0, 10.6}, {-10.2, 0}},
         {kNewId, kNewId, 0}},
        {"three claims, 10.2, 10.9, 10.6: the first keeps it", {{{0, 0}, 1}}, {{10.2, 0}, {0, 10.9}, {-10.6, 0}},
         {0, kNewId, kNewId}},
        // Superseded blobs are removed after all fresh blobs are applied: the
        // partner indices refer to the list as it was.
        {"first and last continued, the middle one held",
         {{{100, 100}, 3}, {{300, 100}, 3}, {{500, 100}, 3}},
         {{103, 100}, {498, 101}},
         {0, 2}},
        {"a previous blob without a position hides no other",
         {{{kNaN, kNaN}, 1}, {{0, 0}, 1}},
         {{5, 0}},
         {1}},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestClock clock;
        TrackedList tracked;
        seedTracked(tracked, c.previous);
        std::vector<int> previousIds;
        for (Blob* b : tracked.list.blobs)
            previousIds.push_back(b->sessionId);
        const int lastIdBefore = Blob::incS_Id;

        clock.advance(10);
        const BlobList fresh = freshBlobs(c.fresh);
        tracked.track(fresh, 2);

        ASSERT_EQ(tracked.list.matches.size(), c.fresh.size());
        int newIds = 0;
        for (size_t j = 0; j < c.fresh.size(); ++j) {
            SCOPED_TRACE(j);
            const Blob* f = fresh.blobs[j];
            ASSERT_EQ(tracked.list.blobs[j], f); // this frame's blobs come first, in order
            if (c.partner[j] == kNewId) {
                EXPECT_EQ(f->state, BlobNew);
                EXPECT_EQ(f->sessionId, lastIdBefore + ++newIds);
                EXPECT_EQ(f->consecutiveMatches, 0);
                EXPECT_EQ(tracked.list.matches[j].first, -1);
            } else {
                const int k = c.partner[j];
                const Previous& p = c.previous[k];
                const double d = std::hypot(f->x - p.at.x, f->y - p.at.y);
                EXPECT_EQ(f->state, BlobTracked);
                EXPECT_EQ(f->sessionId, previousIds[k]);
                EXPECT_EQ(f->consecutiveMatches, 4);
                EXPECT_DOUBLE_EQ(f->lastStep, d);
                EXPECT_DOUBLE_EQ(f->speed, d / 10); // pixels per millisecond since the previous frame
                EXPECT_EQ(tracked.list.matches[j], std::make_pair(k, static_cast<int>(std::floor(d + 0.5))));
            }
        }
        // Every previous blob that was not continued is held behind them, in
        // its previous order.
        std::vector<int> heldIds;
        for (size_t k = 0; k < c.previous.size(); ++k) {
            if (std::find(c.partner.begin(), c.partner.end(), static_cast<int>(k)) == c.partner.end())
                heldIds.push_back(previousIds[k]);
        }
        ASSERT_EQ(tracked.list.size(), c.fresh.size() + heldIds.size());
        for (size_t i = c.fresh.size(); i < tracked.list.size(); ++i) {
            EXPECT_EQ(tracked.list[i]->sessionId, heldIds[i - c.fresh.size()]);
            EXPECT_EQ(tracked.list[i]->state, BlobTracked);
            EXPECT_EQ(tracked.list[i]->missedFrames, 1);
            EXPECT_TRUE(tracked.list[i]->held);
        }
    }
}

// Fresh blobs look only at previous blobs within the match radius; on
// crowded frames (speckle, many touches, shared spots and equal distances)
// the match table must be the one the rule gives read plainly: each fresh
// blob's nearest previous blob over the whole list, and the claims in order.
TEST(Tracking, CrowdedFramesMatchAsThePlainRuleReads)
{
    std::mt19937 rng(3);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const double spread = 60.0 + 60.0 * round;
        std::uniform_real_distribution<double> at(0.0, spread), jitter(-12.0, 12.0), step(0.0, 3.0);
        std::vector<Previous> previous;
        for (int i = 0; i < 300; ++i) {
            // Some on one spot, some on a lattice (equal distances), some not positioned.
            const Spot spot = i % 11 == 0 && i > 0   ? previous.back().at
                              : i % 7 == 0           ? Spot{6.0 * (i % 20), 6.0 * (i / 20)}
                              : i == 150             ? Spot{kNaN, kNaN}
                                                     : Spot{at(rng), at(rng)};
            previous.push_back({spot, i % 5 == 0 ? 0.0 : step(rng)});
        }
        // A row laid out right to left, with fresh blobs half way between
        // two of its blobs: equal distances, the later blob further left.
        for (int m = 0; m < 20; ++m)
            previous.push_back({{1000.0 - 6 * m, 1000.0}, 1.0});
        std::vector<Spot> spots;
        for (int j = 0; j < 400; ++j) {
            const Spot& near = previous[(size_t)(j * 7) % previous.size()].at;
            spots.push_back(j % 3 == 0 ? Spot{at(rng), at(rng)} : Spot{near.x + jitter(rng), near.y + jitter(rng)});
        }
        for (int m = 0; m < 19; ++m)
            spots.push_back({1000.0 - 6 * m - 3, 1000.0});

        // The plain reading.
        std::vector<std::pair<int, int>> expected(spots.size(), {-1, -1});
        for (size_t j = 0; j < spots.size(); ++j) {
            int k = -1;
            double d = 0;
            for (size_t i = 0; i < previous.size(); ++i) {
                const double di = std::hypot(previous[i].at.x - spots[j].x, previous[i].at.y - spots[j].y);
                if (!std::isnan(di) && (k == -1 || di < d)) {
                    k = (int)i;
                    d = di;
                }
            }
            if (k == -1 || d > 70.0 || (d > 15.0 && d > 15.0 * previous[(size_t)k].lastStep))
                continue;
            const int rounded = (int)std::floor(d + 0.5);
            bool claimed = false;
            for (size_t row = 0; row < j; ++row) {
                if (expected[row].first != k)
                    continue;
                claimed = true;
                if (expected[row].second > d) {
                    expected[row] = {-1, -1};
                    expected[j] = {k, rounded};
                    break;
                }
            }
            if (!claimed)
                expected[j] = {k, rounded};
        }

        TestClock clock;
        TrackedList tracked;
        seedTracked(tracked, previous);
        clock.advance(10);
        tracked.track(freshBlobs(spots), 2);
        EXPECT_EQ(tracked.list.matches, expected);
    }
}

// What the tracked list reports for two touches that are seen in the first
// frame only: their state per frame, or absent. They are lost, held and
// released together, so the released entries stand side by side when they
// are removed.
TEST(Tracking, HoldAndReleaseTimeline)
{
    constexpr int kAbsent = -99;
    struct Case
    {
        int holdFrames;
        std::vector<int> states; // frame 1, 2, ...
    };
    const Case cases[] = {
        {0, {BlobNew, BlobReleased, kAbsent, kAbsent}},
        {2, {BlobNew, BlobTracked, BlobTracked, BlobReleased, kAbsent, kAbsent}},
    };
    const std::vector<Spot> spots{{200, 200}, {400, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holdFrames);
        TestClock clock;
        TrackedList tracked;
        tracked.track(freshBlobs(spots), c.holdFrames);
        std::vector<int> ids;
        for (Blob* b : tracked.list.blobs)
            ids.push_back(b->sessionId);
        const int lastIdBefore = Blob::incS_Id;

        for (size_t frame = 0; frame < c.states.size(); ++frame) {
            SCOPED_TRACE(frame + 1);
            if (frame > 0)
                tracked.track(BlobList(), c.holdFrames);
            if (c.states[frame] == kAbsent) {
                EXPECT_EQ(tracked.list.size(), 0u);
                continue;
            }
            ASSERT_EQ(tracked.list.size(), spots.size());
            for (size_t t = 0; t < spots.size(); ++t) {
                SCOPED_TRACE(t);
                const Blob* b = tracked.list[t];
                EXPECT_EQ(b->sessionId, ids[t]); // in their previous order
                EXPECT_EQ(b->state, c.states[frame]);
                EXPECT_DOUBLE_EQ(b->x, spots[t].x); // held at its last position
                if (frame > 0 && c.states[frame] == BlobTracked) {
                    EXPECT_EQ(b->missedFrames, static_cast<int>(frame));
                    EXPECT_EQ(b->timesLost, 1); // counted once per loss, not per frame
                    EXPECT_EQ(b->consecutiveMatches, 0);
                    EXPECT_TRUE(b->held);
                }
            }
        }
        EXPECT_EQ(Blob::incS_Id, lastIdBefore); // no new ids for lost blobs
    }
}

// The tracked list after each frame: this frame's blobs in the engine's
// order, then the held and released ones in their previous order.
TEST(Tracking, ListOrderAcrossFrames)
{
    constexpr int kHold = 1;
    TestClock clock;
    TrackedList tracked;
    tracked.track(freshBlobs({{100, 100}, {300, 100}, {500, 100}}), kHold);
    const int a = tracked.list[0]->sessionId;
    const int b = tracked.list[1]->sessionId;
    const int c = tracked.list[2]->sessionId;

    // Frame 2: a new touch first, then b moved; a and c are held.
    tracked.track(freshBlobs({{700, 300}, {302, 101}}), kHold);
    const int d = tracked.list[0]->sessionId;
    EXPECT_EQ(d, c + 1);

    struct Entry
    {
        int id;
        int state;
    };
    auto expectList = [&](const std::vector<Entry>& expected) {
        ASSERT_EQ(tracked.list.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(tracked.list[i]->sessionId, expected[i].id);
            EXPECT_EQ(tracked.list[i]->state, expected[i].state);
        }
    };
    {
        SCOPED_TRACE("frame 2");
        expectList({{d, BlobNew}, {b, BlobTracked}, {a, BlobTracked}, {c, BlobTracked}});
    }
    // Frame 3 sees nothing: d and b are held, a and c released.
    tracked.track(BlobList(), kHold);
    {
        SCOPED_TRACE("frame 3");
        expectList({{d, BlobTracked}, {b, BlobTracked}, {a, BlobReleased}, {c, BlobReleased}});
    }
    // Frame 4: a touch where a was gets a new id (a is gone); d and b released.
    tracked.track(freshBlobs({{101, 100}}), kHold);
    {
        SCOPED_TRACE("frame 4");
        expectList({{d + 1, BlobNew}, {d, BlobReleased}, {b, BlobReleased}});
    }
    tracked.track(BlobList(), kHold);
    {
        SCOPED_TRACE("frame 5");
        expectList({{d + 1, BlobTracked}});
        EXPECT_EQ(tracked.list[0]->missedFrames, 1);
    }
}

TEST(Tracking, HeldBlobSeenAgainKeepsItsId)
{
    TestClock clock;
    TrackedList tracked;
    tracked.track(freshBlobs({{100, 100}}), 2);
    const int id = tracked.list[0]->sessionId;
    tracked.track(BlobList(), 2); // lost for one frame: held
    EXPECT_EQ(tracked.list[0]->timesLost, 1);

    clock.advance(16);
    tracked.track(freshBlobs({{104, 103}}), 2);
    ASSERT_EQ(tracked.list.size(), 1u);
    const Blob* b = tracked.list[0];
    EXPECT_EQ(b->sessionId, id);
    EXPECT_EQ(b->state, BlobTracked);
    EXPECT_EQ(b->missedFrames, 0);
    EXPECT_EQ(b->consecutiveMatches, 1); // holding reset the run of matches
    EXPECT_TRUE(b->held);                // and the held flag stays for good
}

TEST(Tracking, ReleasedBlobIsNotContinued)
{
    // Two touches released in the same frame: both are gone before matching,
    // the second as well as the first.
    TestClock clock;
    TrackedList tracked;
    tracked.track(freshBlobs({{100, 100}, {300, 100}}), 0);
    const int first = tracked.list[0]->sessionId;
    const int second = tracked.list[1]->sessionId;
    tracked.track(BlobList(), 0); // released: reported once more
    ASSERT_EQ(tracked.list[0]->state, BlobReleased);
    ASSERT_EQ(tracked.list[1]->state, BlobReleased);

    tracked.track(freshBlobs({{301, 100}, {101, 100}}), 0);
    ASSERT_EQ(tracked.list.size(), 2u);
    for (unsigned i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(tracked.list[i]->sessionId, first);
        EXPECT_NE(tracked.list[i]->sessionId, second);
        EXPECT_EQ(tracked.list[i]->state, BlobNew);
    }
}

TEST(Tracking, FirstFrameGivesConsecutiveNewIds)
{
    TestClock clock;
    TrackedList tracked;
    const int first = Blob::incS_Id + 1;
    tracked.track(freshBlobs({{10, 10}, {200, 10}, {400, 10}}), 0);
    ASSERT_EQ(tracked.list.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tracked.list[i]->sessionId, first + i);
        EXPECT_EQ(tracked.list[i]->state, BlobNew);
    }
    EXPECT_TRUE(tracked.list.matches.empty());
}

TEST(Tracking, ListNeverHoldsMoreThanItsCapacity)
{
    // 1000 tracked blobs, then a frame with 5 new ones elsewhere: the new ones
    // come first, the 5 last held blobs do not fit and are destroyed (the
    // sanitizer run proves that nothing leaks).
    TestClock clock;
    TrackedList tracked;
    std::vector<Spot> grid;
    for (int i = 0; i < 1000; ++i)
        grid.push_back({100.0 * (i % 40), 100.0 * (i / 40)});
    tracked.track(freshBlobs(grid), 5);
    ASSERT_EQ(tracked.list.size(), 1000u);
    std::vector<int> ids;
    for (Blob* b : tracked.list.blobs)
        ids.push_back(b->sessionId);

    tracked.track(freshBlobs({{-500, -500}, {-600, -500}, {-700, -500}, {-800, -500}, {-900, -500}}), 5);
    ASSERT_EQ(tracked.list.size(), 1000u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(tracked.list[i]->state, BlobNew);
    for (int i = 5; i < 1000; ++i) {
        EXPECT_EQ(tracked.list[i]->sessionId, ids[i - 5]);
        EXPECT_EQ(tracked.list[i]->state, BlobTracked);
    }
}

TEST(Tracking, EmptyTrackedListGivesEveryFreshBlobANewId)
{
    TestClock clock;
    TrackedList tracked;
    tracked.track(BlobList(), 3);
    EXPECT_EQ(tracked.list.size(), 0u);
    tracked.track(freshBlobs({{5, 5}}), 3);
    ASSERT_EQ(tracked.list.size(), 1u);
    EXPECT_EQ(tracked.list[0]->state, BlobNew);
}
