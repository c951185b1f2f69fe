/*
 * Handles the provider's events for one open input record. A display-mode change re-enables the
 * input in the new mode and stores the mode's name. A frame with a signal updates the record's
 * signal state and goes to the record's onFrame as a pixel buffer. If the frame has no pixel
 * buffer of its own, its 8-bit 4:2:2 bytes are converted into an NV12 buffer drawn from a pool
 * kept on the record. The object is reference counted, starting at one, and deletes itself when
 * the count reaches zero.
 */
#include <libyuv/planar_functions.h>

#include <cstring>

#include "base/host_time.h"
#include "sources/decklink/zv_decklink_input.h"

namespace quillon {

decklink::Result InputCallback::queryInterface(decklink::InterfaceID, void** object) {
    if (object) *object = nullptr;
    return decklink::kNoInterface;
}

// fetch_add returns the count before the increment, so one is added to report the new count, e.g.
// 1 becomes 2.
uint32_t InputCallback::addRef() { return references_.fetch_add(1) + 1; }

uint32_t InputCallback::release() {
    // fetch_sub returns the count before the decrement; the call that leaves zero deletes the
    // object, so the caller must not touch it afterwards.
    const uint32_t left = references_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
}

decklink::Result InputCallback::videoInputFormatChanged(uint32_t events,
                                                        decklink::DisplayMode* mode, uint32_t) {
    if (!(events & decklink::kDisplayModeChanged) || !mode) return decklink::kOk;
    ZVDeckLinkInput& record = *record_;
    record.formatChanges.fetch_add(1);
    decklink::Input& input = *record.input;
    // Whatever colour format the card found, we keep taking 8-bit 4:2:2.
    input.pauseStreams();
    input.enableVideoInput(mode->displayMode(), decklink::kPixelFormat8BitYUV,
                           record.formatDetection ? decklink::kEnableFormatDetection : 0);
    input.flushStreams();
    input.startStreams();
    // The buffer matches modeName's size and is terminated by hand in case name() fills it; it is
    // copied whole under the lock so the status line never reads half a name.
    char name[sizeof record.modeName] = {};
    mode->name(name, sizeof name);
    name[sizeof name - 1] = 0;
    std::lock_guard guard(record.lock);
    std::memcpy(record.modeName, name, sizeof name);
    return decklink::kOk;
}

decklink::Result InputCallback::videoInputFrameArrived(decklink::VideoInputFrame* frame, void*) {
    if (!frame) return decklink::kOk;
    // The time the frame reached us, not the card's own time stamp, is its host time.
    const uint64_t host = HostTime::now();
    ZVDeckLinkInput& record = *record_;
    if (frame->flags() & decklink::kFrameHasNoInputSource) {
        // exchange counts a dropout only on the change from signal to none, so a run of sourceless
        // frames counts once.
        if (record.hasSignal.exchange(false)) record.dropouts.fetch_add(1);
        return decklink::kOk;
    }
    record.hasSignal = true;
    record.lastFrameHost = host;

    PixelBufferRef buffer;
    // The frame's own pixel buffer is handed on without a copy when it has one; otherwise it is
    // converted.
    if (frame->pixelBuffer(&buffer) != decklink::kOk || !buffer) buffer = copy(*frame);
    if (buffer && record.onFrame) record.onFrame(record.context, &buffer, host);
    return decklink::kOk;
}

// The frame's 8-bit 4:2:2 rows, converted to NV12 (what the encoder takes) in a buffer of the
// record's pool; nothing when the frame cannot be read.
PixelBufferRef InputCallback::copy(decklink::VideoInputFrame& frame) {
    ZVDeckLinkInput& record = *record_;
    const int32_t width = frame.width();
    const int32_t height = frame.height();
    const int32_t rowBytes = frame.rowBytes();
    // Only 8-bit YUV frames of positive size are converted; anything else yields an empty buffer
    // and no callback.
    if (width <= 0 || height <= 0 || frame.pixelFormat() != decklink::kPixelFormat8BitYUV) {
        return {};
    }
    // The pool is made on the first frame and replaced whenever the size changes, e.g. from
    // 1920x1080 to 3840x2160.
    if (!record.pool || record.poolWidth != width || record.poolHeight != height) {
        record.pool = PixelBufferPool::make(width, height, PixelFormat::nv12);
        record.poolWidth = width;
        record.poolHeight = height;
    }
    if (!record.pool) return {};
    PixelBufferRef buffer = record.pool->draw();
    const Plane& y = buffer->plane(0);
    const Plane& uv = buffer->plane(1);
    // UYVY takes 2 bytes per pixel, so a 1920-wide source row needs at least 3840 bytes, and the
    // luma plane needs at least one byte per pixel.
    if (!y.data || rowBytes < width * 2 || y.bytesPerRow < size_t(width)) return {};

    void* object = nullptr;
    if (frame.queryInterface(decklink::InterfaceID::videoBuffer, &object) != decklink::kOk ||
        !object) {
        return {};
    }
    auto* video = static_cast<decklink::VideoBuffer*>(object);
    const void* bytes = nullptr;
    bool copied = false;
    // The bytes are read only between startAccess and endAccess; the queried buffer interface is
    // released on every path once obtained.
    if (video->startAccess() == decklink::kOk) {
        if (video->bytes(&bytes) == decklink::kOk && bytes) {
            libyuv::UYVYToNV12(static_cast<const uint8_t*>(bytes), rowBytes, y.data,
                               int(y.bytesPerRow), uv.data, int(uv.bytesPerRow), width, height);
            buffer->attachments = {1, 1, 1, false};  // BT.709 video range, as SDI carries HD
            copied = true;
        }
        video->endAccess();
    }
    video->release();
    // When access or reading failed, the drawn buffer is dropped and nothing is delivered.
    return copied ? buffer : PixelBufferRef();
}

}  // namespace quillon
