#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "sources/video_frame_source.h"

namespace quillon {

// What a picture source handed to its frame callback, and a bounded wait for it.
class PictureCollector {
  public:
    struct Picture {
        PixelBufferRef buffer;
        uint64_t host = 0;
        std::string thread;
    };

    VideoFrameSource::FrameCallback callback() {
        return [this](const PixelBufferRef& buffer, uint64_t host) { add(buffer, host); };
    }

    void add(const PixelBufferRef& buffer, uint64_t host) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard guard(lock_);
        pictures_.push_back({buffer, host, name});
        changed_.notify_all();
    }

    // Waits, at most 10 seconds, until `count` pictures came.
    bool waitFor(size_t count) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(10),
                                 [&] { return pictures_.size() >= count; });
    }

    std::vector<Picture> pictures() const {
        std::lock_guard guard(lock_);
        return pictures_;
    }

  private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Picture> pictures_;
};

// Luma of a picture at (x, y).
inline int lumaAt(const PixelBuffer& picture, int x, int y) {
    const Plane& plane = picture.plane(0);
    return plane.data[size_t(y) * plane.bytesPerRow + size_t(x)];
}

// Waits, at most 10 seconds, for `done` to hold, checking every millisecond.
template <typename Done>
bool eventually(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace quillon
