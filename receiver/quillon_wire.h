#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "encode/encoded_frame.h"

namespace quillon::QuillonWire {

// Message kinds of the receiver protocol, with their byte on the wire.
enum class Kind : uint8_t {
    hello = 1,
    frame = 2,
    ping = 3,
    pong = 4,
    keyframe = 5,
    subscribe = 6,
    sound = 7,
};

struct Message {
    Kind kind;
    std::vector<uint8_t> payload;
};

inline constexpr size_t kEnvelopeSize = 5;
inline constexpr uint32_t kMaxMessageLength = 64u << 20;
inline constexpr size_t kFrameHeaderSize = 13;
inline constexpr size_t kSoundHeaderSize = 15;
inline constexpr uint8_t kWantsPicture = 1;
inline constexpr uint8_t kWantsSound = 2;

std::optional<Kind> kindFromRaw(uint8_t raw);

// One envelope: kind, payload length, payload.
std::vector<uint8_t> message(Kind kind, std::span<const uint8_t> payload);

// Cuts every complete message off the front of `buffer` and leaves the rest in it. A length
// above 64 MiB means the stream is garbage: the whole buffer is dropped.
std::vector<Message> take(std::vector<uint8_t>& buffer);

// The DNS-SD TXT record: "key=value" strings sorted by key, each cut to 255 bytes.
std::vector<uint8_t> txt(const std::map<std::string, std::string>& entries);

std::vector<uint8_t> helloPayload(const std::string& sourceName, bool screenTiming);
std::vector<uint8_t> frameMessage(const EncodedFrame& frame, double captured);
// Nothing when the block cannot be described (frames outside 1...65535, channels outside 1...255).
std::optional<std::vector<uint8_t>> soundMessage(std::span<const float> samples, int frames,
                                                 int channels, uint32_t rate, double captured);
// Echoes the ping's first eight bytes (the caller checked there are eight) and adds our clock.
std::vector<uint8_t> pongMessage(std::span<const uint8_t> pingPayload, double senderSeconds);

}  // namespace quillon::QuillonWire
