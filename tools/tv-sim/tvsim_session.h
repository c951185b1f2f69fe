#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <string>

#include "tools/tv-sim/audio_track.h"
#include "tools/tv-sim/tvsim_options.h"
#include "tools/tv-sim/tvsim_summary.h"
#include "tools/tv-sim/video_track.h"
#include "tools/tv-sim/viewer_socket.h"

namespace quillon {

// One run of the viewer simulator: greets the sender, reports every 0.5 s, takes sound and
// pictures, asks again for what it misses and for keyframes, and sums up what it saw. After
// the watching time it keeps going briefly, only to settle what it had already seen.
class TvSimSession {
  public:
    static constexpr double kReportInterval = 0.5;
    static constexpr double kDrainSeconds = 3;

    // Binds the socket and opens the output files. Throws AppError when it cannot.
    TvSimSession(const TvSimOptions& options, std::ostream& log);

    uint16_t port() const { return socket_.port(); }
    // The stream password, before `run`.
    void usePassword(std::string_view password) { socket_.usePassword(password); }
    // Any thread: a new pairing happened, so the next sender to offer a key is the one to watch
    // (a restarted sender speaks from a new address).
    void followNextSender() { followNext_ = true; }
    void run();
    TvSimSummary summary() const;

  private:
    double elapsed() const;
    void serve(double now);
    void receiveAll(double now);
    void handle(size_t length, const sockaddr_in& from, double now);
    void learnSender(const sockaddr_in& from);
    void noteFirstDecodes();
    void dispatch(std::span<const uint8_t> message, double now);

    const TvSimOptions options_;
    std::ostream& log_;
    ViewerSocket socket_;
    std::optional<sockaddr_in> sender_;
    std::atomic<bool> followNext_ = false;
    bool soundNoted_ = false;
    bool pictureNoted_ = false;
    AudioTrack audio_;
    VideoTrack video_;
    std::mt19937_64 random_;
    std::bernoulli_distribution drop_;
    std::chrono::steady_clock::time_point start_;
    std::optional<double> lastReport_;
    std::array<uint8_t, 65536> buffer_{};  // the largest UDP datagram
    TvSimSummary summary_;
};

}  // namespace quillon
