#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillon {

// Splits an Annex-B byte stream into its NAL units (into `units`, cleared first): no start
// codes, no zero bytes padding before the next start code, no empty units.
void splitAnnexB(std::span<const uint8_t> stream, std::vector<std::span<const uint8_t>>& units);

// Packs encoder output (one access unit in Annex-B form) into our encoded-frame layout: N, the
// parameter sets with 2-byte lengths, then M and the picture's NAL units with 4-byte lengths.
// Keeps its scratch between frames, so a non-keyframe allocates only the result.
class EncodedFrameLayout {
public:
    // Parameter sets for keyframes whose access unit carries none, from the codec's global
    // header in Annex-B form. Sets seen in front of a keyframe replace them.
    void setFallbackParameterSets(std::span<const uint8_t> annexB);

    // On a keyframe the SPS and PPS go in front as parameter sets; access unit delimiters are
    // dropped; every other unit (SEI included) is picture data. Nothing when there is no
    // picture data, or when the parameter sets do not fit the layout (more than 255, or one
    // longer than 65,535 bytes).
    std::optional<std::vector<uint8_t>> pack(std::span<const uint8_t> annexB, bool keyframe);

private:
    std::vector<std::span<const uint8_t>> units_;
    std::vector<std::vector<uint8_t>> sequenceSets_;
    std::vector<std::vector<uint8_t>> pictureSets_;
};

}  // namespace quillon
