#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillon {

// The PipeWire graph as plain records: what the registry tells about clients, nodes, ports and
// links.
struct PipeWireGraph {
    struct Client {
        uint32_t id = 0;
        std::string api;  // "jack" for programs on pipewire-jack
        int32_t pid = 0;
    };
    struct Node {
        uint32_t id = 0;
        uint32_t client = 0;
        std::string name;        // a JACK program's client name
        std::string mediaClass;  // "Audio/Sink" for a sound output; empty for JACK programs
    };
    struct Port {
        uint32_t id = 0;
        uint32_t node = 0;
        bool output = false;
        bool audio = false;
        std::string channel;  // "FL", "FR", "MONO" …; empty for JACK ports
    };
    struct Link {
        uint32_t id = 0;
        uint32_t outputPort = 0;
        uint32_t inputPort = 0;
    };
    std::vector<Client> clients;
    std::vector<Node> nodes;
    std::vector<Port> ports;
    std::vector<Link> links;
};

// A JACK program that plays into a sound output: its node, its JACK client name, and which of
// its ports play on which side. Through pipewire-jack such a program is a node of the graph that
// the pulse server shows as no stream, so its sound is taken from these ports.
struct JackProgram {
    enum class Side { left, right, both };
    struct Feed {
        uint32_t port = 0;
        Side side = Side::both;

        bool operator==(const Feed&) const = default;
    };
    uint32_t node = 0;
    std::string name;
    int32_t pid = 0;
    std::vector<Feed> feeds;  // in port order, each port once

    bool operator==(const JackProgram&) const = default;
};

// The audio ports of `node` that are linked to a sound output, in port order: a port plays on
// the side of the output's port it is linked to, and on both when that port is not a left or a
// right one (or when it is linked to both).
std::vector<JackProgram::Feed> feedsOf(const PipeWireGraph& graph, uint32_t node);

// Every node of a JACK client that plays into a sound output, in node order.
std::vector<JackProgram> jackPrograms(const PipeWireGraph& graph);

}  // namespace quillon
