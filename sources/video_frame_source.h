#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/pixel_buffer.h"
#include "sources/frame_callbacks.h"
#include "sources/stats.h"

namespace quillon {

// A platform capture session whose own preview can show the picture directly. Opaque here: only
// a capture device backend that has one defines it.
class PreviewSession;

// The contract every picture source fulfils. The owner sets the callbacks, then calls start();
// the source delivers each picture on its own queue, onPreview first, then onFrame. stop() clears
// both callbacks: a delivery that begins after it returned calls neither. A source serves one
// start; the owner makes a new one for every restart.
class VideoFrameSource {
  public:
    using FrameCallback = FrameCallbacks::FrameCallback;
    using PreviewCallback = FrameCallbacks::PreviewCallback;

    explicit VideoFrameSource(std::string deviceName) : deviceName_(std::move(deviceName)) {}
    virtual ~VideoFrameSource() = default;

    VideoFrameSource(const VideoFrameSource&) = delete;
    VideoFrameSource& operator=(const VideoFrameSource&) = delete;

    // Any thread. Shown, and given to receivers as the picture's name: the name given when the
    // source was made, unless the source learns better once it finds what it captures.
    virtual std::string deviceName() const { return deviceName_; }

    // Any thread; a consistent snapshot.
    virtual Stats stats() const = 0;

    // Any thread. `host` is the picture's capture time in host ticks.
    void setOnFrame(FrameCallback callback) { callbacks_.setOnFrame(std::move(callback)); }
    // Any thread. Used only by sources without a preview session.
    void setOnPreview(PreviewCallback callback) { callbacks_.setOnPreview(std::move(callback)); }

    // Null unless the source has a capture session with a preview of its own.
    virtual std::shared_ptr<PreviewSession> previewSession() const { return nullptr; }
    // Any thread. The source's state or problem in plain words; empty when there is nothing to say.
    virtual std::string status() const { return {}; }
    // Whether receivers snap the picture's timing to timecode frames.
    virtual bool snapsToTimecodeFrames() const { return false; }
    // Whether the source stopped by itself for good (its device went); the owner makes a new one
    // once the device is listed again.
    virtual bool hasEnded() const { return false; }
    // Whether the owner may make a new one by itself once the source ended. A source whose end
    // was the user's own answer (a dialog cancelled, sharing stopped) starts again only when the
    // user picks it again.
    virtual bool restartsWhenListed() const { return true; }

    // Main thread. Returns at once; opening may go on in the background, failures go to status().
    virtual void start() = 0;
    // Main thread. Clears both callbacks, then releases the platform resources.
    void stop() {
        callbacks_.clear();
        stopCapture();
    }

  protected:
    // The source's delivery queue, one picture at a time in capture order.
    void deliver(const PixelBufferRef& picture, uint64_t host) const {
        callbacks_.deliver(picture, host);
    }

    // Ends capturing and releases the platform resources; the callbacks are already cleared.
    virtual void stopCapture() = 0;

  private:
    const std::string deviceName_;
    FrameCallbacks callbacks_;
};

}  // namespace quillon
