#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "probe_process.h"

namespace quillon {

// tv-sim as a paired box that already holds the stream password: the password reaches it in a
// file only we can read, never on its command line. `args` are its other options.
inline std::unique_ptr<ProbeProcess> startTvSimWithPassword(const std::filesystem::path& dir,
                                                            const std::string& password,
                                                            std::vector<std::string> args) {
    const auto passwordFile = dir / "password";
    std::ofstream(passwordFile) << password << "\n";
    ::chmod(passwordFile.c_str(), 0600);
    args.insert(args.begin(), {"--password-file", passwordFile.string()});
    return std::make_unique<ProbeProcess>(QUILLON_TVSIM_PATH, args, dir);
}

// The port of tv-sim's first line on stderr, "listening 127.0.0.1:PORT", once it is written;
// nothing when tv-sim ended first.
inline std::optional<uint16_t> waitForTvSimPort(const ProbeProcess& tv) {
    static const std::regex line(R"(listening 127\.0\.0\.1:(\d+)\n)");
    std::optional<uint16_t> port;
    // A bound only: a sanitized tv-sim can take seconds to start on a loaded machine.
    eventually(
        [&] {
            const std::string err = tv.errSoFar();
            std::smatch match;
            if (std::regex_search(err, match, line)) port = uint16_t(std::stoi(match[1].str()));
            return port || tv.ended();
        },
        std::chrono::seconds(60));
    return port;
}

}  // namespace quillon
