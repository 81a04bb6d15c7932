// Long runs of touches coming and going, through tracking and the pen's three
// smoothers: ids stay with their touches, histories never outnumber the
// tracked blobs, and dropping the histories of vanished ids changes nothing.
// Under the sanitizers the runs also prove that no blob leaks.

#include "Blob.h"
#include "BlobList.h"
#include "Interpolation.h"
#include "tracking_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

namespace {

constexpr std::int64_t kFrameMs = 16;

// Fingers on 12 slots 120 px apart, each wandering at most 20 px from its
// slot's centre with steps of at most 4 px a coordinate, so that a touch
// never comes within the match radius of another slot's touch. A slot is
// reused only after its previous touch has left the tracked list. Many
// touches last 1 to 3 frames, the others up to 400; while lost touches are
// held, a touch now and then goes unseen for a single frame.
class TouchSimulation
{
public:
    struct Touch
    {
        Spot at;
        int slot;
    };

    TouchSimulation(unsigned seed, int holdFrames) : holdFrames(holdFrames), rng(seed)
    {
        for (int i = 0; i < kSlots; ++i)
            slots[i].home = {70.0 + 120.0 * (i % 6), i < 6 ? 120.0 : 360.0};
    }

    // The touches the camera sees this frame, in slot order.
    std::vector<Touch> nextFrame()
    {
        std::vector<Touch> seen;
        for (int i = 0; i < kSlots; ++i) {
            Slot& s = slots[i];
            if (s.down) {
                if (--s.framesLeft == 0) {
                    s.down = false;
                    s.cooldown = holdFrames + 3;
                    continue;
                }
                s.at.x = std::clamp(s.at.x + step(rng), s.home.x - 20, s.home.x + 20);
                s.at.y = std::clamp(s.at.y + step(rng), s.home.y - 20, s.home.y + 20);
                const bool dropOut = holdFrames > 0 && !s.droppedLast && chance(rng) < 0.03;
                s.droppedLast = dropOut;
                if (!dropOut)
                    seen.push_back({s.at, i});
            } else if (s.cooldown > 0) {
                --s.cooldown;
            } else if (chance(rng) < 0.02) {
                s.down = true;
                s.droppedLast = false;
                s.framesLeft = chance(rng) < 0.3 ? shortLife(rng) : longLife(rng);
                s.at = {s.home.x + step(rng), s.home.y + step(rng)};
                seen.push_back({s.at, i});
            }
        }
        return seen;
    }

    static constexpr int kSlots = 12;

private:
    struct Slot
    {
        Spot home{0, 0};
        Spot at{0, 0};
        bool down = false;
        bool droppedLast = false;
        int framesLeft = 0;
        int cooldown = 0;
    };

    const int holdFrames;
    std::array<Slot, kSlots> slots;
    std::mt19937 rng;
    std::uniform_real_distribution<double> step{-4.0, 4.0};
    std::uniform_real_distribution<double> chance{0.0, 1.0};
    std::uniform_int_distribution<int> shortLife{1, 3};
    std::uniform_int_distribution<int> longLife{4, 400};
};

// The pen's order of one frame with finger blobs: tracking, inertia over the
// list (only in frames that found blobs), Bezier over the list, per-blob
// inertia in the lower half of the camera image, and then (unless switched
// off) the drop of vanished ids' histories.
struct Pipeline
{
    TrackedList tracked;
    Interpolation listSmoother{0.3};
    Interpolation bezierSmoother{0.4};
    Interpolation zoneSmoother{0.5};

    void frame(const std::vector<TouchSimulation::Touch>& touches, int holdFrames, bool dropHistories)
    {
        BlobList fresh;
        for (const auto& t : touches) {
            Blob* b = new Blob(t.at.x, t.at.y, 8, 8);
            b->kind = FingerBlob;
            fresh.add(b);
        }
        tracked.track(fresh, holdFrames);
        if (!touches.empty())
            listSmoother.InertiaCurveFilter(&tracked.list, Interpolation::kAutomaticWeight);
        bezierSmoother.BezierCurveFilter(&tracked.list, false);
        for (Blob* b : tracked.list.blobs) {
            if (b->y > 240)
                zoneSmoother.InertiaCurveFilter(b, Interpolation::kAutomaticWeight);
            else
                zoneSmoother.ResetList(b);
        }
        if (dropHistories) {
            for (Interpolation* s : smoothers())
                s->DropHistoriesNotIn(&tracked.list);
        }
    }

    std::array<Interpolation*, 3> smoothers() { return {&listSmoother, &bezierSmoother, &zoneSmoother}; }
};

} // namespace

TEST(TrackingChurn, IdsFollowTouchesAndHistoriesStayBounded)
{
    for (const int holdFrames : {0, 2}) {
        SCOPED_TRACE(holdFrames);
        TestClock clock;
        TouchSimulation touches(20261216 + holdFrames, holdFrames);
        Pipeline pen;
        std::array<int, TouchSimulation::kSlots> idOfSlot;
        idOfSlot.fill(-1);
        const int firstId = Blob::incS_Id + 1;
        int lastId = Blob::incS_Id;
        long touchesSeen = 0;

        for (int frame = 0; frame < 50000; ++frame) {
            clock.advance(kFrameMs);
            const auto seen = touches.nextFrame();
            pen.frame(seen, holdFrames, true);

            // A touch keeps its id through its whole life, short misses
            // included; a new touch gets an id never handed out before.
            for (size_t j = 0; j < seen.size(); ++j) {
                const Blob* b = pen.tracked.list[j];
                int& slotId = idOfSlot[seen[j].slot];
                if (b->state == BlobNew) {
                    ASSERT_GT(b->sessionId, lastId) << "frame " << frame;
                    lastId = b->sessionId;
                    slotId = b->sessionId;
                } else {
                    ASSERT_EQ(b->state, BlobTracked);
                    ASSERT_EQ(b->sessionId, slotId) << "frame " << frame << " slot " << seen[j].slot;
                }
            }
            touchesSeen += static_cast<long>(seen.size());

            ASSERT_LE(pen.tracked.list.size(), static_cast<unsigned>(TouchSimulation::kSlots));
            for (Interpolation* s : pen.smoothers()) {
                ASSERT_EQ(s->histories.size(), s->trackedIds.size());
                ASSERT_LE(s->histories.size(), pen.tracked.list.size()) << "frame " << frame;
                for (const auto& h : s->histories)
                    ASSERT_LE(h.size(), 3u);
            }
        }
        // The run really churned: many touches, many ids.
        EXPECT_GT(touchesSeen, 100000);
        EXPECT_GT(lastId - firstId, 1000);
    }
}

TEST(TrackingChurn, DroppingVanishedHistoriesChangesNoOutput)
{
    for (const int holdFrames : {0, 2}) {
        SCOPED_TRACE(holdFrames);
        TestClock clock;
        TouchSimulation touches(7 + holdFrames, holdFrames);
        Pipeline dropping, keeping;

        for (int frame = 0; frame < 5000; ++frame) {
            clock.advance(kFrameMs);
            const auto seen = touches.nextFrame();
            dropping.frame(seen, holdFrames, true);
            keeping.frame(seen, holdFrames, false);

            ASSERT_EQ(dropping.tracked.list.size(), keeping.tracked.list.size());
            for (unsigned i = 0; i < dropping.tracked.list.size(); ++i) {
                const Blob* a = dropping.tracked.list[i];
                const Blob* b = keeping.tracked.list[i];
                ASSERT_EQ(a->state, b->state) << "frame " << frame;
                ASSERT_EQ(a->x, b->x) << "frame " << frame;
                ASSERT_EQ(a->y, b->y) << "frame " << frame;
            }
        }
        // Without the drop, histories of touches released in their first
        // frame pile up (a held touch is smoothed until its history is done).
        if (holdFrames == 0) {
            EXPECT_GT(keeping.listSmoother.histories.size() + keeping.bezierSmoother.histories.size(),
                      dropping.listSmoother.histories.size() + dropping.bezierSmoother.histories.size() + 10);
        }
    }
}
