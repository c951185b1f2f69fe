/*
 * Connects to a server on the loopback address, subscribes, then reads the byte stream on its own
 * thread and cuts it into messages, timing each picture from the capture time carried after its
 * envelope. The constructor sends the one-byte subscription before the reading thread starts.
 * `stop` shuts the socket down so the blocked `recv` returns, and then joins the thread. The
 * destructor calls `stop` before closing the descriptor. `consume` keeps `head_`, `have_` and
 * `total_` between calls, so a message may span any number of reads.
 */
#include "fanout_receiver.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "base/bytes.h"
#include "base/host_time.h"
#include "receiver/quillon_wire.h"

namespace quillon {

namespace wire = QuillonWire;

namespace {
// Envelope plus the picture's capture time.
constexpr size_t kPictureHead = wire::kEnvelopeSize + 8;
}  // namespace

FanoutReceiver::FanoutReceiver(uint16_t port, uint8_t wants) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        throw std::runtime_error("couldn't connect to the server");
    }
    const uint8_t subscription[] = {wants};
    const auto subscribe = wire::message(wire::Kind::subscribe, subscription);
    if (::send(fd_, subscribe.data(), subscribe.size(), MSG_NOSIGNAL) !=
        ssize_t(subscribe.size())) {
        ::close(fd_);
        throw std::runtime_error("couldn't subscribe");
    }
    // Reserving room lets the first 4096 latencies be stored without reallocating on the reading
    // thread.
    latencies_.reserve(4096);
    thread_ = std::thread([this] { read(); });
}

FanoutReceiver::~FanoutReceiver() {
    stop();
    ::close(fd_);
}

void FanoutReceiver::stop() {
    if (!thread_.joinable()) return;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
}

void FanoutReceiver::read() {
    std::vector<uint8_t> chunk(256 * 1024);
    while (true) {
        const ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
        // Zero or a negative count ends the thread: the peer closed, `stop` shut the socket down,
        // or the read failed.
        if (n <= 0) return;
        consume(chunk.data(), size_t(n));
        // Counts every byte read, envelopes included, and not only picture payloads.
        bytes_ += uint64_t(n);
    }
}

void FanoutReceiver::consume(const uint8_t* data, size_t size) {
    while (size > 0) {
        const bool picture = have_ >= 1 && head_[0] == uint8_t(wire::Kind::frame);
        // Until the envelope is complete, bytes go into `head_`. A picture then keeps copying up
        // to its capture time, or up to its whole length if it is shorter. Any other message
        // copies nothing more and is skipped.
        const size_t headWanted = have_ < wire::kEnvelopeSize ? wire::kEnvelopeSize
                                  : picture                   ? std::min(kPictureHead, total_)
                                                              : 0;
        size_t step;
        if (have_ < headWanted) {
            step = std::min(size, headWanted - have_);
            std::memcpy(head_ + have_, data, step);
        } else {
            step = std::min(size, total_ - have_);
        }
        have_ += step;
        data += step;
        size -= step;
        // The length read at offset 1 of the envelope counts the payload only, so the envelope
        // size is added to get the whole message.
        if (have_ == wire::kEnvelopeSize && total_ == 0)
            total_ = wire::kEnvelopeSize + readU32(std::span<const uint8_t>(head_), 1);
        // A message with an empty payload ends here as soon as its envelope is read.
        if (have_ >= wire::kEnvelopeSize && have_ == total_) {
            // A picture too short to hold a capture time still resets the state, but it is not
            // counted or timed.
            if (head_[0] == uint8_t(wire::Kind::frame) && total_ >= kPictureHead) {
                const double now = HostTime::nowSeconds();
                latencies_.push_back(now -
                                     f64(std::span<const uint8_t>(head_), wire::kEnvelopeSize));
                lastPictureAt_ = now;
                ++pictures_;
            }
            have_ = 0;
            total_ = 0;
        }
    }
}

}  // namespace quillon
