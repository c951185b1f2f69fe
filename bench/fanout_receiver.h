#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace quillon {

// A Mac receiver reduced to what the fan-out benchmark measures: a loopback socket read on its
// own thread, counting bytes and pictures, and timing each picture from the time the sender
// wrote into it (its capture time) to the moment its last byte is read.
class FanoutReceiver {
  public:
    FanoutReceiver(uint16_t port, uint8_t wants);
    ~FanoutReceiver();

    FanoutReceiver(const FanoutReceiver&) = delete;
    FanoutReceiver& operator=(const FanoutReceiver&) = delete;

    uint64_t bytes() const { return bytes_; }
    uint64_t pictures() const { return pictures_; }
    // Host seconds at which the last picture was complete; 0 before the first.
    double lastPictureAt() const { return lastPictureAt_; }
    // Only once `stop` has joined the reading thread.
    const std::vector<double>& latencies() const { return latencies_; }
    void stop();

  private:
    void read();
    void consume(const uint8_t* data, size_t size);

    int fd_ = -1;
    std::thread thread_;
    std::atomic<uint64_t> bytes_{0};
    std::atomic<uint64_t> pictures_{0};
    std::atomic<double> lastPictureAt_{0};
    std::vector<double> latencies_;
    // The message being read: its envelope and, for pictures, the start of the payload.
    uint8_t head_[18] = {};
    size_t have_ = 0;
    size_t total_ = 0;
};

}  // namespace quillon
