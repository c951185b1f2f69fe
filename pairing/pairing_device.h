#pragma once

#include <cstdint>
#include <string>

namespace quillon {

// Where a browsed viewer accepts the pairing connection: its service resolved to an IPv4
// address and a TCP port.
struct PairingEndpoint {
    std::string host;
    uint16_t port = 0;

    bool operator==(const PairingEndpoint&) const = default;
};

// A set-top box that announces the viewer app, as the pairing browser lists it.
struct PairingDevice {
    std::string name;  // the service's instance name
    std::string kind;  // TXT "kind"; empty when absent
    PairingEndpoint endpoint;
    std::string id;    // TXT "id", the box's stable identifier; empty when absent

    bool operator==(const PairingDevice&) const = default;
};

// How far a pairing attempt has come, as the pairing sheet shows it.
struct PairingStep {
    enum class Kind { paired, failed, connecting, waitingForNumber, sending };

    Kind kind = Kind::connecting;
    std::string host;     // paired: the box's address as the connection saw it
    uint16_t port = 0;    // paired: the UDP port the box receives the stream on
    std::string message;  // failed: a sentence for the user

    static PairingStep paired(std::string host, uint16_t port) {
        return {Kind::paired, std::move(host), port, {}};
    }
    static PairingStep failed(std::string message) { return {Kind::failed, {}, 0, std::move(message)}; }
    static PairingStep connecting() { return {Kind::connecting, {}, 0, {}}; }
    static PairingStep waitingForNumber() { return {Kind::waitingForNumber, {}, 0, {}}; }
    static PairingStep sending() { return {Kind::sending, {}, 0, {}}; }

    bool operator==(const PairingStep&) const = default;
};

}  // namespace quillon
