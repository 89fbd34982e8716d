/*
 * Starts codex as a server on two given descriptors or as a terminal on a unix socket, and waits
 * for or ends such children. Argument vectors are built before the fork, which leaves the child
 * little to do before exec. A child that cannot exec leaves through _exit, so the parent's exit
 * handlers and buffered output do not run twice. A child that has been reaped must not be polled
 * or ended again, since its pid may be reused.
 */
#include "agents/application/codex_child_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "agents/application/tool_start_failure.h"
#include "shared/core/process_setup.h"

namespace agents::application {
namespace {

void SleepMilliseconds(long milliseconds) {
    // Must stay below 1000, because the nanosecond field cannot hold a full second. After a
    // signal, nanosleep has put the time left into `pause`, so the total is kept.
    timespec pause{0, milliseconds * 1000000L};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// Between fork and exec: puts `fd` at `target`, leaving it open across exec.
bool MoveDescriptor(int fd, int target) {
    // dup2 onto the same number changes nothing and would leave close-on-exec set; a real
    // duplicate starts with that flag clear.
    if (fd == target) {
        int flags = ::fcntl(fd, F_GETFD);
        return flags >= 0 && ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) == 0;
    }
    return ::dup2(fd, target) == target;
}

}  // namespace

int ExitStatusFromWait(int wait_status) {
    // The shell's convention: death by SIGKILL (9) gives 137, while exit(3) gives 3.
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return WEXITSTATUS(wait_status);
}

bool PollChild(int pid, int& exit_status) {
    // waitpid takes 0 and negative values as groups of children and could reap another one.
    if (pid <= 0) return false;
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    // Covers both a child still running and a failed wait; `exit_status` is left alone.
    if (result != pid) return false;
    exit_status = ExitStatusFromWait(status);
    return true;
}

void TerminateChild(int pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int ignored = 0;
    // Allows about 200 ms (20 polls of 10 ms) for a clean end before SIGKILL.
    for (int poll = 0; poll < 20; ++poll) {
        if (PollChild(pid, ignored)) return;
        SleepMilliseconds(10);
    }
    ::kill(pid, SIGKILL);
    // Waits without a limit, since SIGKILL cannot be ignored, and leaves no zombie.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
}

std::vector<std::string> CodexServerArguments(std::vector<std::string> const& agent_arguments) {
    std::vector<std::string> server;
    for (std::size_t index = 0; index < agent_arguments.size(); ++index) {
        std::string const& argument = agent_arguments[index];
        // What follows "--" is no longer options.
        if (argument == "--") break;
        if (argument == "--config" || argument == "-c") {
            if (index + 1 == agent_arguments.size()) break;
            server.push_back("--config");
            server.push_back(agent_arguments[++index]);
        } else if (argument.starts_with("--config=")) {
            server.push_back("--config");
            server.push_back(argument.substr(9));
        } else if (argument.starts_with("-c") && argument.size() > 2 && argument[2] != '-') {
            // Both "-ck=1" and "-c=k=1" give "--config" and "k=1".
            server.push_back("--config");
            server.push_back(argument.substr(argument[2] == '=' ? 3 : 2));
        } else if (argument == "--model" || argument == "-m" || argument == "--profile" || argument == "-p") {
            ++index;  // its value is never an option of ours
        }
    }
    return server;
}

int StartCodexServer(int input_fd, int output_fd, std::vector<std::string> const& server_arguments) {
    std::vector<std::string> arguments = {"codex", "app-server", "--stdio"};
    arguments.insert(arguments.end(), server_arguments.begin(), server_arguments.end());
    std::vector<char*> argv = shared::core::ExecVector(arguments);
    pid_t pid = ::fork();
    // The parent returns here, with -1 when the fork failed.
    if (pid != 0) return pid;
    // The server's error output is discarded; this descriptor itself closes at exec and only its
    // copy stays.
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (!MoveDescriptor(input_fd, STDIN_FILENO) || !MoveDescriptor(output_fd, STDOUT_FILENO) || null_fd < 0 ||
        !MoveDescriptor(null_fd, STDERR_FILENO))
        ::_exit(127);
    shared::core::PrepareChildForExec();
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

int StartCodexTerminal(std::string const& socket_path, std::vector<std::string> const& agent_arguments) {
    std::vector<std::string> arguments = {"codex", "--remote", "unix://" + socket_path};
    arguments.insert(arguments.end(), agent_arguments.begin(), agent_arguments.end());
    std::vector<char*> argv = shared::core::ExecVector(arguments);
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    shared::core::PrepareChildForExec();
    ::execvp(argv[0], argv.data());
    ReportToolStartFailure("codex", errno);
    ::_exit(127);
}

}  // namespace agents::application
