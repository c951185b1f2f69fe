/*
 * Tests the packetizer that cuts interleaved float audio into fixed-size packets, encodes them as
 * 24-bit PCM or Opus, and sends each one through a UDPSender. Each packet also lands in a history
 * that copyAudioPacket reads back by sequence number. The tests cover packet sizes and bitrates
 * chosen from the channel count, codec and request, the header fields, PCM rounding and
 * saturation, and which source channels feed which outputs. They also check sequence and stream
 * positions across uneven pushes, how the history wraps, the timecode anchor, Opus decoding
 * against the pushed tones, and the layout message. Most tests read packets from the history; the
 * rest receive them on a loopback viewer added as a peer.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <opus/opus_multistream.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "appletv/datagram_format.h"
#include "appletv/packetizer.h"
#include "base/app_error.h"
#include "loopback_viewer.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<UDPSender> loopbackSender() {
    // A sender bound to the loopback address with a default-constructed clock.
    return std::make_shared<UDPSender>(0, UDPSender::Clock{}, INADDR_LOOPBACK);
}

std::vector<uint8_t> historyPacket(const Packetizer& pk, uint32_t seq) {
    std::vector<uint8_t> packet(kAudioPacketBufferSize);
    // copyAudioPacket returns the length written; a sequence number not in the history gives 0, so
    // the result is empty.
    packet.resize(pk.copyAudioPacket(seq, packet));
    return packet;
}

int32_t pcmAt(std::span<const uint8_t> packet, size_t sample) {
    // Each 24-bit sample is three bytes after the fixed header, in interleaved order.
    const uint8_t* at = packet.data() + kAudioHeaderSize + sample * 3;
    const int32_t raw = (int32_t(at[0]) << 16) | (int32_t(at[1]) << 8) | int32_t(at[2]);
    // Sign-extends the big-endian 24-bit value: for example, bytes FF FF FF give 0xFFFFFF, which
    // is at least 0x800000, so the result is −1.
    return raw >= 0x800000 ? raw - 0x1000000 : raw;
}

TEST(AudioPacketizer, SizesFollowChannelsCodecAndRequests) {
    struct Case {
        const char* name;
        int channels;
        Codec codec;
        std::optional<int> frames;
        int bitrate;
        int wantFrames;
        size_t wantSlot;
        int wantBitrate;
    };
    // The slot is the header plus frames × channels × 3 bytes for PCM: 1158 + 40 = 1198 for 193
    // stereo frames. A request of 3 frames is raised to 8, and 10000 is lowered to 1529. Zero
    // channels counts as mono and 20 counts as 16. Opus keeps 240 frames whatever is asked and
    // clamps the bitrate between 16000 and 928000.
    const Case cases[] = {
        {"pcm stereo, no size", 2, Codec::pcm24, std::nullopt, 128000, 193, 1198, 128000},
        {"pcm 16 channels, no size", 16, Codec::pcm24, std::nullopt, 128000, 24, 1192, 116000},
        {"pcm stereo, 3 frames asked", 2, Codec::pcm24, 3, 128000, 8, 88, 128000},
        {"pcm stereo, 10,000 frames asked", 2, Codec::pcm24, 10000, 128000, 1529, 9214, 128000},
        {"pcm without channels is mono", 0, Codec::pcm24, std::nullopt, 128000, 386, 1198, 128000},
        {"pcm 20 channels is 16", 20, Codec::pcm24, std::nullopt, 128000, 24, 1192, 116000},
        {"opus stereo", 2, Codec::opus, std::nullopt, 128000, 240, 1200, 128000},
        {"opus ignores a size", 2, Codec::opus, 100, 128000, 240, 1200, 128000},
        {"opus 1,000 bit/s", 2, Codec::opus, std::nullopt, 1000, 240, 1200, 16000},
        {"opus 2,000,000 bit/s", 2, Codec::opus, std::nullopt, 2000000, 240, 1200, 928000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Packetizer pk(c.channels, c.frames, 48000, loopbackSender(), c.codec, c.bitrate);
        EXPECT_EQ(pk.framesPerPacket(), c.wantFrames);
        EXPECT_EQ(pk.slotSize(), c.wantSlot);
        EXPECT_EQ(pk.bitratePerChannel(), c.wantBitrate);
        // Only Opus reports a codec delay above zero.
        EXPECT_EQ(pk.codecDelay() > 0, c.codec == Codec::opus);
    }
}

TEST(AudioPacketizer, OpusRefusesOtherRates) {
    try {
        // Opus needs 48 kHz, so building at 44.1 kHz must throw an AppError before FAIL is
        // reached.
        Packetizer pk(2, std::nullopt, 44100, loopbackSender(), Codec::opus, 128000);
        FAIL() << "a 44.1 kHz Opus stream was accepted";
    } catch (const AppError& error) {
        EXPECT_EQ(error.description,
                  "Opus needs a 48 kHz stream (this one is 44100 Hz). Set Pro Tools to 48 kHz, or "
                  "leave out --opus.");
    }
}

TEST(AudioPacketizer, PacketsReachPeersWithTheirHeaderAndSize) {
    struct Case {
        const char* name;
        int channels;
        Codec codec;
    };
    const Case cases[] = {
        {"pcm mono", 1, Codec::pcm24},         {"pcm stereo", 2, Codec::pcm24},
        {"pcm 16 channels", 16, Codec::pcm24}, {"opus stereo", 2, Codec::opus},
        {"opus 6 channels", 6, Codec::opus},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto udp = loopbackSender();
        LoopbackViewer viewer;
        ASSERT_TRUE(udp->add(viewer.address(), false, true));
        Packetizer pk(c.channels, std::nullopt, 48000, udp, c.codec, 128000);
        // Exactly one packet's worth of frames, so one push sends exactly one datagram.
        const std::vector<float> block(size_t(pk.framesPerPacket() * c.channels), 0.25f);
        pk.push(block.data(), pk.framesPerPacket(), c.channels);

        const auto packet = viewer.receiveRaw(2s);
        ASSERT_TRUE(packet);
        const auto header = PacketHeader::read(*packet);
        ASSERT_TRUE(header);
        // Byte 4 holds the format version and byte 6 the bits per sample, which is 0 for Opus.
        EXPECT_EQ((*packet)[4], 3);
        EXPECT_EQ((*packet)[6], c.codec == Codec::opus ? 0 : 24);
        EXPECT_EQ(header->channels, c.channels);
        EXPECT_EQ(header->codec, c.codec);
        EXPECT_EQ(header->seq, 0u);
        EXPECT_EQ(header->sampleIndex, 0u);
        EXPECT_EQ(header->sampleRate, 48000u);
        EXPECT_EQ(header->framesPerPacket, pk.framesPerPacket());
        EXPECT_EQ(header->tcRateCode, 0);
        EXPECT_EQ(header->tcAnchor, 0.0);
        if (c.codec == Codec::pcm24) {
            // PCM packets have a fixed size; Opus payloads vary but stay within kMaxOpusPayload.
            EXPECT_EQ(packet->size(),
                      kAudioHeaderSize + size_t(c.channels * pk.framesPerPacket() * 3));
        } else {
            EXPECT_GT(packet->size(), kAudioHeaderSize);
            EXPECT_LE(packet->size(), kAudioHeaderSize + kMaxOpusPayload);
        }
        // The datagram sent and the history copy of sequence 0 are byte for byte the same.
        EXPECT_EQ(*packet, historyPacket(pk, 0));
    }
}

TEST(AudioPacketizer, PCMSamplesRoundAndSaturate) {
    struct Case {
        float sample;
        int32_t value;
    };
    // One step of the 24-bit scale, so the last four rows test rounding at fractions of a step.
    constexpr float kStep = 1.0f / 8388608.0f;
    const Case cases[] = {
        {1.0f, 0x7FFFFF},
        {-1.0f, -0x800000},
        {0.5f, 0x400000},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {2.0f, 0x7FFFFF},
        {-3.0f, -0x800000},
        {std::numeric_limits<float>::infinity(), 0x7FFFFF},
        {-std::numeric_limits<float>::infinity(), -0x800000},
        {0.5f * kStep, 1},  // halves round away from zero
        {-0.5f * kStep, -1},
        {1.5f * kStep, 2},
        {0.25f * kStep, 0},
    };
    auto udp = loopbackSender();
    LoopbackViewer viewer;
    ASSERT_TRUE(udp->add(viewer.address(), false, true));
    const int count = int(std::size(cases));
    // The packet size equals the number of cases, so a single push fills and sends exactly one
    // packet.
    Packetizer pk(1, count, 48000, udp, Codec::pcm24, 0);
    ASSERT_EQ(pk.framesPerPacket(), count);
    std::vector<float> samples;
    for (const auto& c : cases) samples.push_back(c.sample);
    pk.push(samples.data(), count, 1);

    const auto packet = viewer.receiveRaw(2s);
    ASSERT_TRUE(packet);
    // Mono, so the payload is 3 bytes per case.
    ASSERT_EQ(packet->size(), kAudioHeaderSize + size_t(count) * 3);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(pcmAt(*packet, i), cases[i].value) << "sample " << cases[i].sample;
    }
}

TEST(AudioPacketizer, OutputChannelsTakeTheSameSourceChannels) {
    struct Case {
        const char* name;
        std::vector<float> frame;
        int32_t left;
        int32_t right;
    };
    // Source channel i feeds output channel i. A mono source leaves the right side silent, and a
    // four-channel source gives only its first two (0.25 → 0x200000, 0.5 → 0x400000).
    const Case cases[] = {
        {"mono leaves the right channel silent", {0.5f}, 0x400000, 0},
        {"stereo", {0.5f, -0.5f}, 0x400000, -0x400000},
        {"four channels give their first two", {0.25f, 0.5f, 0.75f, 1.0f}, 0x200000, 0x400000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Eight frames per packet, so the eight-frame block below fills history slot 0 exactly.
        Packetizer pk(2, 8, 48000, loopbackSender(), Codec::pcm24, 0);
        std::vector<float> block;
        for (int i = 0; i < 8; ++i) block.insert(block.end(), c.frame.begin(), c.frame.end());
        pk.push(block.data(), 8, int(c.frame.size()));
        const auto packet = historyPacket(pk, 0);
        ASSERT_EQ(packet.size(), kAudioHeaderSize + 8 * 2 * 3);
        for (size_t frame = 0; frame < 8; ++frame) {
            EXPECT_EQ(pcmAt(packet, frame * 2), c.left);
            EXPECT_EQ(pcmAt(packet, frame * 2 + 1), c.right);
        }
    }
}

TEST(AudioPacketizer, SequenceAndStreamPositionsFollowThePushedFrames) {
    struct Case {
        const char* name;
        std::vector<int> pushes;
        uint32_t packets;
        int64_t framesPushed;
        uint64_t sampleIndex;
    };
    // Opus packets hold 240 frames. For example, 1000 frames make 4 packets (960 frames) and leave
    // 40 waiting, and 4 × 441 = 1764 make 7 packets (1680). framesPushed counts every frame, but
    // sampleIndex counts only the frames already sent in packets.
    const Case cases[] = {
        {"1,000 frames", {1000}, 4, 1000, 960},
        {"twice 1,000 frames", {1000, 1000}, 8, 2000, 1920},
        {"239 and 1 frames", {239, 1}, 1, 240, 240},
        {"nothing", {0}, 0, 0, 0},
        {"100 ms in one block", {4800}, 20, 4800, 4800},
        {"uneven blocks", {441, 441, 441, 441}, 7, 1764, 1680},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Packetizer pk(2, std::nullopt, 48000, loopbackSender(), Codec::opus, 128000);
        for (const int count : c.pushes) {
            const std::vector<float> block(size_t(count) * 2, 0.1f);
            pk.push(block.data(), count, 2);
        }
        EXPECT_EQ(pk.nextSeq(), c.packets);
        EXPECT_EQ(pk.framesPushed(), c.framesPushed);
        EXPECT_EQ(pk.sampleIndex(), c.sampleIndex);
        for (uint32_t seq = 0; seq < c.packets; ++seq) {
            const auto header = PacketHeader::read(historyPacket(pk, seq));
            ASSERT_TRUE(header);
            EXPECT_EQ(header->seq, seq);
            // Packet n starts at stream position n × 240.
            EXPECT_EQ(header->sampleIndex, uint64_t(seq) * 240);
        }
        // The next sequence number has not been sent, so the history has no entry for it.
        EXPECT_TRUE(historyPacket(pk, c.packets).empty());
    }
}

TEST(AudioPacketizer, PeersSeeEachPacketOfABlockInOrder) {
    auto udp = loopbackSender();
    LoopbackViewer viewer;
    ASSERT_TRUE(udp->add(viewer.address(), false, true));
    Packetizer pk(2, std::nullopt, 48000, udp, Codec::opus, 128000);
    const std::vector<float> block(2000, 0.1f);
    // 1000 stereo frames: four 240-frame packets go out now and 40 frames wait for more input.
    pk.push(block.data(), 1000, 2);
    for (uint32_t seq = 0; seq < 4; ++seq) {
        const auto packet = viewer.receiveRaw(2s);
        ASSERT_TRUE(packet);
        const auto header = PacketHeader::read(*packet);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->seq, seq);
        EXPECT_EQ(header->sampleIndex, seq * 240u);
    }
    // No fifth datagram may arrive, because 40 frames are short of a packet.
    EXPECT_FALSE(viewer.receiveRaw(100ms)) << "the 40 pending frames went out";
}

TEST(AudioPacketizer, PacketNumber4096TakesTheFirstHistorySlot) {
    // 8-frame mono packets, so 8 × 4097 frames make packets 0 through 4096.
    Packetizer pk(1, 8, 48000, loopbackSender(), Codec::pcm24, 0);
    const std::vector<float> block(8 * 4097, 0.1f);
    pk.push(block.data(), 8 * 4097, 1);
    // Sequence 4096 took the same history slot as 0, overwriting it.
    EXPECT_TRUE(historyPacket(pk, 0).empty());
    const auto header = PacketHeader::read(historyPacket(pk, 4096));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->seq, 4096u);
    // 4096 × 8 = 32768 frames before this packet.
    EXPECT_EQ(header->sampleIndex, 4096u * 8);
    const auto second = PacketHeader::read(historyPacket(pk, 1));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->seq, 1u);
    // Only 4097 packets were made, so 4097 was never sent.
    EXPECT_TRUE(historyPacket(pk, 4097).empty());
}

TEST(AudioPacketizer, TimecodeAnchorIncludesTheCodecDelay) {
    struct Case {
        const char* name;
        Codec codec;
        std::optional<TCMap> map;
        uint8_t code;
    };
    // No answer from the provider gives rate code 0 and anchor 0. With a map, the header carries
    // the rate's code and the map's base plus the codec delay; the PCM delay is 0, so −20.5 stays
    // as it is.
    const Case cases[] = {
        {"no provider answer", Codec::opus, std::nullopt, 0},
        {"opus at 25 fps", Codec::opus, TCMap{1000.0, TCRate::fps25}, 3},
        {"pcm at 29.97 drop-frame", Codec::pcm24, TCMap{-20.5, TCRate::fps29_97DF}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Packetizer pk(2, std::nullopt, 48000, loopbackSender(), c.codec, 128000);
        // The lambda captures its own copy of the map, so it does not depend on the loop variable.
        pk.setTimecodeProvider([map = c.map] { return map; });
        const std::vector<float> block(size_t(pk.framesPerPacket()) * 2, 0.0f);
        pk.push(block.data(), pk.framesPerPacket(), 2);
        const auto header = PacketHeader::read(historyPacket(pk, 0));
        ASSERT_TRUE(header);
        EXPECT_EQ(header->tcRateCode, c.code);
        EXPECT_EQ(header->tcAnchor, c.map ? c.map->base + pk.codecDelay() : 0.0);
    }
}

// Decodes every packet in the history, in order, with libopus.
std::vector<float> decodeOpus(const Packetizer& pk, uint32_t packets) {
    // unique_ptr deleter, so the decoder is destroyed when the function returns.
    struct Free {
        void operator()(OpusMSDecoder* decoder) const { opus_multistream_decoder_destroy(decoder); }
    };
    const int channels = pk.channels();
    // As many uncoupled streams as channels, with channel i taken from stream i; the packets must
    // be encoded the same way to decode here.
    std::vector<unsigned char> mapping(static_cast<size_t>(channels));
    for (int i = 0; i < channels; ++i) mapping[size_t(i)] = uint8_t(i);
    int error = 0;
    std::unique_ptr<OpusMSDecoder, Free> decoder(
        opus_multistream_decoder_create(48000, channels, channels, 0, mapping.data(), &error));
    EXPECT_EQ(error, OPUS_OK);
    // Every packet holds 240 frames of each channel.
    std::vector<float> decoded(size_t(packets) * 240 * size_t(channels));
    for (uint32_t seq = 0; seq < packets; ++seq) {
        const auto packet = historyPacket(pk, seq);
        EXPECT_GT(packet.size(), kAudioHeaderSize);
        // The Opus payload starts after the fixed audio header; each packet must decode to exactly
        // 240 frames.
        const int frames = opus_multistream_decode_float(
            decoder.get(), packet.data() + kAudioHeaderSize, int(packet.size() - kAudioHeaderSize),
            decoded.data() + size_t(seq) * 240 * size_t(channels), 240, 0);
        EXPECT_EQ(frames, 240);
    }
    return decoded;
}

TEST(AudioPacketizer, OpusPacketsDecodeToThePushedSound) {
    struct Tone {
        double hz;
        double amplitude;
    };
    const Tone tones[] = {{440.0, 0.5}, {1000.0, 0.25}};  // left, right
    // Frames before 0 are silence, so the delayed reference below is 0 while the codec's output is
    // still starting up.
    auto tone = [&](int channel, int64_t frame) {
        const auto& t = tones[channel];
        return frame < 0
                   ? 0.0
                   : t.amplitude * std::sin(2 * std::numbers::pi * t.hz * double(frame) / 48000.0);
    };
    Packetizer pk(2, std::nullopt, 48000, loopbackSender(), Codec::opus, 128000);
    // One second in the 10 ms blocks a sound card delivers.
    std::vector<float> block(480 * 2);
    // 100 blocks of 480 frames make one second, which is 48000 / 240 = 200 packets.
    for (int64_t start = 0; start < 48000; start += 480) {
        for (int64_t i = 0; i < 480; ++i) {
            for (int c = 0; c < 2; ++c) block[size_t(i * 2 + c)] = float(tone(c, start + i));
        }
        pk.push(block.data(), 480, 2);
    }
    ASSERT_EQ(pk.nextSeq(), 200u);
    const auto decoded = decodeOpus(pk, 200);

    const int64_t delay = pk.codecDelay();
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c == 0 ? "left" : "right");
        // From 0.1 s on, past the codec's start-up; the output lags the input by the delay.
        double signal = 0, noise = 0, decodedEnergy = 0;
        int crossings = 0;
        float last = 0;
        for (int64_t n = 4800; n < 48000; ++n) {
            const float y = decoded[size_t(n * 2 + c)];
            // The reference is shifted by the codec delay to line up with the decoded output.
            const double x = tone(c, n - delay);
            signal += x * x;
            noise += (y - x) * (y - x);
            decodedEnergy += double(y) * y;
            // Counts upward zero crossings, one per cycle: 440 Hz over 0.9 s gives about 396.
            if (last < 0 && y >= 0) ++crossings;
            last = y;
        }
        const double seconds = (48000 - 4800) / 48000.0;
        EXPECT_NEAR(crossings / seconds, tones[c].hz, 3.0);
        // The RMS of the decoded sound must be within 5 % of the reference's.
        EXPECT_NEAR(std::sqrt(decodedEnergy / signal), 1.0, 0.05);
        // A delay off by one sample would cost more than 15 dB here.
        EXPECT_GT(10 * std::log10(signal / noise), 30.0) << "the delay is " << delay;
    }
}

TEST(AudioPacketizer, LayoutMessageSaysWhatWasSet) {
    auto udp = loopbackSender();
    LoopbackViewer viewer;
    ASSERT_TRUE(udp->add(viewer.address(), false, true));
    Packetizer pk(2, std::nullopt, 48000, udp, Codec::opus, 128000);

    // Layout values before any setter is called.
    pk.sendNames();
    auto message = viewer.receiveRaw(2s);
    ASSERT_TRUE(message);
    auto layout = readLayout(*message);
    ASSERT_TRUE(layout);
    EXPECT_TRUE(layout->names.empty());
    EXPECT_EQ(layout->version, "1.2.6");
    EXPECT_EQ(layout->info.shownChannels, 16);
    EXPECT_EQ(layout->info.sendsVideo, 255);
    EXPECT_EQ(layout->info.layoutCode, 0);

    pk.setShownChannels(2);
    pk.setLayoutCode(1);
    pk.setSendsVideo(1);
    // Three names are set, but only two arrive in the message below.
    pk.setNames({"Left", "Right", "Centre"});
    pk.sendNames();
    message = viewer.receiveRaw(2s);
    ASSERT_TRUE(message);
    layout = readLayout(*message);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->names, (std::vector<std::string>{"Left", "Right"}));
    EXPECT_EQ(layout->info.shownChannels, 2);
    EXPECT_EQ(layout->info.sendsVideo, 1);
    EXPECT_EQ(layout->info.layoutCode, 1);
}

}  // namespace
}  // namespace quillon
