/*
 * Encodes and decodes the protocol's datagrams, each starting with H, B, Q and a one-character
 * kind. They cover audio packet headers, video fragment headers, channel layouts, reports, resend
 * and keyframe requests, and key offers. Writers fill fixed offsets in caller buffers or build
 * vectors with the byte helpers. Readers check the size and magic first and return nothing on a
 * mismatch. Text from the wire is length-prefixed and decoded leniently, and outgoing text is cut
 * on character boundaries by shortenedName.
 */
#include "datagram_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/bytes.h"

namespace quillon {

namespace {
constexpr uint8_t kStunCookie[4] = {0x21, 0x12, 0xA4, 0x42};

// Stores the double's bit pattern through putU64, so it has the same byte order as the integers.
void putF64(uint8_t* out, double v) { putU64(out, std::bit_cast<uint64_t>(v)); }
}  // namespace

bool hasMagic(std::span<const uint8_t> datagram, char kind) {
    return datagram.size() >= kMagicSize && datagram[0] == 'H' && datagram[1] == 'B' &&
           datagram[2] == 'Q' && datagram[3] == uint8_t(kind);
}

void putMagic(uint8_t* out, char kind) {
    out[0] = 'H';
    out[1] = 'B';
    out[2] = 'Q';
    out[3] = uint8_t(kind);
}

// A first byte below 64 means its top two bits are clear.
bool isStun(std::span<const uint8_t> datagram) {
    return datagram.size() >= kMinStunSize && datagram[0] < 64 &&
           std::memcmp(datagram.data() + 4, kStunCookie, sizeof kStunCookie) == 0;
}

std::optional<TCRate> tcRateFromRaw(uint8_t raw) {
    // Accepts only the raw values from fps23_976 to fps30 inclusive.
    if (raw < uint8_t(TCRate::fps23_976) || raw > uint8_t(TCRate::fps30)) return std::nullopt;
    return TCRate(raw);
}

// Writes 40 bytes: magic, then version at 4, channels 5, bit depth 6 (24 only for pcm24), codec 7,
// seq 8, sample index 12, rate 20, frames 24, timecode code 26, anchor 28 (zero without a code)
// and a zero word at 36.
void PacketHeader::write(uint8_t* out) const {
    putMagic(out, kAudioKind);
    out[4] = kVersion;
    out[5] = channels;
    out[6] = codec == Codec::pcm24 ? 24 : 0;
    out[7] = uint8_t(codec);
    putU32(out + 8, seq);
    putU64(out + 12, sampleIndex);
    putU32(out + 20, sampleRate);
    putU16(out + 24, framesPerPacket);
    out[26] = tcRateCode;
    out[27] = 0;
    putF64(out + 28, tcRateCode == 0 ? 0.0 : tcAnchor);
    putU32(out + 36, 0);
}

// Reads the fields that write stores and skips bytes 4, 6 and 27; the codec byte becomes a Codec
// as it stands.
std::optional<PacketHeader> PacketHeader::read(std::span<const uint8_t> datagram) {
    if (datagram.size() < kAudioHeaderSize || !hasMagic(datagram, kAudioKind)) return std::nullopt;
    PacketHeader h;
    h.channels = datagram[5];
    h.codec = Codec(datagram[7]);
    h.seq = readU32(datagram, 8);
    h.sampleIndex = readU64(datagram, 12);
    h.sampleRate = readU32(datagram, 20);
    h.framesPerPacket = readU16(datagram, 24);
    h.tcRateCode = datagram[26];
    h.tcAnchor = f64(datagram, 28);
    return h;
}

// Scales by 2^23 and clamps to 24 bits. For example, 0.5 gives 4194304; 1.0 rounds to 8388608 and
// is clamped to 8388607; -1.0 gives -8388608; NaN gives 0.
int32_t pcm24Value(float sample) {
    if (std::isnan(sample)) return 0;
    // std::round halves away from zero; clamping in double keeps huge inputs defined.
    const double v = std::round(double(sample) * 8'388'608.0);
    return int32_t(std::clamp(v, -8'388'608.0, 8'388'607.0));
}

void putPCM24(uint8_t* out, float sample) {
    // Writes the low 24 bits of the two's-complement value, high byte first, so -1 writes FF FF
    // FF.
    const uint32_t v = uint32_t(pcm24Value(sample));
    out[0] = uint8_t(v >> 16);
    out[1] = uint8_t(v >> 8);
    out[2] = uint8_t(v);
}

// Writes magic, then version at 4, keyframe flag 5, a 1 at 6 and a 0 at 7, seq 8, frame number 12,
// index 16, count 18, position 20, total length 28, width 32, height 34 and a zero word at 36.
void FragmentHeader::write(uint8_t* out) const {
    putMagic(out, kVideoKind);
    out[4] = kVersion;
    out[5] = keyframe ? 1 : 0;
    out[6] = 1;
    out[7] = 0;
    putU32(out + 8, seq);
    putU32(out + 12, frameNumber);
    putU16(out + 16, index);
    putU16(out + 18, count);
    putF64(out + 20, position);
    putU32(out + 28, totalLength);
    putU16(out + 32, width);
    putU16(out + 34, height);
    putU32(out + 36, 0);
}

std::optional<FragmentHeader> FragmentHeader::read(std::span<const uint8_t> datagram) {
    if (datagram.size() < kVideoHeaderSize || !hasMagic(datagram, kVideoKind)) return std::nullopt;
    FragmentHeader h;
    h.keyframe = datagram[5] == 1;
    h.seq = readU32(datagram, 8);
    h.frameNumber = readU32(datagram, 12);
    h.index = readU16(datagram, 16);
    h.count = readU16(datagram, 18);
    h.position = f64(datagram, 20);
    h.totalLength = readU32(datagram, 28);
    h.width = readU16(datagram, 32);
    h.height = readU16(datagram, 34);
    return h;
}

// Uses ceiling division. An empty frame still takes one fragment, and a length needing more than
// kMaxFragmentCount fragments yields nothing.
std::optional<uint16_t> fragmentCount(size_t length) {
    const size_t count =
        length == 0 ? 1 : (length + kFragmentPayloadSize - 1) / kFragmentPayloadSize;
    if (count > kMaxFragmentCount) return std::nullopt;
    return uint16_t(count);
}

uint16_t clampedDimension(int64_t value) { return uint16_t(std::clamp<int64_t>(value, 0, 65535)); }

// Cuts to at most maxBytes without splitting a UTF-8 sequence. For a two-byte character with
// maxBytes 1, name[1] is a continuation byte, so end falls to 0 and the result is empty.
std::string_view shortenedName(std::string_view name, size_t maxBytes) {
    if (name.size() <= maxBytes) return name;
    size_t end = maxBytes;
    // Step back over continuation bytes to the start of the character that does not fit.
    while (end > 0 && (uint8_t(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

size_t writeLayout(std::span<uint8_t> out, std::span<const std::string> names, int channels,
                   std::string_view version, const LayoutInfo& info) {
    if (out.size() < kLayoutBufferSize) return 0;
    // A negative channel count gives no names, and names beyond channels are ignored.
    const size_t count = std::min(size_t(std::max(channels, 0)), names.size());
    putMagic(out.data(), kLayoutKind);
    size_t at = kMagicSize;
    // At most 255 names of 25 bytes could pass 512; the buffer bound stops the list first.
    const size_t tailSize = 1 + kMaxVersionBytes + 3;
    const size_t nameCountAt = at++;
    size_t written = 0;
    for (size_t i = 0; i < count && written < 255; ++i) {
        const auto name = shortenedName(names[i], kMaxChannelNameBytes);
        // The list stops at the first name that would not fit instead of skipping it, so the names
        // that are written are the first ones in order.
        if (at + 1 + name.size() + tailSize > out.size()) break;
        out[at++] = uint8_t(name.size());
        std::memcpy(out.data() + at, name.data(), name.size());
        at += name.size();
        ++written;
    }
    out[nameCountAt] = uint8_t(written);
    const auto shownVersion = shortenedName(version, kMaxVersionBytes);
    out[at++] = uint8_t(shownVersion.size());
    std::memcpy(out.data() + at, shownVersion.data(), shownVersion.size());
    at += shownVersion.size();
    out[at++] = info.shownChannels;
    out[at++] = info.sendsVideo;
    out[at++] = info.layoutCode;
    return at;
}

std::optional<Layout> readLayout(std::span<const uint8_t> datagram) {
    if (datagram.size() < kMagicSize + 1 || !hasMagic(datagram, kLayoutKind)) return std::nullopt;
    Layout layout;
    size_t at = kMagicSize;
    const size_t count = datagram[at++];
    // Reads one length byte and then that many bytes, and fails if either runs past the datagram.
    auto text = [&](std::string& out) {
        if (at >= datagram.size()) return false;
        const size_t n = datagram[at++];
        // Written as a subtraction so that at + n cannot overflow; the test above keeps at below
        // the size.
        if (datagram.size() - at < n) return false;
        assignLenientUTF8(out, datagram.subspan(at, n));
        at += n;
        return true;
    };
    for (size_t i = 0; i < count; ++i) {
        if (!text(layout.names.emplace_back())) return std::nullopt;
    }
    if (!text(layout.version) || datagram.size() - at < 3) return std::nullopt;
    layout.info = {datagram[at], datagram[at + 1], datagram[at + 2]};
    return layout;
}

// Bytes 4 to 10 are required. The version, kind and name after them are each optional, and a part
// that does not fit is left unset while the report read so far is returned.
std::optional<ReportView> readReport(std::span<const uint8_t> datagram) {
    if (datagram.size() < kMinReportSize || !hasMagic(datagram, kReportKind)) return std::nullopt;
    ReportView report;
    report.bufferMs = readU16(datagram, 4);
    report.lost = readU32(datagram, 6);
    report.mtc = (datagram[10] & 1) != 0;
    if (datagram.size() < 12) return report;
    const size_t versionLength = datagram[11];
    if (datagram.size() - 12 >= versionLength) report.version = datagram.subspan(12, versionLength);
    if (datagram.size() < 14 + versionLength) return report;
    report.kind = datagram[12 + versionLength];
    const size_t nameLength = datagram[13 + versionLength];
    if (nameLength > 0 && datagram.size() - (14 + versionLength) >= nameLength) {
        report.name = datagram.subspan(14 + versionLength, nameLength);
    }
    return report;
}

void assignLenientUTF8(std::string& out, std::span<const uint8_t> bytes) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    out.clear();
    size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t b = bytes[i];
        size_t need = 0;
        uint32_t min = 0;
        if (b < 0x80) {
            out.push_back(char(b));
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            need = 1, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            need = 2, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            need = 3, min = 0x10000;
        } else {
            // A stray continuation byte, or a lead byte from F8 up, is replaced on its own.
            out.append(kReplacement);
            ++i;
            continue;
        }
        // Keeps the lead byte's payload bits: mask 0x1F for two-byte, 0x0F for three-byte and 0x07
        // for four-byte sequences.
        uint32_t code = b & (0x3F >> need);
        size_t n = 0;
        // Stops at the first byte that is not a continuation byte, which is then left to start the
        // next character.
        while (n < need && i + 1 + n < bytes.size() && (bytes[i + 1 + n] & 0xC0) == 0x80) {
            code = (code << 6) | (bytes[i + 1 + n] & 0x3F);
            ++n;
        }
        // Truncated, overlong, surrogate or beyond U+10FFFF: one replacement for the bytes taken.
        if (n < need || code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
            out.append(kReplacement);
            // Example: E2 82 41 takes two bytes into one replacement and then decodes 41 as A. C0
            // 80 is overlong and becomes one replacement.
            i += 1 + n;
            continue;
        }
        out.append(reinterpret_cast<const char*>(bytes.data() + i), 1 + need);
        i += 1 + need;
    }
}

uint32_t ResendView::at(size_t i) const { return readU32(entries, i * 4); }

std::optional<ResendView> readResendRequest(std::span<const uint8_t> datagram, char kind) {
    if (datagram.size() < kResendHeaderSize || !hasMagic(datagram, kind)) return std::nullopt;
    ResendView view;
    view.declared = readU16(datagram, 4);
    // count is the smaller of the declared number and the whole entries present: declaring 10 with
    // 13 bytes after the header gives 3.
    view.count = std::min<size_t>(view.declared, (datagram.size() - kResendHeaderSize) / 4);
    view.entries = datagram.subspan(kResendHeaderSize, view.count * 4);
    return view;
}

// Layout is magic, then version at 4, secret id 5, reply flag 6 and the public key from 7; out
// must hold 7 bytes plus the key.
void writeKeyOffer(uint8_t* out, uint8_t secretId, bool replyWanted, const PublicKey& publicKey) {
    putMagic(out, kKeyOfferKind);
    out[4] = kKeyOfferVersion;
    out[5] = secretId;
    out[6] = replyWanted ? 1 : 0;
    std::memcpy(out + 7, publicKey.data(), publicKey.size());
}

std::optional<KeyOffer> readKeyOffer(std::span<const uint8_t> datagram) {
    if (datagram.size() < kKeyOfferSize || !hasMagic(datagram, kKeyOfferKind) ||
        datagram[4] != kKeyOfferVersion) {
        return std::nullopt;
    }
    KeyOffer offer;
    offer.secretId = datagram[5];
    offer.replyWanted = datagram[6] == 1;
    std::memcpy(offer.publicKey.data(), datagram.data() + 7, offer.publicKey.size());
    return offer;
}

// Mirrors readReport. Without a version the message ends after the flag byte, 11 bytes long. The
// version and name are cut to 255 bytes on character boundaries so that each length fits one byte.
std::vector<uint8_t> reportMessage(uint16_t bufferMs, uint32_t lost, bool mtc,
                                   std::optional<std::string_view> version, uint8_t kind,
                                   std::string_view name) {
    std::vector<uint8_t> out{'H', 'B', 'Q', uint8_t(kReportKind)};
    appendU16(out, bufferMs);
    appendU32(out, lost);
    out.push_back(mtc ? 1 : 0);
    if (!version) return out;
    const auto v = shortenedName(*version, 255);
    const auto n = shortenedName(name, 255);
    out.push_back(uint8_t(v.size()));
    out.insert(out.end(), v.begin(), v.end());
    out.push_back(kind);
    out.push_back(uint8_t(n.size()));
    out.insert(out.end(), n.begin(), n.end());
    return out;
}

std::vector<uint8_t> keyframeRequest() { return {'H', 'B', 'Q', uint8_t(kKeyframeKind)}; }

std::vector<uint8_t> resendRequest(char kind, std::span<const uint32_t> sequenceNumbers) {
    std::vector<uint8_t> out{'H', 'B', 'Q', uint8_t(kind)};
    // At most 65535 numbers are sent so the count fits its 16-bit field; the rest are dropped.
    const size_t count = std::min<size_t>(sequenceNumbers.size(), 65535);
    appendU16(out, uint16_t(count));
    for (size_t i = 0; i < count; ++i) appendU32(out, sequenceNumbers[i]);
    return out;
}

}  // namespace quillon
