/*
 * Checks annexBFromEncodedFrame against a table of encoder layouts: one count byte, each parameter
 * set behind a 16-bit length, then a 32-bit picture length and the picture as 32-bit
 * length-prefixed units. startCoded builds the expected output, with each unit behind a 0,0,0,1
 * start code. A layout must give no result if its lengths do not add up exactly, or if it holds an
 * empty set or an empty unit.
 */
#include "tools/quillon-probe/annex_b.h"

#include <gtest/gtest.h>

#include "base/bytes.h"

namespace quillon {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kSps{0x67, 0x64, 0x00, 0x28, 0xac, 0xd9, 0x40, 0x78, 0x02, 0x27};
const Bytes kPps{0x68, 0xee, 0x3c, 0x80};
const Bytes kIdr{0x65, 0x88, 0x84, 0x00, 0x33};
const Bytes kSlice{0x41, 0x9a, 0x21};

// Puts each unit behind its 4-byte length, the way the picture part of a layout holds them.
Bytes lengthPrefixed(const std::vector<Bytes>& units) {
    Bytes out;
    for (const auto& unit : units) {
        appendU32(out, uint32_t(unit.size()));
        appendBytes(out, unit);
    }
    return out;
}

// The encoder's layout with every length right.
Bytes layout(const std::vector<Bytes>& parameterSets, const std::vector<Bytes>& units) {
    // The single braced element is the one-byte parameter-set count.
    Bytes out{uint8_t(parameterSets.size())};
    for (const auto& set : parameterSets) {
        appendU16(out, uint16_t(set.size()));
        appendBytes(out, set);
    }
    const Bytes picture = lengthPrefixed(units);
    appendU32(out, uint32_t(picture.size()));
    appendBytes(out, picture);
    return out;
}

Bytes startCoded(const std::vector<Bytes>& units) {
    Bytes out;
    for (const auto& unit : units) {
        appendBytes(out, Bytes{0, 0, 0, 1});
        appendBytes(out, unit);
    }
    return out;
}

Bytes with(Bytes bytes, std::initializer_list<uint8_t> more) {
    bytes.insert(bytes.end(), more);
    return bytes;
}

// Drops the last n bytes so that a well-formed layout can be cut short.
Bytes withoutLast(Bytes bytes, size_t n) {
    bytes.resize(bytes.size() - n);
    return bytes;
}

struct Case {
    const char* name;
    Bytes data;
    std::optional<Bytes> annexB;
};
// Lets gtest print a case by its name rather than by its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class AnnexBTest : public testing::TestWithParam<Case> {};

TEST_P(AnnexBTest, ConvertsOnlyLayoutsWhoseLengthsAddUp) {
    const auto& c = GetParam();
    const auto converted = annexBFromEncodedFrame(c.data);
    // A result must exist exactly when one is expected, and it must then match byte for byte.
    ASSERT_EQ(converted.has_value(), c.annexB.has_value());
    if (converted) EXPECT_EQ(*converted, *c.annexB);
}

// 996 bytes of slice behind its 4-byte length: 1000 bytes of picture data.
Bytes bookSlice() {
    Bytes slice(996, 0x5a);
    slice[0] = 0x65;
    return slice;
}

// A 10-byte SPS, a 4-byte PPS and 1000 bytes of picture data: 1023 bytes in all.
Bytes bookExample() { return layout({kSps, kPps}, {bookSlice()}); }

Bytes picture(Bytes payload) {
    Bytes out{0};
    appendU32(out, uint32_t(payload.size()));
    appendBytes(out, payload);
    return out;
}

// In fewer_parameter_sets_than_counted, the count says 3, but the last PPS with its 2-byte length
// and the 4-byte zero picture length are cut off, which leaves two sets. Bytes{0,0,0,0} is a zero
// count followed by only three bytes of picture length. picture() writes a zero count, the
// payload's 4-byte length and the payload, so its cases reach the unit walk.
INSTANTIATE_TEST_SUITE_P(
    Layouts, AnnexBTest,
    testing::Values(
        Case{"keyframe_with_sps_pps_and_two_slices", layout({kSps, kPps}, {kIdr, kSlice}),
             startCoded({kSps, kPps, kIdr, kSlice})},
        Case{"non_keyframe", layout({}, {kSlice}), startCoded({kSlice})},
        Case{"keyframe_without_parameter_sets", layout({}, {kIdr}), startCoded({kIdr})},
        Case{"thousand_byte_picture", bookExample(), startCoded({kSps, kPps, bookSlice()})},
        Case{"empty_data", {}, std::nullopt}, Case{"count_byte_only", {0}, std::nullopt},
        Case{"fewer_parameter_sets_than_counted",
             withoutLast(layout({kSps, kPps, kPps}, {}), 2 + kPps.size() + 4), std::nullopt},
        Case{"parameter_set_longer_than_data", Bytes{1, 0x00, 0x20, 0x67, 0x64}, std::nullopt},
        Case{"empty_parameter_set", layout({Bytes{}}, {kIdr}), std::nullopt},
        Case{"picture_length_missing", Bytes{0, 0, 0, 0}, std::nullopt},
        Case{"picture_length_zero", Bytes{0, 0, 0, 0, 0}, std::nullopt},
        Case{"picture_length_beyond_data", withoutLast(layout({}, {kSlice}), 1), std::nullopt},
        Case{"trailing_bytes_after_picture", with(layout({kSps, kPps}, {kIdr}), {0x00}),
             std::nullopt},
        Case{"unit_length_overruns_picture", picture(Bytes{0, 0, 0, 9, 0x41, 0x9a}), std::nullopt},
        Case{"partial_unit_length_at_end", picture(with(lengthPrefixed({kSlice}), {0, 0})),
             std::nullopt},
        Case{"empty_unit", picture(lengthPrefixed({kSlice, Bytes{}})), std::nullopt}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(AnnexBExample, ThousandBytePictureHasTheDocumentedSize) {
    const Bytes data = bookExample();
    // 1 count byte, 2 + 10 for the SPS, 2 + 4 for the PPS, 4 for the picture length and 1000 of
    // picture make 1023.
    ASSERT_EQ(data.size(), 1023u);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 3), (Bytes{0x02, 0x00, 0x0a}));
    // The PPS length sits at offset 1 + 2 + 10 = 13. The picture length sits at 13 + 2 + 4 = 19
    // and reads 1000 in big-endian.
    EXPECT_EQ(Bytes(data.begin() + 13, data.begin() + 15), (Bytes{0x00, 0x04}));
    EXPECT_EQ(Bytes(data.begin() + 19, data.begin() + 23), (Bytes{0x00, 0x00, 0x03, 0xe8}));
}

}  // namespace
}  // namespace quillon
