#pragma once

#include <QImage>
#include <optional>

namespace quillon {

// The banner picture: the broadcast symbol and the word Baravel, 2000 by 247 pixels with a
// transparent background, kept in the program as a resource.
namespace BaravelLogo {

// Decoded once, on first use; nothing when the picture cannot be decoded.
const std::optional<QImage>& image();

// Decodes a PNG at `path`; nothing when it cannot. image() reads the program's own resource.
std::optional<QImage> decode(const QString& path);

}  // namespace BaravelLogo

}  // namespace quillon
