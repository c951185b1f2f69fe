/*
 * Serves the TV's pairing side on a loopback port. Each accepted connection becomes a
 * Conversation. It reads a hello and answers with its own X25519 key plus either a proof of an
 * earlier trust or a number to show. It then reads a go, which must carry a password box that the
 * derived key opens. A Conversation lives through the shared pointers its pending handlers
 * capture. Trusts, keyed by computer id, live in memory under lock_ and are written to a JSON file
 * on each change. Accepting runs on queue_'s context; the destructor closes the acceptor there and
 * stops the queue.
 */
#include "pairing_responder.h"

#include <asio/write.hpp>

#include <iostream>

#include "appletv/crypto.h"
#include "appletv/labels.h"
#include "base/app_error.h"
#include "base/atomic_file.h"
#include "base/base64.h"

namespace quillon {

namespace {
constexpr const char* kNotThatMac = "This isn't the Mac paired before.";
constexpr const char* kWrongNumber = "The number didn't match.";
}  // namespace

// One computer's connection, from hello to the last answer. Handlers hold it strongly.
struct PairingResponder::Conversation : std::enable_shared_from_this<Conversation> {
    Conversation(PairingResponder& owner, asio::ip::tcp::socket connected)
        : responder(owner), socket(std::move(connected)) {}

    PairingResponder& responder;
    asio::ip::tcp::socket socket;
    std::optional<crypto::X25519KeyPair> pair;
    Pairing::PublicKey macPub{};
    Pairing::Key key{};
    std::optional<Pairing::Key> trust;  // the one the computer should prove, in the known case
    std::string macID;
    std::string macName;
    bool known = false;

    // shared_from_this needs an owning shared_ptr, which accept provides.
    void start() {
        Pairing::read(socket, [self = shared_from_this()](std::optional<nlohmann::json> hello) {
            if (hello) self->answerHello(*hello);
        });
    }

    void answerHello(const nlohmann::json& hello) {
        const auto pub = Pairing::bytes(hello, "pub");
        // A bad hello is dropped without a reply; no handler then holds the conversation, and it
        // ends.
        if (Pairing::text(hello, "t") != "hello" || !pub || pub->size() != Pairing::kKeySize) return;
        std::copy(pub->begin(), pub->end(), macPub.begin());
        macName = Pairing::text(hello, "name").value_or("");
        macID = Pairing::text(hello, "id").value_or("");
        pair = crypto::X25519KeyPair::generate();
        // A failure in key generation, agreement or derivation ends the conversation the same way.
        const auto shared = pair ? pair->agree(macPub) : std::nullopt;
        const auto derived =
            shared ? Pairing::derive(*shared, macPub, pair->publicKey()) : std::nullopt;
        if (!derived) return;
        key = derived->key;

        const auto& options = responder.options_;
        const bool askedKnown = hello.value("known", false) == true;
        trust = macID.empty() ? std::nullopt : responder.trustFor(macID);
        // claimKnown forces the known path even without a trust; a computer's request counts only
        // with a stored trust and forgetTrusts off.
        known = options.claimKnown || (askedKnown && trust && !options.forgetTrusts);
        nlohmann::json reply = {{"t", known ? "known" : "pin"},
                                {"pub", base64Encode(pair->publicKey())},
                                {"id", options.deviceID}};
        if (options.streamPort) reply["port"] = *options.streamPort;
        if (known) {
            // Without a trust of its own it proves itself with a key nobody holds.
            Pairing::Key proving{};
            // A random key makes a proof the computer cannot verify.
            if (trust) proving = *trust;
            else crypto::randomBytes(proving);
            reply["proof"] =
                base64Encode(*Pairing::proof(proving, labels::kTVProof, macPub, pair->publicKey()));
        } else if (options.onNumber) {
            options.onNumber(derived->number);
        }
        // The go is read only after the reply has been written completely.
        send(reply, [](Conversation& self) { self.readGo(); });
    }

    void readGo() {
        Pairing::read(socket, [self = shared_from_this()](std::optional<nlohmann::json> go) {
            if (go) self->answerGo(*go);
        });
    }

    void answerGo(const nlohmann::json& go) {
        if (Pairing::text(go, "t") != "go") return;
        if (known) {
            const auto theirs = Pairing::bytes(go, "proof");
            const auto expected =
                trust ? Pairing::proof(*trust, labels::kMacProof, macPub, pair->publicKey())
                      : std::nullopt;
            // The computer's proof must match one made from the stored trust with the Mac label; a
            // forced known path with no trust has no expected proof and is refused.
            if (!theirs || !expected || *theirs != std::vector<uint8_t>(expected->begin(), expected->end())) {
                return refuse(kNotThatMac);
            }
        }
        const auto box = Pairing::bytes(go, "box");
        // The box opens only with this exchange's key; a wrong number typed on the computer gives
        // a different key and a refusal.
        const auto password = box ? Pairing::openPassword(key, *box) : std::nullopt;
        if (!password) return refuse(kWrongNumber);
        // A configured refusal rejects even a pairing whose password checked out.
        if (const auto& reason = responder.options_.refusal) return refuse(*reason);
        // A new trust is stored only after a number pairing with an id; known pairings keep the
        // one they have.
        if (!known && !macID.empty()) {
            if (const auto made = Pairing::trust(key)) responder.setTrust(macID, *made);
        }
        // Taken before the answer goes out: whoever hears "ok" may count on it.
        if (responder.options_.onPaired) responder.options_.onPaired({!known, macName, *password});
        send({{"t", "ok"}}, [](Conversation&) {});
    }

    void refuse(const std::string& why) { send({{"t", "no"}, {"why", why}}, [](Conversation&) {}); }

    // The bytes sit in a shared_ptr captured by the handler so the buffer outlives async_write;
    // next runs only after a write without error.
    void send(const nlohmann::json& message, std::function<void(Conversation&)> next) {
        auto framed = Pairing::frame(message);
        if (!framed) return;
        auto bytes = std::make_shared<std::vector<uint8_t>>(std::move(*framed));
        asio::async_write(socket, asio::buffer(*bytes),
                          [self = shared_from_this(), bytes, next = std::move(next)](
                              const asio::error_code& error, size_t) {
                              if (!error) next(*self);
                          });
    }
};

// Trusts are loaded before listening starts. Port 0 lets the system pick one, which port_ reads
// back.
PairingResponder::PairingResponder(Options options, uint16_t port)
    : options_(std::move(options)), acceptor_(queue_.context()) {
    loadTrusts();
    asio::error_code error;
    const asio::ip::tcp::endpoint at(asio::ip::address_v4::loopback(), port);
    acceptor_.open(at.protocol(), error);
    if (!error) acceptor_.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor_.bind(at, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) throw AppError("Could not listen on 127.0.0.1:" + std::to_string(port));
    port_ = acceptor_.local_endpoint().port();
    queue_.async([this] { accept(); });
}

// Closing on the queue's thread makes the pending accept finish with operation_aborted, ending the
// loop.
PairingResponder::~PairingResponder() {
    queue_.sync([this] {
        asio::error_code ignored;
        acceptor_.close(ignored);
    });
    queue_.stop();
}

void PairingResponder::accept() {
    acceptor_.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
        if (error == asio::error::operation_aborted) return;
        // Other accept errors skip that connection but keep accepting.
        if (!error) std::make_shared<Conversation>(*this, std::move(socket))->start();
        accept();
    });
}

std::optional<Pairing::Key> PairingResponder::trustFor(const std::string& macID) {
    // lock_ guards trusts_, which both trustFor and setTrust use.
    std::lock_guard guard(lock_);
    const auto it = trusts_.find(macID);
    if (it == trusts_.end()) return std::nullopt;
    return it->second;
}

void PairingResponder::setTrust(const std::string& macID, const Pairing::Key& trust) {
    std::lock_guard guard(lock_);
    trusts_[macID] = trust;
    // Saved while the lock is held, so two saves never write the file at once.
    saveTrusts();
}

// The file: {"<computer id>": "<trust in Base64>"}, readable by its owner only.
void PairingResponder::loadTrusts() {
    if (options_.trustFile.empty()) return;
    const auto text = readWholeFile(options_.trustFile);
    if (!text) return;
    // With exceptions off, unparseable text yields a discarded value, not an object; no trusts
    // load, and the next save replaces the file.
    const auto all = nlohmann::json::parse(*text, nullptr, false);
    if (!all.is_object()) return;
    for (const auto& [id, value] : all.items()) {
        if (!value.is_string()) continue;
        const auto bytes = base64Decode(value.get<std::string>());
        if (!bytes || bytes->size() != Pairing::kKeySize) continue;
        // Entries that are not strings or not a key's size in Base64 are skipped.
        std::copy(bytes->begin(), bytes->end(), trusts_[id].begin());
    }
}

void PairingResponder::saveTrusts() {
    if (options_.trustFile.empty()) return;
    nlohmann::json all = nlohmann::json::object();
    for (const auto& [id, trust] : trusts_) all[id] = base64Encode(trust);
    // A failed save is only reported; the trust stays in memory for this run.
    if (auto failure = replaceFileAtomically(options_.trustFile, all.dump(2) + "\n")) {
        std::cerr << "tv-sim: couldn't save trusts to " << options_.trustFile.string() << " ("
                  << *failure << ")\n";
    }
}

}  // namespace quillon
