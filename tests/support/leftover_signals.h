#pragma once

#include <csignal>
#include <iterator>
#include <string>

namespace testsupport {

// The signals a program finds ignored when whoever started it did not give
// it a terminal's defaults: a script's background job (`prog &`: SIGINT,
// SIGQUIT), nohup (SIGHUP) and shells without job control (SIGTERM,
// SIGTSTP). While this object lives this process ignores them, as such a
// program would, and so does whatever it forks (also across exec); the
// previous dispositions come back when it goes. Unlike LeftoverSignals it
// leaves SIGCHLD and the mask alone, so it may span a whole window's life.
class IgnoredStopSignals {
public:
    static constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP};
    // Their bits in a "SigIgn" mask (see IgnoredSignals).
    static unsigned long long Mask();

    IgnoredStopSignals();
    ~IgnoredStopSignals();
    IgnoredStopSignals(const IgnoredStopSignals&) = delete;
    IgnoredStopSignals& operator=(const IgnoredStopSignals&) = delete;

private:
    struct sigaction previous_[std::size(kSignals)]{};
};

// What a careless parent may pass on to the programs it starts: SIGCHLD
// ignored (the kernel then reaps their children at once), the stop signals
// of IgnoredStopSignals ignored, and common signals blocked. A process
// forked while this object lives inherits all of it and keeps it across
// exec; the previous state comes back when it goes. Keep the scope to the
// fork: meanwhile this process's own children are reaped behind its back
// too.
class LeftoverSignals {
public:
    LeftoverSignals();
    ~LeftoverSignals();
    LeftoverSignals(const LeftoverSignals&) = delete;
    LeftoverSignals& operator=(const LeftoverSignals&) = delete;

private:
    IgnoredStopSignals stops_;
    struct sigaction child_ {};
    sigset_t mask_{};
};

// The signals that /proc/<pid>/status shows as ignored ("SigIgn") and as
// blocked ("SigBlk") in `status`, as bit masks (bit n-1 for signal n); all
// ones when the line is missing.
unsigned long long IgnoredSignals(const std::string& status);
unsigned long long BlockedSignals(const std::string& status);

}  // namespace testsupport
