#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/main_loop.h"
#include "base/serial_queue.h"
#include "sources/frame_counter.h"
#include "sources/pixel_buffer_copier.h"
#include "sources/video_frame_source.h"
#include "sources/windows.h"

namespace quillon {

// What the two screen captures share: a round that looks for what to capture and opens a stream
// on the source's queue, a new round 2 seconds after every failure or stream stop (posted on the
// main loop), the problem sentence, and the delivery of converted pictures. Subclasses say what
// a round captures and how its pictures are treated. Made with std::make_shared only; the last
// reference may go on any thread, the source's own queue included, and nothing waits for it.
class ScreenCaptureSource : public VideoFrameSource,
                            public std::enable_shared_from_this<ScreenCaptureSource> {
public:
    static constexpr double kRetrySeconds = 2.0;

    ~ScreenCaptureSource() override;

    Stats stats() const override { return counter_.stats(); }
    std::string status() const override;
    // Runs the first round on the queue.
    void start() override;

protected:
    struct Plan {
        StreamTarget target;
        StreamConfiguration configuration;
        std::string opening;  // the problem sentence until the first picture
    };

    ScreenCaptureSource(std::string deviceName, const std::string& queueLabel, MainLoop& loop,
                        std::shared_ptr<ScreenCaptureService> service);

    // On the queue. What to capture, or nothing after setting the problem. May throw AppError.
    virtual std::optional<Plan> plan(ScreenCaptureService& service) = 0;
    // On the queue, for every captured picture of the running stream.
    virtual void picture(const BgraImage& image, uint64_t host) = 0;
    virtual std::string failure(const std::string& reason) const = 0;
    virtual std::string streamStopped(const std::string& reason) const = 0;

    // Converts `image` into the configured size, notes it and hands it on; nothing when no
    // buffer can be had.
    void deliverConverted(const BgraImage& image, uint64_t host);
    void setProblem(std::string problem);

    void stopCapture() override;

private:
    void begin();
    void retry();
    void ended(const std::string& reason);

    MainLoop& loop_;
    const std::shared_ptr<ScreenCaptureService> service_;
    FrameCounter counter_;
    PixelBufferCopier copier_;         // on the queue only
    StreamConfiguration configuration_;  // of the running stream; on the queue only

    mutable std::mutex lock_;  // guards problem_, stopped_ and stream_
    std::string problem_;
    bool stopped_ = false;
    std::shared_ptr<CaptureStream> stream_;

    SerialQueue queue_;
};

}  // namespace quillon
