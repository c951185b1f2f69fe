#pragma once

#include <memory>
#include <string>

#include "sources/x11/screen_capture_source.h"

namespace quillon {

// One display or application window, chosen by its share-list identifier, as a picture source:
// fitted into 1920 pixels, with the cursor drawn in, at most 30 pictures a second, every picture
// delivered. It keeps trying every 2 seconds while the display or window is gone.
class ScreenShareCapture final : public ScreenCaptureSource {
public:
    static constexpr const char* kQueueLabel = "quillon.screenshare";
    static constexpr double kFrameInterval = 1.0 / 30;

    // `name` is the list entry's name, or "the screen" when the entry is gone.
    static std::shared_ptr<ScreenShareCapture> make(std::string sourceID, std::string name,
                                                    MainLoop& loop,
                                                    std::shared_ptr<ScreenCaptureService> service);
    ScreenShareCapture(std::string sourceID, std::string name, MainLoop& loop,
                       std::shared_ptr<ScreenCaptureService> service);

    const std::string& sourceID() const { return sourceID_; }

private:
    std::optional<Plan> plan(ScreenCaptureService& service) override;
    void picture(const BgraImage& image, uint64_t host) override;
    std::string failure(const std::string& reason) const override;
    std::string streamStopped(const std::string& reason) const override;

    const std::string sourceID_;
};

}  // namespace quillon
