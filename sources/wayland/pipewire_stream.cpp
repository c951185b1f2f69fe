/*
 * Connects to a PipeWire video node through a given socket fd and hands each captured picture to a
 * handler on PipeWire's loop thread. Connecting offers two formats: linear DMA-BUF, then shared
 * memory. When PipeWire settles one, formatChosen records layout and size and asks for matching
 * buffers, and process turns the newest filled buffer into a CapturedImage that points into it.
 * Every failure or end goes through end(), which posts the first reason to the control io_context,
 * where a watchdog also ends a stream whose format is never settled. The `alive_` token tells
 * posted work whether release has run.
 */
#include "pipewire_stream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <linux/dma-buf.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include "base/app_error.h"
#include "base/host_time.h"
#include "sources/screen_capture_texts.h"

namespace quillon {

namespace {
namespace texts = ScreenCaptureTexts;
using Layout = CapturedImage::Layout;

constexpr int kMaxSide = 16384;
// Buffer count asked for: preferably this many, accepted from kMinBuffers to kMaxBuffers.
constexpr int kBuffers = 8;
constexpr int kMinBuffers = 2;
constexpr int kMaxBuffers = 16;

// Both variants of a byte order share one layout; any other format yields nothing, which
// formatChosen turns into kUnsupportedFormat.
std::optional<Layout> layoutOf(uint32_t format) {
    switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
        return Layout::bgra;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
        return Layout::rgba;
    case SPA_VIDEO_FORMAT_NV12:
        return Layout::nv12;
    default:
        return std::nullopt;
    }
}

constexpr int64_t kLinearModifier = 0;  // DRM_FORMAT_MOD_LINEAR

// The formats we take, any size and rate: with `linear`, as DMA-BUFs of the linear layout only
// (what a compositor that offers nothing else gets mapped); without, in shared memory.
const spa_pod* formats(spa_pod_builder& b, bool linear) {
    // The defaults are only preferences: any size from 1x1 to kMaxSide square and any rate from
    // 0/1 to 1000/1 is accepted.
    spa_rectangle defaultSize{1920, 1080}, minSize{1, 1}, maxSize{kMaxSide, kMaxSide};
    spa_fraction defaultRate{30, 1}, minRate{0, 1}, maxRate{1000, 1};
    spa_pod_frame frame;
    spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(
        &b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(6, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx,
                               SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_NV12),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate), 0);
    // Mandatory, so this offer matches only a producer offering the linear modifier; the offer
    // without one means shared memory.
    if (linear) {
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_modifier, SPA_POD_PROP_FLAG_MANDATORY);
        spa_pod_builder_long(&b, kLinearModifier);
    }
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame));
}

// A DMA-BUF of the linear layout mapped for reading, with the reads bracketed as the kernel asks.
struct DmaBufMapping {
    // MAP_FAILED marks a mapping not made.
    void* data = MAP_FAILED;
    size_t size = 0;
    int fd = -1;
};

void syncDmaBuf(int fd, uint64_t flags) {
    // START before the CPU reads and END after, both for reading, so the memory is coherent around
    // the reads.
    dma_buf_sync sync{flags | DMA_BUF_SYNC_READ};
    ioctl(fd, DMA_BUF_IOCTL_SYNC, &sync);  // memory that is no real DMA-BUF has nothing to sync
}

void initPipeWire() {
    // pw_init runs once per process, however many streams and threads.
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

class PipeWireStream final : public CaptureStream {
public:
    PipeWireStream(int fd, uint32_t node, const std::string& threadName,
                   asio::io_context& control, PipeWireHandlers handlers)
        : control_(control), handlers_(std::move(handlers)), watchdog_(control) {
        initPipeWire();
        // A constructor that throws gets no destructor call, so release tears down whatever open
        // made before the AppError goes on.
        try {
            open(fd, node, threadName);
        } catch (...) {
            release();
            throw;
        }
        watchdog_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(kNegotiationSeconds)));
        // Runs on the control thread; a cancelled wait carries an error, and the weak token covers
        // a stream already released.
        watchdog_.async_wait([this, alive = std::weak_ptr<bool>(alive_)](const std::error_code& error) {
            if (!error && !alive.expired() && !negotiated_) end(texts::kNeverNegotiated);
        });
    }

    ~PipeWireStream() override { release(); }

private:
    void open(int fd, uint32_t node, const std::string& threadName) {
        loop_ = pw_thread_loop_new(threadName.c_str(), nullptr);
        // Until the core exists nobody owns fd, so each failure before connecting closes it.
        if (!loop_) {
            ::close(fd);
            throw AppError(texts::kNoPipeWire);
        }
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        if (!context_ || pw_thread_loop_start(loop_) < 0) {
            ::close(fd);
            throw AppError(texts::kNoPipeWire);
        }
        // The loop thread already runs, so making the core and stream needs its lock.
        pw_thread_loop_lock(loop_);
        const bool connected = connect(fd, node);
        pw_thread_loop_unlock(loop_);
        if (!connected) throw AppError(texts::kNoPipeWire);
    }

    // With the loop's lock held.
    bool connect(int fd, uint32_t node) {
        // The core owns the socket from here, also when connecting fails.
        core_ = pw_context_connect_fd(context_, fd, nullptr, 0);
        if (!core_) return false;
        pw_core_add_listener(core_, &coreListener_, &kCoreEvents, this);
        stream_ = pw_stream_new(core_, "Quillon",
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                  "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        if (!stream_) return false;
        pw_stream_add_listener(stream_, &streamListener_, &kStreamEvents, this);
        // One stack buffer holds both format offers.
        uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[] = {formats(b, true), formats(b, false)};
        // DONT_RECONNECT keeps the stream from moving to another node, so losing its target ends
        // it.
        const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                           PW_STREAM_FLAG_DONT_RECONNECT);
        return pw_stream_connect(stream_, PW_DIRECTION_INPUT, node, flags, params, 2) >= 0;
    }

    // Any thread but the loop's. Stopping the thread first means no callback runs on it during
    // the rest; what the teardown itself calls back (on this thread) finds `alive_` gone.
    void release() {
        if (loop_) pw_thread_loop_stop(loop_);
        // From here every queued end() post and the watchdog's handler find the token gone.
        alive_.reset();
        if (stream_) pw_stream_destroy(stream_);
        if (core_) pw_core_disconnect(core_);
        if (context_) pw_context_destroy(context_);
        if (loop_) pw_thread_loop_destroy(loop_);
        stream_ = nullptr;
        core_ = nullptr;
        context_ = nullptr;
        loop_ = nullptr;
    }

    // Any thread; the first reason wins and reaches the handler on the control thread.
    void end(std::string reason) {
        // exchange tests and sets in one step, so when two threads end at once only one posts.
        if (ended_.exchange(true)) return;
        asio::post(control_, [this, alive = std::weak_ptr<bool>(alive_), reason = std::move(reason)] {
            if (!alive.expired()) handlers_.stopped(reason);
        });
    }

    static void onCoreError(void* data, uint32_t id, int seq, int res, const char* message) {
        // Only errors about the core object itself end the stream.
        if (id == PW_ID_CORE) static_cast<PipeWireStream*>(data)->end(texts::kPipeWireGone);
    }

    static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state,
                               const char* error) {
        auto* self = static_cast<PipeWireStream*>(data);
        if (state == PW_STREAM_STATE_ERROR) {
            self->end(error && *error ? std::string(error) : std::string(texts::kPipeWireGone));
        } else if (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED) {
            // Only a move into the unconnected state from another state counts; staying there does
            // not.
            self->end(texts::kSharedPictureEnded);
        }
    }

    static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
        if (id == SPA_PARAM_Format && param) static_cast<PipeWireStream*>(data)->formatChosen(*param);
    }

    // On the loop thread. Accepting records layout and size for imageOf, marks negotiation done so
    // the watchdog stays quiet, and answers with buffer and metadata parameters.
    void formatChosen(const spa_pod& param) {
        uint32_t mediaType = 0;
        uint32_t mediaSubtype = 0;
        spa_video_info_raw info{};
        if (spa_format_parse(&param, &mediaType, &mediaSubtype) < 0 ||
            mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw ||
            spa_format_video_raw_parse(&param, &info) < 0 || !layoutOf(info.format)) {
            return end(texts::kUnsupportedFormat);
        }
        const bool dmaBuf = (info.flags & SPA_VIDEO_FLAG_MODIFIER) != 0;
        // Only the linear layout can be read row by row through a plain mapping, as imageOf does.
        if (dmaBuf && info.modifier != uint64_t(kLinearModifier)) return end(texts::kUnsupportedFormat);
        layout_ = *layoutOf(info.format);
        width_ = int(info.size.width);
        height_ = int(info.size.height);
        negotiated_ = true;

        uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        // The data type follows the chosen offer: DMA-BUF only, or memfd or plain memory; the
        // header metadata lets imageOf see a corrupted flag.
        const spa_pod* params[] = {
            static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
                SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(kBuffers, kMinBuffers, kMaxBuffers),
                SPA_PARAM_BUFFERS_dataType,
                SPA_POD_CHOICE_FLAGS_Int(dmaBuf ? 1 << SPA_DATA_DmaBuf
                                                : (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)))),
            static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
                SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
                SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header)))),
        };
        pw_stream_update_params(stream_, params, 2);
    }

    static void onProcess(void* data) { static_cast<PipeWireStream*>(data)->process(); }

    // The stream maps shared memory itself, but not DMA-BUFs: those are mapped here, once a buffer.
    static void onAddBuffer(void* data, pw_buffer* buffer) {
        const spa_data& d = buffer->buffer->datas[0];
        if (d.type != SPA_DATA_DmaBuf) return;
        auto mapping = std::make_unique<DmaBufMapping>();
        // The mapping starts at fd offset 0, so it spans mapoffset plus maxsize to reach the
        // block's end; imageOf adds mapoffset back.
        mapping->size = size_t(d.maxsize) + d.mapoffset;
        mapping->fd = int(d.fd);
        mapping->data = mmap(nullptr, mapping->size, PROT_READ, MAP_SHARED, mapping->fd, 0);
        // On failure user_data stays unset, so imageOf finds no base address and yields no picture
        // for this buffer.
        if (mapping->data != MAP_FAILED) buffer->user_data = mapping.release();
    }

    static void onRemoveBuffer(void* data, pw_buffer* buffer) {
        std::unique_ptr<DmaBufMapping> mapping(static_cast<DmaBufMapping*>(buffer->user_data));
        buffer->user_data = nullptr;
        if (mapping) munmap(mapping->data, mapping->size);
    }

    // Only the newest buffer is worth a picture; older ones go back at once.
    void process() {
        // With A, B and C waiting, A goes back when B comes, B when C comes, and only C is read.
        pw_buffer* newest = nullptr;
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream_)) {
            if (newest) pw_stream_queue_buffer(stream_, newest);
            newest = buffer;
        }
        if (!newest) return;
        const uint64_t host = HostTime::now();
        const auto* mapping = static_cast<const DmaBufMapping*>(newest->user_data);
        if (mapping) syncDmaBuf(mapping->fd, DMA_BUF_SYNC_START);
        if (const auto image = imageOf(*newest->buffer, mapping); image && !ended_) {
            // The image's planes point into the buffer, which goes back to the stream as soon as
            // the handler returns.
            handlers_.picture(*image, host);
        }
        if (mapping) syncDmaBuf(mapping->fd, DMA_BUF_SYNC_END);
        pw_stream_queue_buffer(stream_, newest);
    }

    // The picture a buffer holds, or nothing when it holds none (an empty or damaged buffer).
    std::optional<CapturedImage> imageOf(const spa_buffer& buffer, const DmaBufMapping* mapping) const {
        // Without header metadata the corrupted check is skipped.
        const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)));
        if (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) return std::nullopt;
        // The size is zero until a format is settled, so earlier buffers give no picture.
        if (buffer.n_datas < 1 || width_ <= 0 || height_ <= 0) return std::nullopt;
        CapturedImage image;
        image.layout = layout_;
        image.width = width_;
        image.height = height_;
        // Unpadded row bytes: four a pixel for the RGB layouts; for NV12 the width, both for luma
        // and for the interleaved Cb/Cr rows. At 1920 wide that is 7680 or 1920.
        const size_t packedRow = layout_ == Layout::nv12 ? size_t(width_) : size_t(width_) * 4;
        const int planes = layout_ == Layout::nv12 ? 2 : 1;
        for (int i = 0; i < planes; ++i) {
            // NV12 comes as two data blocks, or as one with the CbCr rows after the luma rows.
            const bool ownData = uint32_t(i) < buffer.n_datas;
            const spa_data& d = buffer.datas[ownData ? i : 0];
            // A DMA-BUF's mapping holds the first block; further blocks are not mapped.
            void* base = d.type == SPA_DATA_DmaBuf
                             ? (mapping && &d == &buffer.datas[0]
                                    ? static_cast<uint8_t*>(mapping->data) + d.mapoffset
                                    : nullptr)
                             : d.data;
            if (!base || !d.chunk || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) return std::nullopt;
            const size_t stride = d.chunk->stride > 0 ? size_t(d.chunk->stride) : packedRow;
            // Chroma has half the rows, rounded up: 1080 gives 540, 1081 gives 541.
            const size_t rows = i == 0 ? size_t(height_) : size_t(height_ + 1) / 2;
            size_t offset = d.chunk->offset;
            // From one block, chroma starts after the luma rows: for 1920x1080 at stride 1920,
            // that is chunk offset plus 2073600.
            if (!ownData) offset += size_t(image.bytesPerRow[0]) * height_;
            // Offset is checked first so maxsize - offset cannot wrap; rows shorter than packed or
            // a plane past the block refuse the picture.
            if (stride < packedRow || offset > d.maxsize || stride * rows > d.maxsize - offset) {
                return std::nullopt;
            }
            image.planes[i] = static_cast<const uint8_t*>(base) + offset;
            image.bytesPerRow[i] = stride;
        }
        // A zero size in the first block means nothing was written.
        if (buffer.datas[0].chunk->size == 0) return std::nullopt;
        return image;
    }

    // Zero-initialised, so every event not set here stays unhandled.
    static constexpr pw_core_events kCoreEvents = [] {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.error = onCoreError;
        return events;
    }();
    static constexpr pw_stream_events kStreamEvents = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = onStateChanged;
        events.param_changed = onParamChanged;
        events.process = onProcess;
        events.add_buffer = onAddBuffer;
        events.remove_buffer = onRemoveBuffer;
        return events;
    }();

    asio::io_context& control_;
    const PipeWireHandlers handlers_;
    asio::steady_timer watchdog_;  // on the control thread
    // Weak copies in posted work and the watchdog tell whether release has run.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook coreListener_{};
    spa_hook streamListener_{};

    // Set on the loop thread, read by the watchdog on the control thread.
    std::atomic<bool> negotiated_{false};
    // Also stops process handing on pictures once set.
    std::atomic<bool> ended_{false};
    // On the loop's thread only.
    Layout layout_ = Layout::bgra;
    int width_ = 0;
    int height_ = 0;
};
}  // namespace

// Returns a stream already connecting with its watchdog armed; throws AppError when PipeWire can't
// be set up.
std::unique_ptr<CaptureStream> startPipeWireStream(int fd, uint32_t node,
                                                   const std::string& threadName,
                                                   asio::io_context& control,
                                                   PipeWireHandlers handlers) {
    return std::make_unique<PipeWireStream>(fd, node, threadName, control, std::move(handlers));
}

}  // namespace quillon
