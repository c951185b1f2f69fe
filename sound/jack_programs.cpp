/*
 * Finds, in plain PipeWire graph records, the JACK client nodes whose audio output ports are
 * linked into sound outputs, and the side each such port plays on. `jackPrograms` keeps the nodes
 * of clients whose api is "jack" and asks `feedsOf` for their linked ports. Programs with no such
 * port are left out.
 */
#include "jack_programs.h"

#include <algorithm>
#include <map>

namespace quillon {

namespace {

using Side = JackProgram::Side;

// "FL", "RL", "SL", "FLC" … are left; "FR", "RR", "SR", "FRC" … right; "MONO", "FC", "LFE" and
// the rest are both.
Side sideOf(const std::string& channel) {
    // "LFE" contains an L but is both. The R search starts at index 1, so "RC" counts as both
    // while "RR" is right. L is tested first, so "RL" is left.
    if (channel.size() < 2 || channel == "LFE") return Side::both;
    if (channel.find('L') != std::string::npos) return Side::left;
    if (channel.find('R', 1) != std::string::npos) return Side::right;
    return Side::both;
}

template <typename Record>
const Record* byID(const std::vector<Record>& records, uint32_t id) {
    // Linear search: the first record with the id, or null.
    const auto it = std::find_if(records.begin(), records.end(),
                                 [id](const Record& record) { return record.id == id; });
    return it == records.end() ? nullptr : &*it;
}

}  // namespace

std::vector<JackProgram::Feed> feedsOf(const PipeWireGraph& graph, uint32_t node) {
    std::map<uint32_t, Side> sides;  // by port
    for (const auto& link : graph.links) {
        const auto* out = byID(graph.ports, link.outputPort);
        const auto* in = byID(graph.ports, link.inputPort);
        // Links whose ports are not both in the graph, or that start at another node or at a
        // non-audio or input port, are skipped.
        if (!out || !in || out->node != node || !out->output || !out->audio) continue;
        const auto* target = byID(graph.nodes, in->node);
        if (!target || target->mediaClass != "Audio/Sink") continue;
        const Side side = sideOf(in->channel);
        const auto [it, added] = sides.emplace(out->id, side);
        // A port linked to outputs on two sides, such as FL and FR, plays on both.
        if (!added && it->second != side) it->second = Side::both;
    }
    std::vector<JackProgram::Feed> feeds;
    // The map is keyed by port id, so feeds come out in ascending port order, each port once.
    for (const auto& [port, side] : sides) feeds.push_back({port, side});
    return feeds;
}

std::vector<JackProgram> jackPrograms(const PipeWireGraph& graph) {
    std::vector<JackProgram> programs;
    for (const auto& node : graph.nodes) {
        const auto* client = byID(graph.clients, node.client);
        if (!client || client->api != "jack") continue;
        auto feeds = feedsOf(graph, node.id);
        if (!feeds.empty()) programs.push_back({node.id, node.name, client->pid, std::move(feeds)});
    }
    std::sort(programs.begin(), programs.end(),
              [](const JackProgram& a, const JackProgram& b) { return a.node < b.node; });
    return programs;
}

}  // namespace quillon
