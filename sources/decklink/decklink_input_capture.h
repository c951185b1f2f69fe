#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sources/decklink/zv_decklink.h"
#include "sources/frame_counter.h"
#include "sources/video_frame_source.h"

namespace quillon {

// The input of a DeckLink card as the picture, found by the device's display name. Frames come
// on the provider's thread; the status line tells the signal state, dropouts and format changes.
class DeckLinkInputCapture final : public VideoFrameSource {
  public:
    // The names of the devices that capture, in the provider's order.
    static std::vector<std::string> devices();

    explicit DeckLinkInputCapture(std::string deviceName);
    ~DeckLinkInputCapture() override;

    Stats stats() const override { return counter_.stats(); }
    std::string status() const override;
    // Opens the input at once, on the caller's thread.
    void start() override;

  protected:
    void stopCapture() override;

  private:
    // What the provider's frame function reaches. It outlives the source while an input that a
    // frame's own callback let go is being closed elsewhere; frames then find no owner.
    struct Relay {
        DeckLinkInputCapture* owner = nullptr;
    };

    static void frameArrived(void* context, const ZVPixelBuffer* buffer, uint64_t host);

    FrameCounter counter_;
    const std::shared_ptr<Relay> relay_;
    mutable std::mutex lock_;  // guards handle_ and problem_
    ZVDeckLinkInput* handle_ = nullptr;
    std::string problem_;
};

}  // namespace quillon
