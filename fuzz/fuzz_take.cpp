// Feeds arbitrary bytes to the receive-buffer reader in arbitrary pieces, the way TCP hands them
// over, and checks every call against a plain walk over the buffer it was given.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/bytes.h"
#include "receiver/quillon_wire.h"

namespace wire = quillon::QuillonWire;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// One `take` on `buffer`, checked message by message against the envelopes in it.
size_t takeAndCheck(std::vector<uint8_t>& buffer) {
    const std::vector<uint8_t> before = buffer;
    const auto messages = wire::take(buffer);
    size_t at = 0;
    size_t taken = 0;
    size_t payloadBytes = 0;
    while (before.size() - at >= wire::kEnvelopeSize) {
        const uint32_t length = quillon::readU32(before, at + 1);
        if (length > wire::kMaxMessageLength) {
            // Garbage: everything goes, nothing of it survives.
            check(buffer.empty());
            check(taken == messages.size());
            return payloadBytes;
        }
        if (before.size() - at - wire::kEnvelopeSize < length) break;
        const uint8_t raw = before[at];
        if (raw >= 1 && raw <= 7) {
            check(taken < messages.size());
            const auto& message = messages[taken++];
            check(uint8_t(message.kind) == raw);
            check(message.payload.size() == length);
            check(std::equal(message.payload.begin(), message.payload.end(),
                             before.begin() + std::ptrdiff_t(at + wire::kEnvelopeSize)));
            payloadBytes += length;
        }
        at += wire::kEnvelopeSize + length;
    }
    check(taken == messages.size());
    // The rest stays, from the first unread byte on, and is never a complete message.
    check(buffer.size() == before.size() - at);
    check(std::equal(buffer.begin(), buffer.end(), before.begin() + std::ptrdiff_t(at)));
    if (buffer.size() >= wire::kEnvelopeSize) {
        const uint32_t length = quillon::readU32(buffer, 1);
        check(length <= wire::kMaxMessageLength);
        check(buffer.size() - wire::kEnvelopeSize < length);
    }
    return payloadBytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<uint8_t> buffer;
    size_t fed = 0;
    size_t payloadBytes = 0;
    while (input.remaining_bytes() > 0) {
        const size_t piece = input.ConsumeIntegralInRange<size_t>(1, 300);
        const auto bytes = input.ConsumeBytes<uint8_t>(piece);
        buffer.insert(buffer.end(), bytes.begin(), bytes.end());
        fed += bytes.size();
        payloadBytes += takeAndCheck(buffer);
        check(payloadBytes + buffer.size() <= fed);
    }
    return 0;
}
