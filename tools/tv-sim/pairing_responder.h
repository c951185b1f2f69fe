#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/serial_queue.h"
#include "pairing/pairing.h"

namespace quillon {

// The viewer's end of the pairing conversation, on 127.0.0.1: answers a computer's hello with
// the number (first pairing) or with its proof (a computer it trusts), opens the sealed stream
// password and keeps one trust per computer identity, in a file when it is given one.
class PairingResponder {
public:
    struct Paired {
        bool byNumber = false;  // else by trust
        std::string macName;
        std::string password;
    };
    struct Options {
        std::string deviceID = "TVSIM-1";
        // Sent as "port"; a test may send any number, also one out of range.
        std::optional<int64_t> streamPort;
        std::filesystem::path trustFile;  // empty: trusts live as long as the responder
        std::optional<std::string> refusal;  // refuse every password with this reason
        bool claimKnown = false;  // answer "known" even to a computer it holds no trust for
        bool forgetTrusts = false;  // ask for the number even when it trusts the computer
        // Called on the responder's thread: the number to show, and each delivered password.
        std::function<void(const std::string& number)> onNumber;
        std::function<void(const Paired&)> onPaired;
    };

    // Binds the listening port; throws AppError when it cannot.
    explicit PairingResponder(Options options, uint16_t port = 0);
    ~PairingResponder();

    PairingResponder(const PairingResponder&) = delete;
    PairingResponder& operator=(const PairingResponder&) = delete;

    uint16_t port() const { return port_; }

    std::optional<Pairing::Key> trustFor(const std::string& macID);
    void setTrust(const std::string& macID, const Pairing::Key& trust);

    static constexpr const char* kQueueLabel = "tvsim.pairing";

private:
    struct Conversation;
    void accept();
    void loadTrusts();
    void saveTrusts();

    const Options options_;
    SerialQueue queue_{kQueueLabel};
    asio::ip::tcp::acceptor acceptor_;
    uint16_t port_ = 0;
    std::mutex lock_;  // guards trusts_
    std::map<std::string, Pairing::Key> trusts_;
};

}  // namespace quillon
