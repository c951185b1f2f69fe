/*
 * Drives one receiver conversation over a blocking TCP socket. run() waits with poll until the
 * next ping, the next keyframe request or the end of the run, and appends whatever arrives to a
 * buffer. wire::take cuts messages from that buffer for handle(). The hello triggers the
 * subscription and unlocks pings and keyframe requests. Pictures become Annex-B in the H.264 file,
 * sound blocks go to the WAV writer, and pongs yield round trips. Counts land in summary_. Calls
 * go openOutputs, run, finish.
 */
#include "probe_session.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/bytes.h"
#include "base/host_time.h"
#include "tools/quillon-probe/annex_b.h"

namespace quillon {

namespace wire = QuillonWire;

namespace {

// Each recv reads at most this many bytes.
constexpr size_t kReadChunkBytes = 65536;

// Names come from the network; keep control characters off the terminal.
std::string printable(const std::string& text) {
    // Only C0 controls and DEL become '?'; bytes from 0x80 up are kept, so UTF-8 names survive.
    std::string out = text;
    std::replace_if(
        out.begin(), out.end(), [](char c) { return uint8_t(c) < 0x20 || c == 0x7f; }, '?');
    return out;
}

// The payload is the send time in host seconds as an f64, which handlePong reads back from offset
// 0 of the pong.
std::vector<uint8_t> pingMessage(double seconds) {
    std::vector<uint8_t> payload;
    appendF64(payload, seconds);
    return wire::message(wire::Kind::ping, payload);
}

}  // namespace

ProbeSession::ProbeSession(ProbeOptions options, std::ostream& log)
    : options_(std::move(options)), log_(log) {}

std::optional<std::string> ProbeSession::openOutputs() {
    if (!options_.h264Path.empty()) {
        h264_.reset(std::fopen(options_.h264Path.c_str(), "wb"));
        if (!h264_)
            return "Couldn't create " + options_.h264Path + " (" + std::strerror(errno) + ").";
    }
    if (!options_.wavPath.empty()) {
        wav_ = std::make_unique<WavWriter>(options_.wavPath);
        if (!wav_->ok())
            return "Couldn't create " + options_.wavPath + " (" + std::strerror(errno) + ").";
    }
    return std::nullopt;
}

// Without --frames the run never finishes early. With it, both the pictures and a pong for every
// ping are needed: --frames 30 with 3 pings waits for 30 pictures and 3 pongs.
bool ProbeSession::finished() const {
    const bool pingsDone =
        summary_.pingsSent == uint64_t(options_.pings) && summary_.pongs >= summary_.pingsSent;
    return options_.frames && summary_.pictures >= *options_.frames && pingsDone;
}

std::optional<std::string> ProbeSession::run(TcpClient& connection) {
    const double start = HostTime::nowSeconds();
    const double end = start + options_.seconds;
    // Zero deadlines make the first ping and the first keyframe request go out on the first pass
    // after the hello.
    double nextPing = 0;
    double nextKeyframe = 0;
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> chunk(kReadChunkBytes);
    while (!finished()) {
        double now = HostTime::nowSeconds();
        if (now >= end) break;
        // Nothing is sent before the hello, and handle sends the subscription on the hello, so
        // pings follow the subscription.
        if (summary_.helloReceived) {
            if (summary_.pingsSent < uint64_t(options_.pings) && now >= nextPing) {
                // A failed send ends the loop without an error; the run then fails only if no
                // hello came.
                if (!connection.sendAll(pingMessage(now))) break;
                ++summary_.pingsSent;
                nextPing = now + options_.pingIntervalMs / 1000.0;
            }
            if (options_.keyframeEverySeconds && now >= nextKeyframe) {
                if (!connection.sendAll(wire::message(wire::Kind::keyframe, {}))) break;
                ++summary_.keyframeRequests;
                nextKeyframe = now + *options_.keyframeEverySeconds;
            }
        }
        // The wait ends at the earliest of the deadline and the pending timers.
        double wakeUp = end;
        if (summary_.helloReceived && summary_.pingsSent < uint64_t(options_.pings))
            wakeUp = std::min(wakeUp, nextPing);
        if (summary_.helloReceived && options_.keyframeEverySeconds)
            wakeUp = std::min(wakeUp, nextKeyframe);
        pollfd readable{connection.fd(), POLLIN, 0};
        // Rounding up keeps the wake-up from coming early: 0.2501 s ahead gives 251 ms.
        const int waitMs = int(std::ceil(std::max(0.0, wakeUp - now) * 1000));
        const int ready = ::poll(&readable, 1, waitMs);
        if (ready < 0 && errno != EINTR)
            return std::string("Couldn't wait for the sender (") + std::strerror(errno) + ").";
        // A timeout or an interrupted wait loops back to recheck the clock and the timers.
        if (ready <= 0) continue;
        const ssize_t n = ::recv(connection.fd(), chunk.data(), chunk.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero is an orderly close, and a negative result other than EINTR is a failed connection.
        // Both end the run with closedBySender set.
        if (n <= 0) {
            summary_.closedBySender = true;
            log_ << (n == 0 ? "the sender closed the connection"
                            : std::string("the connection failed: ") + std::strerror(errno))
                 << "\n";
            break;
        }
        summary_.bytes += uint64_t(n);
        // The buffer accumulates across reads, so message boundaries need not match recv
        // boundaries.
        buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + n);
        for (const auto& message : wire::take(buffer))
            if (auto error = handle(message, connection)) return error;
    }
    if (!summary_.helloReceived) return std::string("The sender sent no hello.");
    return std::nullopt;
}

std::optional<std::string> ProbeSession::handle(const wire::Message& message,
                                                TcpClient& connection) {
    switch (message.kind) {
        case wire::Kind::hello: {
            // A repeated hello is ignored, so the subscription is sent once.
            if (summary_.helloReceived) return std::nullopt;
            handleHello(message.payload);
            // The subscription payload is the single byte of wanted bits from --want.
            const uint8_t wants[] = {options_.wants};
            if (!connection.sendAll(wire::message(wire::Kind::subscribe, wants)))
                return std::string("Couldn't subscribe: the connection failed.");
            return std::nullopt;
        }
        case wire::Kind::frame:
            return handlePicture(message.payload);
        case wire::Kind::sound:
            return handleSound(message.payload);
        case wire::Kind::pong:
            handlePong(message.payload);
            return std::nullopt;
        default:
            return std::nullopt;  // receiver-to-sender kinds have no business here
    }
}

void ProbeSession::handleHello(const std::vector<uint8_t>& payload) {
    summary_.helloReceived = true;
    // Fields are read only as far as the payload reaches. Byte 0 is the version, byte 1 the
    // screen-timing flag (on only when exactly 1), and the rest is the source name.
    if (payload.size() >= 1) summary_.version = payload[0];
    if (payload.size() >= 2) summary_.screenTiming = payload[1] == 1;
    if (payload.size() > 2) summary_.sourceName.assign(payload.begin() + 2, payload.end());
    log_ << "hello: version " << summary_.version << ", screen timing "
         << (summary_.screenTiming ? "on" : "off") << ", source \""
         << printable(summary_.sourceName) << "\"\n";
}

std::optional<std::string> ProbeSession::handlePicture(const std::vector<uint8_t>& payload) {
    // A picture is counted before it is validated, so malformed ones still count toward --frames.
    ++summary_.pictures;
    if (payload.size() < wire::kFrameHeaderSize) {
        ++summary_.malformed;
        return std::nullopt;
    }
    // The header holds the capture time as an f64 at 0, the keyframe byte at 8 (only 1 counts),
    // and width and height as u16 at 9 and 11.
    const bool keyframe = payload[8] == 1;
    summary_.keyframes += keyframe ? 1 : 0;
    // Set once, by the first picture with a full header.
    if (!summary_.firstPictureKeyframe) summary_.firstPictureKeyframe = keyframe;
    const double captured = f64(payload, 0);
    // The negated comparison also clears the flag for equal times and for NaN.
    if (summary_.lastCaptured && !(captured > *summary_.lastCaptured)) summary_.capturedIncreasing = false;
    summary_.lastCaptured = captured;
    summary_.width = readU16(payload, 9);
    summary_.height = readU16(payload, 11);
    // Width and height are already recorded from the header, even when the units after it fail to
    // convert.
    const auto annexB = annexBFromEncodedFrame(std::span(payload).subspan(wire::kFrameHeaderSize));
    if (!annexB) {
        ++summary_.malformed;
        log_ << "picture " << summary_.pictures << ": lengths don't add up, not written\n";
        return std::nullopt;
    }
    // Malformed pictures are skipped, but a short write to the file ends the run with an error.
    if (h264_ && std::fwrite(annexB->data(), 1, annexB->size(), h264_.get()) != annexB->size())
        return "Couldn't write " + options_.h264Path + " (" + std::strerror(errno) + ").";
    return std::nullopt;
}

std::optional<std::string> ProbeSession::handleSound(const std::vector<uint8_t>& payload) {
    if (payload.size() < wire::kSoundHeaderSize) {
        ++summary_.soundMalformed;
        return std::nullopt;
    }
    // The header holds the rate as a u32 at 8, the channel count byte at 12 and the frame count as
    // a u16 at 13. Samples are 4 bytes each, so 2 channels of 480 frames must be exactly 3840
    // bytes.
    const uint32_t rate = readU32(payload, 8);
    const int channels = payload[12];
    const size_t frames = readU16(payload, 13);
    const auto samples = std::span(payload).subspan(wire::kSoundHeaderSize);
    if (channels == 0 || frames == 0 || samples.size() != frames * size_t(channels) * 4) {
        ++summary_.soundMalformed;
        return std::nullopt;
    }
    ++summary_.soundBlocks;
    summary_.soundFrames += frames;
    // Rate and channels are taken from the first well-formed block only.
    if (summary_.soundBlocks == 1) {
        summary_.soundRate = rate;
        summary_.soundChannels = channels;
        log_ << "sound: " << rate << " Hz, " << channels << " channels\n";
    }
    if (!wav_) return std::nullopt;
    switch (wav_->append(rate, channels, samples)) {
        case WavWriter::Append::written:
            return std::nullopt;
        // Blocks the writer declines are counted and dropped without ending the run; only a failed
        // write returns an error.
        case WavWriter::Append::otherFormat:
        case WavWriter::Append::full:
            ++summary_.soundSkipped;
            return std::nullopt;
        case WavWriter::Append::failed:
            break;
    }
    return "Couldn't write " + options_.wavPath + " (" + std::strerror(errno) + ").";
}

void ProbeSession::handlePong(const std::vector<uint8_t>& payload) {
    // Pongs shorter than 16 bytes are ignored. The send time is the f64 at offset 0.
    if (payload.size() < 16) return;
    // A ping sent at 100.000 s and answered at 100.012 s gives 12 ms.
    const double roundTripMs = (HostTime::nowSeconds() - f64(payload, 0)) * 1000;
    summary_.addRoundTrip(roundTripMs);
    log_ << "pong " << summary_.pongs << ": round trip " << roundTripMs << " ms\n";
}

std::optional<std::string> ProbeSession::finish() {
    // release hands the FILE to fclose so the deleter does not close it again. fclose's result
    // also catches write errors that surface at close.
    if (h264_ && std::fclose(h264_.release()) != 0)
        return "Couldn't write " + options_.h264Path + " (" + std::strerror(errno) + ").";
    if (wav_ && !wav_->finish()) return "Couldn't write " + options_.wavPath + ".";
    return std::nullopt;
}

}  // namespace quillon
