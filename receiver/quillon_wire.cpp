/*
 * Builds and splits the framed messages exchanged with receivers: each is a kind byte and a 32-bit
 * payload length, then the payload. `take` cuts complete messages off the front of a receive
 * buffer and leaves a partial one for the next call. The builders reserve exact sizes through
 * `envelope` and write the frame, sound, pong and hello payloads plus the DNS-SD TXT record.
 */
#include "quillon_wire.h"

#include <algorithm>

#include "base/bytes.h"

namespace quillon::QuillonWire {

std::optional<Kind> kindFromRaw(uint8_t raw) {
    // Values outside hello..sound give nothing.
    if (raw < uint8_t(Kind::hello) || raw > uint8_t(Kind::sound)) return std::nullopt;
    return Kind(raw);
}

namespace {
// Starts an envelope whose payload the caller appends; `payloadLength` must be exact.
std::vector<uint8_t> envelope(Kind kind, size_t payloadLength) {
    std::vector<uint8_t> out;
    out.reserve(kEnvelopeSize + payloadLength);
    out.push_back(uint8_t(kind));
    appendU32(out, uint32_t(payloadLength));
    return out;
}

// For example 70000 becomes 65535 and -1 becomes 0.
uint16_t clampedU16(int64_t v) { return uint16_t(std::clamp<int64_t>(v, 0, 65535)); }
}  // namespace

std::vector<uint8_t> message(Kind kind, std::span<const uint8_t> payload) {
    auto out = envelope(kind, payload.size());
    appendBytes(out, payload);
    return out;
}

std::vector<Message> take(std::vector<uint8_t>& buffer) {
    std::vector<Message> result;
    size_t position = 0;
    while (buffer.size() - position >= kEnvelopeSize) {
        const uint32_t length = readU32(buffer, position + 1);
        // An over-limit length discards the whole buffer; messages already cut in this call are
        // still returned.
        if (length > kMaxMessageLength) {
            buffer = {};
            return result;
        }
        // An incomplete message stays for the next call.
        if (buffer.size() - position - kEnvelopeSize < length) break;
        // An unknown kind is skipped but its bytes are still consumed.
        if (auto kind = kindFromRaw(buffer[position])) {
            const auto begin = buffer.begin() + std::ptrdiff_t(position + kEnvelopeSize);
            result.push_back({*kind, std::vector<uint8_t>(begin, begin + length)});
        }
        position += kEnvelopeSize + length;
    }
    // The consumed prefix is erased once, not per message.
    if (position > 0) buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(position));
    return result;
}

std::vector<uint8_t> txt(const std::map<std::string, std::string>& entries) {
    std::vector<uint8_t> out;
    for (const auto& [key, value] : entries) {  // std::map iterates in key order
        const std::string entry = key + "=" + value;
        // A TXT string holds at most 255 bytes; longer entries are cut.
        const size_t n = std::min<size_t>(entry.size(), 255);
        out.push_back(uint8_t(n));
        out.insert(out.end(), entry.begin(), entry.begin() + std::ptrdiff_t(n));
    }
    return out;
}

std::vector<uint8_t> helloPayload(const std::string& sourceName, bool screenTiming) {
    // A byte 2 and the timing flag, then the name bytes with no terminator.
    std::vector<uint8_t> out{2, uint8_t(screenTiming ? 1 : 0)};
    out.insert(out.end(), sourceName.begin(), sourceName.end());
    return out;
}

std::vector<uint8_t> frameMessage(const EncodedFrame& frame, double captured) {
    auto out = envelope(Kind::frame, kFrameHeaderSize + frame.data.size());
    appendF64(out, captured);
    out.push_back(frame.keyframe ? 1 : 0);
    appendU16(out, clampedU16(frame.width));
    appendU16(out, clampedU16(frame.height));
    appendBytes(out, frame.data);
    return out;
}

std::optional<std::vector<uint8_t>> soundMessage(std::span<const float> samples, int frames,
                                                 int channels, uint32_t rate, double captured) {
    // Frames must fit in a u16 and channels in a u8.
    if (frames < 1 || frames > 65535 || channels < 1 || channels > 255) return std::nullopt;
    // For example 480 frames of 2 channels take 3840 bytes.
    const size_t sampleBytes = size_t(frames) * size_t(channels) * sizeof(float);
    // Longer input is allowed; only the first `sampleBytes` go out.
    if (samples.size_bytes() < sampleBytes) return std::nullopt;
    auto out = envelope(Kind::sound, kSoundHeaderSize + sampleBytes);
    appendF64(out, captured);
    appendU32(out, rate);
    out.push_back(uint8_t(channels));
    appendU16(out, uint16_t(frames));
    // Samples go out little-endian, exactly as they lie in memory on this (little-endian) host.
    static_assert(std::endian::native == std::endian::little);
    const auto* raw = reinterpret_cast<const uint8_t*>(samples.data());
    out.insert(out.end(), raw, raw + sampleBytes);
    return out;
}

std::vector<uint8_t> pongMessage(std::span<const uint8_t> pingPayload, double senderSeconds) {
    // 16 bytes: the 8 echoed ping bytes and an 8-byte time. The ping payload must hold at least 8
    // bytes.
    auto out = envelope(Kind::pong, 16);
    appendBytes(out, pingPayload.first(8));
    appendF64(out, senderSeconds);
    return out;
}

}  // namespace quillon::QuillonWire
