#pragma once

// CPU-bound child processes that keep the machine busy while a test runs:
// the load users meet when a build or a few agents share the computer. Each
// runs in a session of its own, as such programs do, unless asked to stay in
// the caller's (a build started from the terminal the window was started
// from; a test run's suites beside each other).
// They are ended by their process ids when the object goes.

#include <sys/types.h>

#include <vector>

namespace testsupport {

class CpuLoad {
public:
    enum class Session { OwnEach, Callers };

    // `processes` spinning children (at least one).
    explicit CpuLoad(int processes, Session session = Session::OwnEach);
    ~CpuLoad();
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;

    const std::vector<pid_t>& Pids() const { return pids_; }

    // The processors this process may run on (a run held to two of eight
    // has two), or `otherwise` when the system does not say.
    static int UsableProcessors(int otherwise);

private:
    std::vector<pid_t> pids_;
};

}  // namespace testsupport
