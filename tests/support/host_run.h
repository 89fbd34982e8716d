#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// The session host binary running under a pseudo-terminal of the test, the
// way the application runs it.
class HostRun {
public:
    // Runs brisquel_session_host with `arguments`; `prefix` (e.g. setpriv ...)
    // goes in front when not empty.
    explicit HostRun(const std::vector<std::string>& arguments, const std::vector<std::string>& prefix = {},
                     unsigned short rows = 24, unsigned short cols = 80);
    ~HostRun();
    HostRun(const HostRun&) = delete;
    HostRun& operator=(const HostRun&) = delete;

    void Type(const std::string& bytes);
    void Resize(unsigned short rows, unsigned short cols);
    // Reads output until it contains `needle` (true) or the time is up.
    bool WaitFor(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Reads until the program ends; its exit code, or -1 when it did not end in time.
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // One read of at most `most` bytes of output, waiting up to `timeoutMs`
    // for it; the bytes read.
    std::size_t Read(std::size_t most, int timeoutMs);
    void Kill(int sig);
    bool Exited() const { return exited_; }

    const std::string& Output() const { return output_; }
    pid_t Pid() const { return pid_; }

private:
    void Pump(int timeoutMs);

    pid_t pid_ = -1;
    int master_ = -1;
    bool exited_ = false;
    int code_ = -1;
    std::string output_;
};

std::string SessionHostPath();

// The live children of this process whose command name (as /proc shows it,
// at most 15 characters) is `name`.
std::vector<pid_t> ChildrenNamed(const std::string& name);

// The process id of the daemon listening at `socket`; -1 when none answers.
pid_t DaemonPid(const std::string& socket);
// Makes this process the reaper of every orphan below it (on: true), so the
// session daemons a test starts can be waited for; false when refused.
bool BecomeSubreaper(bool on = true);
// Waits (as subreaper) until `pid` has ended and is reaped; false on time-out.
bool ReapWithin(pid_t pid, std::chrono::milliseconds timeout);
// Reaps whatever children have ended so far.
void ReapFinished();
// Ends (SIGKILL) and reaps the daemon behind each socket that still answers,
// then whatever else has ended, and removes each socket nobody listens on
// with its agent's files: no session outlives a test, nor its files.
void EndDaemons(const std::vector<std::string>& sockets);

}  // namespace testsupport
