/*
 * Runs one pairing attempt against a box on a serial queue of its own, reporting steps to the main
 * loop. PairingClient lives on the main thread and owns a Conversation whose handlers keep it
 * alive: connect resolves and connects under a timeout, sendHello sends a fresh public key,
 * handleReply derives key and number and either waits for confirm or checks the box's trust proof,
 * go seals and sends the password, and handleAnswer ends the attempt. Main thread and queue share
 * key, pin, open and finished under the Conversation's mutex.
 */
#include "pairing_client.h"

#include <openssl/crypto.h>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <cctype>
#include <mutex>

#include "appletv/crypto.h"
#include "appletv/labels.h"
#include "base/base64.h"
#include "pairing/pairing_texts.h"

namespace quillon {

namespace {

// Connection errors that mean the box is not there (yet), rather than something going wrong.
bool meansUnreachable(const asio::error_code& error) {
    return error == asio::error::connection_refused || error == asio::error::network_unreachable ||
           error == asio::error::host_unreachable || error == asio::error::timed_out;
}

bool sameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    // CRYPTO_memcmp takes the same time wherever the bytes differ; unequal lengths return false
    // before it runs.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// Everything of one attempt that lives on the queue. Handlers hold it strongly; the client
// holds it until it is dropped.
struct PairingClient::Conversation : std::enable_shared_from_this<Conversation> {
    Conversation(MainLoop& mainLoop, std::weak_ptr<PairingClient*> client, asio::io_context& io)
        : loop(mainLoop), owner(std::move(client)), resolver(io), socket(io), timer(io) {}
    // Wipes the pairing key, stored trust and password once the last handler lets go.
    ~Conversation() {
        crypto::wipe(key);
        if (trust) crypto::wipe(*trust);
        crypto::wipe({reinterpret_cast<uint8_t*>(password.data()), password.size()});
    }

    MainLoop& loop;
    // A weak pointer to the client's own pointer: once the client resets it, posted steps and
    // trusts find nothing to deliver to.
    const std::weak_ptr<PairingClient*> owner;
    asio::ip::tcp::resolver resolver;
    asio::ip::tcp::socket socket;
    asio::steady_timer timer;

    // Copied from the client at start.
    std::string name;     // the box's
    std::string macName;  // ours, sent in the hello
    std::optional<std::string> macID;
    std::optional<Pairing::Key> trust;
    std::string password;

    std::optional<crypto::X25519KeyPair> pair;
    Pairing::PublicKey tvPub{};
    uint16_t receivePort = kDefaultReceivePort;
    std::string deviceID;

    // Read by `confirm` on the main thread.
    std::mutex lock;
    Pairing::Key key{};
    std::string pin;  // empty until the box's reply has been processed
    bool open = false;
    bool finished = false;  // a last step went out, or the attempt was cancelled

    void report(const Step& step) {
        {
            std::lock_guard guard(lock);
            // After a paired or failed step, or after cancel set finished, every later step is
            // dropped, so the main loop sees at most one ending.
            if (finished) return;
            if (step.kind == Step::Kind::paired || step.kind == Step::Kind::failed) finished = true;
        }
        loop.post([owner = owner, step] {
            auto client = owner.lock();
            if (!client || !(*client)->onStep) return;
            // A copy: the handler may drop the client, and with it onStep.
            auto handler = (*client)->onStep;
            handler(step);
        });
    }

    // Queue only, like everything that touches the socket.
    void fail(const std::string& message) {
        report(Step::failed(message));
        close();
    }

    void close() {
        // Cancelling resolver and timer and closing the socket ends whatever is pending, each with
        // an error its handler receives.
        std::lock_guard guard(lock);
        open = false;
        asio::error_code ignored;
        resolver.cancel();
        timer.cancel();
        socket.close(ignored);
    }

    bool cancelled() {
        std::lock_guard guard(lock);
        return finished;
    }

    void connect(const PairingEndpoint& endpoint) {
        auto self = shared_from_this();
        // If the timer fires before connected cancels it, the attempt fails as unreachable.
        timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(kConnectSeconds)));
        timer.async_wait([self](const asio::error_code& error) {
            // Cancelling the timer also delivers an error, so a connected or closed attempt
            // returns here.
            if (error || self->cancelled()) return;
            self->fail(PairingTexts::unreachable(self->name));
        });
        // IPv4 only, with the port as a numeric string; remoteHost likewise accepts only IPv4
        // peers.
        resolver.async_resolve(
            asio::ip::tcp::v4(), endpoint.host, std::to_string(endpoint.port),
            asio::ip::resolver_base::numeric_service,
            [self](const asio::error_code& error, asio::ip::tcp::resolver::results_type found) {
                if (self->cancelled()) return;
                if (error) return self->fail(PairingTexts::connectionFailed(self->name, error.message()));
                asio::async_connect(self->socket, found,
                                    [self](const asio::error_code& error, const auto&) {
                                        self->connected(error);
                                    });
            });
    }

    void connected(const asio::error_code& error) {
        if (cancelled()) return;
        if (error) {
            // Refused, unreachable or timed-out connections mean the box is not there; any other
            // error is reported with its message.
            if (meansUnreachable(error)) return fail(PairingTexts::unreachable(name));
            return fail(PairingTexts::connectionFailed(name, error.message()));
        }
        timer.cancel();
        {
            std::lock_guard guard(lock);
            open = true;
        }
        sendHello();
    }

    void sendHello() {
        // A fresh key pair per attempt, so each connection derives a different key and number.
        pair = crypto::X25519KeyPair::generate();
        if (!pair) return fail(PairingTexts::kUnexpectedAnswer);
        nlohmann::json hello = {{"t", "hello"}, {"v", 1}, {"name", macName},
                                {"pub", base64Encode(pair->publicKey())}};
        // With an identity, the hello becomes version 2 and tells whether a trust for this box is
        // stored.
        if (macID) {
            hello["v"] = 2;
            hello["id"] = *macID;
            hello["known"] = trust.has_value();
        }
        send(hello, [](Conversation& self) { self.readReply(); });
    }

    // Writes one message, then goes on with `next`; a failed write ends the attempt.
    void send(const nlohmann::json& message, std::function<void(Conversation&)> next) {
        auto framed = Pairing::frame(message);
        if (!framed) return fail(PairingTexts::kUnexpectedAnswer);
        // Shared with the handler so the bytes outlive the asynchronous write; wiped afterwards
        // since a go message carries the sealed password.
        auto bytes = std::make_shared<std::vector<uint8_t>>(std::move(*framed));
        asio::async_write(socket, asio::buffer(*bytes),
                          [self = shared_from_this(), bytes, next = std::move(next)](
                              const asio::error_code& error, size_t) {
                              crypto::wipe(*bytes);
                              if (self->cancelled()) return;
                              if (error) {
                                  return self->fail(
                                      PairingTexts::connectionFailed(self->name, error.message()));
                              }
                              next(*self);
                          });
    }

    void readReply() {
        Pairing::read(socket, [self = shared_from_this()](std::optional<nlohmann::json> reply) {
            if (!self->cancelled()) self->handleReply(reply);
        });
    }

    void handleReply(const std::optional<nlohmann::json>& reply) {
        const auto type = reply ? Pairing::text(*reply, "t") : std::nullopt;
        const auto pub = reply ? Pairing::bytes(*reply, "pub") : std::nullopt;
        // Only "pin" or "known" with a 32-byte public key passes; anything else, a failed read
        // included, ends the attempt.
        if (!type || (*type != "pin" && *type != "known") || !pub ||
            pub->size() != Pairing::kKeySize) {
            return fail(PairingTexts::kUnexpectedAnswer);
        }
        std::copy(pub->begin(), pub->end(), tvPub.begin());
        auto shared = pair->agree(tvPub);
        if (!shared) return fail(PairingTexts::kUnexpectedAnswer);
        auto derived = Pairing::derive(*shared, pair->publicKey(), tvPub);
        crypto::wipe(*shared);
        if (!derived) return fail(PairingTexts::kUnexpectedAnswer);
        deviceID = Pairing::text(*reply, "id").value_or("");
        // Only a JSON integer from 1 to 65535 replaces the default port.
        if (const auto port = reply->find("port"); port != reply->end() && port->is_number_integer()) {
            const auto value = port->get<int64_t>();
            if (value >= 1 && value <= 65535) receivePort = uint16_t(value);
        }
        {
            // Set under the lock because confirm reads them on the main thread; until then pin is
            // empty and no entry can match.
            std::lock_guard guard(lock);
            key = derived->key;
            pin = derived->number;
        }
        crypto::wipe(derived->key);
        // First pairing: wait for the user to type the number the box shows; confirm continues
        // from there.
        if (*type == "pin") return report(Step::waitingForNumber());

        const auto theirs = Pairing::bytes(*reply, "proof");
        // Without a stored trust there is no expected proof, and the attempt fails as not paired
        // before.
        const auto expected =
            trust ? Pairing::proof(*trust, labels::kTVProof, pair->publicKey(), tvPub) : std::nullopt;
        if (!theirs || !expected || !sameBytes(*theirs, *expected)) {
            return fail(PairingTexts::kNotPairedBefore);
        }
        // The box's proof is checked before ours is made, so ours goes only to a box that proved
        // the same trust.
        const auto ours = Pairing::proof(*trust, labels::kMacProof, pair->publicKey(), tvPub);
        if (!ours) return fail(PairingTexts::kNotPairedBefore);
        report(Step::sending());
        // The stored trust stays as it is: nothing new to remember.
        go(password, {{"proof", base64Encode(*ours)}}, false);
    }

    void go(const std::string& secret, nlohmann::json extra, bool remember) {
        Pairing::Key sealingKey;
        {
            std::lock_guard guard(lock);
            // A copy taken under the lock, wiped right after sealing.
            sealingKey = key;
        }
        auto box = Pairing::sealPassword(sealingKey, secret);
        crypto::wipe(sealingKey);
        if (!box) return fail(PairingTexts::kCouldNotLock);
        extra["t"] = "go";
        extra["box"] = base64Encode(*box);
        // Tried here so a message too long to frame fails as could-not-lock instead of through
        // send's generic error.
        if (!Pairing::frame(extra)) return fail(PairingTexts::kCouldNotLock);
        send(extra, [remember](Conversation& self) { self.readAnswer(remember); });
    }

    void readAnswer(bool remember) {
        Pairing::read(socket, [self = shared_from_this(), remember](std::optional<nlohmann::json> answer) {
            if (!self->cancelled()) self->handleAnswer(answer, remember);
        });
    }

    void handleAnswer(const std::optional<nlohmann::json>& answer, bool remember) {
        const auto type = answer ? Pairing::text(*answer, "t") : std::nullopt;
        const auto host = remoteHost();
        // Success needs an "ok" and the peer's IPv4 address, which becomes the paired step's host.
        if (type == "ok" && host) {
            // Only a number pairing asks to remember, and only with our identity and the box's id.
            if (remember && macID && !deviceID.empty()) rememberTrust();
            report(Step::paired(*host, receivePort));
            return close();
        }
        const auto why = answer ? Pairing::text(*answer, "why") : std::nullopt;
        // The box's own "why" text is shown when it sent one.
        fail(why ? *why : PairingTexts::kNotAccepted);
    }

    // The box's address as this connection sees it; IPv4 only.
    std::optional<std::string> remoteHost() {
        asio::error_code error;
        const auto remote = socket.remote_endpoint(error);
        if (error || !remote.address().is_v4()) return std::nullopt;
        return remote.address().to_v4().to_string();
    }

    void rememberTrust() {
        Pairing::Key sealingKey;
        {
            std::lock_guard guard(lock);
            sealingKey = key;
        }
        // The new trust comes from this connection's pairing key and only goes to the main thread,
        // never over the socket.
        const auto made = Pairing::trust(sealingKey);
        crypto::wipe(sealingKey);
        if (!made) return;
        loop.post([owner = owner, id = deviceID, trust = *made] {
            auto client = owner.lock();
            if (!client || !(*client)->onRemember) return;
            auto handler = (*client)->onRemember;
            handler(id, trust);
        });
    }
};

PairingClient::PairingClient(MainLoop& loop) : loop_(loop) {}

PairingClient::~PairingClient() {
    // Reset first, so no step or trust posted afterwards reaches this client.
    owner_.reset();
    if (!queue_) return;
    // The socket belongs to the queue, so close runs there and this waits for it before stopping
    // the queue.
    if (conversation_) queue_->sync([c = conversation_] { c->close(); });
    queue_->stop();
    conversation_.reset();
}

void PairingClient::start(const PairingDevice& device, const std::string& macName) {
    // One attempt per client: a second start is ignored.
    if (queue_) return;
    queue_ = std::make_unique<SerialQueue>(kQueueLabel);
    conversation_ = std::make_shared<Conversation>(loop_, owner_, queue_->context());
    conversation_->name = device.name;
    conversation_->macName = macName;
    conversation_->macID = macID;
    conversation_->trust = knownTrust;
    conversation_->password = password;
    conversation_->report(Step::connecting());
    queue_->async([c = conversation_, endpoint = device.endpoint] { c->connect(endpoint); });
}

bool PairingClient::confirm(const std::string& typed, const std::string& password) {
    if (!conversation_) return false;
    std::string digits;
    for (const char c : typed) {
        if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    }
    bool matched = false;
    {
        std::lock_guard guard(conversation_->lock);
        // A match needs the number to have arrived, the connection open and the attempt not
        // finished or cancelled.
        matched = !conversation_->pin.empty() && digits == conversation_->pin &&
                  conversation_->open && !conversation_->finished;
    }
    if (matched) {
        conversation_->report(Step::sending());
        queue_->async([c = conversation_, password] {
            if (!c->cancelled()) c->go(password, nlohmann::json::object(), true);
        });
        return true;
    }
    // Every entry that does not match counts, one typed before the number arrived included; the
    // third ends the attempt.
    if (++tries_ >= kMaxTries) {
        conversation_->report(Step::failed(PairingTexts::kThreeWrongNumbers));
        cancel();
    }
    return false;
}

void PairingClient::cancel() {
    if (!conversation_) return;
    {
        std::lock_guard guard(conversation_->lock);
        // Set at once so report and every handler stop now; the socket itself is closed on the
        // queue that owns it.
        conversation_->finished = true;
    }
    queue_->async([c = conversation_] { c->close(); });
}

}  // namespace quillon
