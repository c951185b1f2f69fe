/*
 * Captures other applications' sound by opening one monitor record stream per tap and mixing the
 * taps into stereo blocks of blockFrames_ frames. open picks the sources under the connection's
 * lock and calls addTap for each. On the server's loop thread, each tap's readable callback copies
 * frames into that tap's pending buffer and calls pump. pump mixes a block once the fullest live
 * tap holds a whole one and commits it to ring_. The run thread waits on wake_ and hands each
 * committed block to the handler. end, reached from state changes, moves and sink-input removals,
 * counts live_ down; ended reports true at zero.
 */
#include "pulse_app_capture.h"

#include <algorithm>
#include <cstring>

#include "base/app_error.h"
#include "base/host_time.h"
#include "base/serial_queue.h"
#include "pulse_devices.h"
#include "pulse_stream.h"
#include "sound_texts.h"

namespace quillon {

// One monitor stream and the frames it delivered that are not mixed yet.
struct AppAudioCapture::Tap {
    AppAudioCapture* owner = nullptr;
    pa_stream* stream = nullptr;
    uint32_t sinkInput = PA_INVALID_INDEX;
    std::vector<float> pending;  // interleaved stereo
    int64_t filled = 0;          // frames in pending
    uint64_t position = 0;       // frames mixed so far
    // Replaced in addTap by a clock at the capture's own rate.
    ArrivalClock clock{48000};
    // Cleared by end or stop; live_ counts the taps that still have it set.
    bool live = true;

    static void readable(pa_stream* stream, size_t, void* self);
    static void stateChanged(pa_stream* stream, void* self);
    static void moved(pa_stream* stream, void* self);
};

AppAudioCapture::AppAudioCapture(std::shared_ptr<PulseConnection> connection,
                                 const std::vector<uint32_t>& objects, SoundHandler handler)
    : connection_(std::move(connection)), handler_(std::move(handler)) {
    // The queue thread starts before open. If open throws, the catch must call stop to join it,
    // because a joinable std::thread destroyed while the exception leaves would call
    // std::terminate.
    queue_ = std::thread([this] { run(); });
    try {
        open(objects);
    } catch (...) {
        stop();
        throw;
    }
}

AppAudioCapture::~AppAudioCapture() { stop(); }

void AppAudioCapture::open(const std::vector<uint32_t>& objects) {
    PulseConnection::Lock hold(*connection_);
    if (!connection_->ready()) throw AppError(SoundTexts::appsSoundError(connection_->lastError()));
    // Each sink input is taken from the monitor of the sink it plays on: PulseAudio refuses any
    // other source. One that has gone is left out, since PipeWire would record every
    // application's sound for it instead.
    std::vector<std::pair<std::string, uint32_t>> sources;
    if (objects.empty()) {
        const auto monitor = PulseDevices::defaultMonitor(*connection_);
        if (!monitor) throw AppError(SoundTexts::kNoOutputToFollow);
        // Every tap is opened at this one rate, taken from the first monitor found.
        sampleRate_ = monitor->sampleFormat.rate;
        sources.emplace_back(monitor->name, PA_INVALID_INDEX);
    } else {
        for (const uint32_t sinkInput : objects) {
            const auto sink = PulseDevices::sinkOf(*connection_, sinkInput);
            const auto monitor =
                sink ? PulseDevices::monitorOfSink(*connection_, *sink) : std::nullopt;
            if (!monitor) continue;
            if (sources.empty()) sampleRate_ = monitor->sampleFormat.rate;
            sources.emplace_back(monitor->name, sinkInput);
        }
        // None of the sink inputs still had a sink with a monitor.
        if (sources.empty()) throw AppError(SoundTexts::appsSoundError(PA_ERR_NOENTITY));
    }
    // At 48000 Hz and a 10 ms fragment this is 480 frames. The clamp keeps it within 1..kMaxFrames
    // (16384), so it fits a ring block.
    blockFrames_ = std::clamp(int64_t(sampleRate_ * kFragmentSeconds), int64_t(1), kMaxFrames);
    int error = 0;
    for (const auto& [source, sinkInput] : sources) addTap(source, sinkInput, error);
    // No stream connected. The error of the last failed connectRecord is reported, or
    // PA_ERR_UNKNOWN when none set one.
    if (live_ == 0) throw AppError(SoundTexts::appsSoundError(error ? error : PA_ERR_UNKNOWN));
    // Runs on the loop thread with the lock held. The default-monitor tap carries
    // PA_INVALID_INDEX, so a real sink-input index never ends it.
    listener_ = connection_->onSinkInputRemoved([this](uint32_t index) {
        for (auto& tap : taps_) {
            if (tap->sinkInput == index) end(*tap);
        }
    });
}

void AppAudioCapture::addTap(const std::string& source, uint32_t sinkInput, int& error) {
    auto tap = std::make_unique<Tap>();
    tap->owner = this;
    tap->sinkInput = sinkInput;
    // Room for four blocks, e.g. 1920 frames (3840 floats) at 480 frames a block.
    tap->pending.resize(size_t(4 * blockFrames_ * kChannels));
    tap->clock = ArrivalClock(sampleRate_);
    pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32NE, uint32_t(sampleRate_), uint8_t(kChannels)};
    pa_channel_map stereo;
    pa_channel_map_init_stereo(&stereo);
    tap->stream = connectRecord(*connection_, source, sampleFormat, &stereo, sinkInput, tap.get(),
                                &Tap::readable, &Tap::stateChanged, error);
    // A failed tap is dropped here; `error` keeps its code for open.
    if (!tap->stream) return;
    // PipeWire moves a monitor stream whose application has gone to the whole sink's sound.
    if (sinkInput != PA_INVALID_INDEX)
        pa_stream_set_moved_callback(tap->stream, &Tap::moved, tap.get());
    // live_ counts only taps whose stream connected.
    ++live_;
    taps_.push_back(std::move(tap));
}

void AppAudioCapture::stop() {
    {
        // The streams are detached under the lock. The lock is let go before the join below, so
        // the loop thread is not held while the queue thread finishes.
        PulseConnection::Lock hold(*connection_);
        if (listener_) connection_->removeListener(listener_);
        listener_ = 0;
        for (auto& tap : taps_) {
            // Only live taps count down, so a tap already ended by end is not subtracted twice.
            if (tap->live) --live_;
            tap->live = false;
            disconnectRecord(tap->stream);
            tap->stream = nullptr;
        }
    }
    if (queue_.joinable()) {
        // Set before the wake, so run sees it after draining what is left in the ring.
        stopping_ = true;
        wake_.release();
        queue_.join();
    }
}

// The tap delivers nothing more; the capture has ended when no tap is left.
void AppAudioCapture::end(Tap& tap) {
    // end can be reached for the same tap from stateChanged, moved and the removal listener; this
    // guard keeps live_ from dropping twice.
    if (!tap.live) return;
    tap.live = false;
    --live_;
    // No more reads arrive. Frames already in pending can still be added to blocks led by other
    // taps.
    if (tap.stream) pa_stream_set_read_callback(tap.stream, nullptr, nullptr);
}

void AppAudioCapture::Tap::stateChanged(pa_stream* stream, void* self) {
    auto* tap = static_cast<Tap*>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) tap->owner->end(*tap);
    tap->owner->connection_->signal();
}

void AppAudioCapture::Tap::moved(pa_stream*, void* self) {
    auto* tap = static_cast<Tap*>(self);
    tap->owner->end(*tap);
}

void AppAudioCapture::Tap::readable(pa_stream* stream, size_t, void* self) {
    auto* tap = static_cast<Tap*>(self);
    AppAudioCapture& owner = *tap->owner;
    // In frames.
    const int64_t capacity = int64_t(tap->pending.size()) / kChannels;
    const void* data = nullptr;
    size_t bytes = 0;
    while (tap->live && pa_stream_readable_size(stream) > 0 &&
           pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
        // A trailing part of a frame, if any, is not counted.
        int64_t frames = int64_t(bytes / (kChannels * sizeof(float)));
        // A hole (null data) is dropped without adding frames or moving position.
        if (data) {
            // The clock learns the stream position at the end of this piece: e.g. 960 mixed + 100
            // pending + 200 new = 1260.
            tap->clock.arrived(HostTime::now(), tap->position + uint64_t(tap->filled + frames));
            // A piece larger than the room left is taken in parts, never past the end.
            const auto* samples = static_cast<const float*>(data);
            while (frames > 0) {
                // When the buffer is full n is 0. The pump that follows then mixes: this tap holds
                // four blocks, so the lead holds at least one, and this tap gives up to one block
                // of room.
                const int64_t n = std::min(frames, capacity - tap->filled);
                std::copy_n(samples, n * kChannels, tap->pending.data() + tap->filled * kChannels);
                tap->filled += n;
                samples += n * kChannels;
                frames -= n;
                owner.pump();
            }
        }
        pa_stream_drop(stream);
    }
}

// Mixes a block whenever the fullest tap holds one; the others add what they have of it.
void AppAudioCapture::pump() {
    while (true) {
        // The live tap with the most frames; a tie keeps the first.
        Tap* lead = nullptr;
        for (auto& tap : taps_) {
            if (tap->live && (!lead || tap->filled > lead->filled)) lead = tap.get();
        }
        if (!lead || lead->filled < blockFrames_) return;
        const int64_t frames = blockFrames_;
        // Null when the ring is full. The frames below are still taken from the taps, so positions
        // keep moving.
        BlockRing::Block* block = ring_.writable();
        if (block) {
            std::fill_n(block->samples.begin(), frames * kChannels, 0.0f);
            block->frames = frames;
            // The host time of the block's first frame, from the lead's arrival clock.
            block->hostTime = lead->clock.timeOf(lead->position);
        }
        for (auto& tap : taps_) {
            // A tap short of a block gives what it has to the start of the block. For example, 200
            // of 480 fill the first 200 frames, and its position moves by only 200.
            const int64_t taken = std::min(tap->filled, frames);
            if (taken == 0) continue;
            if (block) {
                for (int64_t i = 0; i < taken * kChannels; ++i)
                    block->samples[size_t(i)] += tap->pending[size_t(i)];
            }
            // Moves the frames left over to the front of the buffer.
            std::memmove(tap->pending.data(), tap->pending.data() + taken * kChannels,
                         size_t((tap->filled - taken) * kChannels) * sizeof(float));
            tap->filled -= taken;
            tap->position += uint64_t(taken);
        }
        // A handler a whole ring behind loses this block rather than stall the server's thread.
        if (block) {
            ring_.commit();
            wake_.release();
        }
    }
}

void AppAudioCapture::run() {
    nameThisThread(kQueueLabel);
    while (true) {
        wake_.acquire();
        // Each wake drains every committed block. Extra permits left by earlier releases just find
        // the ring empty.
        while (const BlockRing::Block* block = ring_.readable()) {
            handler_(block->samples.data(), block->frames, kChannels, block->hostTime);
            ring_.release();
        }
        // Checked after draining, so blocks committed before stop still reach the handler.
        if (stopping_) return;
    }
}

}  // namespace quillon
