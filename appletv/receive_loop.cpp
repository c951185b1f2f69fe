// The receive loop: reads what viewers send on the link's socket, opens it through the cipher,
// and serves reports, keyframe requests and resend requests. Every datagram is untrusted.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

#include "appletv/packetizer.h"
#include "appletv/thread_priority.h"
#include "base/host_time.h"
#include "base/serial_queue.h"

namespace quillon {

namespace {

// Bounds both the layout message's jitter and how long a stop waits.
constexpr int kPollMs = 100;
constexpr double kNamesInterval = 1.0;
constexpr double kReceiverShown = 2.0;
constexpr double kReceiverForgotten = 10.0;

double secondsBetween(uint64_t earlier, uint64_t later) {
    return later >= earlier ? HostTime::seconds(later - earlier)
                            : -HostTime::seconds(earlier - later);
}

}  // namespace

void Packetizer::setOnKeyframeRequest(std::function<void()> callback) {
    auto shared =
        callback ? std::make_shared<const std::function<void()>>(std::move(callback)) : nullptr;
    std::lock_guard hold(callbackLock);
    onKeyframeRequest_ = std::move(shared);
}

void Packetizer::startRecovery() {
    if (recoveryStarted_) return;
    recoveryStarted_ = true;
    receiveThread_ = std::thread([this] { receiveLoop(); });
}

void Packetizer::stopRecovery() {
    if (!recoveryStarted_) {
        udp_->close();
        return;
    }
    if (!receiveThread_.joinable()) return;
    recoveryStopped_ = true;
    // The loop notices within one poll and closes the socket before it ends.
    receiveThread_.join();
}

void Packetizer::receiveLoop() {
    nameThisThread("quillon.appletv.receive");
    raiseToHighestPriority();
    // Acquire: the socket is closed only after everything the stopping thread saw, such as the
    // silence timer's last send, has happened.
    while (!recoveryStopped_.load(std::memory_order_acquire)) receivePass();
    udp_->close();
}

void Packetizer::receivePass() {
    const uint64_t now = now_();
    const uint64_t namesSent = lastNamesSent_;
    if (namesSent == 0 || secondsBetween(namesSent, now) > kNamesInterval) {
        lastNamesSent_ = now;
        sendNames();
    }
    // A closed socket (-1) is skipped by poll, which then only waits.
    const int fd = udp_->fd();
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, kPollMs) <= 0 || fd < 0) return;

    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // MSG_TRUNC reports a datagram's real length, so one beyond the buffer is seen and dropped
    // rather than read cut short.
    const ssize_t received =
        recvfrom(fd, receiveBuffer_.data(), receiveBuffer_.size(), MSG_TRUNC | MSG_DONTWAIT,
                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (received <= 0 || size_t(received) > receiveBuffer_.size()) return;
    if (fromLength != sizeof from || from.sin_family != AF_INET) return;
    handleDatagram(std::span(receiveBuffer_.data(), size_t(received)), from);
}

void Packetizer::handleDatagram(std::span<uint8_t> datagram, const sockaddr_in& from) {
    // A forgotten viewer is not even answered a key offer.
    if (udp_->isBlocked(from)) return;
    const ssize_t length =
        openDatagram(udp_->fd(), udp_->cipher(), datagram, ssize_t(datagram.size()), &from);
    if (length < 1 || size_t(length) > datagram.size()) return;
    dispatch(datagram.first(size_t(length)), from);
}

void Packetizer::dispatch(std::span<const uint8_t> message, const sockaddr_in& from) {
    if (isStun(message)) return;
    if (const auto report = readReport(message)) {
        takeReport(*report, from);
        return;
    }
    // Requests are served only to live peers: a forgotten or unknown viewer gets nothing.
    if (hasMagic(message, kKeyframeKind)) {
        if (isLivePeer(from)) keyframeRequested();
        return;
    }
    if (const auto request = readResendRequest(message, kAudioResendKind)) {
        if (!isLivePeer(from)) return;
        resend(*request, from, [this](uint32_t seq, std::span<uint8_t> out) {
            return copyAudioPacket(seq, out);
        });
        return;
    }
    if (const auto request = readResendRequest(message, kVideoResendKind)) {
        if (!isLivePeer(from)) return;
        resend(*request, from, [this](uint32_t seq, std::span<uint8_t> out) {
            return copyVideoFragment(seq, out);
        });
    }
}

template <typename Copy>
void Packetizer::resend(const ResendView& request, const sockaddr_in& to, Copy copy) {
    const uint64_t now = now_();
    for (size_t i = 0; i < request.count; ++i) {
        const size_t length = copy(request.at(i), resendBuffer_);
        if (length == 0) continue;
        // Past the budget the rest of the request is dropped; the viewer asks again.
        if (!resendBudget_.take(peerKey(to), length, now)) return;
        sendDatagram(udp_->fd(), udp_->cipher(), std::span(resendBuffer_.data(), length), to);
    }
}

void Packetizer::takeReport(const ReportView& report, const sockaddr_in& from) {
    // A blocked address or a full peer table: the report is not taken.
    if (!udp_->add(from, true, false)) return;
    const AddressText address(from);
    const uint64_t now = now_();
    bool firstReport = false;
    {
        std::lock_guard hold(farLock);
        auto entry = farByAddress_.find(address.view());
        if (entry == farByAddress_.end()) {
            entry = farByAddress_.emplace(std::string(address.view()), Far{}).first;
            entry->second.address = entry->first;
        }
        // The record is replaced as a whole, reusing its strings' storage.
        Far& far = entry->second;
        far.bufferMs = report.bufferMs;
        far.lost = report.lost;
        far.mtc = report.mtc;
        far.heard = now;
        far.kind = report.kind;
        if (report.version) {
            if (!far.version) far.version.emplace();
            assignLenientUTF8(*far.version, *report.version);
        } else {
            far.version.reset();
        }
        if (report.name) {
            if (!far.name) far.name.emplace();
            assignLenientUTF8(*far.name, *report.name);
        } else {
            far.name.reset();
        }
        if (knownReceivers_.find(address.view()) == knownReceivers_.end()) {
            knownReceivers_.emplace(address.view());
            firstReport = true;
        }
    }
    // A new viewer gets the layout message within one poll.
    if (firstReport) lastNamesSent_ = 0;
}

bool Packetizer::isLivePeer(const sockaddr_in& addr) {
    UDPSender::Targets peers;
    const size_t count = udp_->livePeers(peers);
    return std::any_of(peers.begin(), peers.begin() + std::ptrdiff_t(count),
                       [&](const sockaddr_in& peer) { return sameAddress(peer, addr); });
}

void Packetizer::keyframeRequested() {
    std::shared_ptr<const std::function<void()>> callback;
    {
        std::lock_guard hold(callbackLock);
        callback = onKeyframeRequest_;
    }
    if (callback) (*callback)();
}

std::vector<Far> Packetizer::receivers() {
    const uint64_t now = now_();
    std::lock_guard hold(farLock);
    std::erase_if(farByAddress_, [&](const auto& entry) {
        return secondsBetween(entry.second.heard, now) >= kReceiverForgotten;
    });
    std::vector<Far> heard;
    for (const auto& [address, far] : farByAddress_) {
        if (secondsBetween(far.heard, now) < kReceiverShown) heard.push_back(far);
    }
    return heard;
}

void Packetizer::forgetReceiver(std::string_view address) {
    std::lock_guard hold(farLock);
    if (const auto entry = farByAddress_.find(address); entry != farByAddress_.end()) {
        farByAddress_.erase(entry);
    }
}

}  // namespace quillon
