/*
 * Implements the command-line readers. readOptions walks the argument list in name and value pairs
 * and hands each pair to the caller's callback. wholeNumber, decimal and endpoint turn single
 * values into numbers or a host and port, refusing partial parses and values out of range.
 */
#include "option_values.h"

#include <charconv>
#include <cmath>

namespace quillon::cli {

std::string Option::bad(std::string_view what) const {
    return name + " needs " + std::string(what) + ", got \"" + value + "\"";
}

std::optional<std::string> readOptions(
    const std::vector<std::string>& args, bool& help,
    const std::function<std::optional<std::string>(const Option&)>& take) {
    help = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        if (name == "--help" || name == "-h") {
            help = true;
            return std::nullopt;
        }
        // Any word that does not start with two dashes is refused, including a stray value with no
        // option before it.
        if (name.rfind("--", 0) != 0) return "unexpected argument \"" + name + "\"";
        if (i + 1 >= args.size()) return name + " needs a value";
        // The ++i consumes the value, so the loop's own increment moves on to the next option
        // name.
        if (auto error = take(Option{name, args[++i]})) return error;
    }
    return std::nullopt;
}

std::optional<int64_t> wholeNumber(std::string_view text, int64_t low, int64_t high) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars must consume every character: "12x" stops early and is refused, and an empty text
    // fails to parse at all.
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<double> decimal(std::string_view text, double low, double high) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<Endpoint> endpoint(std::string_view text) {
    const size_t colon = text.rfind(':');
    // The last colon separates the port, so an IPv6 host keeps its own colons; a colon at the very
    // start means there is no host.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return std::nullopt;
        // Strips the brackets; "[]" is refused, because at least one character must remain between
        // them.
        host = host.substr(1, host.size() - 2);
    }
    const auto port = wholeNumber(text.substr(colon + 1), 1, 65535);
    if (!port) return std::nullopt;
    return Endpoint{std::string(host), uint16_t(*port)};
}

}  // namespace quillon::cli
