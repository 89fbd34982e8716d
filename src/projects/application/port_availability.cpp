/*
 * Tests a block of ten ports by trying to use them. For TCP it first connects to each loopback
 * address to find a listener, then binds and listens itself; for UDP it only binds. Sockets that
 * bind are kept in one holder until the check returns, and the first port found taken ends it.
 */
#include "projects/application/port_availability.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace projects::application {
namespace {

// Limit for one connect. A block has 20 TCP probes, ten ports in two families, so silent ports
// could add up to about 1000 ms if none ended the check; in fact the first timeout does.
constexpr int kProbeTimeoutMs = 50;

class Sockets {
public:
    ~Sockets() {
        for (int fd : fds_) ::close(fd);
    }
    void Keep(int fd) { fds_.push_back(fd); }

private:
    std::vector<int> fds_;
};

// The storage fits either family; length holds the size of the one filled in, as connect and bind
// expect.
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

Address Loopback(int family, int port) {
    Address address;
    if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&address.storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(static_cast<uint16_t>(port));
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.length = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        in6->sin6_addr = in6addr_loopback;
        address.length = sizeof(sockaddr_in6);
    }
    return address;
}

// True when something accepts (or silently swallows) a TCP connect.
bool ListenerAnswers(int family, int port) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // With no socket for this family nothing can be probed; TryBind then decides whether the
    // family is absent.
    if (fd < 0) return false;
    Address address = Loopback(family, port);
    bool taken = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address.storage), address.length) == 0) {
        taken = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, kProbeTimeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            taken = true;  // nothing happened in time: something holds the port
        } else if (ready > 0) {
            // A connect that finished, well or badly, wakes poll. SO_ERROR tells them apart: 0
            // means a listener accepted, while a refusal leaves an error and the port counts as
            // unanswered.
            int error = 0;
            socklen_t length = sizeof error;
            taken = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
    }
    ::close(fd);
    return taken;
}

// Absent means this machine lacks the family, which the caller tolerates as long as the other one
// binds.
enum class BindResult { Bound, Absent, Taken };

BindResult TryBind(int family, int type, int port, Sockets& held) {
    int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return BindResult::Absent;
    int on = 1;
    // Lets TCP bind despite old connections still in TIME_WAIT. UDP goes without it, because on
    // Linux it could let two sockets share a port.
    if (type == SOCK_STREAM) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    Address address = Loopback(family, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address.storage), address.length) != 0) {
        // Saved first, since close may overwrite errno.
        int error = errno;
        ::close(fd);
        // ::1 missing on a machine with IPv6 disabled is an absent family,
        // not a taken port.
        if (family == AF_INET6 && error == EADDRNOTAVAIL) return BindResult::Absent;
        return BindResult::Taken;
    }
    // On Linux two sockets with SO_REUSEADDR can both bind a port while neither listens, so only a
    // successful listen shows that the port can be served.
    if (type == SOCK_STREAM && ::listen(fd, 1) != 0) {
        ::close(fd);
        return BindResult::Taken;
    }
    held.Keep(fd);
    return BindResult::Bound;
}

}  // namespace

bool EnvironmentPortsAvailable(int port) {
    // The last allowed start gives 65526 + 9 = 65535, the highest port, so the loop never passes
    // the range.
    if (port < 1025 || port > 65526) return false;
    Sockets held;  // every bound socket stays open until the check ends
    for (int p = port; p <= port + 9; ++p) {
        for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
            bool any_family = false;
            for (int family : {AF_INET, AF_INET6}) {
                // Must come before TryBind, whose own listening socket would otherwise answer the
                // probe.
                if (type == SOCK_STREAM && ListenerAnswers(family, p)) return false;
                switch (TryBind(family, type, p, held)) {
                    case BindResult::Taken: return false;
                    case BindResult::Bound: any_family = true; break;
                    case BindResult::Absent: break;
                }
            }
            if (!any_family) return false;
        }
    }
    return true;
}

}  // namespace projects::application
