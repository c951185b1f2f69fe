#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillon {

// What one run of the probe does, from its command line.
struct ProbeOptions {
    std::string host;  // with `port`, from --connect host:port
    uint16_t port = 0;
    std::string serviceName;  // from --name: found by DNS-SD instead
    double findSeconds = 5;   // how long --name looks
    uint8_t wants = 3;        // subscription bits: 1 picture, 2 sound
    int pings = 3;
    int pingIntervalMs = 500;
    std::optional<double> keyframeEverySeconds;
    double seconds = 10;
    std::optional<uint64_t> frames;  // stop after this many pictures
    std::string h264Path;
    std::string wavPath;
};

struct ProbeHelp {};

// Parses the arguments after the program name: the options, a request for help, or a one-line
// error.
std::variant<ProbeOptions, ProbeHelp, std::string> parseProbeOptions(
    const std::vector<std::string>& args);

extern const char* const kProbeUsage;

}  // namespace quillon
