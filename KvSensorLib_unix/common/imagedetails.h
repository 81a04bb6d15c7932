#pragma once

#include "model.h"

#include <cstdint>

namespace KVSENSOR_NAMESPACE {

// The statistics record written over the first bytes of every delivered
// frame. Values are unsigned little-endian, each cut to its field's width.
struct ImageDetails {
    static constexpr int size = 11;
    static constexpr std::uint8_t marker = 11;

    unsigned fps = 0;          // frames of the last full second
    unsigned dfps = 0;         // short transfers of the last full second
    unsigned blanking = 0;     // horizontal blanking
    std::uint32_t length = 0;  // bytes received for the frame

    // Writes the record over frame[0 .. size).
    void writeTo(unsigned char* frame) const;
};

}  // namespace KVSENSOR_NAMESPACE
