#pragma once

#include <memory>
#include <string>

#include "sources/preview_session.h"
#include "sources/v4l2/v4l2_io.h"
#include "sources/v4l2/v4l2_stream.h"
#include "sources/video_frame_source.h"

namespace quillon {

// A camera, capture dongle or any other V4L2 capture device as the picture. Made from the
// device's unique identifier (opening and setting it up may fail with the sentence for the
// user); streams on the queue "baravel.video.capture", hands every picture to its preview
// session and then to onFrame, and counts the pictures the device lost.
class VideoCapture final : public VideoFrameSource {
  public:
    // Throws AppError.
    static std::shared_ptr<VideoCapture> make(std::shared_ptr<V4l2Io> io,
                                              const std::string& uniqueID);
    ~VideoCapture() override;

    Stats stats() const override { return stream_->stats(); }
    // Empty while the device streams; why it stopped once it did.
    std::string status() const override { return stream_->problem(); }
    std::shared_ptr<PreviewSession> previewSession() const override { return session_; }
    bool hasEnded() const override { return stream_->ended(); }
    void start() override;

    const CaptureFormat& format() const { return stream_->format(); }

  protected:
    void stopCapture() override { stream_->stop(); }

  private:
    VideoCapture(std::string name, std::shared_ptr<V4l2Stream> stream);

    const std::shared_ptr<V4l2Stream> stream_;
    const std::shared_ptr<PreviewSession> session_;
    bool started_ = false;  // main thread only
};

}  // namespace quillon
