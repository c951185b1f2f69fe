/*
 * Wraps the pipeline's encoder factory so tests can see each encoder it built. Every call makes a
 * real VideoEncoder, records the requested size, bitrate, rate and colour, and returns a Recorder
 * around it. The Recorder forwards every call to the real encoder and appends each delivered
 * frame's keyframe flag to that encoder's record. built() copies the records under the lock that
 * the appends also take.
 */
#pragma once

#include "encode/video_encoder.h"
#include "model/quillon_pipeline.h"

#include <mutex>
#include <vector>

namespace quillon {

// Builds real encoders for the pipeline and remembers what it asked for and what came out.
class RecordingEncoders {
public:
    struct Built {
        int32_t width;
        int32_t height;
        int64_t bitrate;
        double fps;
        ColorAttachments color;
        // Keyframe flags are appended as frames are delivered, so this list grows after the record
        // is made.
        std::vector<bool> keyframes;  // of the frames this encoder delivered, in order
    };

    QuillonPipeline::EncoderFactory factory() {
        // The factory captures this, so the RecordingEncoders must outlive the factory and every
        // encoder it makes.
        return [this](int32_t width, int32_t height, int64_t bitrate, double fps,
                      const ColorAttachments& color) {
            auto encoder =
                std::shared_ptr<VideoEncoder>(VideoEncoder::make(width, height, bitrate, fps, color));
            std::lock_guard guard(lock_);
            // Records are only ever appended, never removed, so this index keeps pointing at the
            // same record for the Recorder's whole life.
            const size_t index = built_.size();
            built_.push_back({width, height, bitrate, fps, color, {}});
            return std::make_shared<Recorder>(this, index, std::move(encoder));
        };
    }

    // Returns a copy, so callers can read it while frames keep arriving.
    std::vector<Built> built() const {
        std::lock_guard guard(lock_);
        return built_;
    }

private:
    // Passes everything to the real encoder and notes each frame before handing it on.
    class Recorder : public VideoEncoder {
    public:
        Recorder(RecordingEncoders* owner, size_t index, std::shared_ptr<VideoEncoder> inner)
            : inner_(std::move(inner)) {
            // Takes over the real encoder's onEncoded: it notes the keyframe flag under the
            // owner's lock, then hands the frame to the callback the pipeline set on this
            // Recorder, if one is set.
            inner_->onEncoded = [this, owner, index](const EncodedFrame& frame) {
                {
                    std::lock_guard guard(owner->lock_);
                    owner->built_[index].keyframes.push_back(frame.keyframe);
                }
                if (onEncoded) onEncoded(frame);
            };
        }
        // The real encoder's callback captures this Recorder, so the real encoder is invalidated
        // before the Recorder goes.
        ~Recorder() override { inner_->invalidate(); }
        void encode(const PixelBufferRef& picture, uint64_t host, double sampleIndex) override {
            inner_->encode(picture, host, sampleIndex);
        }
        void requestKeyframe() override { inner_->requestKeyframe(); }
        void invalidate() override { inner_->invalidate(); }
        int32_t width() const override { return inner_->width(); }
        int32_t height() const override { return inner_->height(); }
        int64_t bitrate() const override { return inner_->bitrate(); }

    private:
        std::shared_ptr<VideoEncoder> inner_;
    };

    mutable std::mutex lock_;  // guards built_
    std::vector<Built> built_;
};

}  // namespace quillon
