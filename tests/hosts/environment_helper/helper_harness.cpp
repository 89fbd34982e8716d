/*
 * Starts the helper as a child process with a chosen environment, input and output files, and
 * collects how it ended. Start forks and returns at once; Reap stores each ended child's raw
 * status by pid in one static map, and Wait takes it out again. Waiting is done by polling in
 * WaitUntil, which reaps on each round. The map has no lock, so these calls belong on one thread.
 */
#include "helper_harness.h"
#include "support/host_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <map>
#include <thread>

extern char** environ;

namespace helper_test {
namespace {

std::map<pid_t, int>& Statuses() {
    static std::map<pid_t, int> statuses;
    return statuses;
}

}  // namespace

std::filesystem::path HelperPath() {
    std::filesystem::path dir = testsupport::BinDir();
    if (dir.empty()) dir = BRISQUEL_BIN_DIR;  // run outside ctest
    return dir / "brisquel_environment_helper";
}

void Children::BecomeSubreaper() { testsupport::BecomeSubreaper(); }

pid_t Children::Start(const Launch& launch) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        bool drop = false;
        // Replaced names are dropped along with unset ones: an inherited PORT goes, and the one
        // appended below is the only PORT left.
        for (const auto& name : launch.unset) drop = drop || name == key;
        for (const auto& [name, value] : launch.env) drop = drop || name == key;
        if (!drop) env.push_back(entry);
    }
    for (const auto& [name, value] : launch.env) env.push_back(name + "=" + value);
    std::vector<std::string> args = launch.argv;
    // These arrays point into args and env, which must not change until execve has used them.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int input_fd = launch.stdin_fd;
    if (launch.controlling_tty < 0 && input_fd < 0) {
        std::filesystem::path input = launch.out.string() + ".stdin";
        testsupport::WriteFile(input, launch.input);
        input_fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    }
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        if (launch.controlling_tty >= 0) {
            // Only a session leader without a controlling terminal can take one, so setsid comes
            // first.
            setsid();
            ioctl(launch.controlling_tty, TIOCSCTTY, 0);
            input_fd = launch.controlling_tty;
        }
        dup2(input_fd, 0);
        int out = open(launch.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(launch.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        execve(argv[0], argv.data(), envp.data());
        dprintf(2, "cannot start %s: %s\n", argv[0], strerror(errno));
        // _exit leaves out the exit handlers and buffered output the child inherited from the
        // test.
        _exit(127);
    }
    if (launch.stdin_fd < 0 && launch.controlling_tty < 0) close(input_fd);
    return pid;
}

void Children::Reap() {
    int status;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) Statuses()[pid] = status;
}

std::optional<int> Children::Wait(pid_t pid, int timeout_ms) {
    std::optional<int> result;
    WaitUntil(
        [&] {
            auto it = Statuses().find(pid);
            if (it == Statuses().end()) return false;
            result = it->second;
            // A status can be taken once; a second Wait for the same pid would run to its timeout.
            Statuses().erase(it);
            return true;
        },
        timeout_ms);
    return result;
}

bool Children::WaitUntil(const std::function<bool()>& condition, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        Reap();
        // The condition is checked before the deadline, so even a timeout of 0 gives it one try.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int ExitCode(std::optional<int> status) {
    if (!status || !WIFEXITED(*status)) return -1;
    return WEXITSTATUS(*status);
}

bool GroupAlive(pid_t group) {
    Children::Reap();
    // EPERM also means that the group exists. Ended but unreaped members count too, hence the Reap
    // first.
    return kill(-group, 0) == 0 || errno != ESRCH;
}

}  // namespace helper_test
