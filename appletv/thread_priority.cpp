#include "thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace quillon {

namespace {

bool tryRealTime(int priority) {
    if (priority <= 0) return false;
    const sched_param param{priority};
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

}  // namespace

void raiseToHighestPriority() {
    const int highest = sched_get_priority_max(SCHED_FIFO);
    if (tryRealTime(highest)) return;
    // Without the capability, RLIMIT_RTPRIO may still allow some real-time priority.
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        tryRealTime(int(limit.rlim_cur < rlim_t(highest) ? limit.rlim_cur : rlim_t(highest)))) {
        return;
    }
    // On Linux a nice value set with the thread's id applies to that thread alone.
    const id_t thread = id_t(gettid());
    for (int nice = -20; nice < 0; ++nice) {
        if (setpriority(PRIO_PROCESS, thread, nice) == 0) return;
    }
}

}  // namespace quillon
