/*
 * Finds a thread of this process by its name under /proc/self/task and reports CPU seconds for one
 * thread or for the whole process. A thread's time comes from the scheduler's runtime sum when the
 * kernel lists it, and otherwise from the tick counts in its stat file.
 */
#include "thread_cpu.h"

#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quillon {

namespace {
std::string taskPath(pid_t tid, const char* file) {
    return "/proc/self/task/" + std::to_string(tid) + "/" + file;
}
}  // namespace

std::optional<pid_t> findThread(const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string line;
        // The kernel keeps only 15 bytes of a name, so the wanted name is cut the same way before
        // comparing.
        if (std::getline(comm, line) && line == name.substr(0, 15))
            return pid_t(std::stol(entry.path().filename().string()));
    }
    return std::nullopt;
}

double threadCpuSeconds(pid_t tid) {
    std::ifstream sched(taskPath(tid, "sched"));
    for (std::string line; std::getline(sched, line);) {
        if (line.rfind("se.sum_exec_runtime", 0) != 0) continue;
        // For example, "se.sum_exec_runtime : 1234.5" gives 1.2345 s.
        return std::stod(line.substr(line.find(':') + 1)) / 1000.0;  // milliseconds there
    }
    // Fields 14 and 15 of stat, after the parenthesised name (which may hold spaces).
    std::ifstream statFile(taskPath(tid, "stat"));
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // Skipping ") " leaves the stream at field 3, the state. The loop then skips fields 3 to 13,
    // so utime and stime are read next.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;
    long long utime = 0, stime = 0;
    fields >> utime >> stime;
    // Clock ticks are turned into seconds with the system's ticks per second.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace quillon
