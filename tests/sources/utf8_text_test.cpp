// Window names from other programs: kept valid, cut by what a reader sees as characters.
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

TEST(Utf8Text, CutsWholeGraphemeClusters) {
    struct Case {
        const char* text;
        size_t characters;
        const char* cut;
    };
    const Case cases[] = {
        {"e\u0301te\u0301", 1, "e\u0301"},                     // a letter and its combining accent
        {"👩\u200D👩\u200D👧 family", 1, "👩\u200D👩\u200D👧"},  // one emoji of three joined
        {"🇫🇷🇩🇪", 1, "🇫🇷"},                                      // a flag is two code points
        {"👍🏽ok", 2, "👍🏽o"},                                       // a skin tone stays on its hand
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Utf8Text::prefix(c.text, c.characters), c.cut);
    }
}

TEST(Utf8Text, UnicodeWhiteSpaceIsTrimmed) {
    EXPECT_EQ(Utf8Text::trimmed("\u00A0\u3000Video\u2003\u00A0"), "Video");
    EXPECT_EQ(Utf8Text::trimmed("\u00A0 \u3000"), "");
    EXPECT_EQ(Utf8Text::trimmed("a\u00A0b"), "a\u00A0b");
}

TEST(Utf8Text, CanonicalFormComposes) {
    EXPECT_EQ(Utf8Text::canonical("e\u0301cran"), "\u00E9cran");
    EXPECT_EQ(Utf8Text::canonical("\u00E9cran"), "\u00E9cran");
}

}  // namespace
}  // namespace quillon
