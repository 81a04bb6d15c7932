// A host tracks blobs through libactivepen's exported Blob and BlobList
// operations alone, and reads the process-wide session-id counter.

#include "Blob.h"
#include "BlobList.h"

#include <gtest/gtest.h>

TEST(TrackingApi, HostTracksBlobsThroughTheExports)
{
    BlobList tracked;
    Blob::incS_Id = 100;

    BlobList fresh;
    fresh.add(new Blob(50, 60, 6, 6));
    tracked.mergeWith(fresh, 0);
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0]->sessionId, 101);
    EXPECT_EQ(Blob::incS_Id, 101); // the library's counter is the host's

    BlobList next;
    next.add(new Blob(53, 64, 6, 6));
    tracked.mergeWith(next, 0);
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0]->sessionId, 101);
    EXPECT_EQ(tracked[0]->state, BlobTracked);
    EXPECT_DOUBLE_EQ(tracked[0]->lastStep, 5);

    tracked.mergeWith(BlobList(), 0); // lost: released
    EXPECT_EQ(tracked.getSortedBlob(-1)->state, BlobReleased);
    tracked.mergeWith(BlobList(), 0); // and removed
    EXPECT_EQ(tracked.size(), 0u);
}
