#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillon {

// Turns one encoded frame's data (N parameter sets with 2-byte lengths, then a 4-byte picture
// length M and M bytes of 4-byte-length-prefixed NAL units) into Annex-B form: a 00 00 00 01
// start code before every parameter set and NAL unit. Nothing when the lengths do not add up
// exactly, when bytes trail the picture, or when a unit is empty; a decoder fed a guessed cut
// would only produce garbage.
std::optional<std::vector<uint8_t>> annexBFromEncodedFrame(std::span<const uint8_t> data);

}  // namespace quillon
