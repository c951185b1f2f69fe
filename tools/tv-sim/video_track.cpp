/*
 * Reassembles video frames from fragments, passes complete frames in frame order to an H.264
 * decoder, and keeps the stats the summary prints. take checks each fragment, reports its sequence
 * number for resends, and fills a buffer for its frame. settle shows frames strictly in order and
 * waits frameWait_ seconds for a missing frame before giving it up and asking for a keyframe.
 * freeze fixes the last frame that counts, settled says when nothing counted is left, and finish
 * shows or gives up the rest and closes the file. A restarted sequence or a far frame jump clears
 * all pending state.
 */
#include "video_track.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/quillon-probe/annex_b.h"

namespace quillon {

namespace {
// A single resend request carries at most 256 sequence numbers.
constexpr size_t kMaxRequestEntries = 256;
// Far more than any picture we send; keeps a lying header from costing much memory.
constexpr uint32_t kMaxFrameBytes = 16u << 20;
// Caps the frames held while incomplete. A fragment that would open one more frame is counted
// malformed and dropped.
constexpr size_t kMaxPendingFrames = 256;
// A frame number this far past the next expected one is treated as a new stream, not as a gap.
constexpr int64_t kFarFrameJump = 4096;
// While a keyframe is needed, requests repeat at most once every 0.5 s.
constexpr double kKeyframeRequestInterval = 0.5;

// Distance from b to a in a 32-bit counter that may wrap.
int64_t ahead(uint32_t a, uint32_t b) { return int32_t(a - b); }
}  // namespace

VideoTrack::VideoTrack(GapTracker::Policy policy, double frameWaitSeconds,
                       const std::string& h264Path)
    : seqs_(policy), frameWait_(frameWaitSeconds), h264Path_(h264Path) {
    // Without a path there is no file, and fileFailed_ stays false.
    if (!h264Path_.empty()) {
        file_.reset(std::fopen(h264Path_.c_str(), "wb"));
        fileFailed_ = !file_;
    }
}

// Accepts a fragment only if its header is self-consistent and its payload has exactly the bytes
// its index covers. Example with payload size P: in a frame of 2.5P bytes, index 2 covers 2P to
// 2.5P, so its payload must be 0.5P long.
bool VideoTrack::fits(const FragmentHeader& header, size_t payload) const {
    if (header.count == 0 || header.index >= header.count || header.totalLength > kMaxFrameBytes ||
        fragmentCount(header.totalLength) != header.count || !std::isfinite(header.position)) {
        return false;
    }
    const size_t start = size_t(header.index) * kFragmentPayloadSize;
    const size_t end = std::min<size_t>(header.totalLength, start + kFragmentPayloadSize);
    return payload == end - start;
}

void VideoTrack::take(std::span<const uint8_t> fragment, double now,
                      std::optional<uint64_t> heardUpTo) {
    const auto header = FragmentHeader::read(fragment);
    // min keeps subspan in range when the datagram is shorter than the header.
    const auto payload = fragment.subspan(std::min(fragment.size(), kVideoHeaderSize));
    if (!header || !fits(*header, payload.size())) {
        ++stats_.malformed;
        return;
    }
    // The first valid fragment sets the first expected frame. Frames before it are never waited
    // for.
    if (!started_) {
        started_ = true;
        nextFrame_ = header->frameNumber;
        // The fragment's index tells where its frame began: the earlier ones are gaps too.
        seqs_.begin(header->seq - header->index);
    }
    // restart and far jumps reset the track, and repaired arrivals count as repaired by resend.
    // Fresh and filled arrivals go on, and any other verdict counts as a duplicate and stops here.
    const auto arrival = seqs_.receive(header->seq);
    if (arrival == GapTracker::Arrival::restart ||
        ahead(header->frameNumber, nextFrame_) > kFarFrameJump) {
        restart(*header);
    } else if (arrival == GapTracker::Arrival::repaired) {
        ++stats_.repairedByResend;
    } else if (arrival != GapTracker::Arrival::fresh && arrival != GapTracker::Arrival::filled) {
        ++stats_.duplicates;
        return;
    }
    ++stats_.fragmentsReceived;
    // A fragment of a frame already shown or given up.
    if (ahead(header->frameNumber, nextFrame_) < 0) return;

    auto entry = frames_.find(header->frameNumber);
    if (entry == frames_.end()) {
        if (frames_.size() >= kMaxPendingFrames) {
            ++stats_.malformed;
            return;
        }
        // The first fragment of a frame fixes its header, its buffer size and its map of received
        // indexes. Later fragments must agree with it.
        entry = frames_.emplace(header->frameNumber, Frame{}).first;
        Frame& fresh = entry->second;
        fresh.header = *header;
        fresh.data.resize(header->totalLength);
        fresh.have.assign(header->count, false);
    }
    Frame& frame = entry->second;
    const FragmentHeader& first = frame.header;
    // A fragment that disagrees with the first one, or repeats an index already filled, is counted
    // malformed and leaves the frame untouched.
    if (first.count != header->count || first.totalLength != header->totalLength ||
        first.keyframe != header->keyframe || first.position != header->position ||
        first.width != header->width || first.height != header->height ||
        frame.have[header->index]) {
        ++stats_.malformed;
        return;
    }
    // fits allows an empty payload only when the index covers no bytes, so there is nothing to
    // copy.
    if (!payload.empty()) {
        std::memcpy(frame.data.data() + size_t(header->index) * kFragmentPayloadSize,
                    payload.data(), payload.size());
    }
    frame.have[header->index] = true;
    ++frame.received;
    // The newest frame any fragment named, compared across wrap. settle uses it to know that a
    // missing earlier frame exists.
    if (!highestFrame_ || ahead(header->frameNumber, *highestFrame_) > 0) {
        highestFrame_ = header->frameNumber;
    }
    if (frame.complete()) completed(frame, heardUpTo);
}

// Drops every pending frame and starts over at this fragment's frame, as with a first fragment.
// Nothing decodes until a keyframe completes.
void VideoTrack::restart(const FragmentHeader& header) {
    ++stats_.restarts;
    frames_.clear();
    nextFrame_ = header.frameNumber;
    nextKnownSince_.reset();
    highestFrame_.reset();
    haveKeyframe_ = false;
    seqs_.begin(header.seq - header.index);
    seqs_.receive(header.seq);
    // Nothing from before the jump is counted any more.
    if (frozen_) frozenAt_.reset();
}

// Before freeze every frame counts. After it, only frames up to frozenAt_ count, and none once a
// restart has cleared that point.
bool VideoTrack::counts(uint32_t frameNumber) const {
    return !frozen_ || (frozenAt_ && ahead(frameNumber, *frozenAt_) <= 0);
}

void VideoTrack::completed(const Frame& frame, std::optional<uint64_t> heardUpTo) {
    // Recovery is recorded only for a keyframe newer than the frame last given up, whether or not
    // that keyframe falls in the counted range.
    if (frame.header.keyframe && stats_.awaitingRecovery && lastGiveUp_ &&
        ahead(frame.header.frameNumber, *lastGiveUp_) > 0) {
        stats_.awaitingRecovery = false;
        ++stats_.giveUpsRecovered;
    }
    // The clock check needs some sound heard so far. Without it, the frame goes unchecked.
    if (!counts(frame.header.frameNumber) || !heardUpTo) return;
    // A picture goes out once it is encoded, so its position lies a little behind the sound
    // that has gone out by then; a picture on another clock lands anywhere but there.
    const double difference = frame.header.position - double(*heardUpTo);
    // A positive difference means the picture is ahead of the sound, and maxBehind keeps the
    // negated value. Example: position 52000 with 50000 samples heard gives 2000 ahead and -2000
    // behind.
    stats_.maxAheadSamples = std::max(stats_.maxAheadSamples.value_or(difference), difference);
    stats_.maxBehindSamples = std::max(stats_.maxBehindSamples.value_or(-difference), -difference);
    ++stats_.clockChecked;
}

std::vector<uint32_t> VideoTrack::due(double now) {
    // Counts one request per non-empty answer, not one per entry.
    auto wanted = seqs_.due(now, kMaxRequestEntries);
    if (!wanted.empty()) ++stats_.resendRequests;
    return wanted;
}

bool VideoTrack::wantsKeyframe(double now) {
    if (!needKeyframe_) return false;
    if (lastKeyframeRequest_ && now - *lastKeyframeRequest_ < kKeyframeRequestInterval)
        return false;
    lastKeyframeRequest_ = now;
    ++stats_.keyframeRequests;
    return true;
}

void VideoTrack::settle(double now) {
    // Frames are shown strictly in order. A missing frame blocks later complete ones until it
    // arrives or frameWait_ passes.
    while (started_ && counts(nextFrame_)) {
        const auto entry = frames_.find(nextFrame_);
        if (entry != frames_.end() && entry->second.complete()) {
            show(entry->second);
            frames_.erase(entry);
        } else {
            // Frame numbers have no holes: a later frame means this one exists.
            const bool known =
                entry != frames_.end() || (highestFrame_ && ahead(*highestFrame_, nextFrame_) > 0);
            if (!known) return;
            // The wait starts when the frame is first known to exist. With 0.8 s: known at 5.0 s,
            // it is given up at the first settle at or after 5.8 s.
            if (!nextKnownSince_) nextKnownSince_ = now;
            if (now - *nextKnownSince_ < frameWait_) return;
            giveUp();
            if (entry != frames_.end()) frames_.erase(entry);
        }
        // Moving on clears the wait, so the next frame gets its own full frameWait_.
        ++nextFrame_;
        nextKnownSince_.reset();
    }
}

// Counts the lost frame and marks the stream as awaiting a keyframe. completed clears that mark
// when a newer keyframe finishes.
void VideoTrack::giveUp() {
    ++stats_.framesIncomplete;
    // The frames after it refer to it: nothing decodes until the next keyframe.
    haveKeyframe_ = false;
    needKeyframe_ = true;
    lastGiveUp_ = nextFrame_;
    stats_.awaitingRecovery = true;
}

void VideoTrack::show(const Frame& frame) {
    ++stats_.framesCompleted;
    const double position = frame.header.position;
    if (!stats_.firstPosition) stats_.firstPosition = position;
    // An equal or smaller position clears positionsIncreasing for the rest of the run.
    if (lastPosition_ && position <= *lastPosition_) stats_.positionsIncreasing = false;
    lastPosition_ = position;
    if (frame.header.keyframe) {
        ++stats_.keyframesCompleted;
        haveKeyframe_ = true;
        needKeyframe_ = false;
    }
    // Without a keyframe since the last loss the frame cannot decode, so it is counted as skipped
    // and a keyframe is asked for.
    if (!haveKeyframe_) {
        ++stats_.framesSkipped;
        needKeyframe_ = true;
        return;
    }
    // A frame that does not convert to Annex-B counts as a decode error and puts the track back to
    // waiting for a keyframe.
    const auto annexB = annexBFromEncodedFrame(frame.data);
    if (!annexB) {
        ++layoutErrors_;
        haveKeyframe_ = false;
        needKeyframe_ = true;
        return;
    }
    // A short write marks the file failed, but the frame is still decoded.
    if (file_ && std::fwrite(annexB->data(), 1, annexB->size(), file_.get()) != annexB->size()) {
        fileFailed_ = true;
    }
    // Positions are recorded only when an output path was given.
    if (!h264Path_.empty()) stats_.decodedPositions.push_back(position);
    decoder_.decode(*annexB);
    takePictures();
}

// The first picture fixes width and height. Any later size clears sizeSteady.
void VideoTrack::takePictures() {
    for (const auto& picture : decoder_.pictures) {
        if (stats_.pictures == 0) {
            stats_.width = picture.width;
            stats_.height = picture.height;
        } else if (picture.width != stats_.width || picture.height != stats_.height) {
            stats_.sizeSteady = false;
        }
        ++stats_.pictures;
    }
    decoder_.pictures.clear();
    // Recomputed as conversion failures plus the decoder's own error count each time pictures are
    // taken.
    stats_.decodeErrors = layoutErrors_ + uint64_t(decoder_.errors);
}

void VideoTrack::freeze() {
    if (frozen_) return;  // the point stays where the watching time ended
    frozen_ = true;
    // The newest frame seen so far becomes the last that counts. If none was seen, no later frame
    // counts.
    frozenAt_ = highestFrame_;
}

bool VideoTrack::settled() const {
    // Settled once frozen, with no counted frame left to show and no give-up still waiting for a
    // keyframe. A track that never started has nothing to show.
    const bool shownAll = !started_ || !counts(nextFrame_);
    return frozen_ && shownAll && !stats_.awaitingRecovery;
}

// Unlike settle, finish does not wait: each missing frame up to the newest seen is given up at
// once.
void VideoTrack::finish() {
    freeze();
    while (started_ && counts(nextFrame_)) {
        const auto entry = frames_.find(nextFrame_);
        if (entry != frames_.end() && entry->second.complete()) {
            show(entry->second);
        } else if (!highestFrame_ || ahead(*highestFrame_, nextFrame_) < 0) {
            break;
        } else {
            giveUp();
        }
        if (entry != frames_.end()) frames_.erase(entry);
        ++nextFrame_;
    }
    decoder_.finish();
    takePictures();
    // release hands the file to fclose so the holder does not close it a second time. A failed
    // close marks the file failed.
    if (file_ && std::fclose(file_.release()) != 0) fileFailed_ = true;
}

}  // namespace quillon
