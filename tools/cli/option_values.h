#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Reading the values of our tools' command-line options. Each gives nothing unless the whole
// text is a value within the limits.
namespace quillon::cli {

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
