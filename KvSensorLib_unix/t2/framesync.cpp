#include "framesync.h"

namespace kvsensor2 {

namespace {

// States of the synchronisation machine.
enum class SyncState {
    SeekHigh,       // looking for the first byte of a start-code pair
    PreambleHigh,   // first byte of a pair seen, inside the preamble
    Synchronised,   // preamble complete, pixel data not begun
    HighAfterSync,  // one high code after the preamble: a pair or the first pixel
    PixelData,      // storing pixels
    PixelHigh,      // storing pixels, a high code just stored
};

// Start-code pairs that may appear in a row inside the pixel data before the
// frame is abandoned as damaged.
constexpr int maxPairsInPixelData = 10;

int preamblePairsCounted(const FrameGeometry& geometry) { return geometry.width / 4; }

class Assembler {
public:
    Assembler(unsigned char* frame, const FrameGeometry& geometry, StartCodes codes)
        : frame_(frame), frameSize_(geometry.size()),
          preamblePairs_(preamblePairsCounted(geometry)), codes_(codes) {}

    // Feeds one byte; true when the frame is complete.
    bool feed(unsigned char b) {
        switch (state_) {
        case SyncState::SeekHigh: seekHigh(b); break;
        case SyncState::PreambleHigh: preambleHigh(b); break;
        case SyncState::Synchronised: synchronised(b); break;
        case SyncState::HighAfterSync: highAfterSync(b); break;
        case SyncState::PixelData: pixelData(b); break;
        case SyncState::PixelHigh: pixelHigh(b); break;
        }
        return stored_ >= frameSize_;
    }

private:
    void store(unsigned char b) { frame_[stored_++] = b; }
    void discard() { stored_ = 0; }

    void seekHigh(unsigned char b) {
        if (b == codes_.high) {
            state_ = SyncState::PreambleHigh;
        } else {
            pairs_ = 0;
        }
    }

    void preambleHigh(unsigned char b) {
        if (b == codes_.low && pairs_ <= preamblePairs_) {
            ++pairs_;
            state_ = SyncState::SeekHigh;
        } else if (b == codes_.low) {
            pairs_ = 0;
            state_ = SyncState::Synchronised;
        } else if (b == codes_.high) {
            pairs_ = 0;
        } else {
            pairs_ = 0;
            state_ = SyncState::SeekHigh;
        }
    }

    void synchronised(unsigned char b) {
        if (b == codes_.high) {
            store(b);
            state_ = SyncState::HighAfterSync;
        } else if (b != codes_.low) {
            store(b);
            state_ = SyncState::PixelData;
        }
    }

    void highAfterSync(unsigned char b) {
        if (b == codes_.low) {
            // The high code was one more preamble pair, not a pixel.
            pairs_ = 0;
            discard();
            state_ = SyncState::Synchronised;
        } else {
            store(b);
            state_ = SyncState::PixelData;
        }
    }

    void pixelData(unsigned char b) {
        if (b == codes_.high) {
            store(b);
            state_ = SyncState::PixelHigh;
        } else {
            pairs_ = 0;
            store(b);
        }
    }

    void pixelHigh(unsigned char b) {
        if (b == codes_.low && pairs_ > maxPairsInPixelData) {
            // Too many start codes inside the picture: the frame is damaged.
            pairs_ = 0;
            discard();
            state_ = SyncState::SeekHigh;
        } else if (b == codes_.low) {
            ++pairs_;
            store(b);
            state_ = SyncState::PixelData;
        } else if (b == codes_.high) {
            pairs_ = 0;
            store(b);
        } else {
            pairs_ = 0;
            store(b);
            state_ = SyncState::PixelData;
        }
    }

    unsigned char* frame_;
    long frameSize_;
    int preamblePairs_;
    StartCodes codes_;
    SyncState state_ = SyncState::SeekHigh;
    int pairs_ = 0;
    long stored_ = 0;
};

}  // namespace

long minimumTransferLength(const FrameGeometry& geometry) {
    // The pairs counted, plus the one that synchronises, two bytes each.
    return 2L * (preamblePairsCounted(geometry) + 2) + geometry.size();
}

bool synchroniseFrame(const unsigned char* data, long length, unsigned char* frame,
                      const FrameGeometry& geometry, StartCodes codes) {
    if (data == nullptr || frame == nullptr || geometry.size() <= 0) {
        return false;
    }
    Assembler assembler(frame, geometry, codes);
    for (long i = 0; i < length; ++i) {
        if (assembler.feed(data[i])) {
            return true;
        }
    }
    return false;
}

}  // namespace kvsensor2
