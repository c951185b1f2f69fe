/*
 * Records one input device as float32 at the device's rate and channel count, handing blocks of
 * one fragment to the handler on the server's loop thread. The constructor checks the device,
 * looks up its source under the lock and connects a record stream. readable gathers each piece
 * through take into data_. deliver passes a block, stamped with the arrival clock's host time for
 * its first frame, and advances position_. stateChanged sets ended_ once the stream leaves a good
 * state. stop disconnects the stream under the lock.
 */
#include "pulse_capture.h"

#include <algorithm>

#include "base/host_time.h"
#include "check.h"
#include "pulse_devices.h"
#include "pulse_stream.h"

namespace quillon {

namespace {

// Checked as a double, before any conversion: converting a rate beyond 64 bits, or not a number,
// is undefined.
bool rateFits(double rate) { return rate >= 1 && rate <= double(PA_RATE_MAX); }

}  // namespace

AudioCapture::AudioCapture(std::shared_ptr<PulseConnection> connection, const AudioDevice& device,
                           SoundHandler handler)
    : channels(device.inputChannels),
      sampleRate(device.sampleRate),
      connection_(std::move(connection)),
      handler_(std::move(handler)),
      data_(size_t(kMaxFrames * std::max<int64_t>(channels, 1))),
      blockFrames_(rateFits(sampleRate)
                       ? std::clamp(int64_t(sampleRate * kFragmentSeconds), int64_t(1), kMaxFrames)
                       : 1),
      clock_(sampleRate > 0 ? sampleRate : 48000) {
    if (channels < 1 || channels > PA_CHANNELS_MAX || !rateFits(sampleRate)) {
        check(PA_ERR_NOTSUPPORTED, "select " + device.name);
    }
    PulseConnection::Lock hold(*connection_);
    const auto source = PulseDevices::source(*connection_, device.id);
    // A missing source on a ready server is PA_ERR_NOENTITY; otherwise the connection's own error
    // is reported.
    if (!source)
        check(connection_->ready() ? PA_ERR_NOENTITY : connection_->lastError(),
              "select " + device.name);
    pa_sample_spec sampleFormat = source->sampleFormat;
    // Only format, rate and channels are overridden; the rest comes from the source.
    sampleFormat.format = PA_SAMPLE_FLOAT32NE;
    sampleFormat.rate = uint32_t(sampleRate);
    sampleFormat.channels = uint8_t(channels);
    // The source's map is used only when its channel count matches; otherwise no map is passed.
    const pa_channel_map* map =
        source->map.channels == sampleFormat.channels ? &source->map : nullptr;
    int error = 0;
    stream_ = connectRecord(*connection_, source->name, sampleFormat, map, PA_INVALID_INDEX, this,
                            &AudioCapture::readable, &AudioCapture::stateChanged, error);
    if (!stream_) check(error ? error : PA_ERR_UNKNOWN, "start capture");
}

AudioCapture::~AudioCapture() { stop(); }

void AudioCapture::stop() {
    PulseConnection::Lock hold(*connection_);
    disconnectRecord(stream_);
    stream_ = nullptr;
}

void AudioCapture::stateChanged(pa_stream* stream, void* self) {
    auto* capture = static_cast<AudioCapture*>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) capture->ended_ = true;
    capture->connection_->signal();
}

// Runs on the server's thread. The servers hand over uneven pieces (PulseAudio from a few bytes
// to a whole fragment); they are gathered into blocks of one fragment.
void AudioCapture::readable(pa_stream* stream, size_t, void* self) {
    auto* capture = static_cast<AudioCapture*>(self);
    const size_t frameBytes = size_t(capture->channels) * sizeof(float);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 &&
           bytes > 0) {
        // A trailing part of a frame, if any, is not counted.
        const int64_t frames = int64_t(bytes / frameBytes);
        if (data) {
            // The clock learns the stream position at the end of this piece: position_ + filled_ +
            // frames.
            capture->clock_.arrived(HostTime::now(),
                                    capture->position_ + uint64_t(capture->filled_ + frames));
            capture->take(static_cast<const float*>(data), frames);
        } else {
            // A hole: the frames are lost, but the time they took goes on.
            capture->deliver();
            capture->position_ += uint64_t(frames);
        }
        pa_stream_drop(stream);
    }
}

void AudioCapture::take(const float* samples, int64_t frames) {
    while (frames > 0) {
        // data_ holds kMaxFrames, which is at least blockFrames_, so n never writes past it.
        const int64_t n = std::min(frames, blockFrames_ - filled_);
        std::copy_n(samples, n * channels, data_.data() + filled_ * channels);
        filled_ += n;
        samples += n * channels;
        frames -= n;
        // deliver resets filled_, so the next part starts a new block.
        if (filled_ >= blockFrames_) deliver();
    }
}

void AudioCapture::deliver() {
    if (filled_ == 0) return;
    // data_ is refilled once the handler returns.
    handler_(data_.data(), filled_, channels, clock_.timeOf(position_));
    position_ += uint64_t(filled_);
    filled_ = 0;
}

}  // namespace quillon
