/*
 * Tracks gaps in a wrapping 32-bit sequence. receive moves highest_ forward, records each skipped
 * number in missing_ and settles arrivals inside the range; a jump beyond maxGap starts over. due
 * hands out missing numbers to ask for again and moves those out of tries into abandoned_.
 */
#include "gap_tracker.h"

namespace quillon {

void GapTracker::begin(uint32_t first) {
    started_ = true;
    first_ = first;
    // One below first, so the first receive is one ahead and opens no gap.
    highest_ = first - 1;
    missing_.clear();
    abandoned_.clear();
}

bool GapTracker::isSeen(uint32_t seq) const {
    return started_ && offset(seq) >= 0 && offset(seq) <= offset(highest_);
}

GapTracker::Arrival GapTracker::receive(uint32_t seq) {
    if (!started_) begin(seq);
    if (offset(seq) < 0) return Arrival::stale;
    const int64_t ahead = int64_t(seq - highest_);
    // The int32 cast handles wrap: highest 0xFFFFFFFE and seq 1 are 3 apart, so seq 1 is fresh.
    if (int32_t(seq - highest_) > 0) {
        // Example: highest 100, seq 5000 is 4900 ahead, beyond 4096, so the tracker restarts.
        if (uint64_t(ahead) > policy_.maxGap) {
            begin(seq);
            highest_ = seq;
            return Arrival::restart;
        }
        for (uint32_t gap = highest_ + 1; gap != seq; ++gap) missing_.emplace(gap, Missing{});
        highest_ = seq;
        return Arrival::fresh;
    }
    if (const auto entry = missing_.find(seq); entry != missing_.end()) {
        const bool asked = entry->second.tries > 0;
        missing_.erase(entry);
        return asked ? Arrival::repaired : Arrival::filled;
    }
    // Inside the range and not missing: either received before or given up.
    return isAbandoned(seq) ? Arrival::late : Arrival::duplicate;
}

std::vector<uint32_t> GapTracker::due(double now, size_t limit) {
    std::vector<uint32_t> wanted;
    for (auto entry = missing_.begin(); entry != missing_.end();) {
        Missing& missing = entry->second;
        // A number never asked for is due at once; later requests wait retrySeconds.
        const bool waited = missing.tries == 0 || now - missing.lastAsked >= policy_.retrySeconds;
        // With maxTries 10, a number is given up on the first turn after its tenth request's wait
        // has passed.
        if (waited && missing.tries >= policy_.maxTries) {
            abandoned_.insert(entry->first);
            entry = missing_.erase(entry);
            continue;
        }
        if (waited && wanted.size() < limit) {
            ++missing.tries;
            missing.lastAsked = now;
            wanted.push_back(entry->first);
        }
        ++entry;
    }
    // Old give-ups are of no use to anyone: keep the set as small as the sender's history.
    while (!abandoned_.empty() && int64_t(highest_ - *abandoned_.begin()) > policy_.maxGap) {
        abandoned_.erase(abandoned_.begin());
    }
    return wanted;
}

}  // namespace quillon
