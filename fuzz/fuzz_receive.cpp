// Feeds arbitrary datagrams, from a live peer, a blocked address and strangers, to the receive
// loop's handling of reports, keyframe requests and resend requests, and checks that none of
// them changes the peer table in a way the sender would not allow.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

#include "appletv/packetizer.h"

namespace {

using namespace quillon;

void check(bool condition) {
    if (!condition) std::abort();
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

bool holds(const std::vector<sockaddr_in>& peers, const sockaddr_in& address) {
    return std::any_of(peers.begin(), peers.end(), [&](const sockaddr_in& peer) {
        return peer.sin_addr.s_addr == address.sin_addr.s_addr && peer.sin_port == address.sin_port;
    });
}

// Each input runs 20 s of host time after the one before, so heard peers and reports of
// earlier inputs have expired and every input starts from the same table.
std::atomic<uint64_t> hostTicks{1'000'000'000'000};

struct Stream {
    int sinkFd = -1;  // a pinned peer on loopback that never reads
    sockaddr_in sink{};
    sockaddr_in blocked = loopback(9);
    std::shared_ptr<UDPSender> udp;
    std::unique_ptr<Packetizer> pk;

    Stream() {
        sinkFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sink = loopback(0);
        socklen_t length = sizeof sink;
        ::bind(sinkFd, reinterpret_cast<const sockaddr*>(&sink), sizeof sink);
        ::getsockname(sinkFd, reinterpret_cast<sockaddr*>(&sink), &length);
        const UDPSender::Clock clock = [] { return hostTicks.load(); };
        udp = std::make_shared<UDPSender>(0, clock, INADDR_LOOPBACK);
        pk = std::make_unique<Packetizer>(1, 8, 48000, udp, Codec::pcm24, 0, clock);
        pk->setSleep([](std::chrono::microseconds) {});
        udp->add(sink, false, true);
        udp->block(addressString(blocked));
        // Something in both histories for the requests to find.
        const std::vector<float> sound(8 * 64, 0.25f);
        pk->push(sound.data(), 8 * 64, 1);
        pk->sendVideoFrame(EncodedFrame{std::vector<uint8_t>(5000, 7), true, 0.0, 64, 48});
    }
};

}  // namespace

// Input: datagrams, each as a source byte (0: the pinned peer, 1: the blocked address, else a
// stranger at that port), a two-byte length and that many bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Stream stream;
    hostTicks += 20'000'000'000;
    std::vector<uint8_t> datagram;
    size_t at = 0;
    while (size - at >= 3) {
        const uint8_t source = data[at];
        const size_t length =
            std::min<size_t>((size_t(data[at + 1]) << 8) | data[at + 2], size - at - 3);
        datagram.assign(data + at + 3, data + at + 3 + length);
        at += 3 + length;
        const sockaddr_in from = source == 0   ? stream.sink
                                 : source == 1 ? stream.blocked
                                               : loopback(uint16_t(40000 + source));

        const auto before = stream.udp->livePeers();
        const bool report = readReport(datagram).has_value();
        stream.pk->handleDatagram(datagram, from);
        const auto after = stream.udp->livePeers();

        check(after.size() <= UDPSender::kMaxPeers);
        check(holds(after, stream.sink));
        check(!holds(after, stream.blocked));
        // Only a report may bring in a peer, and only its own address.
        for (const auto& peer : after) {
            check(holds(before, peer) || (report && peer.sin_port == from.sin_port));
        }
        for (const auto& far : stream.pk->receivers()) {
            check(far.address != addressString(stream.blocked));
        }
    }
    return 0;
}
