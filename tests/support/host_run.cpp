/*
 * Drives a child process through a pseudo-terminal and finds, reaps and clears away daemons
 * through /proc. The constructor forks the child; Read then both collects its output and notices
 * its exit, so WaitFor and Wait get on simply by pumping it. Once the exit has been seen, exited_
 * and code_ are final and the process id is not used by Read or the destructor again. The search
 * functions match on the parent id, so an orphaned daemon is found only if this process became its
 * subreaper before the daemon was orphaned.
 */
#include "support/host_run.h"

#include "support/temp_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

// Whether a daemon accepts connections at `socket`.
bool Answers(const std::string& socket) {
    sockaddr_un address{};
    // A path as long as sun_path is refused too, because the copy below adds no terminating zero:
    // the last zero byte of the cleared address has to stay.
    if (socket.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    socket.copy(address.sun_path, socket.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answers = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

}  // namespace

bool BecomeSubreaper(bool on) { return ::prctl(PR_SET_CHILD_SUBREAPER, on ? 1 : 0) == 0; }

std::string SessionHostPath() { return (BinDir() / "brisquel_session_host").string(); }

HostRun::HostRun(const std::vector<std::string>& arguments, const std::vector<std::string>& prefix, unsigned short rows,
                 unsigned short cols) {
    std::vector<std::string> all = prefix;
    all.push_back(SessionHostPath());
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `all`, so the list must be complete by now: adding to
    // it later could move them.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    winsize ws{};
    ws.ws_row = rows;
    ws.ws_col = cols;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    // An ignored signal stays ignored across exec, so the child puts SIGPIPE back first. If execv
    // fails, _exit leaves without running the test's own exit handlers, and the exit code is 126.
    if (pid_ == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        ::execv(argv[0], argv.data());
        ::_exit(126);
    }
}

HostRun::~HostRun() {
    // After Read has reaped the child its number may belong to another process, so it is signalled
    // only while the exit is unseen.
    if (!exited_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    if (master_ >= 0) ::close(master_);
}

void HostRun::Type(const std::string& bytes) {
    std::size_t done = 0;
    // A terminal may take only part of the bytes, so the rest is offered again; an error other
    // than an interruption or a full buffer drops what is left.
    while (done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (errno != EINTR && errno != EAGAIN)
            return;
    }
}

void HostRun::Resize(unsigned short rows, unsigned short cols) {
    winsize ws{};
    ws.ws_row = rows;
    ws.ws_col = cols;
    ::ioctl(master_, TIOCSWINSZ, &ws);
}

void HostRun::Pump(int timeoutMs) { Read(65536, timeoutMs); }

std::size_t HostRun::Read(std::size_t most, int timeoutMs) {
    struct pollfd p {
        master_, POLLIN, 0
    };
    std::size_t got = 0;
    // A hang-up also ends the poll; the read then brings nothing and the output stays as it was.
    if (::poll(&p, 1, timeoutMs) > 0) {
        char buffer[65536];
        ssize_t n = ::read(master_, buffer, std::min(most, sizeof buffer));
        if (n > 0) {
            output_.append(buffer, static_cast<std::size_t>(n));
            got = static_cast<std::size_t>(n);
        }
    }
    if (!exited_) {
        int status;
        // The exit can be seen while output is still unread, since one call takes a single chunk;
        // Wait therefore pumps on afterwards. An exit with 3 gives code 3, an end by SIGKILL (9)
        // gives 137.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    return got;
}

bool HostRun::WaitFor(const std::string& needle, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Searches everything since the start, so text that came before this call counts as well.
    while (output_.find(needle) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Pump(20);
    }
    return true;
}

int HostRun::Wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exited_ && std::chrono::steady_clock::now() < deadline) Pump(20);
    // Whatever is left in the terminal after the exit.
    for (int i = 0; i < 5; ++i) Pump(5);
    return exited_ ? code_ : -1;
}

void HostRun::Kill(int sig) { ::kill(pid_, sig); }

std::vector<pid_t> ChildrenNamed(const std::string& name) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string id = entry.path().filename().string();
        if (id.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string text = ReadFile(entry.path() / "stat");
        // The command name may itself hold parentheses, so it runs from the first one to the last:
        // "12 (a) b) S 1" gives the name "a) b", state S and parent 1.
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
        if (state != 'Z' && parent == ::getpid() && text.compare(open + 1, close - open - 1, name) == 0)
            found.push_back(std::stoi(id));
    }
    return found;
}

pid_t DaemonPid(const std::string& socket) {
    // The daemon is re-parented to the test (a subreaper), runs with the
    // socket path on its command line and has /dev/null as standard input.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = ReadFile(entry.path() / "stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != ::getpid()) continue;
        std::string cmdline = ReadFile(entry.path() / "cmdline");
        // Arguments in cmdline end with a zero byte; including it keeps /tmp/s1 from matching
        // /tmp/s10.
        if (cmdline.find(socket + '\0') == std::string::npos) continue;
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path() / "fd" / "0", ec) != "/dev/null") continue;
        return std::stoi(name);
    }
    return -1;
}

bool ReapWithin(pid_t pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status;
        pid_t rc = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child to wait for, for example because it was reaped
        // earlier, and counts as ended.
        if (rc == pid || (rc < 0 && errno == ECHILD)) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ReapFinished() {
    int status;
    // Takes the status of any ended child, so call it only when no HostRun still needs its exit
    // code. It stops at 0 (the others still run) or -1 (no children).
    while (::waitpid(-1, &status, WNOHANG) > 0) {}
}

void EndDaemons(const std::vector<std::string>& sockets) {
    for (const std::string& socket : sockets) {
        if (pid_t pid = DaemonPid(socket); pid > 0) {
            ::kill(pid, SIGKILL);
            ReapWithin(pid, std::chrono::seconds(2));
        }
        // A killed daemon leaves its socket and its agent's files beside it
        // (named after the socket); nobody listens there any more.
        struct stat st {};
        // Goes on only for a socket of this user that refuses connections; lstat does not follow a
        // symbolic link, so a link is left alone.
        if (::lstat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid() || Answers(socket))
            continue;
        const std::filesystem::path path = socket;
        // The dot keeps neighbours apart: for socket "s1" the file "s1.log" goes, while "s10"
        // stays.
        const std::string side = path.filename().string() + ".";
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec))
            if (entry.path().filename().string().rfind(side, 0) == 0) std::filesystem::remove_all(entry.path(), ec);
        std::filesystem::remove(path, ec);
    }
    ReapFinished();
}

}  // namespace testsupport
