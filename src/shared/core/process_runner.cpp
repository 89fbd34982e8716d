/*
 * Runs other programs as children, either to completion with their output captured (RunProcess) or
 * left running with the pid handed back (StartProcess). Both find the program and build the exec
 * vectors before fork, since the child may not allocate memory. The child redirects its
 * descriptors, then calls execve. A close-on-exec pipe carries the result of that step: end of
 * file means the exec worked, an errno value means it did not. The parent must close its own write
 * end before reading the pipe, and a child that failed to exec is reaped here.
 */
#include "shared/core/process_runner.h"

#include "shared/core/process_setup.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Read by EnvironmentWith, and passed unchanged to children of StartProcess, which has no option
// for extra variables.
extern char** environ;

namespace shared::core {
namespace {

bool IsExecutableFile(const std::string& path) {
    // The regular-file test matters because folders usually carry the execute bit too and would
    // pass access() alone.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Resolved before fork: the child may only make async-signal-safe calls.
std::string FindOnPath(const std::string& name) {
    // A name holding a '/' is returned unchecked; if it cannot be run, that shows only when execve
    // fails in the child.
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    // Empty entries mean the current folder. The `<=` lets a trailing colon count as one: for
    // "/a:" (size 3) the first pass ends at 2, the second starts at 3 and tries "./name", and the
    // third would start at 4 and stops.
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (IsExecutableFile(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

// Resetting to -1 makes a second call on the same variable harmless, which the shared clean-up in
// RunProcess relies on. Otherwise it could close a number that has been reused since.
void CloseIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Everything written to a capture file, from its start.
void ReadAll(int fd, std::string& out) {
    // The child's dup2 copies share this descriptor's file offset, so its writes have left it at
    // the end of the data.
    if (::lseek(fd, 0, SEEK_SET) != 0) return;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // An interrupted read is retried; another error ends the loop and keeps what was read so
        // far.
        if (n > 0) out.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR) break;
    }
}

// The errno a child wrote to its report pipe when its exec failed; none when
// the pipe closed at a successful exec.
std::optional<int> ExecFailure(int report_fd) {
    // Blocks until the child has exec'ed, failed or died. If the caller still held the pipe's
    // write end, end of file would never come and this would hang.
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(report_fd, &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    // A successful exec gives 0 bytes, a failed step exactly sizeof(int). A read error also counts
    // as no failure.
    if (got != static_cast<ssize_t>(sizeof child_errno)) return std::nullopt;
    return child_errno;
}

// Uses _exit, not exit, so that the exit handlers and unflushed stdio buffers copied from the
// parent do not run a second time in the child.
[[noreturn]] void ChildFail(int report_fd, int code) {
    // Taken first, before write() can change it.
    int err = errno;
    ssize_t ignored = ::write(report_fd, &err, sizeof err);
    (void)ignored;
    ::_exit(code);
}

}  // namespace

// Inherited entries whose name is in `additions` are dropped, then all additions go at the end.
// With PATH=/bin and HOME=/h, adding HOME=/x gives PATH=/bin, HOME=/x. An entry without '=' is
// compared as a whole.
std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& additions) {
    std::vector<std::string> result;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [name, value] : additions)
            if (name == key) replaced = true;
        if (!replaced) result.push_back(std::move(entry));
    }
    for (const auto& [name, value] : additions) result.push_back(name + "=" + value);
    return result;
}

// Early returns that set only `error` leave the outcome at its default, LaunchFailed.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    if (argv.empty()) {
        result.error = "no program given";
        return result;
    }
    std::string program = FindOnPath(argv[0]);
    if (program.empty()) {
        result.error = argv[0] + ": not found";
        return result;
    }
    // ExecVector stores pointers into these strings, so both vectors must stay alive and unchanged
    // until the exec.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = EnvironmentWith(options.env);
    std::vector<char*> arg_ptrs = ExecVector(args);
    std::vector<char*> env_ptrs = ExecVector(env);

    // Output goes to anonymous in-memory files rather than pipes: a
    // grandchild that keeps a descriptor open (a daemon the tool starts)
    // cannot make the wait hang.
    int out_fd = -1, err_fd = -1, report[2] = {-1, -1};
    auto close_all = [&] {
        for (int* fd : {&out_fd, &err_fd, &report[0], &report[1]}) CloseIfOpen(*fd);
    };
    // Close-on-exec covers these descriptors only. The copies dup2 puts on 1 and 2 do not carry
    // the flag and stay open in the new program.
    out_fd = ::memfd_create("brisquel-output", MFD_CLOEXEC);
    if (!options.merge_stderr) err_fd = ::memfd_create("brisquel-errors", MFD_CLOEXEC);
    if (out_fd < 0 || (!options.merge_stderr && err_fd < 0)) {
        result.outcome = ProcessResult::Outcome::CaptureFailed;
        result.error = std::strerror(errno);
        close_all();
        return result;
    }
    // Close-on-exec is what signals success: execve itself closes the child's write end.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        result.error = std::strerror(errno);
        close_all();
        return result;
    }

    pid_t pid = ::fork();
    if (pid < 0) {
        result.error = std::strerror(errno);
        close_all();
        return result;
    }
    if (pid == 0) {
        // Child: only async-signal-safe calls from here to exec.
        if (options.input == ChildInput::DevNull) {
            int null_fd = ::open("/dev/null", O_RDONLY);
            if (null_fd < 0 || ::dup2(null_fd, 0) < 0) ChildFail(report[1], 127);
        }
        if (::dup2(out_fd, 1) < 0) ChildFail(report[1], 127);
        // When merged, 1 and 2 share one file offset, so the two streams land in the order they
        // were written instead of overwriting each other.
        if (::dup2(options.merge_stderr ? out_fd : err_fd, 2) < 0) ChildFail(report[1], 127);
        // A folder that cannot be entered is reported like a failed exec, with chdir's errno.
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ChildFail(report[1], 127);
        PrepareChildForExec();
        ::execve(program.c_str(), arg_ptrs.data(), env_ptrs.data());
        // Reached only when execve has returned, which it does only on failure.
        ChildFail(report[1], 127);
    }
    CloseIfOpen(report[1]);

    const std::optional<int> exec_error = ExecFailure(report[0]);

    int status = 0;
    pid_t waited;
    // Done even after a failed exec, or the child would stay behind as a zombie. The captures are
    // read only after this, so they hold all that the child itself wrote.
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // Reading and closing may overwrite errno, which the WaitFailed branch below still needs.
    int wait_errno = errno;
    ReadAll(out_fd, result.out);
    if (err_fd >= 0) ReadAll(err_fd, result.err);
    close_all();
    errno = wait_errno;

    // Checked before the status: a child that could not exec has exited with 127, which would
    // otherwise look like the program's own exit code.
    if (exec_error) {
        result.outcome = ProcessResult::Outcome::LaunchFailed;
        result.error = argv[0] + ": " + std::strerror(*exec_error);
        return result;
    }
    if (waited < 0) {
        result.outcome = ProcessResult::Outcome::WaitFailed;
        result.error = std::strerror(errno);
        return result;
    }
    if (WIFEXITED(status)) {
        result.outcome = ProcessResult::Outcome::Exited;
        result.exit_code = WEXITSTATUS(status);
    } else {
        result.outcome = ProcessResult::Outcome::Signalled;
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return result;
}

// Every failure gives -1 without a reason. On success the caller owns the pid and has to reap it.
pid_t StartProcess(const std::vector<std::string>& argv, const StartOptions& options) {
    if (argv.empty()) return -1;
    const std::string program = FindOnPath(argv[0]);
    if (program.empty()) return -1;
    std::vector<std::string> args = argv;
    std::vector<char*> arg_ptrs = ExecVector(args);
    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) {
        CloseIfOpen(report[0]);
        CloseIfOpen(report[1]);
        return -1;
    }
    if (pid == 0) {
        // Child: only async-signal-safe calls from here to exec.
        if (options.own_group) ::setpgid(0, 0);
        // The close-on-exec flag drops the extra /dev/null descriptor at exec, while the copy on 0
        // remains.
        const int input = options.input >= 0 ? options.input : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (input < 0 || ::dup2(input, 0) < 0) ChildFail(report[1], 127);
        if (options.output >= 0 && ::dup2(options.output, 1) < 0) ChildFail(report[1], 127);
        if (options.errors >= 0 && ::dup2(options.errors, 2) < 0) ChildFail(report[1], 127);
        PrepareChildForExec();
        ::execve(program.c_str(), arg_ptrs.data(), environ);
        ChildFail(report[1], 127);
    }
    // Also from here, so that a kill right after the return finds the group.
    if (options.own_group) ::setpgid(pid, pid);
    CloseIfOpen(report[1]);
    // This wait is why the function returns only once the program has replaced the forked child.
    const bool failed = ExecFailure(report[0]).has_value();
    CloseIfOpen(report[0]);
    if (!failed) return pid;
    // The caller gets no pid for a failed start, so the child has to be reaped here.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    return -1;
}

}  // namespace shared::core
