/*
 * Turns H.264 Annex B output into the layout receivers read. That layout is a count byte, then
 * each parameter set with a 16-bit length, then a 32-bit total, then each picture unit with a
 * 32-bit length. `splitAnnexB` cuts the stream at 00 00 01 start codes. The sequence and picture
 * sets are kept between calls, so a keyframe that carries none reuses those from
 * `setFallbackParameterSets` or from an earlier keyframe. `units_` is scratch reused by each call,
 * and its spans point into the caller's buffer.
 */
#include "encoded_frame_layout.h"

#include "base/bytes.h"

namespace quillon {

namespace {
constexpr uint8_t kSequenceParameterSet = 7;
constexpr uint8_t kPictureParameterSet = 8;
constexpr uint8_t kAccessUnitDelimiter = 9;

// The NAL type is the low five bits of the first byte: 0x67 gives 7, a sequence set, and 0x65
// gives 5.
uint8_t typeOf(std::span<const uint8_t> unit) { return unit[0] & 0x1f; }

// Offset of the next 00 00 01 at or after `from`, or the stream's size.
size_t findStartCode(std::span<const uint8_t> stream, size_t from) {
    // Stops when fewer than three bytes remain, so a start code split at the end is never matched.
    for (size_t i = from; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) return i;
    }
    return stream.size();
}

// Replaces `sets` with the units of `type`, when there are any.
void takeSets(const std::vector<std::span<const uint8_t>>& units, uint8_t type,
              std::vector<std::vector<uint8_t>>& sets) {
    bool found = false;
    for (const auto unit : units) {
        if (typeOf(unit) != type) continue;
        // Clears only at the first match, so a stream without this type keeps the earlier sets.
        // Duplicate sets are all kept.
        if (!found) sets.clear();
        found = true;
        sets.emplace_back(unit.begin(), unit.end());
    }
}
}  // namespace

void splitAnnexB(std::span<const uint8_t> stream, std::vector<std::span<const uint8_t>>& units) {
    units.clear();
    size_t start = findStartCode(stream, 0);
    while (start < stream.size()) {
        // With a four-byte code 00 00 00 01, the extra zero ends up at the tail of the unit before
        // it, where the trim below removes it.
        const size_t begin = start + 3;
        const size_t next = findStartCode(stream, begin);
        // A unit never ends in a zero byte; zeros before a start code are padding.
        size_t end = next;
        while (end > begin && stream[end - 1] == 0) --end;
        // Units that are empty after trimming are dropped.
        if (end > begin) units.push_back(stream.subspan(begin, end - begin));
        start = next;
    }
}

void EncodedFrameLayout::setFallbackParameterSets(std::span<const uint8_t> annexB) {
    splitAnnexB(annexB, units_);
    takeSets(units_, kSequenceParameterSet, sequenceSets_);
    takeSets(units_, kPictureParameterSet, pictureSets_);
}

std::optional<std::vector<uint8_t>> EncodedFrameLayout::pack(std::span<const uint8_t> annexB,
                                                             bool keyframe) {
    splitAnnexB(annexB, units_);
    if (keyframe) {
        takeSets(units_, kSequenceParameterSet, sequenceSets_);
        takeSets(units_, kPictureParameterSet, pictureSets_);
    }
    // Delimiters are always left out. On keyframes the parameter sets go in the set section, while
    // on other pictures any that appear stay in the picture data.
    const auto inPicture = [keyframe](std::span<const uint8_t> unit) {
        const uint8_t type = typeOf(unit);
        if (type == kAccessUnitDelimiter) return false;
        return !keyframe || (type != kSequenceParameterSet && type != kPictureParameterSet);
    };

    size_t pictureBytes = 0;
    for (const auto unit : units_) {
        if (inPicture(unit)) pictureBytes += 4 + unit.size();
    }
    // Returns nothing when there is no picture data, or when its size does not fit the 32-bit
    // total.
    if (pictureBytes == 0 || pictureBytes > UINT32_MAX) return std::nullopt;

    size_t setCount = 0;
    // One count byte and the 4-byte total, plus the picture bytes, which already include each
    // unit's 4-byte length.
    size_t total = 1 + 4 + pictureBytes;
    if (keyframe) {
        for (const auto* sets : {&sequenceSets_, &pictureSets_}) {
            for (const auto& set : *sets) {
                // Each set's length must fit its 16-bit prefix, and the number of sets must fit
                // the count byte.
                if (set.size() > UINT16_MAX) return std::nullopt;
                total += 2 + set.size();
                ++setCount;
            }
        }
        if (setCount > UINT8_MAX) return std::nullopt;
    }

    std::vector<uint8_t> out;
    out.reserve(total);
    // Delta pictures write a count of zero and no sets.
    out.push_back(uint8_t(setCount));
    if (keyframe) {
        for (const auto* sets : {&sequenceSets_, &pictureSets_}) {
            for (const auto& set : *sets) {
                appendU16(out, uint16_t(set.size()));
                appendBytes(out, set);
            }
        }
    }
    appendU32(out, uint32_t(pictureBytes));
    for (const auto unit : units_) {
        if (!inPicture(unit)) continue;
        appendU32(out, uint32_t(unit.size()));
        appendBytes(out, unit);
    }
    return out;
}

}  // namespace quillon
