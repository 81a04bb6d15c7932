#pragma once

#include <cstddef>

namespace kvsensor2 {

// The T2 sensor marks no frame boundaries of its own: each frame arrives inside
// one bulk transfer behind a run of start-code pairs. FrameSync finds the frame
// in one filled transfer buffer and assembles its pixels in a frame buffer.
struct StartCodes {
    unsigned char high = 0xA5;
    unsigned char low = 0xA5;
};

struct FrameGeometry {
    int width = 640;
    int height = 480;
    long size() const { return static_cast<long>(width) * height; }
};

// Bytes a transfer needs at least: the synchronising preamble and one frame.
long minimumTransferLength(const FrameGeometry& geometry);

// Runs the synchronisation over data[0 .. length) and stores the pixels in
// frame (geometry.size() bytes). Returns true when a whole frame was stored;
// the rest of the buffer is then not looked at. Every call starts afresh: a
// frame must lie wholly inside one buffer. The frame buffer's content is
// overwritten from its start whenever a preamble is found, complete or not.
bool synchroniseFrame(const unsigned char* data, long length, unsigned char* frame,
                      const FrameGeometry& geometry, StartCodes codes = StartCodes());

}  // namespace kvsensor2
