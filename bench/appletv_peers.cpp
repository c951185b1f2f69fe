/*
 * Simulated viewers for the benchmarks. The constructor opens one loopback UDP socket per viewer,
 * each with its own cipher. The exchange methods give every viewer a key, and eachOpensEnvelope
 * checks that each viewer can open a sealed datagram. Only after that does startDraining hand each
 * socket to a counting thread, whose atomic tallies the sum methods read. stopDraining, which the
 * destructor also calls, joins those threads.
 */
#include "appletv_peers.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <ctime>
#include <optional>

#include "appletv/datagram_format.h"

namespace quillon {

namespace {

using Clock = std::chrono::steady_clock;

// The next datagram within `wait`, its length in `buffer`; nothing after the wait.
std::optional<size_t> receive(int fd, std::span<uint8_t> buffer, std::chrono::milliseconds wait,
                              sockaddr_in* from = nullptr) {
    // Polling first keeps the wait bounded. The recvfrom call is non-blocking, so it returns at
    // once even when readiness no longer holds.
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, int(wait.count())) <= 0) return std::nullopt;
    sockaddr_in source{};
    socklen_t length = sizeof source;
    const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&source), &length);
    if (n < 0) return std::nullopt;
    if (from) *from = source;
    return size_t(n);
}

}  // namespace

sockaddr_in loopbackAt(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

double cpuSecondsOf(pthread_t thread) {
    clockid_t clock{};
    timespec t{};
    // Returns zero when the clock cannot be obtained or read, so that thread adds nothing to a
    // sum.
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &t) != 0) return 0;
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

BenchPeers::Peer::~Peer() {
    if (fd >= 0) ::close(fd);
}

BenchPeers::BenchPeers(size_t count, std::string_view password) {
    for (size_t i = 0; i < count; ++i) {
        auto peer = std::make_unique<Peer>();
        peer->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Port 0 lets the kernel pick a free port, and getsockname below writes the chosen port
        // back into the address.
        peer->address = loopbackAt(0);
        ::bind(peer->fd, reinterpret_cast<const sockaddr*>(&peer->address), sizeof peer->address);
        socklen_t length = sizeof peer->address;
        ::getsockname(peer->fd, reinterpret_cast<sockaddr*>(&peer->address), &length);
        // Room for a whole keyframe burst while the reader is descheduled.
        const int size = 4 << 20;
        ::setsockopt(peer->fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
        peer->cipher = StreamCipher::forSender(password);
        peers_.push_back(std::move(peer));
    }
}

BenchPeers::~BenchPeers() { stopDraining(); }

bool BenchPeers::exchangeInMemory(StreamCipher& sender, const sockaddr_in& senderAddress,
                                  size_t count) {
    // Stops at whichever is smaller, `count` or the number of viewers, so a larger `count` is
    // harmless.
    for (size_t i = 0; i < count && i < peers_.size(); ++i) {
        StreamCipher& viewer = *peers_[i]->cipher;
        std::array<uint8_t, kKeyOfferSize> offer;
        // The viewer offers its own secret and asks for a reply. The sender's answer is then
        // written into the same buffer.
        viewer.writeOffer(offer.data(), viewer.ownSecret(), true);
        const auto answer = sender.handleKey(offer, peerKey(peers_[i]->address));
        if (!answer) return false;
        sender.writeOffer(offer.data(), answer->secretId, answer->replyWanted);
        viewer.handleKey(offer, peerKey(senderAddress));
        // Fails as soon as a viewer's send tag differs from the sender's.
        if (viewer.sendTag() != sender.sendTag()) return false;
    }
    return true;
}

bool BenchPeers::exchangeOverNetwork(const sockaddr_in& sender, std::chrono::milliseconds wait) {
    // One deadline covers all viewers, not each one, so a slow first viewer leaves less time for
    // the rest.
    const auto end = Clock::now() + wait;
    std::array<uint8_t, 65536> buffer;
    for (auto& peer : peers_) {
        std::array<uint8_t, kKeyOfferSize> offer;
        peer->cipher->writeOffer(offer.data(), peer->cipher->ownSecret(), true);
        ::sendto(peer->fd, offer.data(), offer.size(), 0,
                 reinterpret_cast<const sockaddr*>(&sender), sizeof sender);
        bool answered = false;
        while (!answered && Clock::now() < end) {
            const auto length = receive(peer->fd, buffer, std::chrono::milliseconds(50));
            if (!length) continue;
            const auto datagram = std::span(buffer.data(), *length);
            // Other datagrams from the sender are skipped, and only key offers reach the cipher.
            if (!hasMagic(datagram, kKeyOfferKind)) continue;
            peer->cipher->handleKey(datagram, peerKey(sender));
            // A viewer counts as answered once its cipher holds a send tag. One unanswered viewer
            // fails the whole exchange.
            answered = peer->cipher->sendTag().has_value();
        }
        if (!answered) return false;
    }
    return true;
}

bool BenchPeers::eachOpensEnvelope(std::chrono::milliseconds wait) {
    const auto end = Clock::now() + wait;
    std::array<uint8_t, 65536> buffer;
    for (auto& peer : peers_) {
        bool opened = false;
        while (!opened && Clock::now() < end) {
            sockaddr_in from{};
            const auto length = receive(peer->fd, buffer, std::chrono::milliseconds(50), &from);
            if (!length || !hasMagic(std::span(buffer.data(), *length), kEnvelopeKind)) continue;
            // Only an envelope that opens as plain counts. Any other result keeps this viewer
            // reading until the shared deadline.
            opened = peer->cipher->open(std::span(buffer.data(), *length), peerKey(from)).kind ==
                     StreamCipher::Opened::Kind::plain;
        }
        if (!opened) return false;
    }
    return true;
}

void BenchPeers::startDraining() {
    stop_ = false;
    for (auto& peer : peers_) {
        // Threads that are already running are left alone, because assigning over a joinable
        // std::thread would end the program.
        if (!peer->drain.joinable()) peer->drain = std::thread([this, p = peer.get()] { drainLoop(*p); });
    }
}

void BenchPeers::stopDraining() {
    stop_ = true;
    for (auto& peer : peers_) {
        if (peer->drain.joinable()) peer->drain.join();
    }
}

void BenchPeers::drainLoop(Peer& peer) {
    std::array<uint8_t, 65536> buffer;
    while (!stop_.load(std::memory_order_relaxed)) {
        pollfd ready{peer.fd, POLLIN, 0};
        // The 20 ms poll timeout limits how long a stopped loop keeps waiting on a silent socket.
        if (::poll(&ready, 1, 20) <= 0) continue;
        // Everything queued, then back to waiting.
        for (int i = 0; i < 4096; ++i) {
            const ssize_t n = ::recv(peer.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0) break;
            peer.datagrams.fetch_add(1, std::memory_order_relaxed);
            peer.bytes.fetch_add(uint64_t(n), std::memory_order_relaxed);
            if (hasMagic(std::span(buffer.data(), size_t(n)), kEnvelopeKind))
                peer.envelopes.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

uint64_t BenchPeers::datagrams() const {
    uint64_t sum = 0;
    for (const auto& peer : peers_) sum += peer->datagrams.load();
    return sum;
}

uint64_t BenchPeers::envelopes() const {
    uint64_t sum = 0;
    for (const auto& peer : peers_) sum += peer->envelopes.load();
    return sum;
}

uint64_t BenchPeers::bytes() const {
    uint64_t sum = 0;
    for (const auto& peer : peers_) sum += peer->bytes.load();
    return sum;
}

double BenchPeers::drainCpuSeconds() {
    double sum = 0;
    for (const auto& peer : peers_) {
        // Only joinable threads count, so after stopDraining this sum drops to zero. Read it
        // before and after a run while the threads are draining.
        if (peer->drain.joinable())
            sum += cpuSecondsOf(peer->drain.native_handle());
    }
    return sum;
}

}  // namespace quillon
