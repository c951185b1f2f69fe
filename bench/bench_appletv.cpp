// What one datagram of the set-top-box stream costs the sender: sealing, sending, a block of
// sound through Opus, and a keyframe cut into fragments, to 1 and to 8 viewers on loopback.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <thread>

#include "allocation_counter.h"
#include "appletv/crypto.h"
#include "appletv/packetizer.h"
#include "appletv/udp_sender.h"
#include "appletv_peers.h"

namespace quillon {

namespace {

constexpr int kBlockFrames = 240;  // 5 ms at 48 kHz
constexpr size_t kKeyframeBytes = 100'000;

// Eight viewers for every benchmark; their key derivation runs once.
BenchPeers& viewers() {
    static BenchPeers peers(8, kBenchPassword);
    return peers;
}

// A sender with the stream cipher, `peers` pinned viewers and a session key with each.
struct Sender {
    std::shared_ptr<UDPSender> udp;
    bool keyed = false;

    explicit Sender(size_t peers) {
        udp = std::make_shared<UDPSender>(0, UDPSender::Clock{}, INADDR_LOOPBACK);
        udp->attach(StreamCipher::forSender(kBenchPassword));
        for (size_t i = 0; i < peers; ++i) udp->add(viewers().address(i), false, true);
        keyed = viewers().exchangeInMemory(*udp->cipher(), loopbackAt(udp->localPort()), peers);
        viewers().startDraining();
    }
};

std::vector<uint8_t> randomBytes(size_t size) {
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(size);
    for (auto& byte : bytes) byte = uint8_t(random());
    return bytes;
}

// Envelopes the viewers counted since `before`, once the last datagrams have been read.
double arrivedSince(uint64_t before) {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    return double(viewers().envelopes() - before);
}

void reportAllocations(benchmark::State& state, uint64_t allocations, double datagrams) {
    state.counters["allocsPerDatagram"] = datagrams > 0 ? double(allocations) / datagrams : 0;
}

void sealFragment(benchmark::State& state) {
    Sender sender(1);
    const auto fragment = randomBytes(kMaxFragmentSize);
    std::array<uint8_t, kMaxFragmentSize + kEnvelopeOverhead> envelope;
    const PeerKey peer = peerKey(viewers().address(0));
    StreamCipher& cipher = *sender.udp->cipher();
    // The viewer must be able to open what is sealed, or the figure means nothing.
    const int sealed = cipher.seal(fragment, envelope, peer);
    if (!sender.keyed || sealed <= 0 ||
        viewers().cipher(0).open(std::span(envelope.data(), size_t(sealed)), {}).kind !=
            StreamCipher::Opened::Kind::plain) {
        state.SkipWithError("no session key");
        return;
    }
    const uint64_t before = benchThreadAllocations();
    for (auto _ : state) benchmark::DoNotOptimize(cipher.seal(fragment, envelope, peer));
    reportAllocations(state, benchThreadAllocations() - before, double(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations() * kMaxFragmentSize));
}
BENCHMARK(sealFragment);

// The two halves of a seal: AES-256-GCM of 1,200 bytes (key set up each time, as the seal does)
// and the 12-byte random nonce.
void gcmFragment(benchmark::State& state) {
    const auto fragment = randomBytes(kMaxFragmentSize);
    std::array<uint8_t, kMaxFragmentSize> out;
    std::array<uint8_t, crypto::kGCMKeySize> key{1, 2, 3};
    std::array<uint8_t, crypto::kGCMNonceSize> nonce{4, 5, 6};
    std::array<uint8_t, crypto::kGCMTagSize> tag;
    const uint64_t before = benchThreadAllocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            crypto::sealGCM(key, nonce, std::span(nonce).first(8), fragment, out.data(), tag));
    }
    reportAllocations(state, benchThreadAllocations() - before, double(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations() * kMaxFragmentSize));
}
BENCHMARK(gcmFragment);

void randomNonce(benchmark::State& state) {
    std::array<uint8_t, crypto::kGCMNonceSize> nonce;
    const uint64_t before = benchThreadAllocations();
    for (auto _ : state) benchmark::DoNotOptimize(crypto::randomBytes(nonce));
    reportAllocations(state, benchThreadAllocations() - before, double(state.iterations()));
    state.counters["allocs"] = double(benchThreadAllocations() - before);
}
BENCHMARK(randomNonce);

// The path of every picture fragment: the live peer list, the seal and the send call.
void sealAndSendFragment(benchmark::State& state) {
    Sender sender(1);
    if (!sender.keyed) return state.SkipWithError("no session key");
    const auto fragment = randomBytes(kMaxFragmentSize);
    const uint64_t envelopesBefore = viewers().envelopes();
    const uint64_t before = benchThreadAllocations();
    for (auto _ : state) {
        const std::span<const uint8_t> run[] = {fragment};
        if (sender.udp->sendRun(run) != UDPSender::SendResult::sent)
            return state.SkipWithError("send failed");
    }
    reportAllocations(state, benchThreadAllocations() - before, double(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations() * kMaxFragmentSize));
    state.counters["arrivedSealedPct"] =
        100.0 * arrivedSince(envelopesBefore) / double(state.iterations());
}
BENCHMARK(sealAndSendFragment);

// One 5 ms stereo block as the link hands it on: 240 frames make one Opus packet.
void pushStereoBlock(benchmark::State& state) {
    const auto peers = size_t(state.range(0));
    Sender sender(peers);
    if (!sender.keyed) return state.SkipWithError("no session key");
    Packetizer packetizer(2, std::nullopt, 48000, sender.udp, Codec::opus, 128000);
    // One second of a tone with noise, so the encoder works as it would on music.
    std::vector<float> sound(48000 * 2);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (size_t i = 0; i < sound.size() / 2; ++i) {
        const float tone = 0.4f * std::sin(2.0f * float(M_PI) * 440.0f * float(i) / 48000.0f);
        sound[2 * i] = tone + noise(random);
        sound[2 * i + 1] = 0.7f * tone + noise(random);
    }
    size_t block = 0;
    const uint32_t firstSeq = packetizer.nextSeq();
    const uint64_t before = benchThreadAllocations();
    for (auto _ : state) {
        packetizer.push(sound.data() + block * kBlockFrames * 2, kBlockFrames, 2);
        block = (block + 1) % (48000 / kBlockFrames);
    }
    const double packets = double(packetizer.nextSeq() - firstSeq);
    reportAllocations(state, benchThreadAllocations() - before, packets * double(peers));
    state.counters["packetsPerBlock"] = packets / double(state.iterations());
}
BENCHMARK(pushStereoBlock)->ArgName("peers")->Arg(1)->Arg(8);

// A 100 KB keyframe: 87 fragments, each sealed for and sent to every peer. The 400 µs pauses
// between bursts are skipped (counted): they cost no CPU, only time.
void sendKeyframe(benchmark::State& state) {
    const auto peers = size_t(state.range(0));
    Sender sender(peers);
    if (!sender.keyed) return state.SkipWithError("no session key");
    Packetizer packetizer(2, std::nullopt, 48000, sender.udp, Codec::opus, 128000);
    int pauses = 0;
    packetizer.setSleep([&](std::chrono::microseconds) { ++pauses; });
    EncodedFrame frame;
    frame.data = randomBytes(kKeyframeBytes);
    frame.keyframe = true;
    frame.width = 1920;
    frame.height = 1080;
    const uint32_t firstSeq = packetizer.videoSeq();
    const uint64_t envelopesBefore = viewers().envelopes();
    const uint64_t before = benchThreadAllocations();
    for (auto _ : state) {
        packetizer.sendVideoFrame(frame);
        frame.sampleIndex += 1600;
    }
    const double fragments = double(packetizer.videoSeq() - firstSeq);
    const double datagrams = fragments * double(peers);
    reportAllocations(state, benchThreadAllocations() - before, datagrams);
    state.counters["fragments"] = fragments / double(state.iterations());
    state.counters["pauses"] = double(pauses) / double(state.iterations());
    state.counters["datagrams"] = benchmark::Counter(datagrams, benchmark::Counter::kIsRate);
    state.counters["arrivedSealedPct"] =
        100.0 * arrivedSince(envelopesBefore) / datagrams;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kKeyframeBytes));
}
BENCHMARK(sendKeyframe)->ArgName("peers")->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace quillon

BENCHMARK_MAIN();
