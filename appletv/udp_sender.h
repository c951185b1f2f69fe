#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "appletv/datagram_format.h"
#include "appletv/stream_cipher.h"

namespace quillon {

// The set-top-box link's datagram socket and its table of peers: who gets each datagram, and
// getting one datagram to all of them.
class UDPSender {
  public:
    using Clock = std::function<uint64_t()>;  // host ticks

    static constexpr size_t kMaxPeers = 8;

    struct Peer {
        sockaddr_in addr{};
        uint64_t heard = 0;  // host ticks of the last report; 0 = never heard
        uint64_t added = 0;  // host ticks when added, or last re-announced while never heard
        bool pinned = false;
    };

    enum class SendResult { sent, noPeers, failed };

    // Binds to `bindAddress` (host byte order; all interfaces unless told) at `bindPort`, or to an
    // ephemeral port when that port is taken. Throws AppError("Could not create network socket").
    // `now` defaults to the host clock.
    explicit UDPSender(uint16_t bindPort, Clock now = {}, uint32_t bindAddress = INADDR_ANY);
    ~UDPSender();
    UDPSender(const UDPSender&) = delete;
    UDPSender& operator=(const UDPSender&) = delete;

    // -1 once closed.
    int fd() const { return fd_.load(); }
    // Closes the socket once; later sends fail quietly.
    void close();
    // The bound port, 0 when closed or unknown.
    uint16_t localPort() const;
    // What the socket's send buffer holds, as the system kept it.
    int sendBufferBytes() const;

    // Attach before the sender is shared between threads; it is read without a lock.
    void attach(std::unique_ptr<StreamCipher> cipher);
    StreamCipher* cipher() const { return cipher_.get(); }

    // Whether `addr` is (now) a peer.
    bool add(const sockaddr_in& addr, bool heard, bool pinned);
    // `address` as made by `addressString`; it never becomes a peer again.
    void block(const std::string& address);
    // Whether datagrams from `addr` should be dropped before anything reads them.
    bool isBlocked(const sockaddr_in& addr);
    using Targets = std::array<sockaddr_in, kMaxPeers>;

    std::vector<sockaddr_in> livePeers();
    // The same into a fixed array, for the receive path, which must not allocate; the count.
    size_t livePeers(Targets& out) { return targets(out); }
    // The same question without building a list, for paths that ask every few milliseconds.
    bool hasLivePeers();

    // One attempt to every peer; true if at least one took the whole datagram.
    bool send(std::span<const uint8_t> data);

    // The longest run and the longest datagram in it: one pacing burst of picture fragments.
    static constexpr size_t kMaxRun = 16;
    static constexpr size_t kMaxRunDatagram = kMaxFragmentSize;
    using Run = std::span<const std::span<const uint8_t>>;
    // Up to kMaxRun datagrams, all of one length but the last, which may be shorter, to every
    // peer in order: each peer's share in one segmented send where the kernel takes it, else one
    // datagram a send. A peer whose socket is busy is tried again after 500 µs, 6 attempts at
    // most. `sent` when at least one peer took the whole run, else `failed` or `noPeers`.
    SendResult sendRun(Run datagrams);
    // Whether runs still go out as segmented sends. Off where the kernel refuses them (found out
    // once, at creation or at the first refused send), or when QUILLON_UDP_SEGMENT=0.
    bool segmenting() const { return segmenting_.load(std::memory_order_relaxed); }
    // Sends runs one datagram a send from now on.
    void useOneDatagramSends() { segmenting_.store(false, std::memory_order_relaxed); }

  private:
    std::atomic<int> fd_{-1};
    std::atomic<bool> segmenting_{false};
    std::unique_ptr<StreamCipher> cipher_;
    const Clock now_;
    std::mutex destLock_;
    std::vector<Peer> peers_;  // reserved for kMaxPeers at creation
    std::set<std::string, std::less<>> blocked_;

    void expireLocked(uint64_t now);
    size_t targets(Targets& out);
    bool sendRunTo(Run datagrams, const sockaddr_in& to);
};

inline bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// A dotted-quad host is used as is; a name is looked up for IPv4 datagrams (first answer).
std::optional<sockaddr_in> resolveIPv4(const std::string& host, uint16_t port);
// "192.168.1.20:7000".
std::string addressString(const sockaddr_in& addr);

// The same text in a fixed buffer, for the receive path, which must not allocate per datagram.
class AddressText {
  public:
    explicit AddressText(const sockaddr_in& addr);
    std::string_view view() const { return {chars_.data(), size_}; }

  private:
    std::array<char, 24> chars_{};  // "255.255.255.255:65535" is 21
    size_t size_ = 0;
};

}  // namespace quillon
