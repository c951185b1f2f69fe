#pragma once

#include "base/dnssd.h"
#include "base/serial_queue.h"
#include "encode/encoded_frame.h"
#include "receiver/quillon_wire.h"

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillon {

// What the whole server may hold for all its receivers together.
struct ServerLimits {
    size_t maxConnections = 64;
    size_t maxQueuedBytes = 256u << 20;  // across every receiver's outgoing queue
};

// The TCP service for Mac receivers: announces itself by DNS-SD, greets each receiver, lets it
// subscribe to the picture and the sound, answers pings, and fans pictures and sound out while
// keeping slow receivers from piling up memory. Every network callback and all receiver state
// live on the queue "baravel.quillon.server".
class QuillonServer {
public:
    struct Counts {
        int picture = 0;
        int sound = 0;
    };

    static constexpr size_t kPictureBackPressureBytes = 6u << 20;
    static constexpr size_t kSoundBackPressureBytes = 32u << 20;
    static constexpr size_t kReceiveChunkBytes = 65536;
    // Receivers only send pings, subscriptions and keyframe requests.
    static constexpr size_t kMaxReceivedMessageBytes = 1u << 20;
    // What a queued message costs beyond its bytes: its shared buffer's control block, the
    // vector, the queue slot and the allocator's headers.
    static constexpr size_t kQueuedMessageOverheadBytes = 128;
    // A dropped queue at least this large is handed back to the system at once.
    static constexpr size_t kReleaseToSystemBytes = 4u << 20;
    // Keyframes asked for by receivers that already had a picture come at most this often.
    static constexpr double kKeyframeRequestInterval = 0.5;  // seconds
    static constexpr const char* kServiceType = "_quillon-av._tcp";

    // Where the listener accepts receivers. Tests and tools on one machine use `loopback`.
    enum class Reach { network, loopback };

    // `dnssd` may be null (nothing is announced); `serviceName` is the computer's name.
    QuillonServer(std::shared_ptr<DnsSd> dnssd, std::string serviceName,
                  Reach reach = Reach::network, ServerLimits limits = {});
    ~QuillonServer();

    // Opens the listener on a port the system chooses and announces it. Once only.
    void start();
    // The listening port, 0 before a successful start.
    uint16_t port() const;

    void setPictureSource(const std::string& name, bool screenTiming);
    void send(const EncodedFrame& frame, double captured);
    void sendSound(std::span<const float> samples, int frames, int channels, uint32_t rate,
                   double captured);
    // Main thread: re-announces the TXT record when the sound format changes.
    void setSoundFormat(int rate, int channels);

    Counts counts() const;
    // What every receiver's queue costs together, in bytes.
    size_t queuedBytes() const;
    std::string problem() const;
    // Called on the server's queue whenever some receiver needs a keyframe.
    void setOnKeyframeRequest(std::function<void()> callback);

private:
    struct Client;
    struct Problem;
    using Shared = std::shared_ptr<const std::vector<uint8_t>>;

    void accept();
    void receive(const std::shared_ptr<Client>& client);
    void handle(const std::shared_ptr<Client>& client, const QuillonWire::Message& message);
    void cancel(const std::shared_ptr<Client>& client);
    // Queues one whole message behind the client's earlier ones.
    void transmit(const std::shared_ptr<Client>& client, Shared message);
    void writeNext(const std::shared_ptr<Client>& client);
    void updateCounts();
    void distributePicture(const Shared& message, bool keyframe);
    void distributeSound(const Shared& message);
    // `atOnce` for a receiver's first picture; every other request is coalesced.
    void requestKeyframe(bool atOnce);
    void fireKeyframeRequest();
    bool hasRoomFor(const Client& client, size_t cost, size_t clientLimit) const;
    std::vector<uint8_t> txtRecord() const;

    std::shared_ptr<DnsSd> dnssd_;
    std::string serviceName_;
    Reach reach_;
    ServerLimits limits_;
    std::shared_ptr<Problem> problem_;  // shared with the announcement's error callback
    SerialQueue queue_{"baravel.quillon.server"};

    // Queue only.
    std::unique_ptr<asio::ip::tcp::acceptor> listener_;
    asio::steady_timer acceptRetry_{queue_.context()};
    std::vector<std::shared_ptr<Client>> clients_;
    std::vector<uint8_t> hello_;
    std::function<void()> onKeyframeRequest_;
    asio::steady_timer keyframeTimer_{queue_.context()};
    std::optional<std::chrono::steady_clock::time_point> lastKeyframeRequest_;
    bool keyframeTimerArmed_ = false;
    bool refusing_ = false;  // connections past the limit are being refused

    // Main thread only.
    std::unique_ptr<DnsSdAnnouncement> announcement_;
    int soundRate_ = 0;
    int soundChannels_ = 0;
    bool started_ = false;
    std::atomic<uint16_t> port_{0};

    mutable std::mutex countLock;  // guards counts_
    Counts counts_;
    std::atomic<size_t> queuedBytes_{0};  // written on the queue only
};

}  // namespace quillon
