#include "shared/core/process_runner.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shared/core/process_setup.h"

extern char** environ;

namespace shared::core {
namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    bool Open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
    void CloseRead() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void CloseWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
};

bool IsExecutableFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> BuildEnvironment(const ProcessOptions& options) {
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text = *entry;
        bool replaced = false;
        for (const auto& [name, value] : options.environment)
            if (text.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
        if (!replaced) env.push_back(std::move(text));
    }
    for (const auto& [name, value] : options.environment) env.push_back(name + "=" + value);
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Puts `from` on descriptor `to`, open across exec. (dup2 onto itself would
// keep the close-on-exec flag.)
bool MoveDescriptor(int from, int to) {
    if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
    return ::dup2(from, to) >= 0;
}

// Only async-signal-safe calls from here on: the child of a possibly
// multi-threaded parent.
[[noreturn]] void ExecChild(const char* program, char** argv, char** envp, const char* working_dir,
                            int stdin_fd, int stdout_fd, int stderr_fd, int report_fd) {
    PrepareChildForExec();
    if (!MoveDescriptor(stdin_fd, 0) || !MoveDescriptor(stdout_fd, 1) || !MoveDescriptor(stderr_fd, 2)) {
        int err = errno;
        (void)!::write(report_fd, &err, sizeof err);
        ::_exit(127);
    }
    if (working_dir && ::chdir(working_dir) != 0) {
        int err = errno;
        (void)!::write(report_fd, &err, sizeof err);
        ::_exit(127);
    }
    ::execve(program, argv, envp);
    int err = errno;
    (void)!::write(report_fd, &err, sizeof err);
    ::_exit(127);
}

void Append(std::string& target, const char* data, std::size_t size, std::size_t cap) {
    if (target.size() >= cap) return;
    target.append(data, std::min(size, cap - target.size()));
}

}  // namespace

std::string FindProgramInPath(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
    const char* path_env = std::getenv("PATH");
    std::string path = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + name;
        if (IsExecutableFile(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    if (argv.empty()) {
        result.launch_error = "No program given.";
        return result;
    }
    const std::string program = FindProgramInPath(argv[0]);
    if (program.empty()) {
        result.launch_error = argv[0] + ": program not found";
        return result;
    }
    std::vector<std::string> args = argv;
    std::vector<std::string> env = BuildEnvironment(options);
    std::vector<char*> arg_pointers = Pointers(args);
    std::vector<char*> env_pointers = Pointers(env);

    Pipe in, out, err, report;
    if (!out.Open() || !err.Open() || !report.Open() || (options.input && !in.Open())) {
        result.launch_error = std::string("cannot create pipes: ") + std::strerror(errno);
        return result;
    }
    int null_fd = -1;
    if (!options.input) {
        null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null_fd < 0) {
            result.launch_error = std::string("cannot open /dev/null: ") + std::strerror(errno);
            return result;
        }
    }
    const char* working_dir = options.working_dir.empty() ? nullptr : options.working_dir.c_str();

    pid_t pid = ::fork();
    if (pid < 0) {
        result.launch_error = std::string("fork failed: ") + std::strerror(errno);
        if (null_fd >= 0) ::close(null_fd);
        return result;
    }
    if (pid == 0)
        ExecChild(program.c_str(), arg_pointers.data(), env_pointers.data(), working_dir,
                  options.input ? in.read : null_fd, out.write, err.write, report.write);

    if (null_fd >= 0) ::close(null_fd);
    in.CloseRead();
    out.CloseWrite();
    err.CloseWrite();
    report.CloseWrite();

    int exec_errno = 0;
    ssize_t got;
    do {
        got = ::read(report.read, &exec_errno, sizeof exec_errno);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof exec_errno)) {
        result.launch_error = argv[0] + ": " + std::strerror(exec_errno);
    } else {
        result.launched = true;
        exec_errno = 0;
    }

    std::size_t input_offset = 0;
    if (in.write >= 0) ::fcntl(in.write, F_SETFL, O_NONBLOCK);
    if (in.write >= 0 && (!result.launched || options.input->empty())) in.CloseWrite();
    char buffer[65536];
    while (out.read >= 0 || err.read >= 0) {
        pollfd fds[3];
        int count = 0;
        int out_index = -1, err_index = -1, in_index = -1;
        if (out.read >= 0) { out_index = count; fds[count++] = {out.read, POLLIN, 0}; }
        if (err.read >= 0) { err_index = count; fds[count++] = {err.read, POLLIN, 0}; }
        if (in.write >= 0) { in_index = count; fds[count++] = {in.write, POLLOUT, 0}; }
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        auto drain = [&](int index, Pipe& pipe, std::string& target) {
            if (index < 0 || fds[index].revents == 0) return;
            ssize_t n = ::read(pipe.read, buffer, sizeof buffer);
            if (n > 0) Append(target, buffer, static_cast<std::size_t>(n), options.max_output);
            else if (n == 0 || (errno != EINTR && errno != EAGAIN)) pipe.CloseRead();
        };
        drain(out_index, out, result.output);
        drain(err_index, err, result.error);
        if (in_index >= 0 && fds[in_index].revents != 0) {
            const std::string& data = *options.input;
            ssize_t n = ::write(in.write, data.data() + input_offset, data.size() - input_offset);
            if (n > 0) input_offset += static_cast<std::size_t>(n);
            if ((n < 0 && errno != EINTR && errno != EAGAIN) || input_offset >= data.size()) in.CloseWrite();
        }
    }
    in.CloseWrite();

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!result.launched) return result;
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace shared::core
