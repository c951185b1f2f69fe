#include "tvsim_options.h"

#include <charconv>
#include <cmath>

namespace quillon {

const char* const kTvSimUsage =
    "usage: tv-sim --password TEXT [options]\n"
    "  --port P             UDP port on 127.0.0.1 (default 0: any free port)\n"
    "  --password TEXT      the stream password of the sender\n"
    "  --sender HOST:PORT   where the sender listens (default: learned from its first datagram)\n"
    "  --seconds S          how long to watch (default 10); a short drain follows\n"
    "  --drop-percent X     drop this share of incoming datagrams, 0 to 100 (default 0)\n"
    "  --seed N             seed of the drops (default 1)\n"
    "  --h264 FILE          write the decoded pictures' stream as H.264 Annex-B\n"
    "  --wav FILE           write the decoded sound as 32-bit float WAV\n"
    "The first line on stderr is \"listening 127.0.0.1:PORT\"; the summary is JSON on stdout.\n";

namespace {

std::optional<uint64_t> wholeNumber(const std::string& text, uint64_t high) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > high)
        return std::nullopt;
    return value;
}

std::optional<double> number(const std::string& text, double low, double high) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value < low || value > high)
        return std::nullopt;
    return value;
}

}  // namespace

std::variant<TvSimOptions, TvSimHelp, std::string> parseTvSimOptions(
    const std::vector<std::string>& args) {
    TvSimOptions options;
    bool havePassword = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--help" || option == "-h") return TvSimHelp{};
        if (option.rfind("--", 0) != 0) return "unexpected argument \"" + option + "\"";
        if (i + 1 >= args.size()) return option + " needs a value";
        const std::string& value = args[++i];
        const auto bad = [&](const std::string& what) {
            return option + " needs " + what + ", got \"" + value + "\"";
        };
        if (option == "--port") {
            const auto port = wholeNumber(value, 65535);
            if (!port) return bad("a port from 0 to 65535");
            options.port = uint16_t(*port);
        } else if (option == "--password") {
            options.password = value;
            havePassword = true;
        } else if (option == "--sender") {
            const size_t colon = value.rfind(':');
            const auto port = colon == std::string::npos
                                  ? std::nullopt
                                  : wholeNumber(value.substr(colon + 1), 65535);
            if (!port || *port == 0 || colon == 0)
                return bad("HOST:PORT with a port from 1 to 65535");
            options.senderHost = value.substr(0, colon);
            options.senderPort = uint16_t(*port);
        } else if (option == "--seconds") {
            const auto seconds = number(value, 0.1, 86400);
            if (!seconds) return bad("seconds from 0.1 to 86400");
            options.seconds = *seconds;
        } else if (option == "--drop-percent") {
            const auto percent = number(value, 0, 100);
            if (!percent) return bad("a share from 0 to 100");
            options.dropPercent = *percent;
        } else if (option == "--seed") {
            const auto seed = wholeNumber(value, UINT64_MAX);
            if (!seed) return bad("a whole number");
            options.seed = *seed;
        } else if (option == "--h264") {
            if (value.empty()) return bad("a file name");
            options.h264Path = value;
        } else if (option == "--wav") {
            if (value.empty()) return bad("a file name");
            options.wavPath = value;
        } else {
            return "unknown option " + option;
        }
    }
    if (!havePassword) return std::string("give the stream password with --password");
    return options;
}

}  // namespace quillon
