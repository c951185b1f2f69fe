#pragma once

#include <netinet/in.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "appletv/stream_cipher.h"

namespace quillon {

// The stream password of every benchmark sender and viewer.
inline constexpr std::string_view kBenchPassword = "k7pm-2xqr-9fvd";

// Set-top-box viewers for the benchmarks: plain UDP sockets on 127.0.0.1, each with the stream
// cipher of the password, read by one thread each that only counts what arrives.
class BenchPeers {
  public:
    BenchPeers(size_t count, std::string_view password);
    ~BenchPeers();
    BenchPeers(const BenchPeers&) = delete;
    BenchPeers& operator=(const BenchPeers&) = delete;

    size_t size() const { return peers_.size(); }
    const sockaddr_in& address(size_t i) const { return peers_[i]->address; }
    StreamCipher& cipher(size_t i) const { return *peers_[i]->cipher; }

    // The first `count` viewers offer keys to `sender` as if from their addresses, in memory; each
    // takes the sender's answer. True when every viewer then holds a key.
    bool exchangeInMemory(StreamCipher& sender, const sockaddr_in& senderAddress, size_t count);
    // The same over the sockets, with a sender that answers on its own (the link's receive loop).
    // Call before `startDraining`.
    bool exchangeOverNetwork(const sockaddr_in& sender, std::chrono::milliseconds wait);
    // Reads each viewer's socket until an envelope opens with its key. Before `startDraining`.
    bool eachOpensEnvelope(std::chrono::milliseconds wait);

    void startDraining();
    void stopDraining();
    uint64_t datagrams() const;
    uint64_t envelopes() const;
    uint64_t bytes() const;
    // CPU seconds used by the draining threads so far.
    double drainCpuSeconds();

  private:
    struct Peer {
        int fd = -1;
        sockaddr_in address{};
        std::unique_ptr<StreamCipher> cipher;
        std::atomic<uint64_t> datagrams{0};
        std::atomic<uint64_t> envelopes{0};
        std::atomic<uint64_t> bytes{0};
        std::thread drain;
        ~Peer();
    };

    void drainLoop(Peer& peer);

    std::vector<std::unique_ptr<Peer>> peers_;
    std::atomic<bool> stop_{false};
};

// CPU seconds used by thread `thread` so far.
double cpuSecondsOf(pthread_t thread);
// 127.0.0.1 at `port`.
sockaddr_in loopbackAt(uint16_t port);

}  // namespace quillon
