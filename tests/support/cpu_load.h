#pragma once

// CPU-bound child processes that keep the machine busy while a test runs:
// the load users meet when a build or a few agents share the computer. Each
// runs in a session of its own, as such programs do.
// They are ended by their process ids when the object goes.

#include <sys/types.h>

#include <vector>

namespace testsupport {

class CpuLoad {
public:
    // `processes` spinning children (at least one).
    explicit CpuLoad(int processes);
    ~CpuLoad();
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;

    const std::vector<pid_t>& Pids() const { return pids_; }

private:
    std::vector<pid_t> pids_;
};

}  // namespace testsupport
