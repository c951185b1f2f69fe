// Window names from other programs: kept valid, cut by characters.
#include "sources/utf8_text.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(Utf8Text, InvalidBytesBecomeReplacementCharacters) {
    EXPECT_EQ(Utf8Text::valid("ok é ✓ 🎬"), "ok é ✓ 🎬");
    EXPECT_EQ(Utf8Text::valid("a\xC3(b\xFF"), "a\uFFFD(b\uFFFD");
    EXPECT_EQ(Utf8Text::valid("\xC0\xAF"), "\uFFFD\uFFFD");          // overlong '/'
    EXPECT_EQ(Utf8Text::valid("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // a surrogate
    EXPECT_EQ(Utf8Text::valid("\xE2\x82"), "\uFFFD\uFFFD");           // cut short
}

TEST(Utf8Text, Latin1CutTrimAndLowercase) {
    EXPECT_EQ(Utf8Text::fromLatin1("caf\xE9"), "café");
    EXPECT_EQ(Utf8Text::prefix("é🎬xyz", 2), "é🎬");
    EXPECT_EQ(Utf8Text::prefix("ab", 5), "ab");
    EXPECT_EQ(Utf8Text::trimmed(" \t Video \n"), "Video");
    EXPECT_EQ(Utf8Text::lowercased("Pro TOOLS Été"), "pro tools Été");
}

}  // namespace
}  // namespace quillon
