#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading our tools' command lines: "--option value" pairs, and their values. Each value reader
// gives nothing unless the whole text is a value within the limits.
namespace quillon::cli {

struct Option {
    const std::string& name;
    const std::string& value;

    // "--seconds needs seconds above 0, got "x"".
    std::string bad(std::string_view what) const;
};

// Hands each pair to `take`, which answers nothing when it took the value, else the error line.
// Answers the first error, or nothing; `help` is set (and reading stops) at -h or --help.
std::optional<std::string> readOptions(
    const std::vector<std::string>& args, bool& help,
    const std::function<std::optional<std::string>(const Option&)>& take);

std::optional<int64_t> wholeNumber(std::string_view text, int64_t low, int64_t high);
// A finite decimal number from `low` to `high`, both included.
std::optional<double> decimal(std::string_view text, double low, double high);

struct Endpoint {
    std::string host;
    uint16_t port = 0;
};
// "host:port" or "[v6 address]:port", with a port from 1 to 65535.
std::optional<Endpoint> endpoint(std::string_view text);

}  // namespace quillon::cli
