#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace quillon {

// The sequence numbers of one stream that a viewer has not received, each asked for again a
// bounded number of times. Numbers are compared as distances from the first one, so a stream
// never needs to start at 0.
class GapTracker {
  public:
    struct Policy {
        double retrySeconds = 0.05;  // between two requests for the same number
        int maxTries = 10;
        // A jump further than this cannot be repaired from the sender's history: the tracker
        // starts over at the new number.
        uint32_t maxGap = 4096;
    };

    enum class Arrival {
        fresh,      // beyond everything seen before (may open a gap)
        repaired,   // filled a gap after we asked for it
        filled,     // filled a gap before we asked
        duplicate,  // already received
        late,       // arrived after we gave up on it
        stale,      // before the first number
        restart,    // too far ahead: the tracker started over here
    };

    explicit GapTracker(Policy policy) : policy_(policy) {}

    bool started() const { return started_; }
    // Starts the stream at `first`; numbers from `first` on are expected.
    void begin(uint32_t first);
    // Records `seq` as received; begins at it when nothing was received yet.
    Arrival receive(uint32_t seq);

    // The missing numbers due for a request at `now` (never asked, or asked `retrySeconds` ago),
    // oldest first, at most `limit`. Numbers out of tries are given up here.
    std::vector<uint32_t> due(double now, size_t limit);

    bool isMissing(uint32_t seq) const { return missing_.count(seq) != 0; }
    // Whether `seq` lies in [first, highest].
    bool isSeen(uint32_t seq) const;

  private:
    bool isAbandoned(uint32_t seq) const { return abandoned_.count(seq) != 0; }
    // Distance of `seq` from the first number.
    int64_t offset(uint32_t seq) const { return int32_t(seq - first_); }
    struct Missing {
        int tries = 0;
        double lastAsked = 0;
    };

    const Policy policy_;
    bool started_ = false;
    uint32_t first_ = 0;
    uint32_t highest_ = 0;  // valid once something was received; first_ - 1 before
    std::map<uint32_t, Missing> missing_;
    std::set<uint32_t> abandoned_;  // trimmed to the last maxGap numbers
};

}  // namespace quillon
