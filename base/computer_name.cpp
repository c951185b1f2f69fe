#include "computer_name.h"

#include <unistd.h>

#include <climits>
#include <optional>
#include <sstream>
#include <string_view>

#include "atomic_file.h"

namespace quillon {

namespace {

// machine-info is a shell-style assignment file: a value may mix unquoted text with backslash
// escapes, 'single-quoted' literal text and "double-quoted" text where \ escapes " \ $ and `.
// Returns nothing for a value that never closes its quote.
std::optional<std::string> unquote(std::string_view v) {
    std::string out;
    size_t i = 0;
    while (i < v.size()) {
        const char c = v[i++];
        if (c == '\'') {
            const size_t end = v.find('\'', i);
            if (end == std::string_view::npos) return std::nullopt;
            out.append(v.substr(i, end - i));
            i = end + 1;
        } else if (c == '"') {
            for (;;) {
                if (i >= v.size()) return std::nullopt;
                const char d = v[i++];
                if (d == '"') break;
                if (d == '\\' && i < v.size() &&
                    std::string_view("\"\\$`").find(v[i]) != std::string_view::npos) {
                    out += v[i++];
                } else {
                    out += d;
                }
            }
        } else if (c == '\\' && i < v.size()) {
            out += v[i++];
        } else if (c == ' ' || c == '\t') {
            break;  // an unquoted blank ends the value; what follows would be a command
        } else {
            out += c;
        }
    }
    return out;
}

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::string prettyHostname(const std::filesystem::path& machineInfo) {
    const auto text = readWholeFile(machineInfo);
    if (!text) return {};
    std::string name;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        const std::string_view l = trim(line);
        if (l.empty() || l[0] == '#') continue;
        const auto eq = l.find('=');
        if (eq == std::string_view::npos || trim(l.substr(0, eq)) != "PRETTY_HOSTNAME") continue;
        // The last assignment wins, as in the shell.
        if (auto value = unquote(trim(l.substr(eq + 1)))) name = *value;
    }
    return name;
}

std::string hostName() {
    char buffer[HOST_NAME_MAX + 1] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0) return {};
    return buffer;
}

}  // namespace

std::string computerName() { return computerName("/etc/machine-info"); }

std::string computerName(const std::filesystem::path& machineInfo) {
    std::string name = prettyHostname(machineInfo);
    return name.empty() ? hostName() : name;
}

}  // namespace quillon
