#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/serial_queue.h"
#include "sources/frame_counter.h"
#include "sources/v4l2/capture_picture.h"
#include "sources/v4l2/v4l2_devices.h"
#include "sources/v4l2/v4l2_format.h"

namespace quillon {

// One open V4L2 capture node streaming through memory-mapped buffers on its own queue. Made
// configured (format chosen and set, buffers mapped); run() streams until stop() or until the
// device goes. Shared by the capture source and the closure that runs on its queue, so that it
// outlives whichever lets go last.
class V4l2Stream : public std::enable_shared_from_this<V4l2Stream> {
  public:
    static constexpr const char* kQueueLabel = "baravel.video.capture";
    static constexpr int kBufferCount = 4;
    // Failed buffers in a row after which the device is taken as gone.
    static constexpr int kMaxFailuresInARow = 30;

    using Deliver = std::function<void(const PixelBufferRef& picture, uint64_t host)>;

    // Throws AppError with the sentence for the user when the node cannot be opened and set up.
    static std::shared_ptr<V4l2Stream> open(std::shared_ptr<V4l2Io> io, const V4l2Node& node);
    ~V4l2Stream();

    const CaptureFormat& format() const { return format_; }

    // Main thread, once: streams on the queue and hands each picture to `deliver` there.
    void start(Deliver deliver);
    // Any thread: the stream ends on its queue; returns at once.
    void stop();
    // From the owner's destructor: stops and lets the queue go without waiting on it when called
    // from the queue itself (a picture's callback may hold the owner's last reference).
    void retire();

    Stats stats() const;
    std::string problem() const;
    // Whether the stream ended by itself (the device went), not by stop().
    bool ended() const { return ended_.load(); }

  private:
    struct Mapped {
        void* address = nullptr;
        size_t length = 0;
    };

    V4l2Stream(std::shared_ptr<V4l2Io> io, int fd, std::string name);
    void configure();
    void run(Deliver deliver);
    // One finished buffer: false when the stream must end.
    bool take(const Deliver& deliver);
    void end(std::string problem);
    void release();

    const std::shared_ptr<V4l2Io> io_;
    const int fd_;
    const std::string name_;
    const int wake_;  // eventfd that stop() writes to break the wait
    CaptureFormat format_;
    std::vector<Mapped> buffers_;
    CapturePicture picture_;  // on the queue only
    FrameCounter counter_;
    std::atomic<int64_t> dropped_{0};
    int64_t lastSequence_ = -1;  // on the queue only
    int failuresInARow_ = 0;     // on the queue only

    std::atomic<bool> stopped_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> ownerGone_{false};
    std::atomic<std::thread::id> queueThread_{};
    mutable std::mutex lock_;  // guards problem_
    std::string problem_;
    std::shared_ptr<SerialQueue> queue_;
};

}  // namespace quillon
