/*
 * Turns a password as a user typed or pasted it into one canonical string. Every ASCII hyphen,
 * every space and the three listed Unicode dashes are dropped, and ASCII capitals are lowered. If
 * exactly 12 characters remain and each is in kAlphabet, the result is those characters in three
 * dash-joined groups of four. Anything else comes back unchanged except for the surrounding white
 * space that trimmed removes, so interior spacing and letter case survive.
 */
#include <array>
#include <string>
#include <string_view>

#include "appletv/stream_cipher.h"

namespace quillon {

namespace {

// The letters i, l and o and the digits 0 and 1 are absent, so a 12-character entry containing any
// of them is not treated as generated.
constexpr std::string_view kAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";

// The dashes people type between groups, besides "-" and the space: U+2010, U+2013, U+2014.
constexpr std::array<std::string_view, 3> kDashes = {"\xE2\x80\x90", "\xE2\x80\x93",
                                                     "\xE2\x80\x94"};

// White space and line ends that may surround a pasted password, as UTF-8.
constexpr std::array<std::string_view, 25> kSpaces = {" ",
                                                      "\t",
                                                      "\n",
                                                      "\v",
                                                      "\f",
                                                      "\r",
                                                      "\xC2\x85",
                                                      "\xC2\xA0",
                                                      "\xE1\x9A\x80",
                                                      "\xE2\x80\x80",
                                                      "\xE2\x80\x81",
                                                      "\xE2\x80\x82",
                                                      "\xE2\x80\x83",
                                                      "\xE2\x80\x84",
                                                      "\xE2\x80\x85",
                                                      "\xE2\x80\x86",
                                                      "\xE2\x80\x87",
                                                      "\xE2\x80\x88",
                                                      "\xE2\x80\x89",
                                                      "\xE2\x80\x8A",
                                                      "\xE2\x80\xA8",
                                                      "\xE2\x80\xA9",
                                                      "\xE2\x80\xAF",
                                                      "\xE2\x81\x9F",
                                                      "\xE3\x80\x80"};

// Strips kSpaces sequences from both ends, repeating passes until a pass removes nothing, so mixed
// runs such as a tab then a newline go too. White space inside the text is kept, and an all-space
// input becomes empty.
std::string_view trimmed(std::string_view text) {
    for (bool changed = true; changed;) {
        changed = false;
        for (auto space : kSpaces) {
            if (text.starts_with(space)) text.remove_prefix(space.size()), changed = true;
            if (text.ends_with(space)) text.remove_suffix(space.size()), changed = true;
        }
    }
    return text;
}

}  // namespace

std::string canonicalPassword(std::string_view text) {
    std::string letters;
    for (size_t i = 0; i < text.size();) {
        const std::string_view rest = text.substr(i);
        bool dash = false;
        for (auto d : kDashes) {
            // The three dashes differ only in their last byte, so at most one matches at any
            // position.
            if (rest.starts_with(d)) i += d.size(), dash = true;
        }
        if (dash) continue;
        const char c = text[i++];
        if (c == '-' || c == ' ') continue;
        // Only ASCII letters can end up in the alphabet, so ASCII lower-casing decides the match.
        letters.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    }
    // Example: "ABCD efgh JKMN" gives letters "abcdefghjkmn" and the result "abcd-efgh-jkmn". A
    // non-ASCII byte stays in letters unchanged and then fails the alphabet check.
    const bool generated =
        letters.size() == 12 && letters.find_first_not_of(kAlphabet) == std::string::npos;
    if (!generated) return std::string(trimmed(text));
    return letters.substr(0, 4) + "-" + letters.substr(4, 4) + "-" + letters.substr(8, 4);
}

}  // namespace quillon
