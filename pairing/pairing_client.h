#pragma once

#include "base/main_loop.h"
#include "base/serial_queue.h"
#include "pairing/pairing.h"
#include "pairing/pairing_device.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillon {

// One pairing conversation with one browsed box: connect over TCP (IPv4), exchange hellos, then
// wait for the number the box shows (first pairing) or exchange trust proofs (a box paired
// before), and deliver the sealed stream password. Progress arrives as steps on the main loop,
// in order. Made for one attempt and dropped afterwards. Main thread, except its own queue.
class PairingClient {
public:
    using Step = PairingStep;
    static constexpr const char* kQueueLabel = "baravel.pairing.client";
    static constexpr uint16_t kDefaultReceivePort = 9000;
    // A connection neither refused nor made by then is the box not being reachable.
    static constexpr double kConnectSeconds = 10;
    static constexpr int kMaxTries = 3;

    explicit PairingClient(MainLoop& loop);
    // Closes the connection; no step is delivered afterwards.
    ~PairingClient();

    PairingClient(const PairingClient&) = delete;
    PairingClient& operator=(const PairingClient&) = delete;

    // Set before `start`.
    std::optional<std::string> macID;          // this computer's pairing identity
    std::optional<Pairing::Key> knownTrust;    // the stored trust for this box
    std::string password;                      // delivered in the known case
    std::function<void(const Step&)> onStep;   // main thread
    // Main thread, after a successful number pairing: the box's id and the new trust.
    std::function<void(const std::string& deviceID, const Pairing::Key& trust)> onRemember;

    void start(const PairingDevice& device, const std::string& macName);
    // The user's entry; true when it matched and the password is on its way. Only digits count,
    // so "12 34" and "1-2-3-4" are 1234.
    bool confirm(const std::string& typed, const std::string& password);
    // Closes the connection at once, whatever it waits for.
    void cancel();

private:
    struct Conversation;
    using Owner = std::shared_ptr<PairingClient*>;

    MainLoop& loop_;
    Owner owner_ = std::make_shared<PairingClient*>(this);  // steps reach us through it
    std::unique_ptr<SerialQueue> queue_;
    std::shared_ptr<Conversation> conversation_;
    int tries_ = 0;
};

}  // namespace quillon
