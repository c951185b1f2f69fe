/*
 * Rewrites one frame's length-prefixed layout into Annex-B by copying each unit behind a four-byte
 * start code. It rejects the whole frame as soon as a length is zero or overruns the data.
 */
#include "annex_b.h"

#include "base/bytes.h"

namespace quillon {

namespace {
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

void appendUnit(std::vector<uint8_t>& out, std::span<const uint8_t> unit) {
    appendBytes(out, kStartCode);
    appendBytes(out, unit);
}
}  // namespace

std::optional<std::vector<uint8_t>> annexBFromEncodedFrame(std::span<const uint8_t> data) {
    std::vector<uint8_t> out;
    out.reserve(data.size() + 64);
    if (data.empty()) return std::nullopt;
    // The first byte counts the parameter sets, so at most 255 can come before the picture.
    const size_t parameterSets = data[0];
    size_t at = 1;
    for (size_t i = 0; i < parameterSets; ++i) {
        // Every check compares against the bytes left after `at`, and `at` never passes the size,
        // so no check can overflow.
        if (data.size() - at < 2) return std::nullopt;
        const size_t length = readU16(data, at);
        at += 2;
        if (length == 0 || data.size() - at < length) return std::nullopt;
        appendUnit(out, data.subspan(at, length));
        at += length;
    }
    if (data.size() - at < 4) return std::nullopt;
    const size_t pictureLength = readU32(data, at);
    at += 4;
    // The picture must end exactly where the data ends, and hold at least one unit.
    if (pictureLength == 0 || data.size() - at != pictureLength) return std::nullopt;
    // Each unit carries its own 4-byte length. In a 10-byte picture, one unit of 6 bytes fits
    // exactly (4 + 6), while a unit of 7 needs 11 bytes and fails.
    while (at < data.size()) {
        if (data.size() - at < 4) return std::nullopt;
        const size_t length = readU32(data, at);
        at += 4;
        if (length == 0 || data.size() - at < length) return std::nullopt;
        appendUnit(out, data.subspan(at, length));
        at += length;
    }
    return out;
}

}  // namespace quillon
