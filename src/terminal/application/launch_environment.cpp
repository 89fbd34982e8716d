/*
 * Runs the user's login shell once in a folder and keeps the environment it ends up with. Start
 * forks the shell through Spawn and leaves a detached thread in Capture, which reads the pipes,
 * enforces the limits and reaps the child. The caller owns the State and the thread has only a
 * weak pointer, so dropping the State cancels the capture. On success Capture fills `environment`
 * and then sets `ready`; after a failure `ready` just stays false.
 */
#include "terminal/application/launch_environment.h"

#include "shared/core/process_setup.h"
#include "terminal/application/agent_command_line.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace terminal::application {
namespace {

using Clock = std::chrono::steady_clock;

// A pid of -1 means that nothing was started. Whoever holds a started child must close both pipe
// ends and reap it.
struct Child {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

// Starts the shell as the leader of a new process group with its standard
// input closed, so that one kill reaches everything its start-up files ran.
Child Spawn(const std::string& directory) {
    std::vector<std::string> args{LoginShellProgram(), "-lic", LaunchEnvironment::Script()};
    std::vector<std::string> env = LaunchEnvironment::ChildEnvironment();
    // The pointer arrays are built before the fork: in a process with several threads the child
    // should not allocate memory before execve. They point into `args` and `env`, which must not
    // change from here on.
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2], err[2];
    // Close-on-exec keeps the pipes out of other programs this process starts; the dup2 calls in
    // the child make copies without that flag.
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return {};
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        shared::core::PrepareChildForExec();
        // A start-up file that reads standard input gets end of file at once instead of waiting
        // for a user.
        int null = ::open("/dev/null", O_RDONLY);
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) ::_exit(127);
        if (::chdir(directory.c_str()) != 0) ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return {};
    }
    // Also from here, so that a kill right after the fork finds the group.
    ::setpgid(pid, pid);
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);
    return {pid, out[0], err[0]};
}

// Reads what is there; false once the pipe is closed. Output beyond the limit
// is read and dropped, so the shell never blocks on a full pipe.
bool Drain(int& fd, std::string* keep, std::size_t limit) {
    if (fd < 0) return false;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            // Appends while the size is still within the limit, so the string can pass it by up to
            // one chunk. That overshoot is how Capture notices too much output.
            if (keep && keep->size() <= limit) keep->append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        ::close(fd);
        // poll ignores negative descriptors, so a closed pipe no longer wakes the loop in Capture.
        fd = -1;
        return false;
    }
}

void Capture(Child child, std::weak_ptr<LaunchEnvironment::State> weak, LaunchEnvironment::Limits limits) {
    const Clock::time_point start = Clock::now();
    std::string output;
    bool killed = false;
    int status = 0;
    bool reaped = false;
    while (!reaped) {
        // With both pipes closed, poll simply sleeps for the interval, which keeps waitpid from
        // spinning.
        pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
        ::poll(fds, 2, static_cast<int>(limits.poll.count()));
        Drain(child.out, &output, limits.outputBytes);
        // Error output is read only to keep the shell from blocking on it.
        Drain(child.err, nullptr, 0);
        // The shell may leave the pipes to a background child: its own exit
        // ends the capture.
        pid_t done = ::waitpid(child.pid, &status, WNOHANG);
        if (done == child.pid) {
            reaped = true;
        } else if (done < 0 && errno != EINTR) {
            // Someone else reaped it: its status is unknown, so nothing counts.
            reaped = killed = true;
        } else if (!killed &&
                   (weak.expired() || output.size() > limits.outputBytes || Clock::now() - start > limits.time)) {
            ::kill(-child.pid, SIGKILL);
            // The loop goes on after the kill until waitpid has reaped the shell, so no zombie is
            // left.
            killed = true;
        }
    }
    Drain(child.out, &output, limits.outputBytes);
    if (child.out >= 0) ::close(child.out);
    if (child.err >= 0) ::close(child.err);
    // Whatever the shell left running in its group goes with it.
    ::kill(-child.pid, SIGKILL);

    std::shared_ptr<LaunchEnvironment::State> state = weak.lock();
    // Only a shell that exited by itself with status 0 counts, since a cut or failed run could
    // give a partial environment.
    if (!state || killed || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return;
    state->environment = LaunchEnvironment::Parse(output);
    // The release store publishes `environment`: a reader that sees `ready` true with an acquire
    // load also sees the finished list.
    if (!state->environment.empty()) state->ready.store(true, std::memory_order_release);
}

}  // namespace

const std::string& LaunchEnvironment::Marker() {
    // The length is given because the text starts and ends with a NUL: 19 characters and two NULs
    // make 21. It must match the bytes Script prints.
    static const std::string marker = std::string("\0BRISQUEL_LAUNCH_ENV\0", 21);
    return marker;
}

// The marker separates the environment from whatever start-up files print. With -0, values that
// contain newlines stay whole.
const char* LaunchEnvironment::Script() { return "printf '\\0BRISQUEL_LAUNCH_ENV\\0'; exec /usr/bin/env -0"; }

std::vector<std::string> LaunchEnvironment::Parse(const std::string& output) {
    std::vector<std::string> entries;
    std::size_t at = output.find(Marker());
    if (at == std::string::npos) return entries;
    at += Marker().size();
    for (std::size_t end = output.find('\0', at); end != std::string::npos; end = output.find('\0', at)) {
        // After the marker, "A=1", NUL, "junk", NUL, "B=2" yields only A=1: "junk" has no '=' and
        // "B=2" no closing NUL.
        std::string entry = output.substr(at, end - at);
        if (entry.find('=') != std::string::npos) entries.push_back(std::move(entry));
        at = end + 1;
    }
    return entries;
}

std::vector<std::string> LaunchEnvironment::ChildEnvironment() {
    const std::vector<std::pair<std::string, std::string>> set = {
        {"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"TERM_PROGRAM", "Brisquel"}};
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (name == "NO_COLOR" || name == "COLORFGBG" || shared::core::IsOwnEnvironmentEntry(entry)) continue;
        bool replaced = false;
        // A name from `set` is left out here and added once at the end, so TERM=dumb becomes
        // TERM=xterm-256color with no duplicate.
        for (const auto& [key, value] : set) replaced = replaced || key == name;
        if (!replaced) env.push_back(std::move(entry));
    }
    for (const auto& [key, value] : set) env.push_back(key + "=" + value);
    return env;
}

std::shared_ptr<LaunchEnvironment::State> LaunchEnvironment::Start(const std::string& directory,
                                                                   const Limits& limits) {
    auto state = std::make_shared<State>();
    Child child = Spawn(directory);
    // Nothing was started, so the caller gets a state that never becomes ready.
    if (child.pid <= 0) return state;
    try {
        // If no thread can be made, nobody would watch the shell, so it is killed, reaped and its
        // pipes closed right here.
        std::thread(Capture, child, std::weak_ptr<State>(state), limits).detach();
    } catch (const std::system_error&) {
        ::kill(-child.pid, SIGKILL);
        ::waitpid(child.pid, nullptr, 0);
        ::close(child.out);
        ::close(child.err);
    }
    return state;
}

}  // namespace terminal::application
