#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/probe_process.h"

namespace quillon {

// A few seconds of a moving test pattern with its timecode burnt in, as the ffmpeg program makes
// it: every frame differs from the one before. Motion JPEG, so every frame is a keyframe and
// Xjadeo seeks to any frame at once.
inline std::filesystem::path makeTimecodeClip(const std::filesystem::path& dir) {
    const auto clip = dir / "clip.avi";
    ProbeProcess ffmpeg(
        "/usr/bin/ffmpeg",
        {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "testsrc2=size=640x360:rate=25:duration=4", "-vf",
         "drawtext=timecode='00\\:00\\:00\\:00':rate=25:fontsize=40:fontcolor=white:box=1:"
         "boxcolor=black:x=20:y=20",
         "-c:v", "mjpeg", "-q:v", "8", clip.string()},
        dir);
    const auto result = ffmpeg.wait(std::chrono::seconds(60));
    if (result.exitCode != 0) throw std::runtime_error("ffmpeg made no clip: " + result.err);
    return clip;
}

// The real Xjadeo showing `clip`, driven from its remote control on standard input instead of a
// timecode source: it shows the frame it is told to seek to, and holds it until the next seek.
class XjadeoProcess {
public:
    static constexpr const char* kPath = "/usr/bin/xjadeo";

    explicit XjadeoProcess(const std::filesystem::path& clip) {
        // A socket rather than a pipe, so a write after Xjadeo ended fails instead of raising
        // SIGPIPE.
        int in[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)
            throw std::runtime_error("socketpair failed");
        const std::string log = (clip.parent_path() / "xjadeo.log").string();
        // -R: remote control on standard input; -J: no timecode source; -S: no splash text.
        std::vector<std::string> args{kPath, "-R", "-J", "-S", clip.string()};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int status = posix_spawn(&pid_, kPath, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        control_ = in[1];
        if (status != 0) {
            ::close(control_);
            throw std::runtime_error("couldn't start xjadeo; scripts/setup.sh installs it");
        }
    }

    ~XjadeoProcess() {
        send("quit");
        ::close(control_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    XjadeoProcess(const XjadeoProcess&) = delete;
    XjadeoProcess& operator=(const XjadeoProcess&) = delete;

    void seek(int frame) { send("seek " + std::to_string(frame)); }

private:
    void send(const std::string& command) {
        const std::string line = command + "\n";
        // A closed Xjadeo makes this fail; the test sees that in what it captures.
        [[maybe_unused]] const ssize_t sent =
            ::send(control_, line.data(), line.size(), MSG_NOSIGNAL);
    }

    pid_t pid_ = -1;
    int control_ = -1;
};

}  // namespace quillon
