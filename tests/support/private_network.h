#pragma once

// A network namespace of the test's own for the calling thread, with its
// loopback up: fixed loopback ports (a local server's well-known one) can be
// served there without meeting anything on the machine. Processes started
// from this thread meanwhile share it; the thread returns to its previous
// namespace when the object goes.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace testsupport {

class PrivateNetwork {
public:
    PrivateNetwork() {
        previous_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (previous_ < 0 || ::unshare(CLONE_NEWNET) != 0) return;
        entered_ = true;
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strcpy(request.ifr_name, "lo");
        if (s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &request) == 0) {
            request.ifr_flags |= IFF_UP;
            up_ = ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
        }
        if (s >= 0) ::close(s);
    }
    ~PrivateNetwork() {
        if (entered_) ::setns(previous_, CLONE_NEWNET);
        if (previous_ >= 0) ::close(previous_);
    }
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;

    // In a namespace of its own with loopback up; false where the test may
    // not make one (then it should skip).
    bool Ready() const { return entered_ && up_; }

private:
    int previous_ = -1;
    bool entered_ = false;
    bool up_ = false;
};

}  // namespace testsupport
