/*
 * Checks and repairs UTF-8 by hand, one sequence at a time, and turns Latin-1 bytes into UTF-8 by
 * bit arithmetic. Cutting by grapheme clusters, trimming and NFC go through QString, so they
 * convert to UTF-16 and back. lowercased() touches only ASCII bytes.
 */
#include "utf8_text.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <cstdint>

namespace quillon::Utf8Text {

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Continuation bytes have the form 10xxxxxx.
bool isContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Length of the valid sequence that starts at `i`, or 0.
size_t sequenceLength(std::string_view text, size_t i) {
    const auto at = [&](size_t k) { return uint8_t(text[k]); };
    const uint8_t lead = at(i);
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint32_t lowest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, lowest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, lowest = 0x10000;
    } else {
        // A continuation byte or a byte from 0xF8 up cannot start a sequence.
        return 0;
    }
    // A sequence cut off by the end of the text is rejected.
    if (i + length > text.size()) return 0;
    // Keeps the lead's payload bits. For C3 A9: C3 & 0x1F is 3, then 3 << 6 | 0x29 is 0xE9, which
    // is at least 0x80, so the length is 2.
    uint32_t codePoint = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        if (!isContinuation(at(i + k))) return 0;
        codePoint = codePoint << 6 | (at(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not characters.
    if (codePoint < lowest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return 0;
    }
    return length;
}

}  // namespace

std::string valid(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t length = sequenceLength(text, i);
        // Only the first byte is replaced and skipped, so E2 82 followed by 'A' gives two
        // replacements (the stray 82 is rejected as a lead), then 'A'.
        if (length == 0) {
            out += kReplacement;
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string fromLatin1(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const uint8_t byte = uint8_t(c);
        if (byte < 0x80) {
            out += c;
        } else {
            // Latin-1 bytes equal their code points, so each byte from 0x80 up takes two bytes;
            // 0xE9 becomes C3 A9.
            out += char(0xC0 | byte >> 6);
            out += char(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

std::string prefix(std::string_view text, size_t characters) {
    const QString string = QString::fromUtf8(text.data(), qsizetype(text.size()));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
    // end counts UTF-16 units, which is what QString::left takes; with zero characters the result
    // is empty.
    qsizetype end = 0;
    for (size_t count = 0; count < characters && end < string.size(); ++count) {
        end = finder.toNextBoundary();
        // A negative position means the finder has no next boundary, so the whole text is
        // returned.
        if (end < 0) return std::string(text);
    }
    return string.left(end).toStdString();
}

std::string trimmed(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed().toStdString();
}

std::string canonical(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()))
        .normalized(QString::NormalizationForm_C)
        .toStdString();
}

std::string lowercased(std::string_view text) {
    // Works byte by byte, so multi-byte UTF-8 sequences are never changed.
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

}  // namespace quillon::Utf8Text
