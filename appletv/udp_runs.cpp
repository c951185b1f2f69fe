// Runs of picture fragments to every peer: each peer's share sealed side by side and handed to
// the kernel in one segmented send (UDP_SEGMENT), which the kernel cuts into the datagrams again.
// On loopback that costs about a fifth of sending them one by one.
#include <netinet/udp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "appletv/udp_sender.h"

namespace quillon {

namespace {

constexpr int kAttemptsPerTarget = 6;
constexpr auto kBusyPause = std::chrono::microseconds(500);

bool wouldBlock(int error) { return error == ENOBUFS || error == EAGAIN || error == EWOULDBLOCK; }

// What the kernel says when it cannot segment: no checksum offload on the way out (EIO), a
// segment beyond the route's MTU or checksums switched off (EINVAL), or no such option.
bool refusesSegments(int error) {
    return error == EIO || error == EINVAL || error == ENOPROTOOPT || error == EOPNOTSUPP;
}

// Runs `attempt` until it succeeds, fails other than busy, or has run 6 times, 500 µs apart.
// `error` is the system error of the last attempt.
template <typename Attempt>
bool retryWhileBusy(Attempt attempt, int& error) {
    for (int i = 1; i <= kAttemptsPerTarget; ++i) {
        errno = 0;
        if (attempt()) return true;
        error = errno;
        if (!wouldBlock(error) || i == kAttemptsPerTarget) return false;
        std::this_thread::sleep_for(kBusyPause);
    }
    return false;
}

// One peer's share of a run as it goes to the kernel: the envelopes (or, without a cipher, the
// datagrams themselves) in order, leaving out those dropped for a peer that has no key yet.
struct SealedRun {
    std::array<std::array<uint8_t, UDPSender::kMaxRunDatagram + kEnvelopeOverhead>,
               UDPSender::kMaxRun>
        envelopes;
    std::array<iovec, UDPSender::kMaxRun> parts;
    size_t count = 0;
    size_t bytes = 0;
    bool whole = true;  // false when a datagram could not be sealed or was too long

    void append(std::span<const uint8_t> part) {
        parts[count++] = {const_cast<uint8_t*>(part.data()), part.size()};
        bytes += part.size();
    }

    // One segmented send carries datagrams of the first one's length; only the last may be
    // shorter.
    bool segmentable() const {
        if (count < 2) return false;
        for (size_t i = 1; i < count; ++i) {
            const bool last = i + 1 == count;
            if (last ? parts[i].iov_len > parts[0].iov_len : parts[i].iov_len != parts[0].iov_len)
                return false;
        }
        return true;
    }
};

ssize_t sendSegmented(int fd, const SealedRun& run, const sockaddr_in& to) {
    msghdr message{};
    message.msg_name = const_cast<sockaddr_in*>(&to);
    message.msg_namelen = sizeof to;
    message.msg_iov = const_cast<iovec*>(run.parts.data());
    message.msg_iovlen = run.count;
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(uint16_t))> control{};
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* segment = CMSG_FIRSTHDR(&message);
    segment->cmsg_level = SOL_UDP;
    segment->cmsg_type = UDP_SEGMENT;
    segment->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    const auto size = uint16_t(run.parts[0].iov_len);
    std::memcpy(CMSG_DATA(segment), &size, sizeof size);
    return ::sendmsg(fd, &message, 0);
}

// The one-datagram path: each datagram retried on its own, so none goes out twice.
bool sendEach(int fd, const SealedRun& run, const sockaddr_in& to) {
    bool all = true;
    for (size_t i = 0; i < run.count; ++i) {
        const iovec& part = run.parts[i];
        int error = 0;
        const bool sent = retryWhileBusy(
            [&] {
                return ::sendto(fd, part.iov_base, part.iov_len, 0,
                                reinterpret_cast<const sockaddr*>(&to),
                                sizeof to) == ssize_t(part.iov_len);
            },
            error);
        all = sent && all;
    }
    return all;
}

}  // namespace

UDPSender::SendResult UDPSender::sendRun(Run datagrams) {
    Targets list;
    const size_t count = targets(list);
    if (count == 0) return SendResult::noPeers;
    // With several peers one full queue must not hold back the rest: each is retried on its own.
    bool taken = false;
    for (size_t i = 0; i < count; ++i) taken = sendRunTo(datagrams, list[i]) || taken;
    return taken ? SendResult::sent : SendResult::failed;
}

bool UDPSender::sendRunTo(Run datagrams, const sockaddr_in& to) {
    const int fd = fd_.load();
    // On the stack (about 20 KB): several threads may send at once, and nothing is allocated.
    SealedRun run;
    for (const auto& datagram : datagrams.first(std::min(datagrams.size(), kMaxRun))) {
        if (datagram.size() > kMaxRunDatagram) {
            run.whole = false;
            continue;
        }
        if (!cipher_ || isStun(datagram)) {
            run.append(datagram);
            continue;
        }
        auto& envelope = run.envelopes[run.count];
        const int sealed = sealFor(fd, *cipher_, datagram, envelope, to);
        // 0: dropped for a peer without a key, which counts as taken.
        if (sealed > 0) run.append(std::span(envelope).first(size_t(sealed)));
        if (sealed < 0) run.whole = false;
    }
    run.whole = run.whole && datagrams.size() <= kMaxRun;
    if (run.count == 0) return run.whole;
    if (segmenting() && run.segmentable()) {
        int error = 0;
        if (retryWhileBusy([&] { return sendSegmented(fd, run, to) == ssize_t(run.bytes); },
                           error)) {
            return run.whole;
        }
        if (!refusesSegments(error)) return false;
        // Found out once for this socket: from now on every run goes one datagram a send.
        useOneDatagramSends();
    }
    return sendEach(fd, run, to) && run.whole;
}

}  // namespace quillon
