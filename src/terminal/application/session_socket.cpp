#include "terminal/application/session_socket.h"

#include "terminal/domain/session_frame.h"

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <chrono>
#include <cstring>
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

bool IsPrivateSocketFolder(const std::string& folder) {
    if (folder.empty()) return false;
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

bool PeerIsSameUser(int fd) {
    struct ucred cred;
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return false;
    return cred.uid == ::getuid();
}

int ConnectSession(const std::string& path) {
    sockaddr_un address;
    std::string folder;
    if (!MakeSessionAddress(path, address) || !SessionSocketFolder(path, folder) ||
        !IsPrivateSocketFolder(folder))
        return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 || !PeerIsSameUser(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

SessionProbe ProbeSession(const std::string& path, int waitMs) {
    SessionProbe probe;
    const int fd = ConnectSession(path);
    if (fd < 0) return probe;
    // An empty input frame is no stop request, so the daemon settles the
    // connection at once instead of waiting for a first byte; it types nothing.
    const std::string hello = domain::EncodeFrame(domain::kFrameInput, {});
    (void)!::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    // The exit code, when there is one, follows the replay in the same queue.
    constexpr auto kExitFollows = std::chrono::milliseconds(150);
    domain::FrameReader reader;
    std::optional<Clock::time_point> replayAt;
    bool settled = false;
    bool framed = false;
    while (!settled) {
        const auto now = Clock::now();
        auto until = replayAt ? std::min(deadline, *replayAt + kExitFollows) : deadline;
        if (now >= until) {
            if (replayAt) probe.state = SessionState::Running;
            break;
        }
        struct pollfd p{fd, POLLIN, 0};
        const int timeout = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()) + 1;
        const int rc = ::poll(&p, 1, timeout);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) break;
        if (rc == 0) continue;
        char buffer[32768];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The daemon was there (it accepted us) but closed without a
            // frame: it keeps its one client and refuses a second.
            if (!framed) probe.state = SessionState::HeldElsewhere;
            else if (replayAt) probe.state = SessionState::Running;
            break;
        }
        reader.Append(buffer, static_cast<std::size_t>(n));
        char type = 0;
        std::string_view payload;
        while (!settled && reader.Next(type, payload)) {
            framed = true;
            if (type == domain::kFrameExit) {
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

std::vector<std::string> SessionSideFiles(const std::string& path) {
    const std::string state = path + ".agents";
    return {state, state + ".lock", state + ".trace", state + ".rpc"};
}

bool RemoveDeadSession(const std::string& path) {
    sockaddr_un address;
    std::string folder;
    if (!MakeSessionAddress(path, address) || !SessionSocketFolder(path, folder) ||
        !IsPrivateSocketFolder(folder))
        return false;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    int fd = ConnectSession(path);
    if (fd < 0) return;
    const std::string frame = domain::EncodeFrame(domain::kFrameStop, {});
    (void)!::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    ::close(fd);
}

}  // namespace terminal::application
