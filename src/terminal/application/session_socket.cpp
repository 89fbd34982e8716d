#include "terminal/application/session_socket.h"

#include "shared/core/local_socket.h"
#include "terminal/domain/session_frame.h"

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <thread>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace terminal::application {

bool MakeSessionAddress(const std::string& path, sockaddr_un& address) {
    if (path.empty() || path.size() > domain::kMaxSessionSocketPath) return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    address.sun_path[path.size()] = '\0';
    return true;
}

bool SessionSocketFolder(const std::string& path, std::string& folder) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    folder = path.substr(0, slash);
    return true;
}

FolderFault SocketFolderFault(const std::string& folder) {
    struct stat st;
    if (folder.empty() || ::lstat(folder.c_str(), &st) != 0) return FolderFault::Missing;
    if (S_ISLNK(st.st_mode)) return FolderFault::SymbolicLink;
    if (!S_ISDIR(st.st_mode)) return FolderFault::NotAFolder;
    if (st.st_uid != ::getuid()) return FolderFault::OtherOwner;
    if ((st.st_mode & 077) != 0) return FolderFault::OpenToOthers;
    return FolderFault::None;
}

const char* FolderFaultText(FolderFault fault) {
    switch (fault) {
        case FolderFault::None:
            return "";
        case FolderFault::Missing:
            return "it does not exist and cannot be created";
        case FolderFault::SymbolicLink:
            return "it is a symbolic link";
        case FolderFault::NotAFolder:
            return "it is not a folder";
        case FolderFault::OtherOwner:
            return "it belongs to another user";
        case FolderFault::OpenToOthers:
            return "other users can open it";
    }
    return "";
}

bool IsPrivateSocketFolder(const std::string& folder) { return SocketFolderFault(folder) == FolderFault::None; }

int ConnectSession(const std::string& path, ConnectWait wait) {
    sockaddr_un address;
    std::string folder;
    if (!MakeSessionAddress(path, address) || !SessionSocketFolder(path, folder) || !IsPrivateSocketFolder(folder)) {
        errno = EACCES;
        return -1;
    }
    // A unix-domain connect never waits half-way: it is made at once, or
    // (without waiting) refused with EAGAIN while the daemon's queue is full.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (wait == ConnectWait::Never ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return -1;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 || !shared::core::PeerIsSameUser(fd)) {
        const int error = rc != 0 ? errno : EACCES;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (wait == ConnectWait::Never) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

namespace {

using Clock = std::chrono::steady_clock;

// One connection's worth of the probe; nothing when the daemon closed the
// connection without a frame.
std::optional<SessionProbe> ProbeOnce(const std::string& path, Clock::time_point deadline) {
    SessionProbe probe;
    const int fd = ConnectSession(path, ConnectWait::Never);
    if (fd < 0) {
        // A full queue: a daemon listens there, and takes nobody just now.
        if (errno == EAGAIN) {
            probe.state = SessionState::Running;
            probe.answered = false;
        }
        return probe;
    }
    // A daemon of this version answers the query at once and leaves its
    // client alone. An older one takes the connection as a client (if it has
    // none): it sends the replay, then at once the exit code when the command
    // has ended.
    const std::string query = domain::EncodeFrame(domain::kFrameQuery, {});
    (void)!::send(fd, query.data(), query.size(), MSG_NOSIGNAL);
    constexpr auto kExitFollows = std::chrono::milliseconds(150);
    domain::FrameReader reader;
    std::optional<Clock::time_point> replayAt;
    bool settled = false;
    bool framed = false;
    // A daemon that accepts but does not answer in time (stopped, or very
    // busy) still holds its session: it counts as running, never as gone.
    probe.state = SessionState::Running;
    probe.answered = false;
    while (!settled) {
        const auto now = Clock::now();
        const auto until = replayAt ? std::min(deadline, *replayAt + kExitFollows) : deadline;
        if (now >= until) break;
        struct pollfd p {
            fd, POLLIN, 0
        };
        const int timeout =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()) + 1;
        const int rc = ::poll(&p, 1, timeout);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) break;
        if (rc == 0) continue;
        char buffer[32768];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            if (!framed) return std::nullopt;
            return probe;
        }
        reader.Append(buffer, static_cast<std::size_t>(n));
        char type = 0;
        std::string_view payload;
        while (!settled && reader.Next(type, payload)) {
            framed = true;
            probe.answered = true;
            if (type == domain::kFrameQuery) {
                settled = true;
                if (const auto status = domain::ParseSessionStatus(payload)) {
                    if (status->ended) {
                        probe.state = SessionState::Ended;
                        probe.exitCode = status->exitCode;
                    } else if (status->attached) {
                        probe.state = SessionState::HeldElsewhere;
                    }
                }
            } else if (type == domain::kFrameBusy) {
                probe.state = SessionState::HeldElsewhere;
                settled = true;
            } else if (type == domain::kFrameExit) {
                probe.state = SessionState::Ended;
                probe.exitCode = std::atoi(std::string(payload).c_str());
                settled = true;
            } else if (type == domain::kFrameOutput && !replayAt) {
                replayAt = Clock::now();
            }
        }
    }
    ::close(fd);
    return probe;
}

}  // namespace

SessionProbe ProbeSession(const std::string& path, int waitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    if (auto probe = ProbeOnce(path, deadline)) return *probe;
    // Closed without a word: a daemon on its way out (gone at the next look),
    // or an older one that serves another client and refuses a second so.
    constexpr auto kLookAgain = std::chrono::milliseconds(100);
    if (deadline - Clock::now() >= kLookAgain) {
        std::this_thread::sleep_for(kLookAgain);
        if (auto probe = ProbeOnce(path, deadline)) return *probe;
    }
    SessionProbe held;
    held.state = SessionState::HeldElsewhere;
    return held;
}

std::vector<std::string> SessionSideFiles(const std::string& path) {
    const std::string state = path + ".agents";
    return {state, state + ".lock", state + ".trace", state + ".rpc"};
}

bool RemoveDeadSession(const std::string& path) {
    sockaddr_un address;
    std::string folder;
    if (!MakeSessionAddress(path, address) || !SessionSocketFolder(path, folder) || !IsPrivateSocketFolder(folder))
        return false;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) return false;
    // Without waiting: a daemon that is there but stopped is not dead.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    const bool refused = rc != 0 && errno == ECONNREFUSED;
    ::close(fd);
    if (!refused) return false;
    ::unlink(path.c_str());
    for (const std::string& file : SessionSideFiles(path)) ::unlink(file.c_str());
    return true;
}

void SendStopFrame(const std::string& path) {
    // A stopped daemon finds the request when it goes on; one whose queue is
    // full cannot be told now, and nobody waits for it.
    int fd = ConnectSession(path, ConnectWait::Never);
    if (fd < 0) return;
    const std::string frame = domain::EncodeFrame(domain::kFrameStop, {});
    (void)!::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
}

}  // namespace terminal::application
