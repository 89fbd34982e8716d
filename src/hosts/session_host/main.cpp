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
#include <initializer_list>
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

// The signals that end a client: what it heard of them while its session was
// being made. SIGHUP is held from before the client runs (its window holds it
// across exec) until the daemon is on its own: a window that goes away
// meanwhile hangs the terminal up, and the session it started still starts
// and lives on, as one started a moment earlier would. An end signal sent by
// a process (the window stopping the agent, or anyone with `kill`) says the
// session is not wanted: none is made.
bool g_hungUp = false;
bool g_stopAsked = false;

sigset_t SignalSet(std::initializer_list<int> signals) {
    sigset_t set;
    ::sigemptyset(&set);
    for (int signal : signals) ::sigaddset(&set, signal);
    return set;
}

sigset_t EndSignals() { return SignalSet({SIGHUP, SIGTERM, SIGINT}); }

void NoteEndSignal(int signal, const siginfo_t& info) {
    if (signal == SIGHUP && info.si_code == SI_KERNEL)
        g_hungUp = true;
    else
        g_stopAsked = true;
}

// Takes in the end signals pending (only held ones can be); waits for none.
void TakePendingEndSignals() {
    const sigset_t ends = EndSignals();
    siginfo_t info;
    timespec now{0, 0};
    for (int signal; (signal = ::sigtimedwait(&ends, &info, &now)) > 0;) NoteEndSignal(signal, info);
}

// The size the command starts at: its terminal's. A terminal that has no size
// yet (its view is still measuring itself) gets one soon: the command waits
// for it rather than start at a guess and be resized at once. One that never
// comes, or no terminal at all, gives 24 x 80; so does a terminal hung up
// meanwhile, whose session starts at once. The end signals are held while it
// waits and taken in (see g_stopAsked).
winsize StartSize() {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    winsize actual;
    if (::ioctl(STDIN_FILENO, TIOCGWINSZ, &actual) != 0) return size;
    if (actual.ws_row > 0 && actual.ws_col > 0) return actual;
    sigset_t awaited = EndSignals(), original;
    ::sigaddset(&awaited, SIGWINCH);
    ::sigprocmask(SIG_BLOCK, &awaited, &original);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSizeWaitMs);
    for (;;) {
        if (::ioctl(STDIN_FILENO, TIOCGWINSZ, &actual) != 0) break;
        if (actual.ws_row > 0 && actual.ws_col > 0) {
            size = actual;
            break;
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) break;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        siginfo_t info;
        const int signal = ::sigtimedwait(&awaited, &info, &wait);
        if (signal < 0 && errno != EINTR && errno != EAGAIN) break;
        if (signal > 0 && signal != SIGWINCH) {
            NoteEndSignal(signal, info);
            break;
        }
    }
    TakePendingEndSignals();
    ::sigprocmask(SIG_SETMASK, &original, nullptr);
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
    // The socket listens meanwhile: a stop frame sent while the terminal
    // measures itself waits there for the daemon, which takes it first.
    const winsize size = StartSize();
    TakePendingEndSignals();
    if (g_stopAsked) {
        ::close(listener);
        ::unlink(path.c_str());
        return -(128 + SIGHUP);
    }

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
    // The daemon is on its own: a hang-up may end this client now. With
    // its terminal gone there is nothing to attach.
    TakePendingEndSignals();
    if (g_hungUp || g_stopAsked) return -(128 + SIGHUP);
    const sigset_t hangUp = SignalSet({SIGHUP});
    ::sigprocmask(SIG_UNBLOCK, &hangUp, nullptr);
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
    std::string verb = argv[1];
    // The daemon waits for its command and the command inherits what the
    // daemon has: nothing a caller left (an ignored SIGCHLD, blocked
    // signals) may reach either. A start keeps SIGHUP held until its daemon
    // is on its own (see g_hungUp).
    const bool starting = verb == "start" || verb == "start-recorded";
    const sigset_t hangUp = SignalSet({SIGHUP});
    shared::core::InitProgramSignals(starting ? &hangUp : nullptr);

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
        if (connection >= 0) {
            // An existing session is only attached: a hang-up ends that as it comes.
            ::sigprocmask(SIG_UNBLOCK, &hangUp, nullptr);
            return session_host::RunAttachClient(connection, verb == "attach");
        }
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
