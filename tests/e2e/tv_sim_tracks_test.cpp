// tv-sim's sound and picture tracks fed datagrams by hand: gaps asked for and given up, a lost
// picture answered by a keyframe request, and untrusted bytes that must never crash them.
#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <random>
#include <set>

#include "appletv/datagram_format.h"
#include "appletv/opus_wrapper.h"
#include "encode/video_encoder.h"
#include "tests/support/synthetic_pattern.h"
#include "tools/tv-sim/audio_track.h"
#include "tools/tv-sim/video_track.h"

namespace quillon {
namespace {

// Every track here shares this policy; the tests pace their due() calls against it: at 0.01 s a
// second request is not yet due, and four passes 0.06 s apart use up the tries of a gap that never
// comes back.
const GapTracker::Policy kPolicy{0.05, 3, 4096};

// Opus packets as the sender forms them: 240 frames of stereo, one mono stream per channel.
class OpusPackets {
  public:
    // The encoder runs at 48000 Hz, two channels and 128000 bit/s; the lookahead and error it
    // reports are not read.
    OpusPackets() {
        int lookahead = 0, error = 0;
        encoder_ = hbq_encoder_create(48000, 2, 128000, &lookahead, &error);
    }
    ~OpusPackets() { hbq_encoder_destroy(encoder_); }

    // Each seq gives its own repeatable samples: 480 floats are 240 stereo frames, with values
    // from 0 up to 0.2475 that follow from seq, so packet 3 is the same whenever it is asked for
    // again.
    std::vector<uint8_t> packet(uint32_t seq) {
        std::vector<float> pcm(480);
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = float((seq * 480 + i) % 100) / 400.0f;
        // Room is made for the largest payload behind a header-sized gap, so the encoder can write
        // straight into its place.
        std::vector<uint8_t> out(kAudioHeaderSize + kMaxOpusPayload);
        const int n = hbq_encode(encoder_, pcm.data(), 240, out.data() + kAudioHeaderSize,
                                 int32_t(kMaxOpusPayload));
        EXPECT_GT(n, 0);
        PacketHeader header;
        header.channels = 2;
        header.seq = seq;
        // Positions step 240 samples per seq: seq 3 starts at sample 720.
        header.sampleIndex = uint64_t(seq) * 240;
        header.sampleRate = 48000;
        header.framesPerPacket = 240;
        // The header goes into the gap left in front of the payload, once the payload is encoded.
        header.write(out.data());
        // Trims the buffer to the header plus the n bytes the encoder wrote.
        out.resize(kAudioHeaderSize + size_t(n));
        return out;
    }

  private:
    HbqEncoder* encoder_ = nullptr;
};

TEST(TvSimAudio, GapsAreAskedForUntilRepairedOrGivenUp) {
    struct Case {
        const char* name;
        std::set<uint32_t> lost;
        std::set<uint32_t> repaired;  // of the lost, those that come back after one request
        bool continuous;
    };
    const Case cases[] = {
        {"nothing lost", {}, {}, true},
        {"every gap repaired", {3, 4, 8}, {3, 4, 8}, true},
        {"one never comes back", {3, 6}, {3}, false},
    };
    // Each case starts from a fresh encoder and track, so no counter carries over from the case
    // before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpusPackets opus;
        AudioTrack track(kPolicy, "");
        for (uint32_t seq = 0; seq < 10; ++seq) {
            if (!c.lost.count(seq)) track.take(opus.packet(seq));
        }
        // At time 0 every gap counts as due, so the first request names each lost seq exactly
        // once.
        const auto first = track.due(0.0);
        EXPECT_EQ(std::set<uint32_t>(first.begin(), first.end()), c.lost);
        EXPECT_TRUE(track.due(0.01).empty()) << "not again before the retry interval";
        // Repairs come in after the first request; the others stay lost.
        for (uint32_t seq : c.repaired) track.take(opus.packet(seq));
        // The rest are asked for until their tries run out.
        for (int pass = 1; pass <= 4; ++pass) track.due(0.06 * pass);
        // The stats are read only after freeze, settle and finish, and settled() must be true once
        // settle has run.
        track.freeze();
        track.settle();
        EXPECT_TRUE(track.settled());
        track.finish();

        const auto& stats = track.stats();
        EXPECT_EQ(stats.repairedByResend, c.repaired.size());
        EXPECT_EQ(stats.missingAtEnd, c.lost.size() - c.repaired.size());
        EXPECT_EQ(stats.continuous, c.continuous);
        // 10 packets of 240 frames is 2400 frames, lost packets included.
        EXPECT_EQ(stats.framesDecoded, 10u * 240) << "losses are concealed on the time line";
        // "one never comes back" loses 3 and 6 but gets 3 back, so 1 stays missing and 9 are
        // decoded.
        EXPECT_EQ(stats.packetsDecoded, 10 - stats.missingAtEnd);
        EXPECT_EQ(stats.decodeErrors, 0u);
        EXPECT_EQ(stats.firstPosition, 0u);
        // The last packet, seq 9, starts at 9 times 240, sample 2160.
        EXPECT_EQ(stats.lastPosition, 9u * 240);
    }
}

// Packet 1 comes twice and counts as one duplicate; 9000 lies too far ahead for seqs 2 to 8999 to
// be asked for, so the track restarts there once and the stream is no longer continuous.
TEST(TvSimAudio, JumpBeyondTheSendersHistoryStartsOverAndBreaksContinuity) {
    OpusPackets opus;
    AudioTrack track(kPolicy, "");
    track.take(opus.packet(0));
    track.take(opus.packet(1));
    track.take(opus.packet(1));
    track.take(opus.packet(9000));
    EXPECT_TRUE(track.due(0).empty()) << "nothing asked for across the jump";
    track.finish();
    EXPECT_EQ(track.stats().restarts, 1u);
    EXPECT_EQ(track.stats().duplicates, 1u);
    EXPECT_FALSE(track.stats().continuous);
}

// Encoded frames of a moving picture; a keyframe at the indices asked for.
std::vector<EncodedFrame> encodedFrames(int count, std::set<int> keyframes) {
    // 320 by 180 at 1 Mbit/s, declared as 30 frames per second.
    auto encoder = VideoEncoder::make(320, 180, 1'000'000, 30);
    std::mutex lock;
    std::condition_variable changed;
    std::vector<EncodedFrame> frames;
    // Delivered frames are kept under the mutex, since the callback and the loop below can run on
    // different threads.
    encoder->onEncoded = [&](const EncodedFrame& frame) {
        std::lock_guard hold(lock);
        frames.push_back(frame);
        changed.notify_all();
    };
    auto pool = PixelBufferPool::make(320, 180, PixelFormat::nv12);
    for (int i = 0; i < count; ++i) {
        auto picture = pool->draw();
        drawSyntheticPattern(*picture, i);
        // The keyframe request comes before that index's picture is encoded, so this picture is
        // the one made a keyframe.
        if (keyframes.count(i)) encoder->requestKeyframe();
        // Capture times are 33,333,333 ns apart, a thirtieth of a second.
        encoder->encode(picture, uint64_t(i) * 33'333'333, 0);
        std::unique_lock hold(lock);
        // Waits up to 10 s until this picture's frame is out before the next is fed, so just one
        // picture is in flight at a time.
        EXPECT_TRUE(changed.wait_for(hold, std::chrono::seconds(10),
                                     [&] { return frames.size() == size_t(i) + 1; }));
    }
    // Runs while the locals the callback captures are still alive.
    encoder->invalidate();
    return frames;
}

// Cuts frames into fragments as the sender does, numbering from 0.
std::vector<std::vector<uint8_t>> fragmentsOf(const std::vector<EncodedFrame>& frames,
                                              std::vector<uint32_t>* firstSeqs = nullptr) {
    std::vector<std::vector<uint8_t>> out;
    // Seqs run on across frames, so a frame's fragments follow right after those of the frame
    // before.
    uint32_t seq = 0;
    for (uint32_t number = 0; number < frames.size(); ++number) {
        const auto& frame = frames[number];
        // Records the first seq of each frame; the tests cut the seq ranges of whole frames out of
        // these.
        if (firstSeqs) firstSeqs->push_back(seq);
        const uint16_t count = *fragmentCount(frame.data.size());
        for (uint16_t i = 0; i < count; ++i) {
            FragmentHeader header;
            header.keyframe = frame.keyframe;
            header.seq = seq++;
            header.frameNumber = number;
            header.index = i;
            header.count = count;
            // 1600 per frame, a thirtieth of 48000: frame 3 sits at 4800.
            header.position = 1600.0 * number;
            header.totalLength = uint32_t(frame.data.size());
            header.width = 320;
            header.height = 180;
            // Fragment i carries bytes from i times kFragmentPayloadSize onwards, and the last one
            // may be shorter.
            const size_t start = size_t(i) * kFragmentPayloadSize;
            const size_t end = std::min(frame.data.size(), start + kFragmentPayloadSize);
            std::vector<uint8_t> fragment(kVideoHeaderSize);
            header.write(fragment.data());
            fragment.insert(fragment.end(), frame.data.begin() + std::ptrdiff_t(start),
                            frame.data.begin() + std::ptrdiff_t(end));
            out.push_back(std::move(fragment));
        }
    }
    out.emplace_back();  // the first seq past the last frame, for the callers' ranges
    return out;
}

// Eight frames, keyframes at 0 and 6: frame 3 is lost, frames 4 and 5 depend on it, and frame 6 is
// the keyframe that brings the picture back.
TEST(TvSimVideo, LostPictureIsGivenUpAfterTheWaitAndAKeyframeRequestRecoversIt) {
    const auto frames = encodedFrames(8, {6});
    ASSERT_TRUE(frames[0].keyframe);
    ASSERT_TRUE(frames[6].keyframe);
    std::vector<uint32_t> firstSeqs;
    const auto fragments = fragmentsOf(frames, &firstSeqs);
    // Adds the seq past the last fragment, so frame 7's range ends at firstSeqs[8].
    firstSeqs.push_back(uint32_t(fragments.size() - 1));

    // The test expects the track to give up on frame 3 after 0.1 s and by 1.0 s.
    VideoTrack track(kPolicy, 0.8, "");
    // Every fragment of frame 3 is lost for good; frames up to 5 arrive.
    for (uint32_t seq = 0; seq < firstSeqs[6]; ++seq) {
        // Every fragment of frames 0 to 5 arrives except frame 3's.
        if (seq < firstSeqs[3] || seq >= firstSeqs[4]) track.take(fragments[seq], 0.0, 48000);
    }
    const auto asked = track.due(0.0);
    std::vector<uint32_t> frame3;
    for (uint32_t seq = firstSeqs[3]; seq < firstSeqs[4]; ++seq) frame3.push_back(seq);
    // Frames 2 and 4 arrived, so the gap is exactly frame 3's fragments.
    EXPECT_EQ(asked, frame3);
    track.settle(0.1);
    // Only frames 0 to 2 count as complete while frame 3 is still awaited.
    EXPECT_EQ(track.stats().framesCompleted, 3u);
    EXPECT_FALSE(track.wantsKeyframe(0.1)) << "frame 3 may still come back";

    track.settle(1.0);
    EXPECT_EQ(track.stats().framesIncomplete, 1u);
    EXPECT_EQ(track.stats().framesSkipped, 2u) << "frames 4 and 5 refer to the lost one";
    EXPECT_TRUE(track.stats().awaitingRecovery);
    EXPECT_TRUE(track.wantsKeyframe(1.0));
    // Keyframe requests at 1.0 and 1.5, and the refusal at 1.2 between them, account for the two
    // requests counted at the end.
    EXPECT_FALSE(track.wantsKeyframe(1.2)) << "at most one request per half second";
    EXPECT_TRUE(track.wantsKeyframe(1.5));

    // Frames 6 and 7 arrive at 1.6 s, after frame 3 was given up.
    for (uint32_t seq = firstSeqs[6]; seq < firstSeqs[8]; ++seq)
        track.take(fragments[seq], 1.6, 48000);
    track.settle(1.6);
    EXPECT_FALSE(track.wantsKeyframe(2.5)) << "the keyframe came";
    track.finish();
    const auto& stats = track.stats();
    EXPECT_FALSE(stats.awaitingRecovery);
    EXPECT_EQ(stats.giveUpsRecovered, 1u);
    // Frame 3 never completes; all 7 other frames do.
    EXPECT_EQ(stats.framesCompleted, 7u);
    EXPECT_EQ(stats.pictures, 5u) << "0, 1, 2, then 6 and 7";
    EXPECT_EQ(stats.decodeErrors, 0u);
    EXPECT_EQ(stats.width, 320);
    EXPECT_EQ(stats.height, 180);
    EXPECT_EQ(stats.keyframeRequests, 2u);
}

// Four frames, keyframe at 3: the viewer starts at frame 1, so frames 1 and 2 have nothing to
// decode from and are skipped until frame 3's keyframe.
TEST(TvSimVideo, FirstPicturesWithoutAKeyframeAskForOne) {
    const auto frames = encodedFrames(4, {3});
    const auto fragments = fragmentsOf(frames);
    VideoTrack track(kPolicy, 0.8, "");
    // Joining late: the stream starts, for this viewer, at frame 1.
    auto feedFrame = [&](uint32_t number) {
        // The stop at size minus one leaves out the empty end entry, which has no header to read.
        for (size_t at = 0; at + 1 < fragments.size(); ++at) {
            if (FragmentHeader::read(fragments[at])->frameNumber == number) {
                track.take(fragments[at], 0.0, 48000);
            }
        }
        track.settle(0.0);
    };
    feedFrame(1);
    EXPECT_TRUE(track.wantsKeyframe(0.0));
    feedFrame(2);
    feedFrame(3);
    EXPECT_FALSE(track.wantsKeyframe(0.6)) << "the keyframe came";
    track.finish();
    EXPECT_EQ(track.stats().framesSkipped, 2u);
    EXPECT_EQ(track.stats().pictures, 1u);
    EXPECT_EQ(track.stats().decodeErrors, 0u);
    // No seq before the first one received counts as a gap.
    EXPECT_EQ(track.stats().repairedByResend, 0u) << "frame 0 was never asked for";
}

// Each hand-made bad datagram must count as malformed and none as received; then thousands of
// randomly damaged ones must go through take, due and settle without a crash.
TEST(TvSimTracks, UntrustedBytesAreCountedAndNeverCrash) {
    const auto frames = encodedFrames(2, {});
    const auto fragments = fragmentsOf(frames);
    OpusPackets opus;
    const auto audio = opus.packet(0);

    auto fragmentWith = [&](auto change) {
        auto fragment = fragments[0];
        auto header = *FragmentHeader::read(fragment);
        change(header);
        header.write(fragment.data());
        return fragment;
    };
    const std::vector<std::vector<uint8_t>> badFragments = {
        {},
        {'H', 'B', 'Q', 'V'},
        std::vector<uint8_t>(fragments[0].begin(), fragments[0].begin() + 39),
        fragmentWith([](FragmentHeader& h) { h.index = h.count; }),
        fragmentWith([](FragmentHeader& h) { h.count = 0; }),
        fragmentWith([](FragmentHeader& h) {
            // A huge total length and the largest count that fits 16 bits, sent together.
            h.totalLength = 76'020'600;
            h.count = 65535;
        }),
        fragmentWith([](FragmentHeader& h) { h.totalLength = 10; }),
        fragmentWith(
            [](FragmentHeader& h) { h.position = std::numeric_limits<double>::quiet_NaN(); }),
    };
    VideoTrack video(kPolicy, 0.8, "");
    // These are passed without a sample rate, which makes no difference to how they are judged.
    for (const auto& bad : badFragments) video.take(bad, 0.0, std::nullopt);
    EXPECT_EQ(video.stats().malformed, badFragments.size());
    // No bad fragment may count as received.
    EXPECT_EQ(video.stats().fragmentsReceived, 0u);

    auto packetWith = [&](auto change) {
        auto packet = audio;
        auto header = *PacketHeader::read(packet);
        change(header);
        header.write(packet.data());
        return packet;
    };
    const std::vector<std::vector<uint8_t>> badPackets = {
        {},
        std::vector<uint8_t>(audio.begin(), audio.begin() + 40),
        packetWith([](PacketHeader& h) { h.codec = Codec::pcm24; }),
        packetWith([](PacketHeader& h) { h.channels = 0; }),
        packetWith([](PacketHeader& h) { h.channels = 200; }),
        packetWith([](PacketHeader& h) { h.sampleRate = 44100; }),
        packetWith([](PacketHeader& h) { h.framesPerPacket = 0; }),
        packetWith([](PacketHeader& h) { h.sampleIndex = ~uint64_t(0); }),
    };
    AudioTrack sound(kPolicy, "");
    for (const auto& bad : badPackets) sound.take(bad);
    EXPECT_EQ(sound.stats().malformed, badPackets.size());

    // Random damage to valid datagrams: whatever the tracks make of it, they stay whole.
    std::mt19937 random(5);
    // 3000 rounds go through the real fragments in turn; the size minus one leaves out the empty
    // end entry.
    for (int i = 0; i < 3000; ++i) {
        auto fragment = fragments[size_t(i) % (fragments.size() - 1)];
        auto packet = audio;
        for (int flips = 0; flips < 4; ++flips) {
            // Four random bits of each datagram are flipped.
            fragment[random() % fragment.size()] ^= uint8_t(1 << (random() % 8));
            packet[random() % packet.size()] ^= uint8_t(1 << (random() % 8));
        }
        // Then the fragment is cut to any length from 0 to its whole size.
        fragment.resize(random() % (fragment.size() + 1));
        video.take(fragment, 0.001 * i, 48000);
        sound.take(packet);
        // The clock moves on 1 ms each round, so due and settle run on whatever state the damaged
        // input left.
        video.due(0.001 * i);
        sound.due(0.001 * i);
        video.settle(0.001 * i);
        sound.settle();
    }
    video.finish();
    sound.finish();
    // Random damage must have been caught as malformed at least once beyond the hand-made cases.
    EXPECT_GT(video.stats().malformed, badFragments.size());
    EXPECT_GT(sound.stats().malformed, badPackets.size());
}

}  // namespace
}  // namespace quillon
