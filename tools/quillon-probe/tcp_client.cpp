/*
 * Opens a client TCP connection with a bounded connect time and sends byte spans in full.
 * connectTcp resolves the host and tries each address in turn with a non-blocking connect awaited
 * by poll. It returns the first socket that connects, switched back to blocking with Nagle off.
 * TcpClient owns the descriptor and closes it on destruction.
 */
#include "tcp_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace quillon {

TcpClient::~TcpClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool TcpClient::sendAll(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE. Short sends loop over the remaining bytes.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes sent counts as failure, so the loop cannot spin.
        if (n <= 0) return false;
        bytes = bytes.subspan(size_t(n));
    }
    return true;
}

namespace {

struct AddrInfoFree {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

// Connects one address without blocking longer than `timeoutMs`; the error number on failure.
int connectOne(const addrinfo& address, int timeoutMs, int& fdOut) {
    // Holding the socket in a TcpClient closes it on every early return; release hands it out only
    // on success.
    TcpClient socket(::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                              address.ai_protocol));
    if (socket.fd() < 0) return errno;
    if (::connect(socket.fd(), address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return errno;
        // An in-progress connect completes when the socket becomes writable, and SO_ERROR then
        // holds its outcome.
        pollfd waiting{socket.fd(), POLLOUT, 0};
        int ready;
        do ready = ::poll(&waiting, 1, timeoutMs);
        while (ready < 0 && errno == EINTR);
        if (ready == 0) return ETIMEDOUT;
        int error = 0;
        socklen_t length = sizeof error;
        if (ready < 0 || ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return errno;
        if (error != 0) return error;
    }
    // Blocking from here on; the probe waits with poll before it reads.
    ::fcntl(socket.fd(), F_SETFL, ::fcntl(socket.fd(), F_GETFL) & ~O_NONBLOCK);
    // TCP_NODELAY sends small messages such as pings at once instead of holding them to coalesce.
    const int on = 1;
    ::setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    fdOut = socket.release();
    return 0;
}

}  // namespace

std::variant<TcpClient, std::string> connectTcp(const std::string& host, uint16_t port,
                                                double timeoutSeconds) {
    const std::string where = host + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (status != 0) return "Couldn't find " + host + " (" + gai_strerror(status) + ").";
    std::unique_ptr<addrinfo, AddrInfoFree> addresses(found);
    int lastError = 0;
    for (const addrinfo* a = addresses.get(); a; a = a->ai_next) {
        int fd = -1;
        // The timeout applies per address, so two unreachable addresses at 5 s each can take about
        // 10 s. The error reported is the last address's.
        lastError = connectOne(*a, int(timeoutSeconds * 1000), fd);
        if (lastError == 0) return TcpClient(fd);
    }
    return "Couldn't connect to " + where + " (" + std::strerror(lastError) + ").";
}

}  // namespace quillon
