/*
 * Hands an SSH password to ssh's askpass helper through a Unix socket in a temporary folder.
 * PrepareAskpass checks the helper, opens the listening socket and points the environment for ssh
 * at both. The owner then calls ServeAskpass repeatedly, waiting on AskpassDescriptor in between;
 * it accepts one connection at a time, checks who is calling and collects the request over as many
 * calls as it takes. All progress is kept in SshPassword, and the password is wiped after one
 * matching request or when its lifetime ends.
 */
#include "terminal/application/askpass_bridge.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace terminal::application {
namespace {

// mkdtemp replaces the six X characters in place, so PrepareAskpass works on a writable copy.
constexpr const char kFolderTemplate[] = "/tmp/brisquel-auth-XXXXXX";
constexpr const char kHelperName[] = "/brisquel_ssh_askpass";
// One nanosecond short of a minute: with the ">" in ServeAskpass, the password expires once its
// age reaches a full 60 seconds.
constexpr auto kLifetime = std::chrono::nanoseconds(59'999'999'999LL);
// Limits each wait for room in the socket, not the whole transfer.
constexpr int kSendWaitMs = 250;
// How long an accepted askpass program may take to send its whole request.
// The reader never waits for it meanwhile: a program that the load held up
// between connecting and writing is still answered.
constexpr auto kRequestTime = std::chrono::seconds(10);
// A request that reaches this size counts as complete; unless its last byte is NUL it gets no
// answer.
constexpr std::size_t kRequestLimit = 4095;
// The "=" is part of each prefix, so "SSH_ASKPASS=" does not match SSH_ASKPASS_REQUIRE.
constexpr const char* kAskpassPrefixes[] = {"SSH_ASKPASS=", "SSH_ASKPASS_REQUIRE=", "BRISQUEL_ASKPASS_SOCKET="};

std::string Canonical(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// send may take only part of the data, so the loop moves on by what was accepted. MSG_NOSIGNAL
// turns a vanished reader into an error instead of a SIGPIPE that could end the process.
bool SendAll(int fd, const unsigned char* data, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            length -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, kSendWaitMs) <= 0) return false;
        } else {
            return false;
        }
    }
    return true;
}

// The parent process id from /proc/<pid>/stat; -1 when unreadable.
int ParentOf(int pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    // The "e" closes the file on exec, so a child started meanwhile does not inherit it.
    FILE* f = std::fopen(path, "re");
    if (!f) return -1;
    char text[1024];
    std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    // The command name may hold spaces and parentheses: parse after the last ')'.
    const char* close = std::strrchr(text, ')');
    int parent = -1;
    char state;
    // For "42 (a) b) S 7" the scan starts after the last parenthesis and reads state S and parent
    // 7.
    if (!close || std::sscanf(close + 1, " %c %d", &state, &parent) != 2) return -1;
    return parent;
}

}  // namespace

std::string ExecutablePath() {
    char buffer[4096];
    // readlink adds no terminator, so one byte is kept free for it.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    buffer[n] = '\0';
    return Canonical(buffer);
}

// `environment` is changed only after the last step that can fail. The folder and socket are
// recorded in `password` as soon as they exist, so they remain known after a false return.
bool PrepareAskpass(SshPassword& password, std::vector<std::string>& environment) {
    if (password.bytes.empty()) return false;
    const std::string executable = ExecutablePath();
    const auto slash = executable.rfind('/');
    password.askpassHelper = (slash == std::string::npos ? executable : executable.substr(0, slash)) + kHelperName;

    // The helper gets the password: it must be a file only we (or root) can change.
    struct stat st;
    if (::stat(password.askpassHelper.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH)) ||
        (st.st_uid != ::getuid() && st.st_uid != 0) || ::access(password.askpassHelper.c_str(), X_OK) != 0)
        return false;

    char folder[sizeof kFolderTemplate];
    std::memcpy(folder, kFolderTemplate, sizeof kFolderTemplate);
    // mkdtemp creates the folder with access for its owner only.
    if (!::mkdtemp(folder)) return false;
    password.askpassFolder = folder;
    password.askpassSocket = password.askpassFolder + "/request";

    // Non-blocking, so that accept4 in ServeAskpass returns at once when nobody is connecting.
    password.listenSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (password.listenSocket < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminator, which the copy below includes.
    if (password.askpassSocket.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, password.askpassSocket.c_str(), password.askpassSocket.size() + 1);
    // listen comes last: no connection can succeed before the socket file has its final mode.
    if (::bind(password.listenSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(password.askpassSocket.c_str(), 0600) != 0 || ::listen(password.listenSocket, 4) != 0)
        return false;

    std::vector<std::string> kept;
    kept.reserve(environment.size() + 3);
    // Inherited entries must go, because a lookup usually finds the first of two equal names and
    // would miss the ones added below.
    for (auto& entry : environment) {
        bool dropped = false;
        for (const char* prefix : kAskpassPrefixes) dropped = dropped || entry.rfind(prefix, 0) == 0;
        if (!dropped) kept.push_back(std::move(entry));
    }
    kept.push_back("SSH_ASKPASS=" + password.askpassHelper);
    // Makes ssh call the helper even when it has a terminal to ask on.
    kept.emplace_back("SSH_ASKPASS_REQUIRE=force");
    kept.push_back("BRISQUEL_ASKPASS_SOCKET=" + password.askpassSocket);
    environment = std::move(kept);
    return true;
}

// Requires three things of the peer: our user id, `child` as its direct parent, and the helper as
// its executable. The kernel supplies the process id and user id, so the peer's own messages play
// no part.
bool AskpassPeerCheck(const SshPassword& password, int connection, int child) {
    struct ucred cred;
    socklen_t length = sizeof cred;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return false;
    if (cred.uid != ::getuid()) return false;
    if (cred.pid <= 0) return false;
    if (ParentOf(cred.pid) != child) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(cred.pid));
    char peer[4096];
    ssize_t n = ::readlink(link, peer, sizeof peer - 1);
    if (n <= 0) return false;
    peer[n] = '\0';
    // The /proc link shows a resolved path, so the helper's path is resolved too before they are
    // compared. If that fails, the peer is refused.
    const std::string expected = Canonical(password.askpassHelper);
    return !expected.empty() && expected == peer;
}

void ServeAskpass(SshPassword& password, int child) {
    const auto now = std::chrono::steady_clock::now();
    // The age is checked on each call, before a connection is accepted or a request read.
    if (now - password.created > kLifetime) WipeSshPassword(password);
    if (password.listenSocket < 0) return;
    // While one request is open, further connections wait in the listen queue.
    if (password.requestSocket < 0) {
        // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the
        // flags are given again.
        int connection = ::accept4(password.listenSocket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) return;
        if (!AskpassPeerCheck(password, connection, child)) {
            ::close(connection);
            return;
        }
        password.requestSocket = connection;
        password.requestSince = now;
        password.request.clear();
    }

    // Take what has arrived of the request, without waiting for more.
    char buffer[512];
    bool ended = false;
    // Reading ends at the first NUL or at the limit, and the size passed to read keeps the request
    // from growing past it.
    while (password.request.size() < kRequestLimit && password.request.find('\0') == std::string::npos) {
        ssize_t n =
            ::read(password.requestSocket, buffer, std::min(sizeof buffer, kRequestLimit - password.request.size()));
        if (n > 0) {
            password.request.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Nothing more for now: the partial request stays in `password` and the next call
        // continues it.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        ended = true;  // closed or failed: what came is all there is
        break;
    }
    ::explicit_bzero(buffer, sizeof buffer);
    const bool whole =
        ended || password.request.size() >= kRequestLimit || password.request.find('\0') != std::string::npos;
    if (!whole) {
        // Dropping a peer that takes too long frees the single request slot for the next one.
        if (now - password.requestSince > kRequestTime) {
            ::close(password.requestSocket);
            password.requestSocket = -1;
            password.request.clear();
        }
        return;
    }

    std::string& request = password.request;
    // The NUL must be the last byte. A request cut off early, or with bytes after the NUL, is
    // closed without a reply.
    if (!request.empty() && request.back() == '\0') {
        std::string text(request.c_str());  // up to the first NUL
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
        // Trailing blanks are trimmed from the request only, so expectedPrompt must be stored
        // without them.
        if (text == "password\n" + password.expectedPrompt && !password.bytes.empty()) {
            const std::size_t n = password.bytes.size();
            // The length goes first, high byte first: 300 bytes are announced as 1 and 44.
            const unsigned char length[2] = {static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
            // The password follows only if the length went out whole. The wipe comes either way,
            // so a failed transfer is not repeated.
            if (SendAll(password.requestSocket, length, 2)) SendAll(password.requestSocket, password.bytes.data(), n);
            WipeSshPassword(password);  // closes the connection too
            return;
        }
    }
    ::explicit_bzero(request.data(), request.size());
    request.clear();
    ::close(password.requestSocket);
    // The listener stays open after a refused request, and -1 lets the next call accept another
    // connection.
    password.requestSocket = -1;
}

// Gives the descriptor whose input ServeAskpass needs next; it changes between calls, so ask again
// before each wait. It is negative when neither socket is open.
int AskpassDescriptor(const SshPassword& password) {
    return password.requestSocket >= 0 ? password.requestSocket : password.listenSocket;
}

}  // namespace terminal::application
