/*
 * Runs one thread that produces numbered pictures on a schedule fixed at its start, draws each
 * into a pooled NV12 buffer, and delivers it. start and stopCapture share lock_, stopped_ and
 * wake_: a stop before start keeps any thread from starting, and a stop wakes the waiting thread
 * so join returns.
 */
#include "synthetic_source.h"

#include <chrono>

#include "base/host_time.h"
#include "base/serial_queue.h"

namespace quillon {

SyntheticSource::SyntheticSource(Options options)
    : VideoFrameSource(options.name), options_(std::move(options)) {}

SyntheticSource::~SyntheticSource() { stopCapture(); }

SyntheticSource::Size SyntheticSource::sizeOf(int64_t frame) const {
    // With sizes {A, B} and framesPerSize 10, frame 25 picks index (25 / 10) % 2 = 0, so A.
    if (options_.framesPerSize <= 0) return options_.sizes.front();
    return options_.sizes[size_t(frame / options_.framesPerSize) % options_.sizes.size()];
}

void SyntheticSource::start() {
    std::lock_guard guard(lock_);
    // Once stopped, start never starts the thread.
    if (started_ || stopped_) return;
    started_ = true;
    thread_ = std::thread([this] {
        nameThisThread(kQueueLabel);
        run();
    });
}

void SyntheticSource::stopCapture() {
    {
        std::lock_guard guard(lock_);
        stopped_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SyntheticSource::run() {
    using Clock = std::chrono::steady_clock;
    const auto begin = Clock::now();
    const std::chrono::duration<double> interval(1.0 / options_.fps);
    for (int64_t frame = 0; options_.frameLimit <= 0 || frame < options_.frameLimit; ++frame) {
        {
            std::unique_lock guard(lock_);
            // Due times count from begin, not from the previous picture, so lateness does not add
            // up; a late picture is made at once. The wait returns true only when stopped_ is set.
            const auto due = begin + std::chrono::duration_cast<Clock::duration>(interval * frame);
            if (wake_.wait_until(guard, due, [this] { return stopped_; })) return;
        }
        const Size size = sizeOf(frame);
        // A new pool is made whenever the size changes; if one cannot be made, the thread ends.
        if (!pool_ || pool_->width() != size.width || pool_->height() != size.height) {
            pool_ = PixelBufferPool::make(size.width, size.height, PixelFormat::nv12);
            if (!pool_) return;
        }
        PixelBufferRef picture = pool_->draw();
        drawSyntheticPattern(*picture, frame);
        if (options_.stampFrames) stampSyntheticFrame(*picture, frame);
        picture->attachments = {1, 1, 1, false};
        const uint64_t host = HostTime::now();
        counter_.note(*picture, host);
        if (options_.delivered) options_.delivered(frame, host);
        deliver(picture, host);
    }
}

}  // namespace quillon
