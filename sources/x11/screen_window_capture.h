#pragma once

#include <atomic>
#include <memory>

#include "sources/video_monitors.h"
#include "sources/x11/screen_capture_source.h"

namespace quillon {

// The window of a video monitor (Pro Tools' Video window, Xjadeo's window) as a picture source:
// found anew every round until there is one, captured alone (also when covered) without the
// cursor, delivered at 1920 x 1080 with its picture fitted in, at most 60 times a second, and
// only when the picture changed, so a paused film costs no conversion and sends nothing.
class ScreenWindowCapture final : public ScreenCaptureSource {
public:
    static constexpr const char* kQueueLabel = "baravel.screen.capture";
    static constexpr int kWidth = 1920;
    static constexpr int kHeight = 1080;
    static constexpr double kFrameInterval = 1.0 / 60;

    static std::shared_ptr<ScreenWindowCapture> make(MainLoop& loop,
                                                     std::shared_ptr<ScreenCaptureService> service);
    ScreenWindowCapture(MainLoop& loop, std::shared_ptr<ScreenCaptureService> service);

    bool snapsToTimecodeFrames() const override { return true; }
    // The monitor whose window was found last; Pro Tools' until one is.
    std::string deviceName() const override;

private:
    std::optional<Plan> plan(ScreenCaptureService& service) override;
    void picture(const BgraImage& image, uint64_t host) override;
    std::string failure(const std::string& reason) const override;
    std::string streamStopped(const std::string& reason) const override;

    uint64_t lastFingerprint_ = 0;  // on the queue only
    // Written on the queue by each round that finds a window; read on any thread.
    std::atomic<const VideoMonitor*> found_;
};

}  // namespace quillon
