#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillon {

// Window names come from other programs and may be anything; these keep them valid and cut
// them by what a reader sees as one character (a grapheme cluster), never inside one.
namespace Utf8Text {

// `text` with every byte that is not part of a valid UTF-8 sequence replaced by U+FFFD.
std::string valid(std::string_view text);
// ISO 8859-1 text, as the older window-name properties hold it, in UTF-8.
std::string fromLatin1(std::string_view text);
// The first `characters` grapheme clusters of valid UTF-8 `text`: an accent stays with its
// letter, an emoji sequence stays whole.
std::string prefix(std::string_view text, size_t characters);
// Without white space at either end, Unicode's (U+00A0, U+3000 ...) included.
std::string trimmed(std::string_view text);
// In Unicode canonical composition (NFC), so that equal names compare equal.
std::string canonical(std::string_view text);
// With ASCII letters lower-cased; other characters are kept.
std::string lowercased(std::string_view text);

}  // namespace Utf8Text
}  // namespace quillon
