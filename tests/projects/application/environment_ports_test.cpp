/*
 * Exercises EnvironmentPortsAvailable against real loopback sockets. Occupy opens a socket, Fd
 * keeps it for one scope, and the check is then asked about the ten-port block starting at a base.
 * BlockBindable gives a second opinion without calling the checked function, so an edge block
 * already in use is skipped instead of failing. The last test runs in a forked child with its own
 * network namespace and reports one letter through a pipe.
 */
#include "projects/application/port_availability.h"
#include "support/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>

using projects::application::EnvironmentPortsAvailable;

namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// Binds (and for TCP listens on) a loopback address; -1 when impossible.
int Occupy(int family, int type, int port, bool listen_too = true) {
    int fd = socket(family, type, 0);
    if (fd < 0) return -1;
    int on = 1;
    // Keeps the IPv6 socket out of the IPv4 port space, so the ::1 cases test IPv6 use alone.
    if (family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_storage storage{};
    socklen_t length;
    if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *in;
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        in6->sin6_addr = in6addr_loopback;
        length = sizeof *in6;
    }
    // The type test comes before listen because a datagram socket cannot listen; for UDP a
    // successful bind is enough.
    if (bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        (type == SOCK_STREAM && listen_too && listen(fd, 4) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool Ipv6LoopbackWorks() {
    // Port 0 lets the kernel pick a free port, so a failure here speaks about ::1 and not about a
    // taken port.
    Fd probe(Occupy(AF_INET6, SOCK_DGRAM, 0));
    return probe.fd >= 0;
}

// Whether every port of the block can be bound for TCP and UDP on 127.0.0.1,
// judged independently of the code under test.
bool BlockBindable(int base) {
    // Both sockets close at the end of each round, so the block is free again when this returns.
    for (int p = base; p <= base + 9; ++p) {
        Fd tcp(Occupy(AF_INET, SOCK_STREAM, p));
        Fd udp(Occupy(AF_INET, SOCK_DGRAM, p));
        if (tcp.fd < 0 || udp.fd < 0) return false;
    }
    return true;
}

TEST(EnvironmentPorts, RangeLimits) {
    // A block spans base to base + 9. Base 65527 would reach 65536, one past the last port, while
    // 65526 ends exactly at 65535. At the low end 1024 is refused and 1025 is the first base
    // accepted.
    EXPECT_FALSE(EnvironmentPortsAvailable(1024));
    EXPECT_FALSE(EnvironmentPortsAvailable(65527));
    EXPECT_FALSE(EnvironmentPortsAvailable(0));
    EXPECT_FALSE(EnvironmentPortsAvailable(-5));
    // The edges themselves are checked: free edge blocks are available.
    for (int edge : {1025, 65526}) {
        if (!BlockBindable(edge)) continue;  // in use on this machine
        EXPECT_TRUE(EnvironmentPortsAvailable(edge)) << edge;
    }
}

TEST(EnvironmentPorts, FreeBlockIsAvailableAndReleasedAfterTheCheck) {
    const testsupport::PortBlock block;
    const int base = block.First();
    ASSERT_GT(base, 0);
    EXPECT_TRUE(EnvironmentPortsAvailable(base));
    // Nothing is kept: every port can be bound again at once.
    for (int p = base; p <= base + 9; ++p) {
        Fd tcp(Occupy(AF_INET, SOCK_STREAM, p));
        Fd udp(Occupy(AF_INET, SOCK_DGRAM, p));
        EXPECT_GE(tcp.fd, 0) << p;
        EXPECT_GE(udp.fd, 0) << p;
    }
}

TEST(EnvironmentPorts, AnyUseOfAnyPortOfTheBlockMakesItUnavailable) {
    struct Case {
        const char* what;
        int family;
        int type;
        int offset;
        bool listen;
    };
    const Case cases[] = {
        {"TCP listener on 127.0.0.1 at +3", AF_INET, SOCK_STREAM, 3, true},
        {"TCP listener on ::1 only at +0", AF_INET6, SOCK_STREAM, 0, true},
        {"TCP socket bound, not listening, on 127.0.0.1 at +5", AF_INET, SOCK_STREAM, 5, false},
        {"UDP socket on 127.0.0.1 at +7", AF_INET, SOCK_DGRAM, 7, true},
        {"UDP socket on ::1 at +9", AF_INET6, SOCK_DGRAM, 9, true},
    };
    bool has_ipv6 = Ipv6LoopbackWorks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.family == AF_INET6 && !has_ipv6) continue;
        const testsupport::PortBlock block;
        const int base = block.First();
        ASSERT_GT(base, 0);
        // Stays open until the end of the round, so the port is still held while the check runs.
        Fd taken(Occupy(c.family, c.type, base + c.offset, c.listen));
        ASSERT_GE(taken.fd, 0);
        EXPECT_FALSE(EnvironmentPortsAvailable(base));
    }
}

// A machine whose loopback has no ::1 (IPv6 disabled) is judged on IPv4
// alone: EADDRNOTAVAIL on ::1 is not a taken port.
TEST(EnvironmentPorts, MissingIpv6LoopbackIsTolerated) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // unshare changes the namespace of the calling process, so it happens in a child and the test
    // runner keeps its own network.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        char verdict = 's';  // skipped
        if (unshare(CLONE_NEWNET) == 0) {
            int s = socket(AF_INET, SOCK_DGRAM, 0);
            ifreq request{};
            std::strcpy(request.ifr_name, "lo");
            bool up = ioctl(s, SIOCGIFFLAGS, &request) == 0;
            // Loopback starts down in a new namespace. The flags read above are kept and IFF_UP is
            // added to them.
            request.ifr_flags |= IFF_UP;
            up = up && ioctl(s, SIOCSIFFLAGS, &request) == 0;
            int sysctl = open("/proc/sys/net/ipv6/conf/lo/disable_ipv6", O_WRONLY);
            bool disabled = sysctl >= 0 && write(sysctl, "1", 1) == 1;
            // The verdict stays 's' unless loopback is up and ::1 is either switched off or cannot
            // be bound.
            if (up && (disabled || Occupy(AF_INET6, SOCK_DGRAM, 20000) < 0)) {
                verdict = EnvironmentPortsAvailable(20000) ? 'y' : 'n';
                // 20004 lies inside the block 20000 to 20009, so holding it must turn the answer
                // to false even without IPv6.
                int held = Occupy(AF_INET, SOCK_STREAM, 20004);
                if (verdict == 'y' && (held < 0 || EnvironmentPortsAvailable(20000))) verdict = 'b';
            }
        }
        ssize_t ignored = write(fds[1], &verdict, 1);
        (void)ignored;
        // Leaves without running the exit handlers and test teardown inherited from the parent.
        _exit(0);
    }
    // With the parent's write end closed, read returns 0 if the child dies silently, and the test
    // fails instead of hanging.
    close(fds[1]);
    char verdict = 0;
    ASSERT_EQ(read(fds[0], &verdict, 1), 1);
    close(fds[0]);
    waitpid(child, nullptr, 0);
    if (verdict == 's') GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(verdict, 'y') << "n: refused without IPv6; b: a taken IPv4 port was missed";
}

}  // namespace
