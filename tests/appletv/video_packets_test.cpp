/*
 * Checks how the packetizer cuts encoded video frames into numbered fragments, paces them in
 * bursts and keeps them in a bounded history. Each test builds a PictureFixture, sends frames,
 * then reads the datagrams back from the loopback viewer and parses them with
 * FragmentHeader::read. The fixture swaps the packetizer's sleep for a hook, so pacing takes no
 * time and each pause records how far fragmenting had got. Sequence numbers run on across frames,
 * while frame numbers count whole frames.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "appletv/datagram_format.h"
#include "appletv/packetizer.h"
#include "loopback_viewer.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;

// Byte i is (i*7 + bytes) mod 256, so a payload copied from the wrong offset fails the comparison.
// The width and height are out of range on purpose, and the headers must show them clamped.
EncodedFrame pictureOf(size_t bytes, bool keyframe = true) {
    EncodedFrame frame;
    frame.data.resize(bytes);
    for (size_t i = 0; i < bytes; ++i) frame.data[i] = uint8_t(i * 7 + bytes);
    frame.keyframe = keyframe;
    frame.sampleIndex = 12345.678;
    frame.width = 70000;  // beyond the field: goes out clamped
    // Every header is expected to carry 0 for this negative height.
    frame.height = -4;
    return frame;
}

// A packetizer that sends pictures to one viewer on loopback and counts its pauses.
struct PictureFixture {
    std::shared_ptr<UDPSender> udp =
        std::make_shared<UDPSender>(0, UDPSender::Clock{}, INADDR_LOOPBACK);
    LoopbackViewer viewer;
    Packetizer pk{2, std::nullopt, 48000, udp, Codec::opus, 128000};
    // One entry per call of the sleep hook, each expected to be 400 microseconds.
    std::vector<std::chrono::microseconds> pauses;
    // Running totals: entry k is the number of fragments in history when pause k happened.
    std::vector<size_t> fragmentsBeforePause;
    // Kept across pauses, so each hook call only counts fragments formed since the last one.
    uint32_t formed = 0;

    // Without a peer, the packetizer has nowhere to send, which the "no live peer" case relies on.
    explicit PictureFixture(bool withPeer = true) {
        if (withPeer) udp->add(viewer.address(), false, true);
        pk.setSleep([this](std::chrono::microseconds pause) {
            pauses.push_back(pause);
            // How many fragments had been formed when it paused.
            std::array<uint8_t, kMaxFragmentSize> out;
            while (pk.copyVideoFragment(formed, out) > 0) ++formed;
            fragmentsBeforePause.push_back(formed);
        });
    }
};

TEST(VideoPackets, FramesAreCutIntoFragmentsAndPacedInBursts) {
    struct Case {
        size_t bytes;
        uint16_t count;
        size_t lastPayload;
        std::vector<size_t> pausesAfter;  // fragment indices
    };
    // The cases show a fragment payload of 1,160 bytes: 1,161 bytes need 2 fragments, and 100,000
    // need 87 (86 full plus 240). Frames of up to 32 fragments go out with no pause. Larger ones
    // pause after every 16th fragment, at indices 15, 31 and so on, but not after the last.
    const Case cases[] = {
        {0, 1, 0, {}},
        {1, 1, 1, {}},
        {1160, 1, 1160, {}},
        {1161, 2, 1, {}},
        {37120, 32, 1160, {}},
        {37121, 33, 1, {15, 31}},
        {55680, 48, 1160, {15, 31}},  // no pause after the last fragment
        {100000, 87, 240, {15, 31, 47, 63, 79}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        PictureFixture f;
        const auto frame = pictureOf(c.bytes);
        f.pk.sendVideoFrame(frame);

        EXPECT_EQ(f.pk.videoSeq(), c.count);
        EXPECT_EQ(f.pk.videoFrameNumber(), 1u);
        std::vector<size_t> pausedAfter;
        // Turns each count into the index of the last fragment before the pause. For example, 16
        // formed becomes 15.
        for (const size_t formed : f.fragmentsBeforePause) pausedAfter.push_back(formed - 1);
        EXPECT_EQ(pausedAfter, c.pausesAfter);
        EXPECT_TRUE(
            std::all_of(f.pauses.begin(), f.pauses.end(), [](auto p) { return p == 400us; }));

        for (uint16_t i = 0; i < c.count; ++i) {
            const auto fragment = f.viewer.receiveRaw(2s);
            ASSERT_TRUE(fragment) << "fragment " << i;
            const auto header = FragmentHeader::read(*fragment);
            ASSERT_TRUE(header);
            EXPECT_TRUE(header->keyframe);
            EXPECT_EQ(header->seq, i);
            // The first frame is numbered 0 in its headers, while videoFrameNumber already reports
            // 1, the next number.
            EXPECT_EQ(header->frameNumber, 0u);
            EXPECT_EQ(header->index, i);
            EXPECT_EQ(header->count, c.count);
            EXPECT_EQ(header->position, 12345.678);
            EXPECT_EQ(header->totalLength, c.bytes);
            EXPECT_EQ(header->width, 65535);
            EXPECT_EQ(header->height, 0);
            // Only the last fragment may be short; every other fragment carries a full payload.
            const size_t payload = i + 1 == c.count ? c.lastPayload : kFragmentPayloadSize;
            ASSERT_EQ(fragment->size(), kVideoHeaderSize + payload);
            // Fragment i must hold frame bytes from offset i*payload onward.
            EXPECT_TRUE(
                std::equal(fragment->begin() + kVideoHeaderSize, fragment->end(),
                           frame.data.begin() + ptrdiff_t(i) * ptrdiff_t(kFragmentPayloadSize)));
        }
    }
}

TEST(VideoPackets, FramesAndFragmentsAreNumberedInSendingOrder) {
    PictureFixture f;
    // 2,000 bytes take 2 fragments (sequence numbers 0 and 1, frame 0), and 500 take 1 (sequence
    // 2, frame 1).
    f.pk.sendVideoFrame(pictureOf(2000, true));
    f.pk.sendVideoFrame(pictureOf(500, false));
    const uint32_t frameNumbers[] = {0, 0, 1};
    const bool keyframes[] = {true, true, false};
    for (uint32_t seq = 0; seq < 3; ++seq) {
        const auto fragment = f.viewer.receiveRaw(2s);
        ASSERT_TRUE(fragment);
        const auto header = FragmentHeader::read(*fragment);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->seq, seq);
        EXPECT_EQ(header->frameNumber, frameNumbers[seq]);
        EXPECT_EQ(header->keyframe, keyframes[seq]);
    }
}

TEST(VideoPackets, FramesThatCannotGoOutUseNoNumbers) {
    struct Case {
        const char* name;
        bool peer;
        size_t bytes;
    };
    const Case cases[] = {
        {"no live peer", false, 100000},
        {"more than 65,535 fragments", true, 65535 * kFragmentPayloadSize + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PictureFixture f(c.peer);
        f.pk.sendVideoFrame(EncodedFrame{std::vector<uint8_t>(c.bytes), true, 0.0, 64, 48});
        EXPECT_EQ(f.pk.videoSeq(), 0u);
        EXPECT_EQ(f.pk.videoFrameNumber(), 0u);
        EXPECT_TRUE(f.pauses.empty());
        std::vector<uint8_t> out(kMaxFragmentSize);
        // A frame that was refused leaves nothing in history, so even sequence 0 is absent.
        EXPECT_EQ(f.pk.copyVideoFragment(0, out), 0u);
        EXPECT_FALSE(f.viewer.receiveRaw(50ms));
    }
}

TEST(VideoPackets, HistoryKeepsTheLast8192Fragments) {
    PictureFixture f;
    // Eight frames of 1,024 fragments, then one more fragment: number 8,192 takes slot 0.
    const auto big = pictureOf(1024 * kFragmentPayloadSize);
    for (int i = 0; i < 8; ++i) f.pk.sendVideoFrame(big);
    f.pk.sendVideoFrame(pictureOf(10, false));
    // 8 × 1,024 + 1 = 8,193 fragments, with sequence numbers 0 through 8,192.
    ASSERT_EQ(f.pk.videoSeq(), 8193u);

    std::vector<uint8_t> out(kMaxFragmentSize);
    // Slot 0 now holds sequence 8,192, so asking for sequence 0 finds nothing.
    EXPECT_EQ(f.pk.copyVideoFragment(0, out), 0u);
    const size_t length = f.pk.copyVideoFragment(8192, out);
    ASSERT_EQ(length, kVideoHeaderSize + 10);
    const auto last = FragmentHeader::read(std::span(out.data(), length));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->seq, 8192u);
    // The ninth frame, because frame numbers start at 0.
    EXPECT_EQ(last->frameNumber, 8u);
    // A full fragment is header plus 1,160 bytes, which is kMaxFragmentSize.
    ASSERT_EQ(f.pk.copyVideoFragment(1, out), kMaxFragmentSize);
    const auto second = FragmentHeader::read(out);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->seq, 1u);
    EXPECT_EQ(second->index, 1);
}

}  // namespace
}  // namespace quillon
