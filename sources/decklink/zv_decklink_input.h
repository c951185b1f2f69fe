#pragma once

// The input record behind the C interface, for the wrapper and its tests.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/pixel_buffer.h"
#include "sources/decklink/decklink_api.h"
#include "sources/decklink/zv_decklink.h"

namespace quillon {
class InputCallback;
}

struct ZVDeckLinkInput {
    quillon::decklink::Device* device = nullptr;
    quillon::decklink::Input* input = nullptr;
    quillon::InputCallback* callback = nullptr;
    ZVDeckLinkFrameFunction onFrame = nullptr;
    void* context = nullptr;  // not owned
    bool formatDetection = false;
    std::atomic<bool> hasSignal{false};
    std::atomic<uint64_t> lastFrameHost{0};  // 0: no frame with a signal yet
    std::atomic<int32_t> dropouts{0};
    std::atomic<int32_t> formatChanges{0};
    std::mutex lock;  // guards modeName
    char modeName[64] = {};
    // On the provider's thread only.
    std::shared_ptr<quillon::PixelBufferPool> pool;
    int32_t poolWidth = 0;
    int32_t poolHeight = 0;
};

namespace quillon {

// Frames whose signal is older than this read as no signal.
inline constexpr double kSignalTimeoutSeconds = 0.5;

// zvdl_input_status as it reads at host time `now`.
int32_t zvdlInputStatusAt(ZVDeckLinkInput* input, uint64_t now, char* buffer, int32_t size);

// The provider's callback object: format changes and frames of one input record.
class InputCallback final : public decklink::InputCallback {
  public:
    explicit InputCallback(ZVDeckLinkInput* record) : record_(record) {}

    decklink::Result queryInterface(decklink::InterfaceID id, void** object) override;
    uint32_t addRef() override;
    uint32_t release() override;
    decklink::Result videoInputFormatChanged(uint32_t events, decklink::DisplayMode* mode,
                                             uint32_t detectedSignalFlags) override;
    decklink::Result videoInputFrameArrived(decklink::VideoInputFrame* frame,
                                            void* audio) override;

  private:
    ~InputCallback() override = default;
    PixelBufferRef copy(decklink::VideoInputFrame& frame);

    ZVDeckLinkInput* const record_;  // not owned
    std::atomic<uint32_t> references_{1};
};

}  // namespace quillon
