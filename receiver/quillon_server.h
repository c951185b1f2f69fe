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
#include <span>
#include <string>
#include <vector>

namespace quillon {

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
    static constexpr const char* kServiceType = "_quillon-av._tcp";

    // Where the listener accepts receivers. Tests and tools on one machine use `loopback`.
    enum class Reach { network, loopback };

    // `dnssd` may be null (nothing is announced); `serviceName` is the computer's name.
    QuillonServer(std::shared_ptr<DnsSd> dnssd, std::string serviceName,
                  Reach reach = Reach::network);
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
    void requestKeyframe();
    std::vector<uint8_t> txtRecord() const;

    std::shared_ptr<DnsSd> dnssd_;
    std::string serviceName_;
    Reach reach_;
    std::shared_ptr<Problem> problem_;  // shared with the announcement's error callback
    SerialQueue queue_{"baravel.quillon.server"};

    // Queue only.
    std::unique_ptr<asio::ip::tcp::acceptor> listener_;
    asio::steady_timer acceptRetry_{queue_.context()};
    std::vector<std::shared_ptr<Client>> clients_;
    std::vector<uint8_t> hello_;
    std::function<void()> onKeyframeRequest_;

    // Main thread only.
    std::unique_ptr<DnsSdAnnouncement> announcement_;
    int soundRate_ = 0;
    int soundChannels_ = 0;
    bool started_ = false;
    std::atomic<uint16_t> port_{0};

    mutable std::mutex countLock;  // guards counts_
    Counts counts_;
};

}  // namespace quillon
