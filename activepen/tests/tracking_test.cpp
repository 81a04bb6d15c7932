// Frame-to-frame tracking: which fresh blob continues which tracked blob,
// new ids, holding, releasing and removing lost blobs, and the list's capacity.

#include "Blob.h"
#include "BlobList.h"
#include "tracking_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Previous
{
    Spot at;
    double lastStep;
};

constexpr int kNewId = -1;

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
        {"each fresh blob finds its own", {{{100, 100}, 3}, {{300, 100}, 3}}, {{305, 98}, {97, 104}}, {1, 0}},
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

        const BlobList fresh = freshBlobs(c.fresh);
        clock.advance(10);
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
                EXPECT_EQ(tracked.list.matches[j], std::make_pair(k, static_cast<int>(std::floor(d + 0.5))));
            }
        }
        // Every previous blob that was not continued is held behind them.
        const size_t continued = std::count_if(c.partner.begin(), c.partner.end(), [](int k) { return k >= 0; });
        ASSERT_EQ(tracked.list.size(), c.fresh.size() + c.previous.size() - continued);
        for (size_t i = c.fresh.size(); i < tracked.list.size(); ++i) {
            EXPECT_EQ(tracked.list[i]->state, BlobTracked);
            EXPECT_EQ(tracked.list[i]->missedFrames, 1);
            EXPECT_TRUE(tracked.list[i]->held);
        }
    }
}

// What the tracked list reports for one touch that is seen in the first frame
// only: its state per frame, or absent.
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holdFrames);
        TestClock clock;
        TrackedList tracked;
        tracked.track(freshBlobs({{200, 200}}), c.holdFrames);
        const int id = tracked.list[0]->sessionId;
        const int lastIdBefore = Blob::incS_Id;

        for (size_t frame = 0; frame < c.states.size(); ++frame) {
            SCOPED_TRACE(frame + 1);
            if (frame > 0)
                tracked.track(BlobList(), c.holdFrames);
            const Blob* b = tracked.find(id);
            if (c.states[frame] == kAbsent) {
                EXPECT_EQ(b, nullptr);
                EXPECT_EQ(tracked.list.size(), 0u);
                continue;
            }
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->state, c.states[frame]);
            EXPECT_DOUBLE_EQ(b->x, 200); // held at its last position
            if (frame > 0 && c.states[frame] == BlobTracked) {
                EXPECT_EQ(b->missedFrames, static_cast<int>(frame));
            }
        }
        EXPECT_EQ(Blob::incS_Id, lastIdBefore); // no new ids for lost blobs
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
    TestClock clock;
    TrackedList tracked;
    tracked.track(freshBlobs({{100, 100}}), 0);
    const int id = tracked.list[0]->sessionId;
    tracked.track(BlobList(), 0); // released: reported once more
    ASSERT_EQ(tracked.list[0]->state, BlobReleased);

    tracked.track(freshBlobs({{101, 100}}), 0);
    ASSERT_EQ(tracked.list.size(), 1u);
    EXPECT_NE(tracked.list[0]->sessionId, id);
    EXPECT_EQ(tracked.list[0]->state, BlobNew);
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
