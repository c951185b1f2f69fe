/*
 * Runs the viewer side of one simulated stream as a single-threaded loop of serving, receiving and
 * settling. The loop stops once the watching time has passed and either both tracks have settled
 * or the drain time runs out. Each pass sends reports and repair requests to the known sender and
 * waits up to kPassMs for datagrams. It then feeds each opened envelope to the audio track, the
 * video track or the layout, and lets both tracks settle. The sender comes from the options, or
 * from the first key offer or envelope heard. followNextSender clears it so the next offer wins.
 */
#include "tvsim_session.h"

#include <arpa/inet.h>

#include "appletv/udp_sender.h"
#include "base/app_error.h"

namespace quillon {

namespace {
// Each pass waits at most 5 ms, which bounds how late a report, a resend request or a settle can
// run.
constexpr int kPassMs = 5;
// Caps one receive burst so that a flood of datagrams cannot starve the serving and settling
// steps.
constexpr int kMaxDatagramsPerPass = 4096;
constexpr uint16_t kBufferMs = 100;
constexpr std::string_view kViewerVersion = "1.0";
constexpr std::string_view kViewerName = "tv-sim";

const GapTracker::Policy kAudioPolicy{0.05, 10, 4096};
const GapTracker::Policy kVideoPolicy{0.05, 10, 8192};
// Longer than all tries of a fragment take: by then no resend will complete the frame.
constexpr double kFrameWaitSeconds = 0.8;

bool isLoopback(const sockaddr_in& address) {
    return (ntohl(address.sin_addr.s_addr) >> 24) == 127;
}
}  // namespace

TvSimSession::TvSimSession(const TvSimOptions& options, std::ostream& log)
    : options_(options),
      log_(log),
      socket_(options.port),
      audio_(kAudioPolicy, options.wavPath),
      video_(kVideoPolicy, kFrameWaitSeconds, options.h264Path),
      random_(options.seed),
      drop_(options.dropPercent / 100.0) {
    // A sender given on the command line is fixed from the start. Without one, handle learns the
    // sender from its traffic.
    if (options.senderHost) {
        sender_ = resolveIPv4(*options.senderHost, options.senderPort);
        // The simulator lives on loopback only.
        if (!sender_ || !isLoopback(*sender_)) {
            throw AppError("The sender must be on 127.0.0.1, not " + *options.senderHost + ".");
        }
    }
    // Output files are opened while the tracks are built, so a file that cannot be written is
    // reported here and not after the whole run.
    if (!audio_.wavOk()) throw AppError("Couldn't write " + options.wavPath + ".");
    if (!video_.fileOk()) throw AppError("Couldn't write " + options.h264Path + ".");
    // Read from the socket, since port 0 in the options leaves the choice to the system.
    summary_.port = socket_.port();
}

double TvSimSession::elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void TvSimSession::run() {
    // elapsed counts from here, so every time passed to serve, settle and due is seconds since run
    // began.
    start_ = std::chrono::steady_clock::now();
    // With a known sender the viewer speaks first. Otherwise it waits until it hears one.
    if (sender_) socket_.greet(*sender_);
    bool frozen = false;
    for (;;) {
        const double now = elapsed();
        // exchange reads and clears the flag in one step, so a request made on another thread
        // between passes is taken once. Dropping sender_ lets the next key offer set the new
        // sender.
        if (followNext_.exchange(false)) {
            sender_.reset();
            summary_.envelopesFromLastSender = 0;
        }
        // Freezing once marks where watching ended. After it, the tracks only settle what they had
        // already seen.
        if (!frozen && now >= options_.seconds) {
            audio_.freeze();
            video_.freeze();
            frozen = true;
        }
        // Leave when both tracks have settled, or at the latest kDrainSeconds after the watching
        // time: with the defaults, 10 s + 3 s = 13 s.
        if (frozen &&
            ((audio_.settled() && video_.settled()) || now >= options_.seconds + kDrainSeconds)) {
            break;
        }
        serve(now);
        // elapsed is read again after the wait, because the wait itself may have used up to
        // kPassMs.
        if (socket_.wait(kPassMs)) receiveAll(elapsed());
        audio_.settle();
        video_.settle(elapsed());
        noteFirstDecodes();
    }
    // Flushes what the tracks still hold and closes their files before summary reads their stats.
    audio_.finish();
    video_.finish();
}

// Everything the viewer sends: reports, resend requests and keyframe requests.
void TvSimSession::serve(double now) {
    // Until a sender is known there is nowhere to send, so nothing is sent or counted.
    if (!sender_) return;
    // The first call reports at once, then every kReportInterval seconds after the last report: 0,
    // 0.5, 1.0 s and so on.
    if (!lastReport_ || now - *lastReport_ >= kReportInterval) {
        lastReport_ = now;
        // The loss carried in each report is the audio track's count of sequence numbers still
        // missing.
        const auto lost = uint32_t(audio_.stats().missingAtEnd);
        socket_.send(*sender_,
                     reportMessage(kBufferMs, lost, false, kViewerVersion, 0, kViewerName));
        ++summary_.reportsSent;
    }
    if (const auto wanted = audio_.due(now); !wanted.empty()) {
        socket_.send(*sender_, resendRequest(kAudioResendKind, wanted));
    }
    // video_.due also counts one resend request in the video stats each time it returns entries.
    if (const auto wanted = video_.due(now); !wanted.empty()) {
        socket_.send(*sender_, resendRequest(kVideoResendKind, wanted));
    }
    if (video_.wantsKeyframe(now)) socket_.send(*sender_, keyframeRequest());
}

// Drains the socket until receive returns a negative length or the per-pass cap is reached.
void TvSimSession::receiveAll(double now) {
    for (int i = 0; i < kMaxDatagramsPerPass; ++i) {
        sockaddr_in from{};
        const ssize_t length = socket_.receive(buffer_, from);
        if (length < 0) return;
        handle(size_t(length), from, now);
    }
}

void TvSimSession::handle(size_t length, const sockaddr_in& from, double now) {
    ++summary_.datagramsReceived;
    // When receive reports more bytes than buffer_ holds, the datagram is counted and skipped
    // before anything reads it.
    if (length > buffer_.size()) {
        ++summary_.oversized;
        return;
    }
    // The simulated loss draws before the address check. Dropped datagrams therefore include
    // foreign ones, and the seeded sequence depends on every arrival.
    if (drop_(random_)) {
        ++summary_.datagramsDropped;
        return;
    }
    // Once a sender is set, only its address gets through. This is why followNextSender must clear
    // it before a restarted sender can be heard.
    if (sender_ && !sameAddress(from, *sender_)) {
        ++summary_.foreign;
        return;
    }
    const auto datagram = std::span(buffer_).first(length);
    // A viewer has no use for STUN; it passes the cipher unopened and proves nothing.
    if (isStun(datagram)) {
        ++summary_.stun;
        return;
    }
    // Both kinds are checked on the raw bytes before openDatagram runs. Whether it opens then
    // decides if the datagram was a readable envelope.
    const bool offer = readKeyOffer(datagram).has_value();
    const bool envelope = hasMagic(datagram, kEnvelopeKind);
    if (offer) ++summary_.keyOffersReceived;
    const ssize_t opened =
        openDatagram(socket_.fd(), &socket_.cipher(), datagram, ssize_t(length), &from);
    // Anything that did not open as an envelope of sane length stops here. A key offer is not
    // counted as unopened, because it was read.
    if (opened < 1 || size_t(opened) > length || !envelope) {
        if (!offer) ++summary_.unopened;
        // Whoever offers a key first is the sender we watch.
        if (offer && !sender_) learnSender(from);
        return;
    }
    if (!sender_) learnSender(from);
    // Post-increment: the message is logged only for the first envelope that opens.
    if (summary_.envelopesOpened++ == 0) log_ << "key exchange done" << std::endl;
    ++summary_.envelopesFromLastSender;
    // Only the opened bytes, at most length of them, are passed on.
    dispatch(datagram.first(size_t(opened)), now);
}

// For whoever watches stderr: the stream decodes, without waiting for the summary.
void TvSimSession::noteFirstDecodes() {
    // Each flag makes its line appear once, the first time a pass finds a decode.
    if (!soundNoted_ && audio_.stats().framesDecoded > 0) {
        soundNoted_ = true;
        log_ << "first sound" << std::endl;
    }
    if (!pictureNoted_ && video_.stats().pictures > 0) {
        pictureNoted_ = true;
        log_ << "first picture" << std::endl;
    }
}

void TvSimSession::learnSender(const sockaddr_in& from) {
    sender_ = from;
    ++summary_.sendersLearned;
    log_ << "sender " << addressString(from) << std::endl;
}

// Routes by kind. Audio and video go to their tracks, video together with the sound heard so far
// for the clock check. A readable layout replaces the previous one.
void TvSimSession::dispatch(std::span<const uint8_t> message, double now) {
    if (hasMagic(message, kAudioKind)) {
        audio_.take(message);
    } else if (hasMagic(message, kVideoKind)) {
        video_.take(message, now, audio_.heardUpTo());
    } else if (hasMagic(message, kLayoutKind)) {
        if (auto layout = readLayout(message)) {
            ++summary_.layoutMessages;
            summary_.layout = std::move(*layout);
        } else {
            ++summary_.layoutMalformed;
        }
    } else {
        ++summary_.otherMessages;
    }
}

// Copies the counters and adds what lives elsewhere: the sender's address, whether any envelope
// opened, and both tracks' stats.
TvSimSummary TvSimSession::summary() const {
    TvSimSummary summary = summary_;
    if (sender_) summary.sender = addressString(*sender_);
    summary.keyExchanged = summary_.envelopesOpened > 0;
    summary.audio = audio_.stats();
    summary.video = video_.stats();
    return summary;
}

}  // namespace quillon
