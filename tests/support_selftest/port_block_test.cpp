#include "support/loopback.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace {

// Binds `port` on 127.0.0.1 for TCP; the descriptor, or -1.
int Hold(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

bool Overlap(int first, int count, int other, int otherCount) {
    return first < other + 10 * otherCount && other < first + 10 * count;
}

}  // namespace

// Blocks held at once, in this process or another (a second test run), never
// share a port, and every port of one can be bound.
TEST(TestSupport, PortBlocksAreFreeAndNeverShared) {
    const testsupport::PortBlock four(4);
    ASSERT_GT(four.First(), 0);
    for (int port = four.First(); port < four.First() + 40; ++port) {
        const int fd = Hold(port);
        EXPECT_GE(fd, 0) << port;
        if (fd >= 0) ::close(fd);
    }
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t other = ::fork();
    if (other == 0) {
        ::close(fds[0]);
        int firsts[50];
        {
            std::vector<testsupport::PortBlock> held(50);
            for (std::size_t i = 0; i < held.size(); ++i) firsts[i] = held[i].First();
        }
        (void)!::write(fds[1], firsts, sizeof firsts);
        ::_exit(0);
    }
    ::close(fds[1]);
    int firsts[50] = {};
    ASSERT_EQ(::read(fds[0], firsts, sizeof firsts), static_cast<ssize_t>(sizeof firsts));
    ::close(fds[0]);
    ::waitpid(other, nullptr, 0);
    for (int i = 0; i < 50; ++i) {
        ASSERT_GT(firsts[i], 0);
        EXPECT_FALSE(Overlap(firsts[i], 1, four.First(), 4)) << firsts[i] << " " << four.First();
        for (int j = 0; j < i; ++j) EXPECT_NE(firsts[i], firsts[j]);
    }
}
