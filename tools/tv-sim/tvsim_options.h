#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillon {

// What one run of tv-sim does, from its command line.
struct TvSimOptions {
    uint16_t port = 0;  // on 127.0.0.1; 0: any free port
    // The stream password comes from pairing, or from this file (first line) when given.
    std::string passwordFile;
    // Pairing: the listening port, the announced name and id, the trust file, a refusal.
    uint16_t pairPort = 0;
    std::string name = "tv-sim";
    std::string id = "TVSIM-1";
    std::string trustFile;
    std::optional<std::string> refusal;
    bool forgetTrusts = false;
    bool announce = true;
    double pairSeconds = 120;  // how long to wait for the first pairing
    std::optional<std::string> senderHost;  // with senderPort; learned from the first datagram
    uint16_t senderPort = 0;
    double seconds = 10;
    double dropPercent = 0;
    uint64_t seed = 1;
    std::string h264Path;
    std::string wavPath;
};

struct TvSimHelp {};

// The options, a request for help, or a one-line error.
std::variant<TvSimOptions, TvSimHelp, std::string> parseTvSimOptions(
    const std::vector<std::string>& args);

extern const char* const kTvSimUsage;

}  // namespace quillon
