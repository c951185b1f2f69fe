/*
 * Converts the paired-box list between its records and the JSON array kept in the settings.
 * Decoding is all or nothing: one entry that is not an object, lacks a string name or host, has a
 * bad port or has a non-string id makes the whole list absent. Encoding writes the id only when
 * present, so a list that was decoded and then encoded again keeps the same shape.
 */
#include "paired_tv.h"

namespace quillon {

std::optional<std::vector<PairedTV>> decodePairedTVs(const nlohmann::json& stored) {
    if (!stored.is_array()) return std::nullopt;
    std::vector<PairedTV> tvs;
    for (const auto& entry : stored) {
        if (!entry.is_object()) return std::nullopt;
        const auto name = entry.find("name");
        const auto host = entry.find("host");
        const auto port = entry.find("port");
        if (name == entry.end() || !name->is_string() || host == entry.end() || !host->is_string() ||
            port == entry.end() || !port->is_number_unsigned() || port->get<uint64_t>() > 65535) {
            return std::nullopt;
        }
        PairedTV tv{name->get<std::string>(), host->get<std::string>(), port->get<uint16_t>(), {}};
        // A missing id key leaves id empty; an id key that is present must hold a string.
        if (const auto id = entry.find("id"); id != entry.end()) {
            if (!id->is_string()) return std::nullopt;
            tv.id = id->get<std::string>();
        }
        tvs.push_back(std::move(tv));
    }
    return tvs;
}

nlohmann::json encodePairedTVs(const std::vector<PairedTV>& tvs) {
    auto list = nlohmann::json::array();
    for (const auto& tv : tvs) {
        nlohmann::json entry = {{"name", tv.name}, {"host", tv.host}, {"port", tv.port}};
        if (tv.id) entry["id"] = *tv.id;
        list.push_back(std::move(entry));
    }
    return list;
}

}  // namespace quillon
