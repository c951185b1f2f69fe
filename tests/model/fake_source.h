#pragma once

#include "sources/video_frame_source.h"

#include <mutex>

namespace quillon {

// A picture source whose statistics and status the test sets, and which hands pictures to its
// callbacks when the test pushes them.
class FakeSource : public VideoFrameSource {
public:
    FakeSource(std::string name, bool snaps = false) : VideoFrameSource(std::move(name)), snaps_(snaps) {}

    Stats stats() const override {
        std::lock_guard guard(lock_);
        return stats_;
    }
    std::string status() const override {
        std::lock_guard guard(lock_);
        return status_;
    }
    bool snapsToTimecodeFrames() const override { return snaps_; }
    bool hasEnded() const override {
        std::lock_guard guard(lock_);
        return ended_;
    }
    bool restartsWhenListed() const override { return restartsByItself; }
    std::string deviceName() const override {
        std::lock_guard guard(lock_);
        return renamed_.empty() ? VideoFrameSource::deviceName() : renamed_;
    }
    void start() override { ++starts; }

    void set(Stats stats, std::string status = {}) {
        std::lock_guard guard(lock_);
        stats_ = stats;
        status_ = std::move(status);
    }
    // The source stops by itself for good, saying why.
    void end(std::string status) {
        std::lock_guard guard(lock_);
        ended_ = true;
        status_ = std::move(status);
    }
    void push(const PixelBufferRef& picture, uint64_t host) { deliver(picture, host); }
    // The source found what it captures, and its name with it.
    void rename(std::string name) {
        std::lock_guard guard(lock_);
        renamed_ = std::move(name);
    }

    int starts = 0;
    int stops = 0;
    bool restartsByItself = true;  // set before the source ends

protected:
    void stopCapture() override { ++stops; }

private:
    const bool snaps_;
    mutable std::mutex lock_;  // guards stats_, status_, ended_ and renamed_
    Stats stats_;
    std::string status_;
    bool ended_ = false;
    std::string renamed_;
};

}  // namespace quillon
