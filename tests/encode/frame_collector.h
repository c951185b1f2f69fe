/*
 * Gathers the frames an encoder delivers, so a test can wait for them on its own thread. The
 * callback from sink() appends under the mutex and wakes waiters, waitFor blocks up to 60 s until
 * at least `count` frames are held, and frames() returns a copy. The callback captures this, so
 * the collector must outlive every call the encoder makes to it.
 */
#pragma once

#include "encode/encoded_frame.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace quillon {

// Collects what an encoder delivers, and lets a test wait for it.
class FrameCollector {
public:
    std::function<void(const EncodedFrame&)> sink() {
        return [this](const EncodedFrame& frame) {
            std::lock_guard guard(lock_);
            frames_.push_back(frame);
            changed_.notify_all();
        };
    }

    bool waitFor(size_t count) {
        std::unique_lock guard(lock_);
        // Returns false only when the 60 s run out with fewer frames than `count`.
        return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return frames_.size() >= count; });
    }

    std::vector<EncodedFrame> frames() {
        std::lock_guard guard(lock_);
        // The copy is taken under the lock, so frames that arrive later don't change what the
        // caller holds.
        return frames_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<EncodedFrame> frames_;
};

}  // namespace quillon
