#pragma once

// Holds one frame callback of a stream until the test lets it go: a stream
// stopped meanwhile cannot end its clean-up, which waits for the processor
// thread, so the test decides when the clean-up ends.

#include <atomic>
#include <chrono>
#include <thread>

class FrameHold {
public:
    // The next frame callback is held.
    void arm() { armed_ = true; }
    // Call from the frame callback.
    void inFrameCallback() {
        if (!armed_.exchange(false)) return;
        holding_ = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!letGo_ && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    bool waitUntilHolding() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!holding_ && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return holding_;
    }
    void letGo() { letGo_ = true; }

    // Lets the callback go when the test ends, also early. Declared after the
    // guard that deletes the references, it acts first: a reference whose
    // clean-up waits for the callback could not be deleted.
    struct LetGoOnExit {
        FrameHold& hold;
        ~LetGoOnExit() { hold.letGo(); }
    };
    [[nodiscard]] LetGoOnExit letGoOnExit() { return LetGoOnExit{*this}; }

private:
    std::atomic<bool> armed_{false};
    std::atomic<bool> holding_{false};
    std::atomic<bool> letGo_{false};
};
