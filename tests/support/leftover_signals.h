#pragma once

#include <csignal>
#include <string>

namespace testsupport {

// What a careless parent may pass on to the programs it starts: SIGCHLD
// ignored (the kernel then reaps their children at once) and common signals
// blocked. A process forked while this object lives inherits both and keeps
// them across exec; the previous state comes back when it goes. Keep the
// scope to the fork: meanwhile this process's own children are reaped
// behind its back too.
class LeftoverSignals {
public:
    LeftoverSignals();
    ~LeftoverSignals();
    LeftoverSignals(const LeftoverSignals&) = delete;
    LeftoverSignals& operator=(const LeftoverSignals&) = delete;

private:
    struct sigaction child_ {};
    sigset_t mask_{};
};

// The signals that /proc/<pid>/status shows as ignored ("SigIgn") and as
// blocked ("SigBlk") in `status`, as bit masks (bit n-1 for signal n); all
// ones when the line is missing.
unsigned long long IgnoredSignals(const std::string& status);
unsigned long long BlockedSignals(const std::string& status);

}  // namespace testsupport
