#pragma once

// The sensor references a test creates. The fixture's teardown deletes every
// one the test left, whatever the test body did (an assertion that fails
// half-way returns before the body's own stop and delete): deleting a
// streaming reference stops it and waits for the reader's clean-up, so no
// driver thread outlives the test or calls back into a destroyed fixture.

#include <algorithm>
#include <mutex>
#include <vector>

class References {
public:
    using Delete = void (*)(void* r);

    explicit References(Delete deleteReference) : deleteReference_(deleteReference) {}
    References(const References&) = delete;
    References& operator=(const References&) = delete;

    // Keeps r for the teardown; returns it.
    void* keep(void* r) {
        std::lock_guard<std::mutex> lock(mutex_);
        live_.push_back(r);
        return r;
    }

    // Deletes r now, on any thread (inside one of its own callbacks too),
    // unless the teardown has taken it already.
    void deleteNow(void* r) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto at = std::find(live_.begin(), live_.end(), r);
            if (at == live_.end()) return;
            live_.erase(at);
        }
        deleteReference_(r);
    }

    // The teardown: deletes every reference kept and not yet deleted.
    void deleteAll() {
        std::vector<void*> left;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            left.swap(live_);
        }
        for (void* r : left) deleteReference_(r);
    }

    // For a test whose callbacks use the test's own locals: declared after
    // them, the guard deletes every reference left, ending its stream, before
    // those locals go.
    struct Guard {
        References& references;
        ~Guard() { references.deleteAll(); }
    };
    [[nodiscard]] Guard deleteAllOnExit() { return Guard{*this}; }

private:
    Delete deleteReference_;
    std::mutex mutex_;
    std::vector<void*> live_;
};
