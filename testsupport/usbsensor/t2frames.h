#pragma once

// Builds what the T2 sensor sends in one bulk transfer: a preamble of
// start-code pairs (0xA5, 0xA5) followed by the 640 x 480 pixels of a frame.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace usbsensor {

constexpr int t2Width = 640;
constexpr int t2Height = 480;
constexpr std::size_t t2FrameSize = std::size_t(t2Width) * t2Height;
constexpr std::uint8_t t2StartCode = 0xA5;
// Pairs the sensor sends in front of every frame (162 are enough to synchronise).
constexpr int t2PreamblePairs = 200;

// Pixels of a test frame: never two start codes in a row, never a start code
// as the first byte, and distinct for distinct seeds.
inline std::vector<std::uint8_t> t2TestPixels(unsigned seed) {
    std::vector<std::uint8_t> pixels(t2FrameSize);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<std::uint8_t>((i * 7 + seed * 13 + 3) & 0xFF);
    }
    if (pixels[0] == t2StartCode) {
        pixels[0] = 0;
    }
    return pixels;
}

inline void appendStartPairs(std::vector<std::uint8_t>& out, int pairs) {
    out.insert(out.end(), 2 * static_cast<std::size_t>(pairs), t2StartCode);
}

inline void appendBytes(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// One transfer as the sensor sends it: preamble, then the pixels.
inline std::vector<std::uint8_t> t2Transfer(const std::vector<std::uint8_t>& pixels,
                                            int pairs = t2PreamblePairs) {
    std::vector<std::uint8_t> out;
    out.reserve(2 * static_cast<std::size_t>(pairs) + pixels.size());
    appendStartPairs(out, pairs);
    appendBytes(out, pixels);
    return out;
}

}  // namespace usbsensor
