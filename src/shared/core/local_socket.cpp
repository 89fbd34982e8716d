/*
 * Compares the user id the kernel recorded for a unix socket's peer with this process's real one.
 */
#include "shared/core/local_socket.h"

#include <sys/socket.h>
#include <unistd.h>

namespace shared::core {

bool PeerIsSameUser(int fd) {
    struct ucred cred;
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return false;
    return cred.uid == ::getuid();
}

}  // namespace shared::core
