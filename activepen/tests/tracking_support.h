#pragma once

// Helpers for tests of blobs, tracking and smoothing: a test clock for blob
// time stamps and a tracked list that deletes the blobs it owns at the end.

#include "Blob.h"
#include "BlobClock.h"
#include "BlobList.h"

#include <cstdint>
#include <vector>

// Sets the time that new blobs are stamped with, for the life of the object.
class TestClock
{
public:
    explicit TestClock(std::int64_t startMs = 1000)
    {
        now() = startMs;
        BlobClock::setSource(&read);
    }
    ~TestClock() { BlobClock::setSource(nullptr); }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    void set(std::int64_t ms) { now() = ms; }
    void advance(std::int64_t ms) { now() += ms; }

private:
    static std::int64_t& now()
    {
        static std::int64_t value = 0;
        return value;
    }
    static std::int64_t read() { return now(); }
};

// The pen's tracked list: it owns its blobs, so whatever is left in it is
// deleted at the end of the test (tracking deletes the rest).
struct TrackedList
{
    BlobList list;

    TrackedList() = default;
    TrackedList(const TrackedList&) = delete;
    TrackedList& operator=(const TrackedList&) = delete;
    ~TrackedList()
    {
        for (Blob* b : list.blobs)
            delete b;
    }

    void track(const BlobList& fresh, int holdFrames) { list.mergeWith(fresh, holdFrames); }

    // The blob carrying this session id, or null.
    Blob* find(int id) const
    {
        for (Blob* b : list.blobs) {
            if (b->sessionId == id)
                return b;
        }
        return nullptr;
    }
};

struct Spot
{
    double x;
    double y;
};

// A fresh list as an engine hands it over: new blobs at the given centres.
inline BlobList freshBlobs(const std::vector<Spot>& spots, int kind = StylusBlob)
{
    BlobList fresh;
    for (const Spot& s : spots) {
        Blob* b = new Blob(s.x, s.y, 6, 6);
        b->kind = kind;
        fresh.add(b);
    }
    return fresh;
}
