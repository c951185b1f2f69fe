/*
 * Pins down the byte layout of each datagram type and how its reader treats short, overlong or
 * malformed input. The types are the audio and video fragment headers, 24-bit PCM samples, layout
 * messages, receiver reports, resend requests and key offers. It also covers lenient UTF-8
 * decoding and STUN detection. Writers fill fixed-size buffers, and readers return an empty
 * optional on rejection. Where a viewer-side builder exists, its output is fed back through the
 * matching reader.
 */
#include "appletv/datagram_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "hex.h"

namespace quillon {
namespace {

using Bytes = std::vector<uint8_t>;

// Joins byte vectors in order.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(DatagramFormat, AudioHeaderLayout) {
    PacketHeader h;
    h.channels = 2;
    h.codec = Codec::opus;
    h.seq = 0x01020304;
    h.sampleIndex = 0x0A0B0C0D0E0F1011;
    h.sampleRate = 48000;
    h.framesPerPacket = 240;
    // Filled with 0xEE so any byte the writer skipped would show in the hex; the expected hex has
    // none.
    Bytes out(kAudioHeaderSize, 0xEE);
    h.write(out.data());
    EXPECT_EQ(toHex(out),
              "48425131"          // "HBQ1"
              "03020001"          // version 3, 2 channels, 0 bits (Opus), codec 1
              "01020304"          // sequence number
              "0a0b0c0d0e0f1011"  // stream sample position
              "0000bb80"          // 48,000 Hz
              "00f0"              // 240 frames
              "0000"              // no timecode
              "0000000000000000"  // anchor 0.0
              "00000000");

    // Rewrites the same buffer with PCM and timecode set: byte 6 becomes 24 bits, byte 7 codec 0,
    // and byte 26 the rate code.
    h.codec = Codec::pcm24;
    h.tcRateCode = uint8_t(TCRate::fps29_97DF);
    h.tcAnchor = 1.5;
    h.write(out.data());
    EXPECT_EQ(out[6], 24);
    EXPECT_EQ(out[7], 0);
    EXPECT_EQ(out[26], 4);
    const auto back = PacketHeader::read(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->seq, h.seq);
    EXPECT_EQ(back->sampleIndex, h.sampleIndex);
    EXPECT_EQ(back->tcAnchor, 1.5);
    EXPECT_EQ(back->codec, Codec::pcm24);

    // One byte short of the 40-byte header is rejected.
    EXPECT_FALSE(PacketHeader::read(std::span(out).first(39)));
    out[3] = 'V';
    // A changed fourth magic byte is rejected.
    EXPECT_FALSE(PacketHeader::read(out));
}

TEST(DatagramFormat, TimecodeRatesAreOneToSix) {
    // Codes 0 and 7 fall outside 1 to 6 and give no rate.
    EXPECT_FALSE(tcRateFromRaw(0));
    EXPECT_EQ(tcRateFromRaw(1), TCRate::fps23_976);
    EXPECT_EQ(tcRateFromRaw(6), TCRate::fps30);
    EXPECT_FALSE(tcRateFromRaw(7));
}

TEST(DatagramFormat, PCM24Conversion) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float sample;
        const char* bytes;
    } cases[] = {
        {1.0f, "7fffff"},
        {-1.0f, "800000"},
        {0.5f, "400000"},
        {nan, "000000"},
        {2.0f, "7fffff"},
        {-3.0f, "800000"},
        {inf, "7fffff"},
        {-inf, "800000"},
        {0.0f, "000000"},
        // Halves round away from zero.
        {0.5f / 8'388'608.0f, "000001"},
        {-0.5f / 8'388'608.0f, "ffffff"},
        {1.5f / 8'388'608.0f, "000002"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample);
        Bytes out(3);
        putPCM24(out.data(), c.sample);
        EXPECT_EQ(toHex(out), c.bytes);
    }
}

TEST(DatagramFormat, FragmentHeaderAndCounts) {
    FragmentHeader h;
    h.keyframe = true;
    h.seq = 7;
    h.frameNumber = 3;
    h.index = 86;
    h.count = 87;
    h.position = 960.5;
    h.totalLength = 100'000;
    // clampedDimension pins values into 0 to 65535: 70000 becomes 65535 and −4 becomes 0.
    h.width = clampedDimension(70'000);
    h.height = clampedDimension(-4);
    Bytes out(kVideoHeaderSize);
    h.write(out.data());
    // Bytes 20 to 27 hold the position and are checked by the round trip below, which must return
    // 960.5 exactly.
    EXPECT_EQ(toHex(Bytes(out.begin(), out.begin() + 20)),
              "4842515601010100000000070000000300560057");
    EXPECT_EQ(toHex(Bytes(out.begin() + 28, out.end())), "000186a0ffff000000000000");
    const auto back = FragmentHeader::read(out);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->keyframe);
    EXPECT_EQ(back->position, 960.5);
    EXPECT_EQ(back->width, 65535);
    EXPECT_EQ(back->height, 0);
    EXPECT_FALSE(FragmentHeader::read(std::span(out).first(39)));

    const struct {
        size_t length;
        std::optional<uint16_t> count;
    } counts[] = {
        {0, 1},
        {1, 1},
        {1160, 1},
        {1161, 2},
        {37'120, 32},
        {37'121, 33},
        {100'000, 87},
        {76'020'600, 65535},
        {76'020'601, std::nullopt},
    };
    for (const auto& c : counts) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(fragmentCount(c.length), c.count);
    }
}

TEST(DatagramFormat, LayoutMessage) {
    Bytes buffer(kLayoutBufferSize);
    // The link's own message: no names, version, 2 shown channels, video, layout 1.
    size_t n = writeLayout(buffer, {}, 2, "1.2.6", {2, 1, 1});
    EXPECT_EQ(toHex(Bytes(buffer.begin(), buffer.begin() + std::ptrdiff_t(n))),
              "4842514c"
              "00"
              "05"
              "312e322e36"
              "020101");

    std::string umlauts;
    for (int i = 0; i < 13; ++i) umlauts += "\xC3\xBC";  // 26 bytes of two-byte characters
    // The fourth name is beyond the count of 3 passed below, so it is not written.
    const std::vector<std::string> names = {"Left", "a" + umlauts, std::string(30, 'x'), "unused"};
    // Names are cut to 24 bytes and the version to 32.
    n = writeLayout(buffer, names, 3, std::string(40, 'v'), {16, 255, 0});
    const auto layout = readLayout(std::span(buffer).first(n));
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->names.size(), 3u);
    EXPECT_EQ(layout->names[0], "Left");
    // 'a' plus 11 two-byte characters is 23 bytes. The 24th byte would be the first half of the
    // 12th character, so it is dropped.
    EXPECT_EQ(layout->names[1], "a" + umlauts.substr(0, 22));  // 23 bytes: no half character
    EXPECT_EQ(layout->names[2], std::string(24, 'x'));
    EXPECT_EQ(layout->version, std::string(32, 'v'));
    EXPECT_EQ(layout->info.shownChannels, 16);
    EXPECT_EQ(layout->info.sendsVideo, 255);

    // Truncated anywhere, it does not parse.
    for (size_t cut = 0; cut < n; ++cut)
        EXPECT_FALSE(readLayout(std::span(buffer).first(cut))) << cut;
}

TEST(DatagramFormat, ReceiverReportFields) {
    // Magic, a 2-byte buffer length (0x01F4 = 500 ms), a 4-byte loss count (9) and a flag byte.
    const Bytes head = {'H', 'B', 'Q', 'H', 0x01, 0xF4, 0, 0, 0, 9, 0x03};
    const struct {
        const char* name;
        Bytes datagram;
        bool parses;
        std::optional<std::string> version;
        uint8_t kind;
        std::optional<std::string> displayName;
    } cases[] = {
        {"ten bytes", Bytes(head.begin(), head.end() - 1), false, {}, 0, {}},
        {"eleven bytes", head, true, {}, 0, {}},
        {"full", concat({head, {3}, text("2.0"), {7, 4}, text("Den!")}), true, "2.0", 7, "Den!"},
        {"version overruns", concat({head, {9}, text("2.0")}), true, {}, 0, {}},
        {"no kind yet", concat({head, {3}, text("2.0"), {7}}), true, "2.0", 0, {}},
        {"name overruns",
         concat({head, {3}, text("2.0"), {7, 9}, text("Den")}),
         true,
         "2.0",
         7,
         {}},
        {"empty name", concat({head, {0, 5, 0}}), true, "", 5, {}},
        {"wrong magic",
         concat({{'H', 'B', 'Q', 'X'}, Bytes(head.begin() + 4, head.end())}),
         false,
         {},
         0,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto report = readReport(c.datagram);
        ASSERT_EQ(report.has_value(), c.parses);
        if (!report) continue;
        EXPECT_EQ(report->bufferMs, 500);
        EXPECT_EQ(report->lost, 9u);
        EXPECT_TRUE(report->mtc);
        std::string decoded;
        ASSERT_EQ(report->version.has_value(), c.version.has_value());
        if (report->version) {
            // The version and name stay as raw bytes until decoded this way.
            assignLenientUTF8(decoded, *report->version);
            EXPECT_EQ(decoded, *c.version);
        }
        EXPECT_EQ(report->kind, c.kind);
        ASSERT_EQ(report->name.has_value(), c.displayName.has_value());
        if (report->name) {
            assignLenientUTF8(decoded, *report->name);
            EXPECT_EQ(decoded, *c.displayName);
        }
    }
    // The viewer-side builder writes what the reader takes.
    const auto built = readReport(reportMessage(500, 9, true, "2.0", 7, "Den!"));
    ASSERT_TRUE(built && built->name);
    EXPECT_EQ(built->kind, 7);
}

TEST(DatagramFormat, LenientUTF8ReplacesInvalidSequences) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},
        {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},
        {"\xF0\x9F\x93\xBA tv", "\xF0\x9F\x93\xBA tv"},
        {"cut \xC3", "cut " + r},
        {"\xFF"
         "a",
         r + "a"},
        {"\xE2\x82"
         "a",
         r + "a"},
        {"\xC0\xAF", r},
        {"\xED\xA0\x80", r},
        {"\xF4\x90\x80\x80", r},
    };
    // Starts non-empty: each result must equal only the new text, so the call replaces the
    // string's contents rather than appending.
    std::string out = "left over";
    for (const auto& c : cases) {
        assignLenientUTF8(out, text(c.in));
        EXPECT_EQ(out, c.out) << toHex(c.in);
    }
}

TEST(DatagramFormat, ResendRequestsUseOnlyTheEntriesPresent) {
    auto request = [](uint16_t declared, std::initializer_list<uint32_t> seqs, size_t extra) {
        // Magic, a 16-bit declared count, then 4-byte big-endian sequence numbers.
        Bytes out = {'H', 'B', 'Q', 'N', uint8_t(declared >> 8), uint8_t(declared)};
        for (uint32_t s : seqs)
            out.insert(out.end(),
                       {uint8_t(s >> 24), uint8_t(s >> 16), uint8_t(s >> 8), uint8_t(s)});
        out.insert(out.end(), extra, 0xAB);
        return out;
    };
    const struct {
        const char* name;
        Bytes datagram;
        std::optional<std::vector<uint32_t>> entries;
    } cases[] = {
        {"says 10, carries 3", request(10, {5, 6, 0xFFFFFFFE}, 0),
         std::vector<uint32_t>{5, 6, 0xFFFFFFFE}},
        {"says 2, carries 3", request(2, {5, 6, 7}, 0), std::vector<uint32_t>{5, 6}},
        {"a partial entry", request(3, {5}, 3), std::vector<uint32_t>{5}},
        {"header only", request(5, {}, 0), std::vector<uint32_t>{}},
        {"five bytes", Bytes{'H', 'B', 'Q', 'N', 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto view = readResendRequest(c.datagram, kAudioResendKind);
        ASSERT_EQ(view.has_value(), c.entries.has_value());
        if (!view) continue;
        std::vector<uint32_t> got;
        for (size_t i = 0; i < view->count; ++i) got.push_back(view->at(i));
        EXPECT_EQ(got, *c.entries);
    }
    // The same bytes read as the other request kind are rejected.
    EXPECT_FALSE(readResendRequest(request(1, {5}, 0), kVideoResendKind));
    const uint32_t seqs[] = {1, 2};
    const auto built = readResendRequest(resendRequest(kVideoResendKind, seqs), kVideoResendKind);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->count, 2u);
}

TEST(DatagramFormat, KeyOffersAndStun) {
    PublicKey key;
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(i);
    Bytes offer(kKeyOfferSize);
    // Secret id 2, a reply wanted, and a key whose bytes count up from 0.
    writeKeyOffer(offer.data(), 2, true, key);
    EXPECT_EQ(toHex(Bytes(offer.begin(), offer.begin() + 8)), "4842514b01020100");
    const auto parsed = readKeyOffer(offer);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->secretId, 2);
    EXPECT_TRUE(parsed->replyWanted);
    EXPECT_EQ(parsed->publicKey, key);

    Bytes longer = concat({offer, {9, 9}});
    Bytes otherVersion = offer;
    otherVersion[4] = 2;
    // Extra bytes after the offer are accepted; one byte short, or a different version at byte 4,
    // are not.
    EXPECT_TRUE(readKeyOffer(longer));
    EXPECT_FALSE(readKeyOffer(std::span(offer).first(38)));
    EXPECT_FALSE(readKeyOffer(otherVersion));

    // A 20-byte STUN header: the first byte has its top two bits clear, and bytes 4 to 7 carry the
    // fixed magic cookie. A length under 20, a first byte of 64, or a changed cookie byte each
    // fail.
    const Bytes stun = concat({{0x01, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42}, Bytes(12, 0)});
    Bytes highFirst = stun;
    highFirst[0] = 64;
    Bytes otherCookie = stun;
    otherCookie[7] = 0x43;
    const struct {
        const char* name;
        Bytes datagram;
        bool stun;
    } cases[] = {
        {"20 bytes", stun, true},
        {"19 bytes", Bytes(stun.begin(), stun.end() - 1), false},
        {"first byte 64", highFirst, false},
        {"other cookie", otherCookie, false},
        {"key offer", offer, false},
    };
    for (const auto& c : cases) EXPECT_EQ(isStun(c.datagram), c.stun) << c.name;
}

}  // namespace
}  // namespace quillon
