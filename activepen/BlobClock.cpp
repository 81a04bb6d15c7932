/*
 * Serves blob time stamps from a replaceable function pointer, which defaults to steady_clock
 * milliseconds.
 */
#include "BlobClock.h"

#include <chrono>

namespace {

std::int64_t monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

BlobClock::Source currentSource = monotonicMs;

} // namespace

std::int64_t BlobClock::nowMs()
{
    return currentSource();
}

void BlobClock::setSource(Source source)
{
    // Null restores the monotonic clock, so nowMs never calls a null pointer.
    currentSource = source ? source : monotonicMs;
}
