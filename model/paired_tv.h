#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillon {

// Where the paired boxes are kept in the settings.
inline constexpr const char* kAppleTVsKey = "appleTVs";

// A set-top box paired with this computer, as kept under "appleTVs".
struct PairedTV {
    std::string name;
    std::string host;
    uint16_t port = 0;
    std::optional<std::string> id;  // absent when the browser gave none

    bool operator==(const PairedTV&) const = default;
};

// The stored form: [{"name", "host", "port", "id" (left out when absent)}]. Anything that does
// not decode as a whole gives nothing.
std::optional<std::vector<PairedTV>> decodePairedTVs(const nlohmann::json& stored);
nlohmann::json encodePairedTVs(const std::vector<PairedTV>& tvs);

}  // namespace quillon
