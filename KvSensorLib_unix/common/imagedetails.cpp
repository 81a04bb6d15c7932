/*
 * Serialises the statistics record into a frame's first eleven bytes: the marker, then fps, dfps
 * and blanking in two bytes each and length in four, least significant byte first.
 */
#include "imagedetails.h"

namespace KVSENSOR_NAMESPACE {

namespace {

// Bits above 16 are dropped: 0x12345 stores 0x45, then 0x23.
void put16(unsigned char* at, unsigned value) {
    at[0] = static_cast<unsigned char>(value & 0xFF);
    at[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

void put32(unsigned char* at, std::uint32_t value) {
    put16(at, value & 0xFFFF);
    put16(at + 2, value >> 16);
}

}  // namespace

void ImageDetails::writeTo(unsigned char* frame) const {
    frame[0] = marker;
    put16(frame + 1, fps);
    put16(frame + 3, dfps);
    put16(frame + 5, blanking);
    put32(frame + 7, length);
}

}  // namespace KVSENSOR_NAMESPACE
