#include "terminal/application/session_socket.h"

#include "terminal/domain/session_frame.h"

#include <cerrno>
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

void SendStopFrame(const std::string& path) {
    int fd = ConnectSession(path);
    if (fd < 0) return;
    const std::string frame = domain::EncodeFrame(domain::kFrameStop, {});
    (void)!::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    ::close(fd);
}

}  // namespace terminal::application
