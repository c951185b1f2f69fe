#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace quillon {

// The id of this process's thread named `name` (as /proc shows it: cut to 15 bytes).
std::optional<pid_t> findThread(const std::string& name);

// CPU seconds (user and system) that thread `tid` of this process has used so far: from the
// scheduler's nanosecond sum when the kernel shows it, else from the clock ticks of its stat.
double threadCpuSeconds(pid_t tid);

// CPU seconds (user and system) used by the whole process so far.
double processCpuSeconds();

}  // namespace quillon
