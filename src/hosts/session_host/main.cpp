// brisquel_session_host start|start-recorded|attach|stop <socket> ...
//
// Keeps a command alive in its own pseudo-terminal behind a private unix
// socket and relays the calling terminal to it. Its terminal is raw while
// attached, so every message ends in "\r\n".

#include "hosts/session_host/attach_client.h"
#include "hosts/session_host/daemon.h"
#include "shared/core/process_setup.h"
#include "shared/text_table.h"
#include "terminal/application/session_socket.h"
#include "terminal/domain/session_frame.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace terminal::application;

// How long a new session waits for its terminal's first size.
constexpr int kSizeWaitMs = 10000;

// In the language of the window that started us.
int Unavailable(int code) {
    std::fputs(shared::TextInStartedLanguage("Brisquel: saved process is unavailable (it may have ended or the "
                                             "computer restarted). Start the agent again."),
               stderr);
    std::fputs("\r\n", stderr);
    return code;
}

// The folder and what keeps it from holding sessions, in one line and in the
// language of the window that started us; `code` is returned.
int UnsafeFolder(const std::string& folder, FolderFault fault, int code) {
    std::fputs("Brisquel: ", stderr);
    std::fprintf(stderr, shared::TextInStartedLanguage(kUnsafeSessionFolder), folder.c_str(),
                 shared::TextInStartedLanguage(FolderFaultText(fault)));
    std::fputs("\r\n", stderr);
    return code;
}

// The size the command starts at: its terminal's. A terminal that has no size
// yet (its view is still measuring itself) gets one soon: the command waits
// for it rather than start at a guess and be resized at once. One that never
// comes, or no terminal at all, gives 24 x 80. A terminal that goes away
// meanwhile (its window closed: a hang-up, then the signals that end its
// program) does not take the session with it: the session starts at once,
// those signals held until the daemon is on its own.
winsize StartSize() {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    winsize actual;
    if (::ioctl(STDIN_FILENO, TIOCGWINSZ, &actual) != 0) return size;
    if (actual.ws_row > 0 && actual.ws_col > 0) return actual;
    sigset_t awaited, original;
    ::sigemptyset(&awaited);
    for (int signal : {SIGHUP, SIGTERM, SIGINT, SIGWINCH}) ::sigaddset(&awaited, signal);
    ::sigprocmask(SIG_BLOCK, &awaited, &original);
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSizeWaitMs);
    while (!ended) {
        if (::ioctl(STDIN_FILENO, TIOCGWINSZ, &actual) != 0) break;
        if (actual.ws_row > 0 && actual.ws_col > 0) {
            size = actual;
            break;
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) break;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        const int signal = ::sigtimedwait(&awaited, nullptr, &wait);
        if (signal < 0 && errno != EINTR && errno != EAGAIN) break;
        ended = signal > 0 && signal != SIGWINCH;
    }
    // Once ending, the signals that end this process stay held: the daemon
    // (which starts with none pending) must be made first.
    sigset_t after = original;
    if (ended)
        for (int signal : {SIGHUP, SIGTERM, SIGINT}) ::sigaddset(&after, signal);
    ::sigprocmask(SIG_SETMASK, &after, nullptr);
    return size;
}

// Creates the socket and the daemon for a new session; returns the connected
// client descriptor, or an exit code (negated) when it cannot.
int CreateSession(const std::string& path, char** command, const std::string& database) {
    if (path.empty()) return -2;
    std::string folder;
    if (!SessionSocketFolder(path, folder)) return -2;
    const FolderFault fault =
        ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST ? FolderFault::Missing : SocketFolderFault(folder);
    if (fault != FolderFault::None) return -UnsafeFolder(folder, fault, 1);
    sockaddr_un address;
    if (!MakeSessionAddress(path, address)) return -2;

    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return -1;
    // From here on every file we create is private: the socket, and the
    // daemon's own files. The command gets the caller's umask back.
    ::umask(077);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0) {
        ::close(listener);
        return -1;
    }
    // The socket listens meanwhile: a stop asked for while the terminal
    // measures itself waits there for the daemon, which takes it first.
    const winsize size = StartSize();

    pid_t first = ::fork();
    if (first < 0) {
        ::close(listener);
        ::unlink(path.c_str());
        return -1;
    }
    if (first == 0) {
        ::setsid();
        pid_t daemon = ::fork();
        if (daemon < 0) ::_exit(1);
        if (daemon > 0) ::_exit(0);
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            if (null > 2) ::close(null);
        }
        session_host::RunDaemon(listener, path, command, size, database);
    }
    ::close(listener);
    int status;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {}
    int connection = ConnectSession(path);
    if (connection < 0) return -1 - 1000;  // unreachable daemon: message and 1
    return connection;
}

}  // namespace

int main(int argc, char** argv) {
    // Whatever the caller left open (and not close-on-exec) would live on in
    // the daemon and the command for the whole session.
    ::close_range(3, ~0U, 0);
    if (argc < 3) return 2;
    shared::core::InitProgramLocale();
    // The daemon waits for its command and the command inherits what the
    // daemon has: nothing a caller left (an ignored SIGCHLD, blocked
    // signals) may reach either.
    shared::core::InitProgramSignals();

    std::string verb = argv[1];
    const std::string path = argv[2];
    std::string database;
    int commandIndex = 3;
    if (verb == "start-recorded") {
        if (argc < 5) return 2;
        database = argv[3];
        commandIndex = 4;
        verb = "start";
    }
    if (verb == "stop") {
        SendStopFrame(path);
        return 0;
    }

    // An existing session is reached only through a private folder and a
    // daemon of our own user.
    if (path.size() <= terminal::domain::kMaxSessionSocketPath) {
        int connection = ConnectSession(path);
        if (connection >= 0) return session_host::RunAttachClient(connection, verb == "attach");
    }
    if (verb == "attach") {
        // A folder that is there but not ours to trust is named as such.
        std::string folder;
        if (const FolderFault fault = SessionSocketFolder(path, folder) ? SocketFolderFault(folder) : FolderFault::None;
            fault != FolderFault::None && fault != FolderFault::Missing)
            return UnsafeFolder(folder, fault, 125);
        // A socket nobody listens on any more (its daemon was killed) goes
        // now, with the files beside it.
        RemoveDeadSession(path);
        return Unavailable(125);
    }
    if (verb != "start" || commandIndex >= argc) return Unavailable(1);

    int result = CreateSession(path, argv + commandIndex, database);
    if (result >= 0) return session_host::RunAttachClient(result, false);
    if (result == -1 - 1000) return Unavailable(1);
    return -result;
}
