/*
 * Captures a DeckLink input through the zvdl_* functions. start() matches the device name to the
 * provider's index and opens that input with frameArrived as its frame function. Frames reach this
 * source's deliver through a shared Relay. lock_ guards the handle and the problem text between
 * the caller's thread and the provider's thread. Failures are stored for status() to show rather
 * than thrown, and destruction from inside a frame's own delivery is detected through a
 * thread-local marker and handed to a detached thread.
 */
#include "decklink_input_capture.h"

#include <thread>
#include <utility>

#include "sources/capture_device_texts.h"
#include "sources/utf8_text.h"

namespace quillon {

namespace {

constexpr int32_t kNameBytes = 256;
constexpr int32_t kErrorBytes = 256;
constexpr int32_t kStatusBytes = 64;

// The source whose frame is being handed on by this thread, if any.
thread_local const void* tDelivering = nullptr;

}  // namespace

std::vector<std::string> DeckLinkInputCapture::devices() {
    std::vector<std::string> names;
    const int32_t count = zvdl_input_count();
    for (int32_t index = 0; index < count; ++index) {
        // Zero-filled, so a name the provider does not write comes out empty.
        char name[kNameBytes] = {};
        zvdl_input_name(index, name, kNameBytes);
        names.push_back(Utf8Text::valid(name));
    }
    return names;
}

DeckLinkInputCapture::DeckLinkInputCapture(std::string deviceName)
    : VideoFrameSource(std::move(deviceName)), relay_(std::make_shared<Relay>()) {
    // The relay's back pointer is cleared only when the source is destroyed from inside its own
    // frame delivery.
    relay_->owner = this;
}

DeckLinkInputCapture::~DeckLinkInputCapture() {
    ZVDeckLinkInput* handle;
    {
        std::lock_guard guard(lock_);
        // The handle is taken under the lock but closed outside it, so status() is not held up
        // while the close waits for the provider.
        handle = std::exchange(handle_, nullptr);
    }
    if (!handle) return;
    // tDelivering equals this only while frameArrived on this very thread is inside deliver for
    // this source.
    if (tDelivering != this) {
        zvdl_input_close(handle);
        return;
    }
    // A frame's own callback let the source go: closing here would wait for the provider's
    // thread, which is this one. Later frames find no owner until the input is closed.
    relay_->owner = nullptr;
    // The lambda's copy of relay_ keeps the Relay alive after this object is gone, until the close
    // returns.
    std::thread([handle, relay = relay_] { zvdl_input_close(handle); }).detach();
}

void DeckLinkInputCapture::start() {
    const auto names = devices();
    // index stays -1 when no device has exactly this name; with two devices of the same name, the
    // first wins.
    int32_t index = -1;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == deviceName()) {
            index = int32_t(i);
            break;
        }
    }
    if (index < 0) {
        std::lock_guard guard(lock_);
        problem_ = CaptureDeviceTexts::deckLinkMissing(deviceName());
        return;
    }
    char error[kErrorBytes] = {};
    ZVDeckLinkInput* opened = zvdl_input_open(index, frameArrived, relay_.get(), error, kErrorBytes);
    std::lock_guard guard(lock_);
    if (opened) {
        handle_ = opened;
    } else {
        // If the provider leaves the error text empty, problem_ stays empty and status() shows
        // nothing.
        problem_ = error;
    }
}

void DeckLinkInputCapture::stopCapture() {
    ZVDeckLinkInput* handle;
    {
        std::lock_guard guard(lock_);
        handle = std::exchange(handle_, nullptr);
    }
    zvdl_input_close(handle);
}

std::string DeckLinkInputCapture::status() const {
    std::lock_guard guard(lock_);
    // A stored problem outranks the live signal line.
    if (!problem_.empty()) return CaptureDeviceTexts::warning(problem_);
    if (!handle_) return {};
    char line[kStatusBytes] = {};
    // The status is read under lock_, so it cannot race stopCapture or the destructor taking the
    // handle.
    zvdl_input_status(handle_, line, kStatusBytes);
    // The provider's "no signal" line is swapped for a sentence that names the device.
    if (std::string(line) == CaptureDeviceTexts::kNoSignal) {
        return CaptureDeviceTexts::deckLinkNoSignal(deviceName());
    }
    return CaptureDeviceTexts::deckLinkInput(deviceName(), line);
}

void DeckLinkInputCapture::frameArrived(void* context, const ZVPixelBuffer* buffer,
                                        uint64_t host) {
    DeckLinkInputCapture* self = static_cast<Relay*>(context)->owner;
    // owner is null after the destructor ran inside a delivery; a null buffer or an empty
    // reference is skipped too.
    if (!self || !buffer || !*buffer) return;
    self->counter_.note(**buffer, host);
    // The previous marker is saved and restored so that a delivery nested on the same thread
    // unwinds correctly.
    const void* outer = std::exchange(tDelivering, self);
    self->deliver(*buffer, host);
    tDelivering = outer;
}

}  // namespace quillon
