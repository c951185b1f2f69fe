#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Byte layout of every datagram between us and the set-top-box viewers. Senders write into fixed
// buffers (nothing here allocates on our send or receive path); the readers take untrusted bytes
// and never read past the span they are given.
namespace quillon {

// Every datagram starts with "HBQ" and one of these kind characters.
inline constexpr char kAudioKind = '1';
inline constexpr char kVideoKind = 'V';
inline constexpr char kLayoutKind = 'L';
inline constexpr char kReportKind = 'H';
inline constexpr char kKeyframeKind = 'K';  // inside an envelope
inline constexpr char kAudioResendKind = 'N';
inline constexpr char kVideoResendKind = 'W';
inline constexpr char kKeyOfferKind = 'K';  // in the clear
inline constexpr char kEnvelopeKind = 'E';

inline constexpr size_t kMagicSize = 4;
inline constexpr size_t kAudioHeaderSize = 40;
inline constexpr size_t kAudioPacketBufferSize = 9216;
inline constexpr size_t kMaxAudioPayload = kAudioPacketBufferSize - kAudioHeaderSize;  // 9,176
inline constexpr size_t kMaxOpusPayload = 1160;
inline constexpr size_t kVideoHeaderSize = 40;
inline constexpr size_t kFragmentPayloadSize = 1160;
inline constexpr size_t kMaxFragmentSize = kVideoHeaderSize + kFragmentPayloadSize;  // 1,200
inline constexpr size_t kMaxFragmentCount = 65535;
inline constexpr size_t kLayoutBufferSize = 512;
inline constexpr size_t kMaxChannelNameBytes = 24;
inline constexpr size_t kMaxVersionBytes = 32;
inline constexpr size_t kMinReportSize = 11;
inline constexpr size_t kResendHeaderSize = 6;
inline constexpr size_t kKeyOfferSize = 39;
inline constexpr uint8_t kKeyOfferVersion = 1;
inline constexpr size_t kPublicKeySize = 32;
inline constexpr size_t kEnvelopeHeaderSize = 20;  // magic, key tag, nonce
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kAuthTagSize = 16;
inline constexpr size_t kEnvelopeOverhead = kEnvelopeHeaderSize + kAuthTagSize;  // 36
inline constexpr size_t kMinEnvelopeSize = kEnvelopeOverhead + 1;                // 37
inline constexpr size_t kReceiveBufferSize = 4096;
inline constexpr size_t kMinStunSize = 20;

// True when `datagram` is at least four bytes and starts with "HBQ" followed by `kind`.
bool hasMagic(std::span<const uint8_t> datagram, char kind);
// Writes "HBQ" and `kind` to out[0..3].
void putMagic(uint8_t* out, char kind);
// STUN datagrams pass the cipher untouched in both directions.
bool isStun(std::span<const uint8_t> datagram);

// Timecode rates, by their raw value in the audio header.
enum class TCRate : uint8_t {
    fps23_976 = 1,
    fps24 = 2,
    fps25 = 3,
    fps29_97DF = 4,
    fps29_97 = 5,
    fps30 = 6,
};
std::optional<TCRate> tcRateFromRaw(uint8_t raw);

// Audio coding; the raw value is the codec byte of the audio header.
enum class Codec : uint8_t { pcm24 = 0, opus = 1 };

// The 40-byte header of an audio packet.
struct PacketHeader {
    static constexpr uint8_t kVersion = 3;

    uint8_t channels = 0;
    Codec codec = Codec::opus;
    uint32_t seq = 0;
    uint64_t sampleIndex = 0;
    uint32_t sampleRate = 0;
    uint16_t framesPerPacket = 0;
    uint8_t tcRateCode = 0;  // 0: no timecode
    double tcAnchor = 0.0;   // 0.0 when there is no timecode

    // Bits per sample follow from the codec: 24 for PCM, 0 for Opus.
    void write(uint8_t* out) const;
    // Nothing when the datagram is shorter than the header or is not an audio packet.
    static std::optional<PacketHeader> read(std::span<const uint8_t> datagram);
};

// One 24-bit PCM sample: NaN is 0, halves round away from zero, the range saturates.
int32_t pcm24Value(float sample);
void putPCM24(uint8_t* out, float sample);

// The 40-byte header of a video fragment.
struct FragmentHeader {
    static constexpr uint8_t kVersion = 1;

    bool keyframe = false;
    uint32_t seq = 0;
    uint32_t frameNumber = 0;
    uint16_t index = 0;
    uint16_t count = 0;
    double position = 0.0;
    uint32_t totalLength = 0;
    uint16_t width = 0;
    uint16_t height = 0;

    void write(uint8_t* out) const;
    static std::optional<FragmentHeader> read(std::span<const uint8_t> datagram);
};

// Fragments for a frame of `length` bytes: at least 1; nothing beyond 65,535.
std::optional<uint16_t> fragmentCount(size_t length);
// Picture sizes go on the wire clamped to 0..65535.
uint16_t clampedDimension(int64_t value);

// The fields of a layout message after its channel names.
struct LayoutInfo {
    uint8_t shownChannels = 16;
    uint8_t sendsVideo = 255;
    uint8_t layoutCode = 0;
};

// Writes a layout message into `out` (at least kLayoutBufferSize bytes) and returns its length.
// Takes min(channels, names.size()) names, each cut to whole characters within 24 bytes; the
// version is cut to 32 bytes.
size_t writeLayout(std::span<uint8_t> out, std::span<const std::string> names, int channels,
                   std::string_view version, const LayoutInfo& info);

// A received layout message, for the viewer side and tests.
struct Layout {
    std::vector<std::string> names;
    std::string version;
    LayoutInfo info;
};
std::optional<Layout> readLayout(std::span<const uint8_t> datagram);

// The longest prefix of `name` within `maxBytes` bytes that does not split a UTF-8 character.
std::string_view shortenedName(std::string_view name, size_t maxBytes);

// A receiver report, viewing the datagram's bytes (valid while the datagram is). Text stays raw:
// decode with `assignLenientUTF8`.
struct ReportView {
    uint16_t bufferMs = 0;
    uint32_t lost = 0;
    bool mtc = false;
    std::optional<std::span<const uint8_t>> version;
    uint8_t kind = 0;
    std::optional<std::span<const uint8_t>> name;  // only when present and non-empty
};
// Nothing for a datagram under 11 bytes or without the "HBQH" magic.
std::optional<ReportView> readReport(std::span<const uint8_t> datagram);

// Replaces `out` by `bytes` decoded leniently: each invalid sequence becomes U+FFFD. Reuses the
// string's storage, so a receiver table that keeps its strings does not allocate per report.
void assignLenientUTF8(std::string& out, std::span<const uint8_t> bytes);

// A resend request ("HBQN" or "HBQW"), viewing the datagram's bytes.
struct ResendView {
    uint16_t declared = 0;  // the count field as sent
    size_t count = 0;       // entries actually present: min(declared, (length - 6) / 4)
    std::span<const uint8_t> entries;

    uint32_t at(size_t i) const;  // i < count
};
// Nothing for a datagram under 6 bytes or without the given kind's magic.
std::optional<ResendView> readResendRequest(std::span<const uint8_t> datagram, char kind);

// A key offer in the clear.
using PublicKey = std::array<uint8_t, kPublicKeySize>;
struct KeyOffer {
    uint8_t secretId = 0;
    bool replyWanted = false;
    PublicKey publicKey{};
};
// Writes the 39-byte offer.
void writeKeyOffer(uint8_t* out, uint8_t secretId, bool replyWanted, const PublicKey& publicKey);
// Nothing when shorter than 39 bytes, without the magic, or of another offer version.
std::optional<KeyOffer> readKeyOffer(std::span<const uint8_t> datagram);

// Messages the viewers send; used by the viewer simulator and the tests.
std::vector<uint8_t> reportMessage(uint16_t bufferMs, uint32_t lost, bool mtc,
                                   std::optional<std::string_view> version = std::nullopt,
                                   uint8_t kind = 0, std::string_view name = {});
std::vector<uint8_t> keyframeRequest();
std::vector<uint8_t> resendRequest(char kind, std::span<const uint32_t> sequenceNumbers);

}  // namespace quillon
