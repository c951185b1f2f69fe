/*
 * Runs the receiver service on one serial queue. `start` opens the listener there and then
 * announces it, and each accepted connection becomes a Client that is sent the hello first and
 * then read without pause. Incoming bytes are split by `wire::take` and handled as subscriptions,
 * keyframe requests or pings. Pictures and sound are built on the caller's thread, handed to the
 * queue and fanned out through `transmit` and `writeNext`, which keep one write in flight per
 * client and track bytes per client and in total. A slow picture receiver skips to the next
 * keyframe, while a slow sound receiver is dropped, and keyframe requests are coalesced to one per
 * interval.
 */
#include "quillon_server.h"

#include "base/host_time.h"
#include "receiver/server_texts.h"

#include <asio/ip/v6_only.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <malloc.h>

#include <array>
#include <cstdio>
#include <deque>

namespace quillon {

using asio::ip::tcp;
namespace wire = QuillonWire;

namespace {

// A 1000-byte message costs 1128. Both `transmit` and the write completion use this, so the two
// totals return to zero.
size_t costOf(const std::vector<uint8_t>& message) {
    return message.size() + QuillonServer::kQueuedMessageOverheadBytes;
}

// The length a partly received message announces, once its envelope is in.
std::optional<size_t> announcedLength(const std::vector<uint8_t>& buffer) {
    // Byte 0 is the kind and bytes 1 to 4 a big-endian payload length; for example 00 00 01 00
    // announces 256. Fewer bytes than an envelope announce nothing yet.
    if (buffer.size() < wire::kEnvelopeSize) return std::nullopt;
    return (size_t(buffer[1]) << 24) | (size_t(buffer[2]) << 16) | (size_t(buffer[3]) << 8) |
           size_t(buffer[4]);
}

}  // namespace

// Set from the announcement callback and from `start`, and read by `problem()`; the lock keeps a
// reader from seeing a half-written string.
struct QuillonServer::Problem {
    std::mutex lock;  // guards text
    std::string text;

    void set(std::string sentence) {
        std::lock_guard guard(lock);
        text = std::move(sentence);
    }
};

struct QuillonServer::Client {
    explicit Client(tcp::socket s) : socket(std::move(s)) {}

    tcp::socket socket;
    // Bytes received but not yet forming a whole message.
    std::vector<uint8_t> buffer;
    std::array<uint8_t, kReceiveChunkBytes> chunk;
    std::deque<Shared> outbox;  // the front one is being written
    size_t pendingBytes = 0;  // what the outbox costs, overhead included
    // Bitmask taken from the first byte of the last subscribe.
    uint8_t wants = 0;
    // Starts true, so the first picture a client gets is a keyframe.
    bool waitingForKeyframe = true;
    bool askedAtOnce = false;  // its first picture was asked for without waiting
    // `updateCounts` and the distributors skip clients that are not ready.
    bool ready = false;
    // Handlers still pending after `cancel` see this and stop.
    bool cancelled = false;
};

// Until `setPictureSource`, the hello carries an empty name and no screen timing.
QuillonServer::QuillonServer(std::shared_ptr<DnsSd> dnssd, std::string serviceName, Reach reach,
                             ServerLimits limits)
    : dnssd_(std::move(dnssd)),
      serviceName_(std::move(serviceName)),
      reach_(reach),
      limits_(limits),
      problem_(std::make_shared<Problem>()),
      hello_(wire::helloPayload("", false)) {}

// The announcement goes first on this thread, then `sync` closes the timers, listener and sockets
// on the queue thread before the queue stops.
QuillonServer::~QuillonServer() {
    announcement_.reset();
    queue_.sync([this] {
        acceptRetry_.cancel();
        keyframeTimer_.cancel();
        if (listener_) listener_->close();
        for (auto& client : clients_) client->socket.close();
        clients_.clear();
    });
    queue_.stop();
}

void QuillonServer::start() {
    // A second call returns even when the first one failed.
    if (started_) return;
    started_ = true;
    std::error_code error;
    // `sync` so `error` and `port_` are settled before announcing.
    queue_.sync([&] {
        auto acceptor = std::make_unique<tcp::acceptor>(queue_.context());
        // One dual-stack socket where IPv6 exists, else IPv4 alone.
        tcp::endpoint endpoint(tcp::v6(), 0);
        // Clearing v6_only lets IPv4 receivers reach the same socket as mapped addresses; if
        // either step fails, the IPv4 fallback below takes over.
        if (reach_ == Reach::network) {
            acceptor->open(endpoint.protocol(), error);
            if (!error) acceptor->set_option(asio::ip::v6_only(false), error);
        }
        if (reach_ == Reach::loopback || error) {
            acceptor = std::make_unique<tcp::acceptor>(queue_.context());
            endpoint = reach_ == Reach::loopback ? tcp::endpoint(asio::ip::address_v4::loopback(), 0)
                                                 : tcp::endpoint(tcp::v4(), 0);
            error.clear();
            acceptor->open(endpoint.protocol(), error);
        }
        if (!error) acceptor->bind(endpoint, error);
        if (!error) acceptor->listen(asio::socket_base::max_listen_connections, error);
        // On failure `listener_` stays null and `port_` stays 0.
        if (error) return;
        port_ = acceptor->local_endpoint().port();
        listener_ = std::move(acceptor);
        accept();
    });
    if (error) {
        problem_->set(serverTexts::couldNotOpen(error.message()));
        return;
    }
    // Without DNS-SD the listener still runs; receivers must be given the port some other way.
    if (!dnssd_) return;
    announcement_ = dnssd_->announce({serviceName_, kServiceType, ""}, port_, txtRecord(),
                                     [problem = problem_](const std::string& text) {
                                         if (text.empty()) {
                                             problem->set("");  // announced again
                                         } else if (text == kDnsSdNoDaemon) {
                                             problem->set(serverTexts::kNoAvahiDaemon);
                                         } else {
                                             problem->set(serverTexts::couldNotAnnounce(text));
                                         }
                                     });
}

// Atomic, so any thread may read it.
uint16_t QuillonServer::port() const { return port_; }

std::string QuillonServer::problem() const {
    std::lock_guard guard(problem_->lock);
    return problem_->text;
}

size_t QuillonServer::queuedBytes() const { return queuedBytes_; }

QuillonServer::Counts QuillonServer::counts() const {
    std::lock_guard guard(countLock);
    return counts_;
}

// Assigned on the queue so it never races with `fireKeyframeRequest`.
void QuillonServer::setOnKeyframeRequest(std::function<void()> callback) {
    queue_.async([this, callback = std::move(callback)] { onKeyframeRequest_ = callback; });
}

// Only receivers accepted after this get the new hello; connected ones keep the one they were
// greeted with.
void QuillonServer::setPictureSource(const std::string& name, bool screenTiming) {
    queue_.async([this, hello = wire::helloPayload(name, screenTiming)] { hello_ = hello; });
}

// Before `setSoundFormat`, both values are "0".
std::vector<uint8_t> QuillonServer::txtRecord() const {
    return wire::txt({{"rate", std::to_string(soundRate_)}, {"ch", std::to_string(soundChannels_)}});
}

void QuillonServer::setSoundFormat(int rate, int channels) {
    // An unchanged format re-announces nothing; before `start` there is no announcement, and
    // `start` reads the stored values.
    if (rate == soundRate_ && channels == soundChannels_) return;
    soundRate_ = rate;
    soundChannels_ = channels;
    if (announcement_) announcement_->setTxt(txtRecord());
}

// Accepting and reading -------------------------------------------------------------------------

void QuillonServer::accept() {
    listener_->async_accept([this](std::error_code error, tcp::socket socket) {
        // Closing the listener aborts the pending accept; no new accept is armed then.
        if (error == asio::error::operation_aborted || !listener_) return;
        if (error) {
            // Out of descriptors, say: wait a little instead of spinning on the failure.
            acceptRetry_.expires_after(std::chrono::milliseconds(100));
            acceptRetry_.async_wait([this](std::error_code waitError) {
                if (!waitError && listener_) accept();
            });
            return;
        }
        std::error_code ignored;
        // Past `maxConnections` the socket is closed at once and accepting goes on.
        if (clients_.size() >= limits_.maxConnections) {
            // Said once per flood, not once per connection.
            if (!refusing_) {
                std::fprintf(stderr, "quillon: %zu receivers are connected; refusing more\n",
                             clients_.size());
            }
            refusing_ = true;
            socket.close(ignored);
            accept();
            return;
        }
        // Cleared so the next flood is reported again.
        refusing_ = false;
        socket.set_option(tcp::no_delay(true), ignored);
        auto client = std::make_shared<Client>(std::move(socket));
        clients_.push_back(client);
        // An accepted socket is already connected: it is ready at once.
        client->ready = true;
        // The hello is queued before reading starts, so it is always the first message a receiver
        // gets.
        transmit(client, std::make_shared<const std::vector<uint8_t>>(
                             wire::message(wire::Kind::hello, hello_)));
        receive(client);
        accept();
    });
}

// One read is outstanding per client; the captured shared pointer keeps the Client alive until its
// handler runs.
void QuillonServer::receive(const std::shared_ptr<Client>& client) {
    client->socket.async_read_some(
        asio::buffer(client->chunk), [this, client](std::error_code error, size_t n) {
            if (client->cancelled) return;
            if (n > 0) {
                client->buffer.insert(client->buffer.end(), client->chunk.begin(),
                                      client->chunk.begin() + std::ptrdiff_t(n));
                // A large message is no receiver's: the connection goes before it piles up.
                const auto tooLarge = [&] {
                    // Checked before parsing, so a 2 MiB announcement drops the connection with
                    // only its envelope in. The second check catches an oversized message that
                    // arrived behind complete ones.
                    return announcedLength(client->buffer).value_or(0) > kMaxReceivedMessageBytes;
                };
                if (tooLarge()) {
                    cancel(client);
                    return;
                }
                for (const auto& message : wire::take(client->buffer)) {
                    handle(client, message);
                    // Stops handling the rest once the client is gone.
                    if (client->cancelled) return;
                }
                if (tooLarge()) {
                    cancel(client);
                    return;
                }
            }
            // Bytes that came with the error are handled first; the connection goes after.
            if (error) {
                cancel(client);
                return;
            }
            receive(client);
        });
}

void QuillonServer::handle(const std::shared_ptr<Client>& client, const wire::Message& message) {
    const auto& payload = message.payload;
    switch (message.kind) {
        case wire::Kind::subscribe:
            // An empty subscribe is ignored; otherwise its first byte replaces the whole bitmask.
            if (payload.empty()) return;
            client->wants = payload[0];
            updateCounts();
            if (client->wants & wire::kWantsPicture) {
                client->waitingForKeyframe = true;
                // A client's first picture subscription asks at once; later ones are coalesced.
                requestKeyframe(!client->askedAtOnce);
                client->askedAtOnce = true;
            }
            return;
        case wire::Kind::keyframe:
            // The client now skips pictures until a keyframe reaches it.
            client->waitingForKeyframe = true;
            requestKeyframe(false);
            return;
        case wire::Kind::ping: {
            // A ping under 8 bytes gets no answer; the pong echoes its first 8 bytes with this
            // host's clock.
            if (payload.size() < 8) return;
            auto pong = std::make_shared<const std::vector<uint8_t>>(
                wire::pongMessage(payload, HostTime::nowSeconds()));
            // A receiver that pings but never reads would otherwise grow its queue without end.
            if (!hasRoomFor(*client, costOf(*pong), kSoundBackPressureBytes)) return;
            transmit(client, std::move(pong));
            return;
        }
        default:
            return;  // hello, frame, pong and sound are not for us
    }
}

void QuillonServer::cancel(const std::shared_ptr<Client>& client) {
    // Safe to call twice; a failed write after a failed read lands here again and returns.
    if (client->cancelled) return;
    client->cancelled = true;
    std::error_code ignored;
    client->socket.close(ignored);
    std::erase(clients_, client);
    updateCounts();
}

void QuillonServer::updateCounts() {
    Counts counted;
    for (const auto& client : clients_) {
        // Only ready clients count; the pair is swapped in under `countLock` so `counts()` sees
        // both numbers from one pass.
        if (!client->ready) continue;
        if (client->wants & wire::kWantsPicture) ++counted.picture;
        if (client->wants & wire::kWantsSound) ++counted.sound;
    }
    std::lock_guard guard(countLock);
    counts_ = counted;
}

// One receiver could otherwise ask for a keyframe with every picture and spoil everyone's
// picture; requests inside the interval become one request at its end.
void QuillonServer::requestKeyframe(bool atOnce) {
    const auto now = std::chrono::steady_clock::now();
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(kKeyframeRequestInterval));
    // For example, last fired at 10.0 s, a request at 10.2 s arms the timer for 10.5 s, and
    // requests until then return at the next check.
    if (atOnce || !lastKeyframeRequest_ || now - *lastKeyframeRequest_ >= interval) {
        fireKeyframeRequest();
        return;
    }
    if (keyframeTimerArmed_) return;
    keyframeTimerArmed_ = true;
    keyframeTimer_.expires_at(*lastKeyframeRequest_ + interval);
    keyframeTimer_.async_wait([this](std::error_code error) {
        // A cancelled timer completes with an error and so does not fire twice.
        if (!error) fireKeyframeRequest();
    });
}

void QuillonServer::fireKeyframeRequest() {
    // A request made now also answers the one waiting for the interval to end.
    if (keyframeTimerArmed_) keyframeTimer_.cancel();
    keyframeTimerArmed_ = false;
    lastKeyframeRequest_ = std::chrono::steady_clock::now();
    if (onKeyframeRequest_) onKeyframeRequest_();
}

bool QuillonServer::hasRoomFor(const Client& client, size_t cost, size_t clientLimit) const {
    // The client check ignores the new cost, so one message may take it past its limit; the total
    // includes it. A picture client at exactly 6 MiB still gets one more.
    return client.pendingBytes <= clientLimit && queuedBytes_ + cost <= limits_.maxQueuedBytes;
}

// Sending ---------------------------------------------------------------------------------------

void QuillonServer::transmit(const std::shared_ptr<Client>& client, Shared message) {
    client->pendingBytes += costOf(*message);
    queuedBytes_ += costOf(*message);
    client->outbox.push_back(std::move(message));
    // A write starts only when the outbox was empty; otherwise the completion chain reaches it,
    // keeping one `async_write` per socket.
    if (client->outbox.size() == 1) writeNext(client);
}

void QuillonServer::writeNext(const std::shared_ptr<Client>& client) {
    // The message stays at the front until its write completes, which keeps its buffer alive for
    // asio.
    const Shared& message = client->outbox.front();
    asio::async_write(client->socket, asio::buffer(*message),
                      [this, client](std::error_code error, size_t) {
                          // The sent message is settled first; on error the rest of the outbox is
                          // settled with it.
                          const size_t sent = costOf(*client->outbox.front());
                          client->pendingBytes -= sent;
                          queuedBytes_ -= sent;
                          client->outbox.pop_front();
                          if (error) {
                              // A failed send means a broken connection: settle and drop it.
                              const size_t dropped = client->pendingBytes;
                              queuedBytes_ -= dropped;
                              client->outbox.clear();
                              client->pendingBytes = 0;
                              cancel(client);
                              // A queue of many small messages leaves the heap in pieces the
                              // allocator keeps; give them back.
                              if (dropped >= kReleaseToSystemBytes) ::malloc_trim(0);
                          } else if (!client->outbox.empty()) {
                              writeNext(client);
                          }
                      });
}

void QuillonServer::send(const EncodedFrame& frame, double captured) {
    // Built on the caller's thread; the one shared buffer serves every client.
    auto message = std::make_shared<const std::vector<uint8_t>>(wire::frameMessage(frame, captured));
    queue_.async([this, message, keyframe = frame.keyframe] { distributePicture(message, keyframe); });
}

void QuillonServer::distributePicture(const Shared& message, bool keyframe) {
    bool keyframeNeeded = false;
    for (const auto& client : clients_) {
        if (!client->ready || !(client->wants & wire::kWantsPicture)) continue;
        // A client over its limit misses this picture, and later deltas would depend on it, so it
        // waits for a keyframe.
        if (!hasRoomFor(*client, costOf(*message), kPictureBackPressureBytes)) {
            client->waitingForKeyframe = true;
            keyframeNeeded = true;
            continue;
        }
        if (client->waitingForKeyframe) {
            // A waiting client skips deltas; the first keyframe ends its wait.
            if (!keyframe) {
                keyframeNeeded = true;
                continue;
            }
            client->waitingForKeyframe = false;
        }
        transmit(client, message);
    }
    // However many clients wait, this makes one request.
    if (keyframeNeeded) requestKeyframe(false);
}

void QuillonServer::sendSound(std::span<const float> samples, int frames, int channels,
                              uint32_t rate, double captured) {
    // No sound subscriber means nothing is built; invalid shapes are dropped by `soundMessage`.
    if (counts().sound < 1) return;
    auto built = wire::soundMessage(samples, frames, channels, rate, captured);
    if (!built) return;
    auto message = std::make_shared<const std::vector<uint8_t>>(std::move(*built));
    queue_.async([this, message] { distributeSound(message); });
}

void QuillonServer::distributeSound(const Shared& message) {
    // Copy: cancelling a client removes it from the list.
    const auto clients = clients_;
    for (const auto& client : clients) {
        if (!client->ready || !(client->wants & wire::kWantsSound)) continue;
        // Unlike pictures, a sound receiver over its limit is dropped rather than skipped.
        if (!hasRoomFor(*client, costOf(*message), kSoundBackPressureBytes)) {
            cancel(client);
            continue;
        }
        transmit(client, message);
    }
}

}  // namespace quillon
