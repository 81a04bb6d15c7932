// Blobs and blob lists: construction, session ids, continuing an observation,
// capacity, comparators and the extreme and corner pickers.

#include "Blob.h"
#include "BlobList.h"
#include "TVector.h"
#include "tracking_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

TEST(Blob, ConstructionSetsBoxAndUnsetMarkers)
{
    TestClock clock(4242);
    const Blob b(100, 50, 10, 4);
    EXPECT_DOUBLE_EQ(b.left, 95);
    EXPECT_DOUBLE_EQ(b.top, 48);
    EXPECT_DOUBLE_EQ(b.area, 40);
    EXPECT_EQ(b.timestampMs, 4242);
    EXPECT_EQ(b.state, BlobUnset);
    EXPECT_EQ(b.gesture, GestureNone);
    EXPECT_DOUBLE_EQ(b.aux1, -999);
    EXPECT_DOUBLE_EQ(b.aux2, -999);
    EXPECT_EQ(b.sessionId, -1);
    EXPECT_EQ(b.speed, 0);
    EXPECT_EQ(b.lastStep, 0);
    EXPECT_EQ(b.missedFrames, 0);
    EXPECT_EQ(b.timesLost, 0);
    EXPECT_EQ(b.consecutiveMatches, 0);
    EXPECT_TRUE(b.inUse);
    EXPECT_FALSE(b.held);
}

TEST(Blob, TimeStampsFollowTheMonotonicClock)
{
    // Without a test clock the stamps come from wall time: a blob made after
    // a sleep is stamped later by at least the time slept. The process sleeps
    // rather than spins, so stamps taken from processor time would stand still.
    const Blob first(0, 0, 1, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const Blob second(0, 0, 1, 1);
    EXPECT_GE(second.timestampMs - first.timestampMs, 25);
}

TEST(Blob, SessionIdsAreHandedOutOnceAndInOrder)
{
    Blob::incS_Id = 0;
    Blob a(0, 0, 1, 1), b(0, 0, 1, 1);
    a.setSessionID();
    b.setSessionID();
    EXPECT_EQ(a.sessionId, 1);
    EXPECT_EQ(b.sessionId, 2);

    a.setSessionID(); // already has one: nothing changes
    EXPECT_EQ(a.sessionId, 1);
    EXPECT_EQ(Blob::incS_Id, 2);
}

TEST(Blob, SessionIdsStayPositiveWhenTheCounterRunsOut)
{
    Blob::incS_Id = INT_MAX - 1;
    Blob a(0, 0, 1, 1), b(0, 0, 1, 1);
    a.setSessionID();
    b.setSessionID();
    EXPECT_EQ(a.sessionId, INT_MAX);
    EXPECT_EQ(b.sessionId, 1);
}

TEST(Blob, MergeWithContinuesThePreviousObservation)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* what;
        Spot previous, current;
        std::int64_t elapsedMs;
        double step, speed; // speed NaN: expect NaN
    };
    const Case cases[] = {
        {"3 px in 2 ms", {10, 10}, {13, 10}, 2, 3.0, 1.5},
        {"5 px in 10 ms", {0, 0}, {3, 4}, 10, 5.0, 0.5},
        {"same millisecond", {0, 0}, {3, 4}, 0, 5.0, inf},
        {"same place, same millisecond", {7, 7}, {7, 7}, 0, 0.0, std::nan("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestClock clock(500);
        Blob previous(c.previous.x, c.previous.y, 4, 4);
        previous.sessionId = 77;
        previous.kind = FingerBlob;
        previous.held = true;
        previous.consecutiveMatches = 4;
        clock.advance(c.elapsedMs);
        Blob current(c.current.x, c.current.y, 4, 4);

        current.mergeWith(previous);
        EXPECT_EQ(current.sessionId, 77);
        EXPECT_EQ(current.kind, FingerBlob);
        EXPECT_TRUE(current.held);
        EXPECT_EQ(current.consecutiveMatches, 5);
        EXPECT_DOUBLE_EQ(current.lastStep, c.step);
        if (std::isnan(c.speed)) {
            EXPECT_TRUE(std::isnan(current.speed));
        } else {
            EXPECT_DOUBLE_EQ(current.speed, c.speed);
        }
        EXPECT_DOUBLE_EQ(current.x, c.current.x); // the new observation keeps its place
    }
}

TEST(Blob, ReleasedSuccessorOfANewBlobTakesItsPlace)
{
    Blob previous(10, 20, 4, 4);
    previous.state = BlobNew;
    Blob current(30, 40, 6, 6);
    current.state = BlobReleased;
    current.mergeWith(previous);
    EXPECT_DOUBLE_EQ(current.x, 10);
    EXPECT_DOUBLE_EQ(current.y, 20);
    EXPECT_DOUBLE_EQ(current.left, 8);
    EXPECT_DOUBLE_EQ(current.top, 18);
    EXPECT_DOUBLE_EQ(current.width, 6);
}

TEST(BlobList, RefusesBlobsBeyondItsCapacity)
{
    std::vector<std::unique_ptr<Blob>> owned;
    BlobList list;
    for (unsigned i = 0; i < BlobList::kCapacity; ++i) {
        owned.push_back(std::make_unique<Blob>(i, 0, 1, 1));
        ASSERT_TRUE(list.add(owned.back().get()));
    }
    owned.push_back(std::make_unique<Blob>(-1, 0, 1, 1));
    EXPECT_FALSE(list.add(owned.back().get()));
    EXPECT_FALSE(list.add(nullptr));
    EXPECT_EQ(list.size(), 1000u);
    EXPECT_EQ(list[999], owned[999].get());
}

TEST(BlobList, ContainsLooksAtSessionIdsOfNonNullEntries)
{
    Blob a(0, 0, 1, 1), b(0, 0, 1, 1);
    a.sessionId = 5;
    b.sessionId = 9;
    const std::vector<Blob*> list{&a, nullptr, &b};
    EXPECT_TRUE(BlobList::contains(list, 9));
    EXPECT_FALSE(BlobList::contains(list, 6));
    EXPECT_FALSE(BlobList::contains({}, -1));
}

TEST(BlobList, ComparatorsAreStrict)
{
    Blob a(1, 5, 1, 1), b(2, 5, 1, 1);
    EXPECT_TRUE(xAscSort(&a, &b));
    EXPECT_FALSE(xAscSort(&b, &a));
    EXPECT_TRUE(xDescSort(&b, &a));
    EXPECT_FALSE(yAscSort(&a, &b)); // equal y: neither before the other
    EXPECT_FALSE(yDescSort(&a, &b));
    EXPECT_FALSE(xAscSort(&a, &a));
}

// Four blobs at the corners of a slanted square and one near its middle.
class Pickers : public ::testing::Test
{
protected:
    Blob topLeft{10, 10, 2, 2};
    Blob topRight{100, 12, 2, 2};
    Blob bottomLeft{12, 100, 2, 2};
    Blob bottomRight{99, 101, 2, 2};
    Blob middle{55, 50, 2, 2};
    BlobList list;

    void SetUp() override
    {
        for (Blob* b : {&middle, &bottomRight, &topRight, &bottomLeft, &topLeft})
            list.add(b);
    }
};

TEST_F(Pickers, EachCodePicksItsBlob)
{
    struct Case
    {
        int code;
        const Blob* expected;
    };
    const Case cases[] = {
        {0, &topLeft},     {1, &topLeft},     {2, &topRight},   {3, &bottomRight}, {4, &topLeft},
        {5, &topRight},    {6, &bottomLeft},  {7, &bottomRight}, {-1, &middle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        list.clear();
        SetUp();
        EXPECT_EQ(list.getSortedBlob(c.code), c.expected);
    }
}

TEST_F(Pickers, CornerPickerSortsTheListByY)
{
    EXPECT_EQ(list.getTopLeftBlob(), &topLeft);
    for (unsigned i = 1; i < list.size(); ++i)
        EXPECT_LE(list[i - 1]->y, list[i]->y);
}

TEST_F(Pickers, FirstEntryLeavesTheOrderAlone)
{
    const std::vector<Blob*> before = list.blobs;
    EXPECT_EQ(list.getSortedBlob(-1), &middle);
    EXPECT_EQ(list.blobs, before);
}

TEST_F(Pickers, UnknownCodesAndEmptyListsGiveNull)
{
    EXPECT_EQ(list.getSortedBlob(8), nullptr);
    EXPECT_EQ(list.getSortedBlob(-2), nullptr);
    BlobList empty;
    for (int code = -1; code <= 7; ++code)
        EXPECT_EQ(empty.getSortedBlob(code), nullptr);
    EXPECT_EQ(empty.getTopBlob(), nullptr);
    EXPECT_EQ(empty.getBottomRightBlob(), nullptr);
}

// Corner pickers look only at the first half (rounded down) of the list
// sorted by y: the third of five blobs in y order is the most extreme in x,
// yet never picked.
TEST(BlobList, CornerPickersLookAtTheNearerHalfOnly)
{
    struct Case
    {
        int code;
        double middleX;    // x of the blob third in y order
        double expectedX;  // x of the blob picked
    };
    const Case cases[] = {
        {4, -100, 50}, // top-left: of (50, 0) and (60, 1)
        {5, 200, 60},  // top-right
        {6, -100, 45}, // bottom-left: of (45, 100) and (55, 99)
        {7, 200, 55},  // bottom-right
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Blob blobs[] = {{60, 1, 2, 2}, {55, 99, 2, 2}, {c.middleX, 50, 2, 2}, {45, 100, 2, 2}, {50, 0, 2, 2}};
        BlobList list;
        for (Blob& b : blobs)
            list.add(&b);
        const Blob* picked = list.getSortedBlob(c.code);
        ASSERT_NE(picked, nullptr);
        EXPECT_DOUBLE_EQ(picked->x, c.expectedX);
    }
}

TEST(BlobList, CornerPickerOnTwoBlobsReturnsTheFirst)
{
    Blob first(100, 100, 2, 2), second(1, 1, 2, 2);
    BlobList list;
    list.add(&first);
    list.add(&second);
    EXPECT_EQ(list.getTopLeftBlob(), &first);
    EXPECT_EQ(list.getBottomRightBlob(), &first);
    EXPECT_EQ(list.getTopBlob(), &second); // extreme pickers always sort
}

TEST(BlobList, RemoveAtAndClearReleaseOnlyListStorage)
{
    Blob a(1, 1, 1, 1), b(2, 2, 1, 1), c(3, 3, 1, 1);
    BlobList list;
    for (Blob* blob : {&a, &b, &c})
        list.add(blob);
    list.removeAt(1);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], &a);
    EXPECT_EQ(list[1], &c);
    list.removeAt(5); // out of range: nothing happens
    EXPECT_EQ(list.size(), 2u);
    list.clear();
    EXPECT_EQ(list.size(), 0u);
    EXPECT_DOUBLE_EQ(c.x, 3); // the blobs themselves live on
}

TEST(Blob, CenterCarriesOnlyTheCentre)
{
    Blob b(12.5, -3, 4, 4);
    b.shiftX = 2;
    const TVector c = b.center();
    EXPECT_DOUBLE_EQ(c.x, 12.5);
    EXPECT_DOUBLE_EQ(c.y, -3);
    EXPECT_DOUBLE_EQ(c.shiftX, 0);
    EXPECT_TRUE(c.areaIndices.empty());
}
