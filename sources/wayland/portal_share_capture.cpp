#include "portal_share_capture.h"

#include <unistd.h>

#include "base/app_error.h"
#include "sources/screen_capture_texts.h"
#include "sources/screen_share_list.h"
#include "sources/wayland/pipewire_stream.h"

namespace quillon {

namespace texts = ScreenCaptureTexts;

std::shared_ptr<PortalShareCapture> PortalShareCapture::make(std::string name, MainLoop& loop,
                                                            Options options) {
    return std::make_shared<PortalShareCapture>(std::move(name), loop, std::move(options));
}

PortalShareCapture::PortalShareCapture(std::string name, MainLoop& loop, Options options)
    : VideoFrameSource(std::move(name)),
      loop_(loop),
      options_(std::move(options)),
      restoreToken_(options_.restoreToken) {}

PortalShareCapture::~PortalShareCapture() {
    // Any thread, the stream's and the portal's own included: both end on the queue, the stream
    // first (a desktop's portal may fall over when a session closes under a running stream).
    queue_.async([stream = std::shared_ptr<CaptureStream>(std::move(stream_)),
                  portal = std::shared_ptr<PortalSession>(std::move(portal_))]() mutable {
        stream.reset();
        portal.reset();
    });
    queue_.finishInBackground();
}

std::string PortalShareCapture::status() const {
    std::lock_guard guard(lock_);
    return problem_;
}

bool PortalShareCapture::hasEnded() const {
    std::lock_guard guard(lock_);
    return ended_;
}

void PortalShareCapture::setProblem(std::string problem) {
    std::lock_guard guard(lock_);
    problem_ = std::move(problem);
}

void PortalShareCapture::start() {
    queue_.async([weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->begin();
    });
}

void PortalShareCapture::stopCapture() {
    {
        std::lock_guard guard(lock_);
        stopped_ = true;
    }
    queue_.async([weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->stream_.reset();
            self->portal_.reset();
        }
    });
}

void PortalShareCapture::begin() {
    {
        std::lock_guard guard(lock_);
        if (stopped_ || ended_) return;
    }
    // A new round asks anew: what the last one left goes first.
    stream_.reset();
    portal_.reset();
    setProblem(texts::kAskingDesktop);
    const auto weak = weak_from_this();
    // The handlers run on the portal's thread and hand over to the queue.
    PortalSession::Handlers handlers{
        [weak](PortalSession::Started started) {
            const auto self = weak.lock();
            if (!self) {
                ::close(started.fd);
                return;
            }
            self->queue_.async([weak, started = std::move(started)] {
                if (const auto again = weak.lock()) {
                    again->started(started);
                } else {
                    ::close(started.fd);
                }
            });
        },
        [weak](const std::string& sentence) {
            if (const auto self = weak.lock()) {
                self->queue_.async([weak, sentence] {
                    if (const auto again = weak.lock()) again->portalEnded(sentence);
                });
            }
        }};
    try {
        portal_ = std::make_unique<PortalSession>(options_.busAddress, restoreToken_, std::move(handlers));
    } catch (const std::exception& error) {
        // No memory or thread for the session: the next round tries again.
        streamStopped(error.what());
    }
}

void PortalShareCapture::started(PortalSession::Started started) {
    {
        std::lock_guard guard(lock_);
        if (stopped_ || ended_ || !portal_) {
            ::close(started.fd);
            return;
        }
    }
    if (!started.restoreToken.empty() && started.restoreToken != restoreToken_) {
        restoreToken_ = started.restoreToken;
        std::lock_guard guard(lock_);
        if (options_.saveToken && !stopped_) {
            loop_.post([save = options_.saveToken, token = restoreToken_] { save(token); });
        }
    }
    setProblem(texts::sharing(deviceName()));
    const auto weak = weak_from_this();
    try {
        stream_ = startPipeWireStream(
            started.fd, started.node, kDeliveryLabel, queue_.context(),
            {[weak](const CapturedImage& image, uint64_t host) {
                 if (const auto self = weak.lock()) self->picture(image, host);
             },
             [weak](const std::string& reason) {
                 if (const auto self = weak.lock()) self->streamStopped(reason);
             }});
    } catch (const std::exception& error) {
        // No PipeWire, or no memory or thread for the stream: the next round tries again.
        streamStopped(error.what());
    }
}

void PortalShareCapture::portalEnded(const std::string& sentence) {
    stream_.reset();
    portal_.reset();
    std::lock_guard guard(lock_);
    if (stopped_) return;
    ended_ = true;
    problem_ = sentence;
}

void PortalShareCapture::streamStopped(const std::string& reason) {
    // Called from inside the stream: it goes once this call has returned. The portal's session
    // stays until the next round, so that a desktop that ended the sharing is heard (and not
    // asked again) before then.
    if (stream_) queue_.async([stream = std::shared_ptr<CaptureStream>(std::move(stream_))] {});
    {
        std::lock_guard guard(lock_);
        if (stopped_ || ended_) return;
        problem_ = texts::sharingStopped(reason);
    }
    retry();
}

void PortalShareCapture::retry() {
    // Under the lock: once a stop has returned nothing more reaches the main loop, which may go
    // right after its owner stopped the source.
    std::lock_guard guard(lock_);
    if (stopped_) return;
    loop_.postAfter(kRetrySeconds, [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        self->queue_.async([weak] {
            if (const auto again = weak.lock()) again->begin();
        });
    });
}

void PortalShareCapture::picture(const CapturedImage& image, uint64_t host) {
    const auto size = ScreenShareList::fit(image.width, image.height);
    const PixelBufferRef copy =
        copier_.convert(image, size.width, size.height, PixelBufferCopier::Fit::keepAspect);
    if (!copy) return;
    counter_.note(*copy, host);
    {
        std::lock_guard guard(lock_);
        if (!problem_.empty()) problem_.clear();
    }
    deliver(copy, host);
}

}  // namespace quillon
