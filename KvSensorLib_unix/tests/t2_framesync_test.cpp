// Frame synchronisation of the T2 sensor over single transfer buffers.

#include "t2/framesync.h"
#include "t2frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace usbsensor;

const kvsensor2::FrameGeometry t2Geometry{t2Width, t2Height};

// Pixels with a run of start codes of the given length at the given position.
Bytes pixelsWithStartCodeRun(unsigned seed, std::size_t at, std::size_t run) {
    Bytes pixels = t2TestPixels(seed);
    std::fill_n(pixels.begin() + at, run, t2StartCode);
    // The bytes around the run are no start codes, so the run has exactly this length.
    pixels[at - 1] = 0x11;
    pixels[at + run] = 0x22;
    return pixels;
}

// Joins the parts in the order given. The cases below use it to put junk, stray bytes or a second
// transfer in front of or behind a preamble within one buffer.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) appendBytes(out, p);
    return out;
}

// A case that expects no frame leaves expectedFrame empty, because the frame is compared only when
// complete is true.
struct SyncCase {
    const char* what;
    Bytes transfer;
    bool complete;
    Bytes expectedFrame;  // checked when complete
};

TEST(T2FrameSync, FindsTheFrameBehindItsPreamble) {
    const Bytes pixels = t2TestPixels(1);
    const Bytes other = t2TestPixels(2);
    const Bytes run22 = pixelsWithStartCodeRun(3, 1000, 22);
    const Bytes run23 = pixelsWithStartCodeRun(3, 1000, 23);
    const Bytes run24 = pixelsWithStartCodeRun(3, 1000, 24);
    // One byte fewer than a full frame, so its 162-pair transfer is one byte short of
    // minimumTransferLength.
    const Bytes shortByOne(pixels.begin(), pixels.end() - 1);
    // With 170 pairs the preamble ends in an even run of start codes. The test expects this extra
    // start code to be read as pixel 0, not as part of the preamble.
    const Bytes firstPixelIsStartCode = [&] { Bytes p = pixels; p[0] = t2StartCode; return p; }();
    const Bytes junk = {0x01, 0x02, 0x03};
    const Bytes oneByte = {0x42};
    const Bytes oneStartCode = {t2StartCode};

    // In the shift case, 1 + 324 start codes form 162 pairs plus one spare start code. That spare
    // byte becomes pixel 0 and moves every pixel up by one, so the last pixel falls outside the
    // frame. This is why the expected frame is the start code followed by shortByOne.
    const SyncCase cases[] = {
        {"162 pairs synchronise", t2Transfer(pixels, 162), true, pixels},
        {"161 pairs do not", t2Transfer(pixels, 161), false, {}},
        {"200 pairs: the extra pairs are not stored", t2Transfer(pixels, 200), true, pixels},
        {"an odd start code after the pairs becomes the first pixel",
         t2Transfer(firstPixelIsStartCode, 170), true, firstPixelIsStartCode},
        {"22 start codes in a row inside the pixels are pixels", t2Transfer(run22, 162), true, run22},
        {"23 start codes in a row inside the pixels are pixels", t2Transfer(run23, 162), true, run23},
        {"24 start codes in a row abandon the frame", t2Transfer(run24, 162), false, {}},
        {"after an abandoned frame the next preamble in the same buffer counts",
         concat({t2Transfer(run24, 162), t2Transfer(other, 162)}), true, other},
        {"a frame one byte short", t2Transfer(shortByOne, 162), false, {}},
        {"a preamble interrupted by another byte starts counting again",
         concat({t2Transfer({}, 100), oneByte, t2Transfer(pixels, 100)}), false, {}},
        {"a full preamble after an interrupted one synchronises",
         concat({t2Transfer({}, 100), oneByte, t2Transfer(pixels, 162)}), true, pixels},
        {"junk in front of the preamble is skipped", concat({junk, t2Transfer(pixels, 162)}), true, pixels},
        {"a lone start code in front of another byte is not counted",
         concat({t2Transfer({}, 161), oneStartCode, oneByte, t2Transfer(pixels, 1)}), false, {}},
        {"a start code in front of the preamble shifts it by one byte",
         concat({oneStartCode, t2Transfer(pixels, 162)}), true, concat({oneStartCode, shortByOne})},
        {"only the first of two frames is taken",
         concat({t2Transfer(pixels, 162), t2Transfer(other, 162)}), true, pixels},
        {"no preamble at all", pixels, false, {}},
        {"an empty buffer", {}, false, {}},
    };

    // The frame is zeroed before each case, so a complete result can only match if this call wrote
    // the bytes, not an earlier case.
    Bytes frame(t2FrameSize);
    for (const SyncCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::fill(frame.begin(), frame.end(), 0);
        const bool complete = kvsensor2::synchroniseFrame(c.transfer.data(), long(c.transfer.size()),
                                                          frame.data(), t2Geometry);
        // ASSERT stops at the first case with the wrong outcome, and SCOPED_TRACE names that case.
        ASSERT_EQ(complete, c.complete);
        if (complete) {
            EXPECT_TRUE(frame == c.expectedFrame);
        }
    }
}

TEST(T2FrameSync, EveryBufferStartsAfresh) {
    // A frame split over two buffers is never assembled: each buffer is searched
    // from the start for a preamble of its own.
    const Bytes pixels = t2TestPixels(5);
    // The whole transfer is split in half. The first half has the preamble but only part of the
    // pixels. The second half has pixels but no preamble. Each call alone must fail.
    const Bytes whole = t2Transfer(pixels, 162);
    const std::size_t half = whole.size() / 2;
    const Bytes first(whole.begin(), whole.begin() + half);
    const Bytes second(whole.begin() + half, whole.end());
    Bytes frame(t2FrameSize);

    EXPECT_FALSE(kvsensor2::synchroniseFrame(first.data(), long(first.size()), frame.data(), t2Geometry));
    EXPECT_FALSE(kvsensor2::synchroniseFrame(second.data(), long(second.size()), frame.data(), t2Geometry));
    // The same frame buffer, already passed to the two failed calls, still receives the complete
    // frame. No state from those calls affects the result.
    ASSERT_TRUE(kvsensor2::synchroniseFrame(whole.data(), long(whole.size()), frame.data(), t2Geometry));
    EXPECT_TRUE(frame == pixels);
}

// 324 + 307200 = 307524 bytes. 512-byte packets give 512 * 640 = 327680 bytes, which is at least
// that. 64-byte packets give only 64 * 640 = 40960.
TEST(T2FrameSync, ATransferOfOnePacketTimes640HoldsAFrameOnlyFrom512BytePackets) {
    const long needed = kvsensor2::minimumTransferLength(t2Geometry);
    EXPECT_EQ(needed, 324 + 307200);
    EXPECT_GE(512L * 640, needed);
    EXPECT_LT(64L * 640, needed);
    // The shortest transfer that can hold a frame really does.
    const Bytes exact = t2Transfer(t2TestPixels(9), 162);
    // A 162-pair transfer has no bytes after the pixels, so its size is exactly the minimum.
    ASSERT_EQ(long(exact.size()), needed);
    Bytes frame(t2FrameSize);
    EXPECT_TRUE(kvsensor2::synchroniseFrame(exact.data(), needed, frame.data(), t2Geometry));
}

}  // namespace
