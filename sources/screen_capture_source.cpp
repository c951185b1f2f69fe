/*
 * Runs one screen capture stream on its own queue and feeds its pictures on as NV12. start()
 * queues begin(), which asks plan() for a target and configuration and opens a stream whose
 * picture and end callbacks come back into this class. A failed open or an ended stream schedules
 * retry() on the main loop, which queues begin() again. stopCapture() and finish() take the stream
 * out under lock_ and release it on the queue. lock_ guards stopped_, stream_ and problem_.
 */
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

ScreenCaptureSource::~ScreenCaptureSource() { finish(); }

void ScreenCaptureSource::finish() {
    // finished_ lets the destructor and an earlier explicit call both reach finish() while the
    // teardown runs only once.
    if (finished_) return;
    finished_ = true;
    std::shared_ptr<CaptureStream> stream;
    {
        std::lock_guard guard(lock_);
        stopped_ = true;
        stream = std::move(stream_);
    }
    // Streams are ended on the queue, behind whatever round or picture is still running there.
    queue_.sync([stream = std::move(stream)]() mutable { stream.reset(); });
    // The queue is stopped only after the sync, so the stream's release has already run by then.
    queue_.stop();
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
    queue_.async([this] { begin(); });
}

void ScreenCaptureSource::stopCapture() {
    std::shared_ptr<CaptureStream> stream;
    {
        std::lock_guard guard(lock_);
        // Setting stopped_ makes any later begin() or retry round return without opening a stream.
        stopped_ = true;
        stream = std::move(stream_);
    }
    // The empty task holds the last reference taken here, so the stream is released on the queue
    // behind any work still running there, not on the calling thread.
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
        // this-> is needed because the local optional is also called plan.
        plan = this->plan(*service_);
        if (plan) {
            configuration_ = plan->configuration;
            // The opening text stays as the status until deliverConverted() clears it on the first
            // delivered picture.
            setProblem(plan->opening);
            opened = service_->startStream(
                plan->target, plan->configuration, queue_,
                {[this](const BgraImage& image, uint64_t host) { picture(image, host); },
                 [this](const std::string& reason) { ended(reason); }});
        }
    } catch (const AppError& error) {
        // Only AppError becomes a status text here; any other exception leaves begin().
        setProblem(failure(error.description));
    }
    // Reached when plan() gave nothing, startStream returned null or an AppError was caught.
    if (!opened) return retry();

    std::lock_guard guard(lock_);
    // A stop() that came during the round ends the new stream here, on the queue.
    if (!stopped_) stream_ = std::move(opened);
}

void ScreenCaptureSource::retry() {
    // The weak pointer lets a source destroyed before the delay ends turn the timer into a no-op;
    // weak_from_this needs the source to be owned by a shared_ptr.
    loop_.postAfter(kRetrySeconds, [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard guard(self->lock_);
            // A stop since then, or a stream that is already open, drops this round.
            if (self->stopped_ || self->stream_) return;
        }
        self->queue_.async([raw = self.get()] { raw->begin(); });
    });
}

void ScreenCaptureSource::ended(const std::string& reason) {
    std::shared_ptr<CaptureStream> stream;
    {
        std::lock_guard guard(lock_);
        stream = std::move(stream_);
        // The stop reason becomes the status until the next picture is delivered.
        problem_ = streamStopped(reason);
    }
    // Called from inside the stream: it goes once this call has returned.
    if (stream) queue_.async([stream] {});
    retry();
}

void ScreenCaptureSource::deliverConverted(const BgraImage& image, uint64_t host) {
    // Every picture is fitted into the planned size with black bars, so the delivered size stays
    // constant when the captured window is resized.
    const PixelBufferRef copy = copier_.convert(image, configuration_.width,
                                                configuration_.height,
                                                PixelBufferCopier::Fit::keepAspect);
    // A failed conversion drops the picture without touching the status or the counter.
    if (!copy) return;
    counter_.note(*copy, host);
    {
        std::lock_guard guard(lock_);
        // The status clears on the first delivered picture, so status() is empty while pictures
        // flow.
        if (!problem_.empty()) problem_.clear();
    }
    deliver(copy, host);
}

}  // namespace quillon
