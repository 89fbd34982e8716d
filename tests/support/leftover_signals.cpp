/*
 * Changes this process's signal state for an object's lifetime, keeping the old state in the
 * object to put back, and reads the resulting masks from the text of a /proc status file.
 */
#include "support/leftover_signals.h"

#include <cstring>

namespace testsupport {
namespace {

unsigned long long SignalLine(const std::string& status, const char* name) {
    const std::string key = std::string("\n") + name + ":";
    const auto at = ("\n" + status).find(key);
    if (at == std::string::npos) return ~0ull;
    // `at` counts the newline put in front of `status`, hence the -1: reading starts right after
    // the colon and stops at the line's end.
    return std::stoull(status.substr(at + key.size() - 1), nullptr, 16);
}

}  // namespace

unsigned long long IgnoredStopSignals::Mask() {
    unsigned long long mask = 0;
    // SIGINT (2) sets bit 1, so it adds 0x2.
    for (int s : kSignals) mask |= 1ull << (s - 1);
    return mask;
}

IgnoredStopSignals::IgnoredStopSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &ignore, &previous_[i]);
}

IgnoredStopSignals::~IgnoredStopSignals() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
}

LeftoverSignals::LeftoverSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGCHLD, &ignore, &child_);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int s : {SIGHUP, SIGINT, SIGTERM, SIGCHLD, SIGWINCH, SIGALRM, SIGUSR1}) sigaddset(&blocked, s);
    ::sigprocmask(SIG_BLOCK, &blocked, &mask_);
}

// The member stops_ is destroyed after this body, so a SIGTERM unblocked here is still ignored and
// gets dropped.
LeftoverSignals::~LeftoverSignals() {
    ::sigprocmask(SIG_SETMASK, &mask_, nullptr);
    ::sigaction(SIGCHLD, &child_, nullptr);
}

unsigned long long IgnoredSignals(const std::string& status) { return SignalLine(status, "SigIgn"); }
unsigned long long BlockedSignals(const std::string& status) { return SignalLine(status, "SigBlk"); }

}  // namespace testsupport
