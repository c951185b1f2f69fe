/*
 * Owns the link's non-blocking IPv4 datagram socket and its table of peers. The constructor sizes
 * the send buffer, binds, and probes once whether segmented sends work. add, block, isBlocked and
 * targets all work under destLock_ and, except block and isBlocked, first drop expired peers using
 * a clock reading taken before the lock. Every send path works from a copy of the peer addresses
 * made by targets, so no lock is held while sending. AddressText gives the "a.b.c.d:port" text
 * that keys the blocked set.
 */
#include "udp_sender.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "appletv/appletv_texts.h"
#include "base/app_error.h"
#include "base/host_time.h"

namespace quillon {

namespace {

constexpr double kHeardLifetime = 6.0;      // seconds a heard peer lives after its last report
constexpr double kUnheardLifetime = 180.0;  // seconds a peer that never reported lives
constexpr uint16_t kProbeSegment = 1200;    // bytes; any size the kernel takes will do

// Converts seconds to host ticks for the lifetimes; with one nanosecond per tick, 6.0 gives
// 6,000,000,000, which fits in int64_t.
int64_t ticksFor(double seconds) { return int64_t(seconds * 1e9 / HostTime::nanosPerTick); }

// Kernels before 4.18 know no UDP_SEGMENT and would send a run as one oversized datagram: ask the
// socket once whether it takes the option, and leave it unset (each run names its own size).
bool takesSegmentedSends(int fd) {
    // Only the exact value "0" switches segmenting off; any other value still runs the probe.
    const char* setting = std::getenv("QUILLON_UDP_SEGMENT");
    if (setting && std::string_view(setting) == "0") return false;
    // The socket counts as taking segments only if both calls succeed; setting the size back to 0
    // leaves plain sends unsegmented.
    int size = kProbeSegment;
    if (::setsockopt(fd, SOL_UDP, UDP_SEGMENT, &size, sizeof size) != 0) return false;
    size = 0;
    return ::setsockopt(fd, SOL_UDP, UDP_SEGMENT, &size, sizeof size) == 0;
}

// The bytes a socket's send buffer holds; Linux reports twice that, for its bookkeeping.
int sendBufferOf(int fd) {
    int reported = 0;
    socklen_t length = sizeof reported;
    if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &reported, &length) != 0) return 0;
    // A failed query gives 0; a reported 2,097,152 gives 1,048,576.
    return reported / 2;
}

}  // namespace

UDPSender::UDPSender(uint16_t bindPort, Clock now, uint32_t bindAddress)
    : now_(now ? std::move(now) : Clock(HostTime::now)) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw AppError(appleTVTexts::kNoSocket);
    // Keyframes leave in bursts of dozens of fragments; a large send buffer absorbs them. Linux
    // keeps at most net.core.wmem_max without failing, so the size kept is read back.
    int asked = 0;
    // Sizes are tried from 8 MiB down, and the first one setsockopt accepts is the one checked
    // afterwards; if none is accepted, asked stays 0 and no warning follows.
    for (int size : {8 << 20, 4 << 20, 2 << 20, 1 << 20}) {
        if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0) {
            asked = size;
            break;
        }
    }
    if (const int kept = sendBufferOf(fd); asked > 0 && kept < asked) {
        // The once_flag is static, so the warning prints at most once per process, however many
        // senders are created.
        static std::once_flag said;
        std::call_once(said, [&] {
            std::fprintf(stderr,
                         "quillon: the set-top-box send buffer is %d KiB, less than the %d KiB asked "
                         "(net.core.wmem_max)\n",
                         kept >> 10, asked >> 10);
        });
    }
    // Non-blocking makes a full send buffer show up as EAGAIN or ENOBUFS, which the run path
    // retries, instead of stalling the caller; if F_GETFL fails, the socket stays blocking.
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(bindAddress);
    local.sin_port = htons(bindPort);
    // Only a taken non-zero port falls back to port 0; the second bind's result is not checked,
    // and localPort reports whatever getsockname then says.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 && bindPort != 0) {
        local.sin_port = 0;
        ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    }
    segmenting_ = takesSegmentedSends(fd);
    fd_ = fd;
    peers_.reserve(kMaxPeers);
}

UDPSender::~UDPSender() { close(); }

void UDPSender::close() {
    // exchange hands the descriptor to just one caller, so a second close, or one racing it,
    // closes nothing.
    const int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

int UDPSender::sendBufferBytes() const { return sendBufferOf(fd_.load()); }

uint16_t UDPSender::localPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    const int fd = fd_.load();
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}

void UDPSender::attach(std::unique_ptr<StreamCipher> cipher) { cipher_ = std::move(cipher); }

void UDPSender::expireLocked(uint64_t now) {
    // Pinned peers never expire; the others are aged from their last report, or from their last
    // announcement if never heard. The unsigned difference is cast to signed so a clock reading
    // earlier than the stamp comes out negative and keeps the peer; heard at T and checked at T +
    // 7 s, a peer is removed since 7 > 6.
    std::erase_if(peers_, [&](const Peer& p) {
        if (p.pinned) return false;
        if (p.heard != 0) return int64_t(now - p.heard) > ticksFor(kHeardLifetime);
        return int64_t(now - p.added) > ticksFor(kUnheardLifetime);
    });
}

bool UDPSender::add(const sockaddr_in& addr, bool heard, bool pinned) {
    const uint64_t now = now_();
    const AddressText text(addr);
    std::lock_guard guard(destLock_);
    expireLocked(now);
    // Checked after expiry, so a blocked address is refused even when a slot is free.
    if (blocked_.contains(text.view())) return false;
    for (Peer& p : peers_) {
        if (!sameAddress(p.addr, addr)) continue;
        // A report refreshes `heard`; a repeat announcement of a never-heard peer restarts its 180
        // s, while one of a heard peer changes nothing. The existing entry's pinned flag is kept.
        if (heard) {
            p.heard = now;
        } else if (p.heard == 0) {
            p.added = now;
        }
        return true;
    }
    // Refused once all eight slots hold live peers.
    if (peers_.size() >= kMaxPeers) return false;
    Peer peer;
    peer.addr = addr;
    peer.heard = heard ? now : 0;
    peer.added = now;
    peer.pinned = pinned;
    peers_.push_back(peer);
    // Once a second peer exists, each peer must get the key it agreed on, never another's.
    if (peers_.size() > 1 && cipher_) cipher_->setMultiPeer();
    return true;
}

void UDPSender::block(const std::string& address) {
    std::lock_guard guard(destLock_);
    blocked_.insert(address);
    // Blocking also removes a current peer with that text at once.
    std::erase_if(peers_, [&](const Peer& p) { return AddressText(p.addr).view() == address; });
}

bool UDPSender::isBlocked(const sockaddr_in& addr) {
    const AddressText text(addr);
    std::lock_guard guard(destLock_);
    return blocked_.contains(text.view());
}

std::vector<sockaddr_in> UDPSender::livePeers() {
    Targets list;
    const size_t count = targets(list);
    return {list.begin(), list.begin() + std::ptrdiff_t(count)};
}

bool UDPSender::hasLivePeers() {
    Targets list;
    return targets(list) > 0;
}

size_t UDPSender::targets(Targets& out) {
    const uint64_t now = now_();
    std::lock_guard guard(destLock_);
    expireLocked(now);
    // `out` has room for kMaxPeers, which peers_ never exceeds because add refuses beyond it.
    for (size_t i = 0; i < peers_.size(); ++i) out[i] = peers_[i].addr;
    return peers_.size();
}

bool UDPSender::send(std::span<const uint8_t> data) {
    Targets list;
    const size_t count = targets(list);
    bool taken = false;
    for (size_t i = 0; i < count; ++i) {
        // A sender closed between peers makes the later peers' sends fail; only a full-length send
        // counts.
        if (sendDatagram(fd_.load(), cipher_.get(), data, list[i]) == ssize_t(data.size()))
            taken = true;
    }
    return taken;
}

std::optional<sockaddr_in> resolveIPv4(const std::string& host, uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1) return addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // A name with no IPv4 answer gives nothing; `owned` frees the answer list on every return
    // after this.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            addr.sin_addr = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
            return addr;
        }
    }
    return std::nullopt;
}

std::string addressString(const sockaddr_in& addr) { return std::string(AddressText(addr).view()); }

AddressText::AddressText(const sockaddr_in& addr) {
    const uint32_t ip = ntohl(addr.sin_addr.s_addr);
    const int n =
        std::snprintf(chars_.data(), chars_.size(), "%u.%u.%u.%u:%u", ip >> 24, (ip >> 16) & 0xFF,
                      (ip >> 8) & 0xFF, ip & 0xFF, unsigned(ntohs(addr.sin_port)));
    // The length is clamped to the buffer minus its terminator, and an encoding error leaves the
    // text empty.
    size_ = n > 0 ? std::min(size_t(n), chars_.size() - 1) : 0;
}

}  // namespace quillon
