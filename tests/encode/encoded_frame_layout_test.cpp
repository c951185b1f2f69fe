/*
 * Tests EncodedFrameLayout::pack, which turns an Annex B access unit into the frame layout: one
 * byte counting the parameter sets, each set behind a 16-bit length, then a 32-bit length of the
 * picture data, which is the remaining units, each behind its own 32-bit length. accessUnit builds
 * the input with long or short start codes, and layout builds the expected output, so each case
 * only names its units. The cases cover keyframes that move their sets in front and drop the
 * delimiter, non-keyframes that carry no sets, a packer that remembers the last sets or a fallback
 * for keyframes without them, input it must refuse, and a round trip through
 * annexBFromEncodedFrame.
 */
#include "encode/encoded_frame_layout.h"

#include "base/bytes.h"
#include "tools/quillon-probe/annex_b.h"

#include <gtest/gtest.h>

#include <string>

namespace quillon {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kAud = {0x09, 0xf0};
const Bytes kSps = {0x67, 0x64, 0x00, 0x28, 0xac};
const Bytes kPps = {0x68, 0xee, 0x3c, 0x80};
const Bytes kSei = {0x06, 0x05, 0x01, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x21};
const Bytes kSlice = {0x41, 0x9a, 0x02};

// An access unit as encoders write it; `shortCodes` uses 00 00 01 and pads with zero bytes.
Bytes accessUnit(const std::vector<Bytes>& units, bool shortCodes = false) {
    Bytes out;
    for (const auto& unit : units) {
        // Long start codes are 00 00 00 01; the short form leaves out this first zero.
        if (!shortCodes) out.push_back(0);
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
        // The two zero bytes after each unit are padding, which the packer must not count as unit
        // data.
        if (shortCodes) out.insert(out.end(), {0, 0});
    }
    return out;
}

Bytes layout(const std::vector<Bytes>& sets, const std::vector<Bytes>& picture) {
    // The set count must fit in a single byte.
    Bytes out = {uint8_t(sets.size())};
    for (const auto& set : sets) {
        appendU16(out, uint16_t(set.size()));
        appendBytes(out, set);
    }
    Bytes data;
    for (const auto& unit : picture) {
        appendU32(data, uint32_t(unit.size()));
        appendBytes(data, unit);
    }
    // The total length comes before the units: for one 5-byte unit it is 4 plus 5, so 9.
    appendU32(out, uint32_t(data.size()));
    appendBytes(out, data);
    return out;
}

struct PackCase {
    std::string name;
    std::vector<Bytes> units;
    bool shortCodes;
    bool keyframe;
    std::vector<Bytes> sets;
    std::vector<Bytes> picture;
};
// Lets gtest print the case name instead of the struct's bytes when a case fails.
void PrintTo(const PackCase& c, std::ostream* os) { *os << c.name; }

class PackTest : public testing::TestWithParam<PackCase> {};

TEST_P(PackTest, WritesParameterSetsThenLengthPrefixedUnits) {
    const auto& c = GetParam();
    EncodedFrameLayout packer;
    const auto packed = packer.pack(accessUnit(c.units, c.shortCodes), c.keyframe);
    ASSERT_TRUE(packed);
    EXPECT_EQ(*packed, layout(c.sets, c.picture));
}

INSTANTIATE_TEST_SUITE_P(
    AccessUnits, PackTest,
    testing::Values(
        PackCase{"KeyframeMovesSpsAndPpsInFrontAndDropsTheDelimiter",
                 {kAud, kSps, kPps, kSei, kIdr}, false, true, {kSps, kPps}, {kSei, kIdr}},
        PackCase{"ShortStartCodesAndZeroPaddingAreNotPartOfUnits",
                 {kSps, kPps, kIdr}, true, true, {kSps, kPps}, {kIdr}},
        PackCase{"NonKeyframeHasNoParameterSets", {kAud, kSlice, kSlice}, false, false, {}, {kSlice, kSlice}},
        PackCase{"NonKeyframeKeepsInBandSetsAsPictureData", {kSps, kSlice}, false, false, {}, {kSps, kSlice}},
        PackCase{"KeyframeWithoutAnyKnownSetsHasNone", {kIdr}, false, true, {}, {kIdr}}),
    [](const auto& info) { return info.param.name; });

TEST(EncodedFrameLayoutTest, MatchesTheDocumentedBytes) {
    EncodedFrameLayout packer;
    const auto packed = packer.pack(accessUnit({kSps, kPps, kIdr}), true);
    // Count 2, then 00 05 with the 5 bytes of kSps, 00 04 with the 4 bytes of kPps, then 00 00 00
    // 09 for the 4-byte prefix plus the 5-byte kIdr, and finally that unit itself.
    const Bytes expected = {0x02, 0x00, 0x05, 0x67, 0x64, 0x00, 0x28, 0xac, 0x00, 0x04, 0x68, 0xee, 0x3c,
                            0x80, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x05, 0x65, 0x88, 0x84, 0x00, 0x21};
    EXPECT_EQ(packed, expected);
}

TEST(EncodedFrameLayoutTest, KeyframeWithoutSetsReusesTheLastOnes) {
    EncodedFrameLayout packer;
    ASSERT_TRUE(packer.pack(accessUnit({kSps, kPps, kIdr}), true));
    // The second keyframe has no sets of its own, so the packer puts in the ones it kept from the
    // first.
    EXPECT_EQ(packer.pack(accessUnit({kIdr}), true), layout({kSps, kPps}, {kIdr}));

    const Bytes newerSps = {0x67, 0x42};
    // Only the newer SPS replaces the kept one; the PPS kept from before still goes in.
    EXPECT_EQ(packer.pack(accessUnit({newerSps, kIdr}), true), layout({newerSps, kPps}, {kIdr}));
}

TEST(EncodedFrameLayoutTest, GlobalHeaderServesKeyframesWithoutSets) {
    EncodedFrameLayout packer;
    packer.setFallbackParameterSets(accessUnit({kSps, kPps}));
    // With no set seen yet, the fallback from the global header fills in for the keyframe.
    EXPECT_EQ(packer.pack(accessUnit({kIdr}), true), layout({kSps, kPps}, {kIdr}));
    // Non-keyframes still get no sets, even with a fallback in place.
    EXPECT_EQ(packer.pack(accessUnit({kSlice}), false), layout({}, {kSlice}));
}

TEST(EncodedFrameLayoutTest, RefusesWhatTheLayoutCannotCarry) {
    EncodedFrameLayout packer;
    EXPECT_FALSE(packer.pack(accessUnit({kAud}), false)) << "no picture data";
    EXPECT_FALSE(packer.pack({}, true)) << "empty output";

    // 70,000 bytes cannot be stated in the 16-bit set length, and the first byte is the same as
    // kSps's, so this unit takes the place of an SPS.
    Bytes hugeSps(70'000, 0x11);
    hugeSps[0] = 0x67;
    EXPECT_FALSE(packer.pack(accessUnit({hugeSps, kPps, kIdr}), true)) << "set longer than 65,535 bytes";
}

TEST(EncodedFrameLayoutTest, ProbeTurnsItBackIntoTheSameUnits) {
    EncodedFrameLayout packer;
    const auto packed = packer.pack(accessUnit({kAud, kSps, kPps, kSei, kIdr}, true), true);
    ASSERT_TRUE(packed);
    // Short codes and padding in, long start codes out, with the delimiter gone and the sets back
    // in front.
    EXPECT_EQ(annexBFromEncodedFrame(*packed), accessUnit({kSps, kPps, kSei, kIdr}));
}

}  // namespace
}  // namespace quillon
