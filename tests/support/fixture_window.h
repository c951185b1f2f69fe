/*
 * Starts the fixture window program as a child process, reads the window number it prints on its
 * standard output, and kills it on close() or destruction. xServerReachable and
 * QUILLON_REQUIRE_X_SERVER let a test skip when no X display answers. The constructor spawns the
 * child with its stdout on a pipe, reads one line with a 10-second deadline, and throws when the
 * number is 0. close() kills and reaps the child once, then sets pid_ to -1 so the destructor's
 * call does nothing more.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/probe_process.h"  // eventually()

namespace quillon {

// Whether an X server answers on $DISPLAY; the X11 tests skip without one.
inline bool xServerReachable() {
    // xcb_connect hands back a connection even when it fails, so the error check decides, and the
    // connection is disconnected either way.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reachable;
}

#define QUILLON_REQUIRE_X_SERVER()                                                         \
    do {                                                                                   \
        if (!::quillon::xServerReachable())                                                \
            GTEST_SKIP() << "no X server on DISPLAY; run under scripts/test.sh or Xvfb";   \
    } while (false)

// One window of the fixture program, open from construction until close() or destruction.
class FixtureWindow {
public:
    explicit FixtureWindow(std::vector<std::string> args) {
        int out[2];
        // O_CLOEXEC keeps both pipe ends out of the child; the dup2 action still gives it the
        // write end as stdout, because dup2 clears close-on-exec on the new descriptor.
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        args.insert(args.begin(), QUILLON_FIXTURE_WINDOWS_PATH);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const int status = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (status != 0) {
            ::close(out[0]);
            throw std::runtime_error("couldn't start the fixture");
        }
        // Blocks for up to 10 seconds. A child that prints nothing, exits or prints no digits
        // yields 0, which the next check treats as failure.
        number_ = readNumber(out[0]);
        ::close(out[0]);
        if (number_ == 0) throw std::runtime_error("the fixture opened no window");
    }

    ~FixtureWindow() { close(); }
    FixtureWindow(const FixtureWindow&) = delete;
    FixtureWindow& operator=(const FixtureWindow&) = delete;

    uint32_t number() const { return number_; }
    pid_t pid() const { return pid_; }

    // Ends the program, which closes its window.
    void close() {
        // Makes a second call (close() and then the destructor) and a failed spawn harmless.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    static uint32_t readNumber(int fd) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls in 100 ms slices so the deadline is checked even while nothing arrives; a read of
        // 0 (stdout closed) or an error stops early.
        while (line.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[64];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            line.append(buffer, size_t(n));
        }
        // strtoul stops at the newline, so "12345678\n" gives 12345678; an empty or non-numeric
        // line gives 0.
        return uint32_t(std::strtoul(line.c_str(), nullptr, 10));
    }

    pid_t pid_ = -1;
    uint32_t number_ = 0;
};

}  // namespace quillon
