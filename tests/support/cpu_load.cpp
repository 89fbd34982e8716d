#include "support/cpu_load.h"

#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace testsupport {

CpuLoad::CpuLoad(int processes, Session session) {
    for (int i = 0; i < processes; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Gone with the test even when it dies without cleaning up.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Unless asked otherwise, in a session of its own, as a build or
            // an agent started from another terminal is. With autogroups
            // each session is one scheduling group. Left in the test's
            // session, a spinner is the busy member of a group that also
            // holds the test, its display server, WebKit's processes and the
            // suites started beside it, and whose weight on each core the
            // kernel keeps recomputing: on two cores such a spinner has kept
            // its core for 40 s while other runnable processes (ssh, sshd,
            // kernel workers) got none of it. That is a standstill, not the
            // load users meet. Alone in its session it weighs as one busy
            // process, steadily.
            if (session == Session::OwnEach) ::setsid();
            volatile unsigned long spin = 0;
            for (;;) spin = spin + 1;
        }
        if (pid > 0) pids_.push_back(pid);
    }
}

int CpuLoad::UsableProcessors(int otherwise) {
    cpu_set_t usable;
    CPU_ZERO(&usable);
    return ::sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : otherwise;
}

CpuLoad::~CpuLoad() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
}

}  // namespace testsupport
