#pragma once

#include <cstdint>

// Time base of blob time stamps: milliseconds of a monotonic clock. Wall time
// keeps advancing while the process waits for frames, so speeds measured
// between frames are real. Tests replace the source to set the time exactly.
class BlobClock
{
public:
    using Source = std::int64_t (*)();

    static std::int64_t nowMs();

    // Replaces the time source; nullptr restores the monotonic clock.
    static void setSource(Source source);
};
