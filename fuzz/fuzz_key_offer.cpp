// Feeds arbitrary key offers from arbitrary addresses to a cipher and checks its tables stay
// bounded, that only well-formed offers change them, and that answers name a secret we hold.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "appletv/stream_cipher.h"

using namespace quillon;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::unique_ptr<StreamCipher> cipher(bool withSecret) {
    std::map<uint8_t, StreamCipher::Secret> secrets;
    if (withSecret) secrets[2].fill(3);
    return std::make_unique<StreamCipher>(std::move(secrets), withSecret ? 2 : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const auto c = cipher(input.ConsumeBool());
    const auto peerCipher = cipher(true);  // a genuine peer, so that some offers agree on a key
    while (input.remaining_bytes() > 0) {
        const PeerKey peer = input.ConsumeIntegralInRange<PeerKey>(0, 200);
        std::vector<uint8_t> offer;
        if (input.ConsumeBool()) {
            offer.resize(kKeyOfferSize);
            peerCipher->writeOffer(offer.data(), input.ConsumeIntegral<uint8_t>(),
                                   input.ConsumeBool());
        } else {
            offer = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 64));
        }
        const auto before = c->keyTags();
        const auto answer = c->handleKey(offer, peer);
        const auto parsed = readKeyOffer(offer);
        check(c->keyTags().size() <= StreamCipher::kMaxKeys);
        if (!parsed) {
            check(!answer && c->keyTags() == before);
            continue;
        }
        if (answer) {
            check(parsed->replyWanted && !answer->replyWanted);
            check(answer->secretId == parsed->secretId || answer->secretId == c->ownSecret());
        }
        if (c->ownSecret() == 0) check(c->keyTags().empty());
        // A key that was just agreed is the one sealing goes out under.
        if (c->keyTags() != before) check(c->sendTag() == c->keyTags().back());
        std::array<uint8_t, 64> out;
        const int sealed =
            c->seal(std::span(offer).first(std::min<size_t>(offer.size(), 28)), out, peer);
        check(sealed == 0 || sealed == int(std::min<size_t>(offer.size(), 28) + kEnvelopeOverhead));
    }
    return 0;
}
