#include "screen_capture_source.h"

#include "base/app_error.h"

namespace quillon {

ScreenCaptureSource::ScreenCaptureSource(std::string deviceName, const std::string& queueLabel,
                                         MainLoop& loop,
                                         std::shared_ptr<ScreenCaptureService> service)
    : VideoFrameSource(std::move(deviceName)),
      loop_(loop),
      service_(std::move(service)),
      queue_(queueLabel) {}

ScreenCaptureSource::~ScreenCaptureSource() {
    // The last reference may go on any thread, the queue's own included (from inside a picture
    // of the stream), so nothing here waits. The stream is ended on the queue behind whatever
    // runs there; the queue's thread then ends by itself. Closures still queued hold the source
    // weakly and find it gone.
    std::shared_ptr<CaptureStream> stream;
    {
        std::lock_guard guard(lock_);
        stopped_ = true;
        stream = std::move(stream_);
    }
    if (stream) queue_.async([stream = std::move(stream)] {});
    queue_.finishInBackground();
}

std::string ScreenCaptureSource::status() const {
    std::lock_guard guard(lock_);
    return problem_;
}

void ScreenCaptureSource::setProblem(std::string problem) {
    std::lock_guard guard(lock_);
    problem_ = std::move(problem);
}

void ScreenCaptureSource::start() {
    queue_.async([weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->begin();
    });
}

void ScreenCaptureSource::stopCapture() {
    std::shared_ptr<CaptureStream> stream;
    {
        std::lock_guard guard(lock_);
        stopped_ = true;
        stream = std::move(stream_);
    }
    if (stream) queue_.async([stream] {});
}

void ScreenCaptureSource::begin() {
    {
        std::lock_guard guard(lock_);
        if (stopped_) return;
    }
    std::optional<Plan> plan;
    std::unique_ptr<CaptureStream> opened;
    try {
        plan = this->plan(*service_);
        if (plan) {
            configuration_ = plan->configuration;
            setProblem(plan->opening);
            // The stream may outlive the source by a picture: it holds the source weakly.
            opened = service_->startStream(
                plan->target, plan->configuration, queue_,
                {[weak = weak_from_this()](const BgraImage& image, uint64_t host) {
                     if (const auto self = weak.lock()) self->picture(image, host);
                 },
                 [weak = weak_from_this()](const std::string& reason) {
                     if (const auto self = weak.lock()) self->ended(reason);
                 }});
        }
    } catch (const AppError& error) {
        setProblem(failure(error.description));
    } catch (const std::exception& error) {
        // Out of memory, no thread: the round failed, and the next one tries again.
        setProblem(failure(error.what()));
    }
    if (!opened) return retry();

    std::lock_guard guard(lock_);
    // A stop() that came during the round ends the new stream here, on the queue.
    if (!stopped_) stream_ = std::move(opened);
}

void ScreenCaptureSource::retry() {
    // Under the lock: once a stop has returned nothing more reaches the main loop, which may go
    // right after its owner stopped the source.
    std::lock_guard guard(lock_);
    if (stopped_) return;
    loop_.postAfter(kRetrySeconds, [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard guard(self->lock_);
            if (self->stopped_ || self->stream_) return;
        }
        self->queue_.async([weak] {
            if (const auto again = weak.lock()) again->begin();
        });
    });
}

void ScreenCaptureSource::ended(const std::string& reason) {
    std::shared_ptr<CaptureStream> stream;
    {
        std::lock_guard guard(lock_);
        stream = std::move(stream_);
        problem_ = streamStopped(reason);
    }
    // Called from inside the stream: it goes once this call has returned.
    if (stream) queue_.async([stream] {});
    retry();
}

void ScreenCaptureSource::deliverConverted(const BgraImage& image, uint64_t host) {
    const PixelBufferRef copy = copier_.convert(image, configuration_.width,
                                                configuration_.height,
                                                PixelBufferCopier::Fit::keepAspect);
    if (!copy) return;
    counter_.note(*copy, host);
    {
        std::lock_guard guard(lock_);
        if (!problem_.empty()) problem_.clear();
    }
    deliver(copy, host);
}

}  // namespace quillon
