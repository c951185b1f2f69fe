/*
 * Checks QuillonWire encoding at the byte level. A message is a kind byte, a 4-byte big-endian
 * payload length, and the payload. take cuts complete messages out of a buffer, skips unknown
 * kinds and gives up on lengths above 64 MiB. Further checks cover the valid kind range and TXT
 * record building. The rest cover the exact layouts of hello, frame, sound and pong messages,
 * including number encoding and clamping.
 */
#include "receiver/quillon_wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace quillon {
namespace {

using namespace QuillonWire;
using Bytes = std::vector<uint8_t>;

// Copies the characters without any terminating zero.
Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct TakeCase {
    const char* name;
    Bytes buffer;
    std::vector<std::pair<Kind, Bytes>> messages;
    Bytes leftover;
};

TEST(QuillonWire, TakeCutsCompleteMessagesAndKeepsTheRest) {
    const Bytes ping = message(Kind::ping, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    const Bytes keyframe = message(Kind::keyframe, {});
    const Bytes subscribe = message(Kind::subscribe, Bytes{3});
    // Kind 0 with length 2 and both payload bytes present, so take can skip it as a whole message.
    const Bytes unknown0 = Bytes{0, 0, 0, 0, 2, 0xAA, 0xBB};
    const Bytes unknown9 = Bytes{9, 0, 0, 0, 1, 0xCC};
    // In "exactly 64 MiB waits" the length 0x04000000 is allowed and only one payload byte is
    // present, so nothing is taken. In the next case, length 0x04000001 keeps the messages already
    // cut, discards the rest of the buffer, and the subscribe after it is lost.
    const TakeCase cases[] = {
        {"four bytes wait", Bytes{6, 0, 0, 0}, {}, Bytes{6, 0, 0, 0}},
        {"empty buffer", Bytes{}, {}, Bytes{}},
        {"one whole and three of the next", concat({ping, Bytes{6, 0, 0}}),
         {{Kind::ping, Bytes{1, 2, 3, 4, 5, 6, 7, 8}}}, Bytes{6, 0, 0}},
        {"zero length is complete", keyframe, {{Kind::keyframe, {}}}, {}},
        {"two in order", concat({subscribe, keyframe}), {{Kind::subscribe, {3}}, {Kind::keyframe, {}}}, {}},
        {"kind 0 skipped", concat({unknown0, subscribe}), {{Kind::subscribe, {3}}}, {}},
        {"kind 9 skipped", concat({unknown9, keyframe}), {{Kind::keyframe, {}}}, {}},
        {"incomplete payload waits", Bytes{3, 0, 0, 0, 8, 1, 2}, {}, Bytes{3, 0, 0, 0, 8, 1, 2}},
        {"exactly 64 MiB waits", Bytes{2, 0x04, 0, 0, 0, 1}, {}, Bytes{2, 0x04, 0, 0, 0, 1}},
        {"above 64 MiB drops everything", concat({keyframe, Bytes{2, 0x04, 0, 0, 1}, subscribe}),
         {{Kind::keyframe, {}}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buffer = c.buffer;
        const auto taken = take(buffer);
        ASSERT_EQ(taken.size(), c.messages.size());
        for (size_t i = 0; i < taken.size(); ++i) {
            EXPECT_EQ(taken[i].kind, c.messages[i].first);
            EXPECT_EQ(taken[i].payload, c.messages[i].second);
        }
        // take leaves only the unconsumed bytes in the buffer it was given.
        EXPECT_EQ(buffer, c.leftover);
    }
}

TEST(QuillonWire, KindsOutsideOneToSevenAreNoKind) {
    for (int raw = 0; raw < 256; ++raw) {
        // Kinds 1 through 7 are valid, and every other byte value has no kind.
        EXPECT_EQ(kindFromRaw(uint8_t(raw)).has_value(), raw >= 1 && raw <= 7) << raw;
    }
}

TEST(QuillonWire, TxtIsSortedByKeyAndCutAt255Bytes) {
    std::map<std::string, std::string> entries;
    entries["rate"] = "48000";
    entries["ch"] = "2";
    // Each entry is a length byte followed by key=value. std::map puts ch before rate.
    EXPECT_EQ(txt(entries), concat({Bytes{4}, bytes("ch=2"), Bytes{10}, bytes("rate=48000")}));
    EXPECT_TRUE(txt({}).empty());

    // "k=" plus 300 characters is cut to 255 bytes after the length byte, which gives 256 in all.
    const auto longRecord = txt({{"k", std::string(300, 'x')}});
    ASSERT_EQ(longRecord.size(), 256u);
    EXPECT_EQ(longRecord[0], 255);
    EXPECT_EQ(longRecord[1], 'k');
    EXPECT_EQ(longRecord[2], '=');
}

TEST(QuillonWire, HelloCarriesVersionTimingAndName) {
    const std::string name = "Pro Tools Video window";  // 22 bytes
    ASSERT_EQ(name.size(), 22u);
    // The header is kind 1 with length 24: the payload is byte 2, the flag 0, then the 22 name
    // bytes.
    EXPECT_EQ(message(Kind::hello, helloPayload(name, false)),
              concat({Bytes{1, 0, 0, 0, 24, 2, 0}, bytes(name)}));
    EXPECT_EQ(message(Kind::hello, helloPayload("", false)), (Bytes{1, 0, 0, 0, 2, 2, 0}));
    EXPECT_EQ(helloPayload("x", true), (Bytes{2, 1, 'x'}));
}

TEST(QuillonWire, FrameHeaderClampsSizesAndCarriesTheDataUnchanged) {
    struct Case {
        int64_t width, height;
        uint16_t wireWidth, wireHeight;
    } cases[] = {{1920, 1080, 1920, 1080}, {70000, 0, 65535, 0}, {-5, 65535, 0, 65535}};
    for (const auto& c : cases) {
        EncodedFrame frame{{0x00, 0, 0, 0, 1, 0x41}, true, 0, c.width, c.height};
        const auto m = frameMessage(frame, 1.5);
        // 5 header bytes, 13 frame header bytes (8 for the time, 1 for the keyframe flag, 2 each
        // for width and height), then the 6 data bytes. The length byte is 13 + 6 = 19.
        ASSERT_EQ(m.size(), 5u + 13u + 6u);
        EXPECT_EQ(m[0], uint8_t(Kind::frame));
        EXPECT_EQ(m[4], 19);
        // 1.5 is 0x3FF8000000000000.
        EXPECT_EQ(Bytes(m.begin() + 5, m.begin() + 13), (Bytes{0x3F, 0xF8, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(m[13], 1);
        EXPECT_EQ((m[14] << 8) | m[15], c.wireWidth);
        EXPECT_EQ((m[16] << 8) | m[17], c.wireHeight);
        EXPECT_EQ(Bytes(m.begin() + 18, m.end()), frame.data);
    }
}

TEST(QuillonWire, SoundMessageLayoutAndLimits) {
    const std::vector<float> samples{0.5f, -1.0f, 0.25f, 0.0f};
    // 2 frames of 2 channels at 48000 Hz, captured at -2.0.
    const auto m = soundMessage(samples, 2, 2, 48000, -2.0);
    ASSERT_TRUE(m);
    // A 15-byte sound header and 4 floats of 4 bytes each give a length of 31.
    ASSERT_EQ(m->size(), 5u + 15u + 16u);
    EXPECT_EQ(Bytes(m->begin(), m->begin() + 5), (Bytes{7, 0, 0, 0, 31}));
    // -2.0 as a big-endian double, followed by 48000 as 0x0000BB80 and the channel and frame
    // counts, both 2.
    EXPECT_EQ(Bytes(m->begin() + 5, m->begin() + 13), (Bytes{0xC0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(m->begin() + 13, m->begin() + 20), (Bytes{0, 0, 0xBB, 0x80, 2, 0, 2}));
    float first = 0;
    std::memcpy(&first, m->data() + 20, 4);
    EXPECT_EQ(first, 0.5f);
    EXPECT_EQ((*m)[23], 0x3F);  // 0.5f = 0x3F000000, little-endian: high byte last

    // The frame count must be 1 to 65535, the channel count 1 to 255, and there must be at least
    // frames × channels samples.
    const std::vector<float> big(65536 * 2);
    EXPECT_FALSE(soundMessage(big, 0, 2, 48000, 0));
    EXPECT_FALSE(soundMessage(big, 65536, 1, 48000, 0));
    EXPECT_FALSE(soundMessage(big, 1, 0, 48000, 0));
    EXPECT_FALSE(soundMessage(big, 1, 256, 48000, 0));
    EXPECT_TRUE(soundMessage(big, 65535, 1, 48000, 0));
    EXPECT_FALSE(soundMessage(samples, 4, 2, 48000, 0)) << "fewer samples than frames x channels";
}

TEST(QuillonWire, PongEchoesThePingBytesAndAddsOurClock) {
    // A NaN with a payload must come back bit for bit.
    const Bytes ping{0x7F, 0xF4, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xFF, 0xEE};
    // The ping has ten bytes. Only the first eight are copied back, byte for byte, and 2.0 follows
    // as 0x4000000000000000.
    const auto m = pongMessage(ping, 2.0);
    ASSERT_EQ(m.size(), 21u);
    EXPECT_EQ(Bytes(m.begin(), m.begin() + 5), (Bytes{4, 0, 0, 0, 16}));
    EXPECT_EQ(Bytes(m.begin() + 5, m.begin() + 13), Bytes(ping.begin(), ping.begin() + 8));
    EXPECT_EQ(Bytes(m.begin() + 13, m.end()), (Bytes{0x40, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace quillon
