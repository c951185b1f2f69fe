// What the attacks of a hostile host on the same network, and of damaged files in the home
// folder, cost the program: resident memory, keyframes, reflected and resent bytes, file sizes.
// Every attack is bounded in count and runs on loopback only. The benchmarks use only what the
// program has always offered, so the same file measures an older checkout for comparison.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appletv/datagram_format.h"
#include "appletv/packetizer.h"
#include "appletv/stream_cipher.h"
#include "appletv/udp_sender.h"
#include "base/settings_store.h"
#include "receiver/quillon_server.h"
#include "receiver/quillon_wire.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
namespace wire = QuillonWire;

// The sender's cipher in Stream and every Viewer are built from this same password, so their key
// offers agree; keyOfferFlood's strangers use other secrets and so cannot.
constexpr std::string_view kPassword = "k7pm-2xqr-9fvd";

// Resident memory in MiB: now, or the peak since `resetPeak`.
double residentMiB(const char* field) {
    // Lines in this file look like "VmRSS:    204800 kB". The prefix test picks the line, stod
    // skips the spaces and stops at " kB", and dividing by 1024 turns kB into MiB: 204800 becomes
    // 200.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field))) / 1024.0;
    }
    // A field that is never found reads as 0 MiB, so the counters show differences from zero
    // rather than failing.
    return 0;
}
double rssMiB() { return residentMiB("VmRSS:"); }
double peakMiB() { return residentMiB("VmHWM:"); }
// On Linux, writing "5" here sets the VmHWM peak back to the current resident size, so peakMiB
// afterwards covers only what happens from this point on.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Waits until resident memory stops growing for half a second (at most `limit`).
void waitForQuiet(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    double last = rssMiB();
    // Memory is sampled every 500 ms, and the wait ends at the first interval that grew by less
    // than 1 MiB; a shrink also counts as quiet. For example, 100 then 100.4 MiB returns after one
    // sleep. The last sleep can run up to 500 ms past `limit`.
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(500ms);
        const double now = rssMiB();
        if (now - last < 1.0) return;
        last = now;
    }
}

// Starts `server`, lets memory settle and returns the resident MiB to measure from.
double startQuietly(QuillonServer& server) {
    // The order matters. The server's own start-up allocations settle first, and only then is the
    // peak reset, so the figure returned is the baseline that every later counter subtracts.
    server.start();
    waitForQuiet(2s);
    resetPeak();
    return rssMiB();
}

int connectTo(uint16_t port, int receiveBuffer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The receive buffer is set before connect, so a small value such as 4096 limits the window
    // from the start. A value of 0 leaves the system default.
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

bool sendAll(int fd, const Bytes& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        // A send may take only part of the bytes, so the loop resumes at `done`. MSG_NOSIGNAL
        // makes a connection the server has closed return an error instead of raising SIGPIPE.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        // A failed or zero-byte send returns false at once. The sender threads use this to learn
        // that the server hung up.
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Receivers that ping a million times each and never read a pong.
void pongsNobodyReads(benchmark::State& state) {
    const int connections = int(state.range(0));
    for (auto _ : state) {
        QuillonServer server(nullptr, "Bench", QuillonServer::Reach::loopback);
        const double before = startQuietly(server);
        Bytes burst;
        const Bytes ping = wire::message(wire::Kind::ping, Bytes{0, 0, 0, 0, 0, 0, 0, 1});
        // One burst holds 10,000 pings and each thread sends it 100 times, so each connection
        // sends one million pings.
        for (int i = 0; i < 10'000; ++i) burst.insert(burst.end(), ping.begin(), ping.end());
        std::vector<int> fds;
        std::vector<std::thread> senders;
        for (int c = 0; c < connections; ++c) {
            // The 4096-byte receive buffer, together with never reading, keeps the pongs from
            // leaving the server, so their cost shows up in its memory.
            fds.push_back(connectTo(server.port(), 4096));
            senders.emplace_back([fd = fds.back(), &burst] {
                for (int i = 0; i < 100; ++i) {
                    if (!sendAll(fd, burst)) return;
                }
            });
        }
        for (auto& t : senders) t.join();
        // The peak is taken once memory has been quiet for half a second (at most 30 s). It is
        // read again after the sockets close, to show how much of that memory the server keeps.
        waitForQuiet(30s);
        state.counters["peakMiB"] = peakMiB() - before;
        for (int fd : fds) ::close(fd);
        waitForQuiet(10s);
        state.counters["afterCloseMiB"] = rssMiB() - before;
    }
}
BENCHMARK(pongsNobodyReads)->ArgName("connections")->Arg(1)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Receivers that announce a 64 MiB message and send 60 MiB of it.
void partialLargeMessages(benchmark::State& state) {
    const int connections = int(state.range(0));
    for (auto _ : state) {
        QuillonServer server(nullptr, "Bench", QuillonServer::Reach::loopback);
        const double before = startQuietly(server);
        // The ping kind is followed by four length bytes, which announce the 64 MiB of the heading
        // comment. The 60 chunks of 1 MiB that follow never complete the message.
        Bytes start{uint8_t(wire::Kind::ping), 0x04, 0, 0, 0};
        const Bytes chunk(1 << 20, 0);
        std::vector<int> fds;
        std::vector<std::thread> senders;
        std::atomic<int> closed{0};
        for (int c = 0; c < connections; ++c) {
            fds.push_back(connectTo(server.port(), 0));
            senders.emplace_back([fd = fds.back(), &start, &chunk, &closed] {
                bool open = sendAll(fd, start);
                for (int i = 0; open && i < 60; ++i) open = sendAll(fd, chunk);
                // A connection counts as closed by the server when any of its sends fails before
                // all 60 MiB have gone out.
                if (!open) ++closed;
            });
        }
        for (auto& t : senders) t.join();
        waitForQuiet(10s);
        state.counters["peakMiB"] = peakMiB() - before;
        state.counters["closedByServer"] = closed.load();
        for (int fd : fds) ::close(fd);
    }
}
BENCHMARK(partialLargeMessages)->ArgName("connections")->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// One receiver asks for a keyframe before each of 60 pictures sent at 30 a second.
void keyframeRequests(benchmark::State& state) {
    for (auto _ : state) {
        QuillonServer server(nullptr, "Bench", QuillonServer::Reach::loopback);
        std::atomic<int> requests{0};
        server.setOnKeyframeRequest([&] { ++requests; });
        server.start();
        const int fd = connectTo(server.port(), 0);
        std::atomic<bool> done{false};
        // The reader drains whatever the server sends, so its output never backs up. The 50 ms
        // poll lets the thread see `done` soon after it is set.
        std::thread reader([&] {
            uint8_t buffer[65536];
            while (!done) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
            }
        });
        // The subscription comes first, and the 100 ms pause lets it take effect, so `before`
        // excludes any request it causes.
        sendAll(fd, wire::message(wire::Kind::subscribe, Bytes{1}));
        std::this_thread::sleep_for(100ms);
        const int before = requests;
        for (int i = 0; i < 60; ++i) {
            // Each of the 60 rounds sends a keyframe request, waits 33 ms and then sends a 20 KB
            // picture. Only picture 0 is marked as a keyframe. The counter shows how many of the
            // 60 requests reached the callback.
            sendAll(fd, wire::message(wire::Kind::keyframe, Bytes{}));
            std::this_thread::sleep_for(33ms);
            server.send(EncodedFrame{Bytes(20'000, 1), i == 0, double(i), 1920, 1080}, i / 30.0);
        }
        std::this_thread::sleep_for(600ms);
        state.counters["keyframeRequests"] = requests - before;
        done = true;
        ::shutdown(fd, SHUT_RDWR);
        reader.join();
        ::close(fd);
    }
}
BENCHMARK(keyframeRequests)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// A set-top-box viewer on a loopback port with the stream password.
struct Viewer {
    Viewer() : cipher(StreamCipher::forSender(kPassword)) {
        // The socket binds to port 0 on loopback, and getsockname then writes the port the system
        // chose back into `address`.
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        // An 8 MiB receive buffer lets a whole burst wait in the kernel until drain reads it.
        int size = 8 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    ~Viewer() { ::close(fd); }

    void sendRaw(const sockaddr_in& to, const Bytes& bytes) const {
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    Bytes sealed(const sockaddr_in& to, const Bytes& message) const {
        Bytes out(message.size() + kEnvelopeOverhead);
        // The buffer leaves room for the envelope overhead and is then cut to what seal reports; a
        // negative result leaves it empty.
        out.resize(size_t(std::max(0, cipher->seal(message, out, peerKey(to)))));
        return out;
    }
    // Datagrams read until `quiet` passes without one: how many, how many bytes, how many opened.
    struct Read {
        size_t datagrams = 0, bytes = 0, opened = 0;
    };
    Read drain(std::chrono::milliseconds quiet, const sockaddr_in& from) {
        Read read;
        Bytes buffer(65536);
        pollfd p{fd, POLLIN, 0};
        // Reading stops at the first gap of `quiet` with no datagram. With 0 ms, only datagrams
        // already queued are counted.
        while (::poll(&p, 1, int(quiet.count())) > 0) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            ++read.datagrams;
            read.bytes += size_t(n);
            // A datagram counts as opened only if it carries the envelope magic and opens to plain
            // with the key for `from`.
            if (hasMagic(std::span(buffer.data(), size_t(n)), kEnvelopeKind) &&
                cipher->open(std::span(buffer.data(), size_t(n)), peerKey(from)).kind ==
                    StreamCipher::Opened::Kind::plain) {
                ++read.opened;
            }
        }
        return read;
    }
    bool exchange(const sockaddr_in& sender) {
        Bytes offer(kKeyOfferSize);
        cipher->writeOffer(offer.data(), StreamCipher::kSenderSecretId, true);
        sendRaw(sender, offer);
        Bytes buffer(65536);
        pollfd p{fd, POLLIN, 0};
        // After sending its offer, the viewer waits up to 2 s for each datagram. Only a datagram
        // of exactly the offer size is taken as the sender's answer; all others are skipped.
        while (::poll(&p, 1, 2000) > 0) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n == ssize_t(kKeyOfferSize)) {
                cipher->handleKey(std::span(buffer.data(), size_t(n)), peerKey(sender));
                // The exchange succeeds only if handling that answer left the cipher with a send
                // tag.
                return cipher->sendTag().has_value();
            }
        }
        return false;
    }

    int fd = -1;
    sockaddr_in address{};
    std::unique_ptr<StreamCipher> cipher;
};

// The link's stream with its receive loop and one paired, reporting box.
struct Stream {
    Stream() {
        udp = std::make_shared<UDPSender>(0, UDPSender::Clock{}, INADDR_LOOPBACK);
        udp->attach(StreamCipher::forSender(kPassword));
        sender.sin_family = AF_INET;
        sender.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sender.sin_port = htons(udp->localPort());
        pk = std::make_unique<Packetizer>(2, std::nullopt, 48000, udp, Codec::opus, 128000);
        // The pacing sleep is replaced by a function that does nothing, so bursts go out at once
        // and a second of stream takes its 20 ms steps only.
        pk->setSleep([](std::chrono::microseconds) {});
        pk->startRecovery();
        // The box exchanges keys and then sends a sealed report, so the sender treats it as a live
        // peer. After 200 ms, whatever was already sent is drained away, so later reads count only
        // what each benchmark causes.
        box.exchange(sender);
        box.sendRaw(sender, box.sealed(sender, reportMessage(100, 0, false)));
        std::this_thread::sleep_for(200ms);
        box.drain(100ms, sender);
    }
    // Recovery is stopped before the members are destroyed, so it never runs against a Packetizer
    // or sender that is gone.
    ~Stream() { pk->stopRecovery(); }

    // One second of sound and thirty pictures of 20 KB.
    void sendOneSecond() {
        const std::vector<float> block(960 * 2, 0.1f);
        // Fifty blocks of 960 frames at 48 kHz make one second. The test i % 5 < 3 passes on 3 of
        // every 5 blocks, which gives 30 pictures. The third field grows by 480 per block.
        for (int i = 0; i < 50; ++i) {
            pk->push(block.data(), 960, 2);
            if (i % 5 < 3) pk->sendVideoFrame(EncodedFrame{Bytes(20'000, 3), i == 0, 480.0 * i, 1920, 1080});
            std::this_thread::sleep_for(20ms);
        }
    }

    std::shared_ptr<UDPSender> udp;
    sockaddr_in sender{};
    std::unique_ptr<Packetizer> pk;
    Viewer box;
};

// One sealed report, captured and sent again from seven other ports.
void replayedReport(benchmark::State& state) {
    for (auto _ : state) {
        Stream stream;
        const Bytes captured = stream.box.sealed(stream.sender, reportMessage(100, 0, false));
        // The box sends the report first, from its own port. The seven replayers then send the
        // identical sealed bytes from new ports.
        stream.box.sendRaw(stream.sender, captured);
        std::vector<std::unique_ptr<Viewer>> replayers;
        for (int i = 0; i < 7; ++i) {
            replayers.push_back(std::make_unique<Viewer>());
            replayers.back()->sendRaw(stream.sender, captured);
        }
        std::this_thread::sleep_for(100ms);
        // This counter shows how many addresses the sender lists as live after the replays.
        state.counters["peers"] = double(stream.udp->livePeers().size());
        stream.sendOneSecond();
        size_t bytes = 0;
        // The bytes each replayer receives during the second of stream are the ones sent to it
        // because of its replayed report.
        for (auto& r : replayers) bytes += r->drain(200ms, stream.sender).bytes;
        state.counters["reflectedKiB"] = double(bytes) / 1024.0;
    }
}
BENCHMARK(replayedReport)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Offers without the password from 200 ports, five times over a second, while the box watches.
void keyOfferFlood(benchmark::State& state) {
    for (auto _ : state) {
        Stream stream;
        std::vector<std::unique_ptr<Viewer>> strangers;
        for (int i = 0; i < 200; ++i) strangers.push_back(std::make_unique<Viewer>());
        std::atomic<bool> done{false};
        std::thread flood([&] {
            for (int round = 0; round < 5 && !done; ++round) {
                for (auto& s : strangers) {
                    StreamCipher::Secret secret;
                    // Each round fills a new secret with the round number under id 2. That secret
                    // is never the password, so each of the 1,000 offers is one the sender cannot
                    // match.
                    secret.fill(uint8_t(round));
                    StreamCipher stranger({{2, secret}}, 2);
                    Bytes offer(kKeyOfferSize);
                    stranger.writeOffer(offer.data(), 2, true);
                    s->sendRaw(stream.sender, offer);
                }
                std::this_thread::sleep_for(200ms);
            }
        });
        stream.sendOneSecond();
        flood.join();
        // The box keeps reporting, as a real one does, so its key stays in use.
        stream.box.sendRaw(stream.sender, stream.box.sealed(stream.sender, reportMessage(100, 0, false)));
        const auto read = stream.box.drain(300ms, stream.sender);
        size_t answered = 0;
        // A 0 ms drain counts only replies already queued at each stranger's socket.
        for (auto& s : strangers) answered += s->drain(0ms, stream.sender).datagrams;
        state.counters["boxDatagrams"] = double(read.datagrams);
        // The share of the box's datagrams that failed to open shows whether the flood disturbed
        // the box's session key.
        state.counters["unreadablePct"] =
            read.datagrams ? 100.0 * double(read.datagrams - read.opened) / double(read.datagrams) : 0;
        state.counters["offersAnswered"] = double(answered);
    }
}
BENCHMARK(keyOfferFlood)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Ten requests in a second, each listing the same thousand fragments of one picture.
void resendAmplification(benchmark::State& state) {
    for (auto _ : state) {
        Stream stream;
        const uint32_t first = stream.pk->videoSeq();
        // The picture is exactly 1,000 payloads long, so its fragments are numbered from `first`
        // to `first` + 999, which is the list the request names. The 200 ms drain discards the
        // original send.
        stream.pk->sendVideoFrame(EncodedFrame{Bytes(1000 * kFragmentPayloadSize, 5), true, 0.0, 1920, 1080});
        stream.box.drain(200ms, stream.sender);
        std::vector<uint32_t> numbers;
        for (uint32_t i = 0; i < 1000; ++i) numbers.push_back(first + i);
        const Bytes request = stream.box.sealed(stream.sender, resendRequest(kVideoResendKind, numbers));
        size_t resent = 0;
        for (int i = 0; i < 10; ++i) {
            stream.box.sendRaw(stream.sender, request);
            resent += stream.box.drain(100ms, stream.sender).bytes;
        }
        state.counters["requestBytes"] = double(request.size());
        state.counters["resentMiB"] = double(resent) / (1 << 20);
        // Resent bytes are divided by all ten requests' bytes. For example, 4 KB requests answered
        // with 12 MB in total give about 300.
        state.counters["amplification"] = double(resent) / double(10 * request.size());
    }
}
BENCHMARK(resendAmplification)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// A settings file of `depth` nested arrays (two bytes a level), opened and written once.
void nestedSettings(benchmark::State& state) {
    // Naming the directory after the process id keeps runs that happen at the same time from
    // sharing a file.
    const auto dir = std::filesystem::temp_directory_path() / ("quillon-bench-" + std::to_string(::getpid()));
    const auto file = dir / "settings.json";
    const size_t depth = size_t(state.range(0));
    for (auto _ : state) {
        std::filesystem::create_directories(dir);
        // The file holds `depth` opening brackets and then as many closing ones. At 10,000 that is
        // 20,000 bracket bytes.
        std::ofstream(file) << "{\"deep\": " << std::string(depth, '[') << std::string(depth, ']') << "}";
        resetPeak();
        const double before = rssMiB();
        {
            SettingsStore store(file);
            store.set("quillonBitrate", 25);
        }
        state.counters["writtenMB"] = double(std::filesystem::file_size(file)) / 1e6;
        state.counters["peakMiB"] = peakMiB() - before;
        std::filesystem::remove_all(dir);
    }
}
BENCHMARK(nestedSettings)->ArgName("depth")->Arg(10'000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
