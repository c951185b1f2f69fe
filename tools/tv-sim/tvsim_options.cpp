/*
 * Turns tv-sim's command-line words into a TvSimOptions, a help request or a one-line error, and
 * holds the usage text printed with help. cli::readOptions walks the arguments and calls the
 * lambda once per option. Each branch checks the value's form or range, writes one field, and
 * returns a message to reject a bad value. Fields whose option never appears keep the defaults
 * declared in TvSimOptions.
 */
#include "tvsim_options.h"

#include "tools/cli/option_values.h"

namespace quillon {

// The defaults named here are the field initializers in TvSimOptions, so changing one of them
// without the other makes this text wrong.
const char* const kTvSimUsage =
    "usage: tv-sim [options]\n"
    "Announces \"_bz-looker._tcp\", waits to be paired and then watches the stream with the\n"
    "password the pairing delivered.\n"
    "  --port P             UDP port on 127.0.0.1 (default 0: any free port)\n"
    "  --pair-port P        TCP port of the pairing conversation on 127.0.0.1 (default 0: any)\n"
    "  --name NAME          the announced name (default tv-sim)\n"
    "  --id ID              the announced device id (default TVSIM-1)\n"
    "  --trust-file FILE    keep one trust per computer in FILE (default: until exit)\n"
    "  --refuse WHY         refuse every pairing with this reason\n"
    "  --forget-trusts yes  ask for the number even from a computer it trusts (default no)\n"
    "  --announce no        do not announce; pair with whoever connects (default yes)\n"
    "  --pair-seconds S     how long to wait for the first pairing (default 120)\n"
    "  --password-file FILE skip pairing: the stream password is the first line of FILE\n"
    "  --sender HOST:PORT   where the sender listens (default: learned from its first datagram)\n"
    "  --seconds S          how long to watch (default 10); a short drain follows\n"
    "  --drop-percent X     drop this share of incoming datagrams, 0 to 100 (default 0)\n"
    "  --seed N             seed of the drops (default 1)\n"
    "  --h264 FILE          write the decoded pictures' stream as H.264 Annex-B\n"
    "  --wav FILE           write the decoded sound as 32-bit float WAV\n"
    "On stderr: \"listening 127.0.0.1:PORT\", \"pairing 127.0.0.1:PORT\", \"number NNNN\" when a\n"
    "number pairing starts; the summary is JSON on stdout.\n";

// A variant lets the caller tell a usable configuration, a help request and an error message apart
// without exceptions.
std::variant<TvSimOptions, TvSimHelp, std::string> parseTvSimOptions(
    const std::vector<std::string>& args) {
    TvSimOptions options;
    bool help = false;
    // Each option reaches the lambda with its name and value. Returning a message rejects the
    // option and returning nullopt accepts it.
    const auto error =
        cli::readOptions(args, help, [&](const cli::Option& option) -> std::optional<std::string> {
            const std::string& value = option.value;
            // bad wraps option.bad, so each branch only names what the value should have been,
            // such as "a port from 0 to 65535".
            const auto bad = [&](std::string_view what) { return option.bad(what); };
            if (option.name == "--port") {
                // Port 0 is allowed and means any free port. The 0 to 65535 bounds make the
                // uint16_t cast below lossless.
                const auto port = cli::wholeNumber(value, 0, 65535);
                if (!port) return bad("a port from 0 to 65535");
                options.port = uint16_t(*port);
            } else if (option.name == "--pair-port") {
                const auto port = cli::wholeNumber(value, 0, 65535);
                if (!port) return bad("a port from 0 to 65535");
                options.pairPort = uint16_t(*port);
            } else if (option.name == "--name" || option.name == "--id") {
                // One branch serves both text options. The conditional picks which string receives
                // the value, and an empty value is refused for either.
                if (value.empty()) return bad("a text");
                (option.name == "--name" ? options.name : options.id) = value;
            } else if (option.name == "--trust-file" || option.name == "--password-file") {
                if (value.empty()) return bad("a file name");
                (option.name == "--trust-file" ? options.trustFile : options.passwordFile) = value;
            } else if (option.name == "--refuse") {
                // Any value is taken, even an empty one, so an empty reason still sets refusal and
                // turns refusing on.
                options.refusal = value;
            } else if (option.name == "--forget-trusts" || option.name == "--announce") {
                // Only the exact words yes and no are accepted. The conditional routes --announce
                // and --forget-trusts to their own flags.
                if (value != "yes" && value != "no") return bad("yes or no");
                (option.name == "--announce" ? options.announce : options.forgetTrusts) = value == "yes";
            } else if (option.name == "--pair-seconds") {
                // The lower bound keeps a zero or negative wait out, and 86400 seconds is one day.
                const auto seconds = cli::decimal(value, 0.1, 86400);
                if (!seconds) return bad("seconds from 0.1 to 86400");
                options.pairSeconds = *seconds;
            } else if (option.name == "--sender") {
                // Host and port are written together, so a set senderHost always comes with the
                // port parsed from the same value.
                const auto endpoint = cli::endpoint(value);
                if (!endpoint) return bad("HOST:PORT with a port from 1 to 65535");
                options.senderHost = endpoint->host;
                options.senderPort = endpoint->port;
            } else if (option.name == "--seconds") {
                const auto seconds = cli::decimal(value, 0.1, 86400);
                if (!seconds) return bad("seconds from 0.1 to 86400");
                options.seconds = *seconds;
            } else if (option.name == "--drop-percent") {
                // 0 never drops and 100 drops every datagram. The session divides this share by
                // 100 to get its bernoulli chance.
                const auto percent = cli::decimal(value, 0, 100);
                if (!percent) return bad("a share from 0 to 100");
                options.dropPercent = *percent;
            } else if (option.name == "--seed") {
                // Seeds the drop generator. The same seed with the same arrivals repeats the same
                // drops.
                const auto seed = cli::wholeNumber(value, 0, INT64_MAX);
                if (!seed) return bad("a whole number");
                options.seed = *seed;
            } else if (option.name == "--h264") {
                if (value.empty()) return bad("a file name");
                options.h264Path = value;
            } else if (option.name == "--wav") {
                if (value.empty()) return bad("a file name");
                options.wavPath = value;
            } else {
                // An unknown name stops parsing with this message instead of being ignored.
                return "unknown option " + option.name;
            }
            return std::nullopt;
        });
    // Help wins over an error: when any argument asked for help, TvSimHelp is returned even if
    // another option was bad.
    if (help) return TvSimHelp{};
    if (error) return *error;
    return options;
}

}  // namespace quillon
