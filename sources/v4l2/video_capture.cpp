/*
 * Opens a capture camera by its unique ID and feeds each of its pictures first to a preview
 * session, then to the frame source's delivery. make() checks the node before opening it, and the
 * destructor retires the stream.
 */
#include "video_capture.h"

#include "base/app_error.h"
#include "sources/capture_device_texts.h"
#include "sources/v4l2/v4l2_devices.h"

namespace quillon {

std::shared_ptr<VideoCapture> VideoCapture::make(std::shared_ptr<V4l2Io> io,
                                                 const std::string& uniqueID) {
    const auto node = findV4l2Node(*io, uniqueID);
    if (!node) throw AppError(CaptureDeviceTexts::kNotFound);
    // An inaccessible node fails here with the refusal text, before any attempt to open it.
    if (!node->accessible) throw AppError(CaptureDeviceTexts::refused(node->name));
    auto stream = V4l2Stream::open(std::move(io), *node);
    return std::shared_ptr<VideoCapture>(new VideoCapture(node->name, std::move(stream)));
}

VideoCapture::VideoCapture(std::string name, std::shared_ptr<V4l2Stream> stream)
    : VideoFrameSource(std::move(name)),
      stream_(std::move(stream)),
      session_(std::make_shared<PreviewSession>()) {}

VideoCapture::~VideoCapture() { stream_->retire(); }

void VideoCapture::start() {
    if (started_) return;
    started_ = true;
    // The callback holds `this` without a reference; retire() in the destructor ends the loop
    // before the object goes.
    stream_->start([this](const PixelBufferRef& picture, uint64_t host) {
        session_->offer(picture);
        deliver(picture, host);
    });
}

}  // namespace quillon
