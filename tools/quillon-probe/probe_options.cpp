/*
 * Turns the probe's arguments into ProbeOptions. cli::readOptions hands each option to a callback,
 * which checks the value and fills one field or returns a one-line error naming what was expected.
 * After reading, a help request is returned ahead of any error. Exactly one of --connect and
 * --name must then be present.
 */
#include "probe_options.h"

#include "tools/cli/option_values.h"

namespace quillon {

const char* const kProbeUsage =
    "usage: quillon-probe (--connect HOST:PORT | --name \"INSTANCE NAME\") [options]\n"
    "  --want picture|sound|both|none   streams to subscribe to (default both)\n"
    "  --pings N                        pings to send (default 3)\n"
    "  --ping-interval MS               time between pings (default 500)\n"
    "  --keyframe-every S               ask for a keyframe every S seconds\n"
    "  --seconds S                      run at most S seconds (default 10)\n"
    "  --frames N                       stop after N pictures (once the pings are answered)\n"
    "  --h264 FILE                      write the pictures as an H.264 Annex-B stream\n"
    "  --wav FILE                       write the sound as 32-bit float WAV\n"
    "  --find-seconds S                 how long --name looks for the sender (default 5)\n"
    "Progress goes to stderr; the summary is printed as JSON on stdout.\n";

namespace {

using cli::wholeNumber;

// Takes what cli::decimal accepts between 0 and `high` and also rejects exactly 0, so a zero
// duration is never stored.
std::optional<double> seconds(const std::string& text, double high) {
    const auto value = cli::decimal(text, 0, high);
    return value && *value > 0 ? value : std::nullopt;
}

}  // namespace

std::variant<ProbeOptions, ProbeHelp, std::string> parseProbeOptions(
    const std::vector<std::string>& args) {
    ProbeOptions options;
    bool help = false;
    const auto error =
        cli::readOptions(args, help, [&](const cli::Option& option) -> std::optional<std::string> {
            const std::string& value = option.value;
            const auto bad = [&](std::string_view what) { return option.bad(what); };
            if (option.name == "--connect") {
                const auto endpoint = cli::endpoint(value);
                if (!endpoint) return bad("HOST:PORT with a port from 1 to 65535");
                options.host = endpoint->host;
                options.port = endpoint->port;
            } else if (option.name == "--name") {
                if (value.empty()) return bad("a service instance name");
                options.serviceName = value;
            } else if (option.name == "--want") {
                // "both" is the two bits together (1 | 2 = 3), and "none" subscribes to nothing.
                if (value == "picture")
                    options.wants = 1;
                else if (value == "sound")
                    options.wants = 2;
                else if (value == "both")
                    options.wants = 3;
                else if (value == "none")
                    options.wants = 0;
                else
                    return bad("picture, sound, both or none");
            } else if (option.name == "--pings") {
                // Zero pings is allowed; finished() then needs no pongs, since 0 sent and 0
                // answered already match.
                const auto n = wholeNumber(value, 0, 100000);
                if (!n) return bad("a whole number from 0 to 100000");
                options.pings = int(*n);
            } else if (option.name == "--ping-interval") {
                const auto n = wholeNumber(value, 1, 60000);
                if (!n) return bad("milliseconds from 1 to 60000");
                options.pingIntervalMs = int(*n);
            } else if (option.name == "--keyframe-every") {
                const auto s = seconds(value, 3600);
                if (!s) return bad("seconds above 0, at most 3600");
                options.keyframeEverySeconds = *s;
            } else if (option.name == "--seconds") {
                const auto s = seconds(value, 86400);
                if (!s) return bad("seconds above 0, at most 86400");
                options.seconds = *s;
            } else if (option.name == "--frames") {
                // --frames has no default. Without it, a session lasts until its time is up or the
                // connection ends.
                const auto n = wholeNumber(value, 1, INT64_MAX);
                if (!n) return bad("a whole number of at least 1");
                options.frames = uint64_t(*n);
            } else if (option.name == "--h264") {
                if (value.empty()) return bad("a file name");
                options.h264Path = value;
            } else if (option.name == "--wav") {
                if (value.empty()) return bad("a file name");
                options.wavPath = value;
            } else if (option.name == "--find-seconds") {
                const auto s = seconds(value, 600);
                if (!s) return bad("seconds above 0, at most 600");
                options.findSeconds = *s;
            } else {
                // Unknown names are reported by name alone, not through option.bad.
                return "unknown option " + option.name;
            }
            return std::nullopt;
        });
    // A help request is returned even when an error was also found.
    if (help) return ProbeHelp{};
    if (error) return *error;
    // Equal emptiness means both or neither were given, so "--connect a:1 --name x" and a bare run
    // both fail here.
    if (options.host.empty() == options.serviceName.empty())
        return std::string("give either --connect HOST:PORT or --name \"INSTANCE NAME\"");
    return options;
}

}  // namespace quillon
