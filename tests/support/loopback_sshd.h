#pragma once

// An sshd on 127.0.0.1 for the tests that log in for real. It runs in a mount
// namespace of its own (for its /run/sshd); nothing on the machine is
// changed. Root logs in either with a password (the namespace sees a copy of
// the shadow file that holds it) or, without one, with a key made for the
// test and an empty home, so the login skips the machine's own start-up files.

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "support/temp_dir.h"

namespace testsupport {

class LoopbackSshd {
public:
    // Empty `rootPassword`: key login with Key().
    explicit LoopbackSshd(const std::string& rootPassword = {});
    ~LoopbackSshd();
    LoopbackSshd(const LoopbackSshd&) = delete;
    LoopbackSshd& operator=(const LoopbackSshd&) = delete;

    // Whether an sshd can run here at all (root, sshd, ssh and unshare).
    static bool Usable();
    // False where it could not run here (no root, no sshd or unshare).
    bool Ready() const { return ready_; }
    int Port() const { return port_; }
    // The client's private key (key login only).
    std::string Key() const { return (dir_ / "client").string(); }
    // The server's public host key, for a known_hosts line.
    std::string HostKey() const;
    // The last `lines` lines of the server's own log (sshd at debug level:
    // where each connection's key exchange and sign-in stood).
    std::string LogTail(std::size_t lines) const;

private:
    TempDir dir_{"sshd"};
    pid_t pid_ = -1;
    int port_ = 0;
    bool ready_ = false;
};

// Whether RerunInOwnNamespaces can work here: what LoopbackSshd needs, and ip.
bool CanRerunInOwnNamespaces();

// Runs this test binary again, with the environment variable `marker` set to
// 1, in network and mount namespaces of its own (loopback up, an empty /root),
// limited to the tests `gtestFilter` picks. Returns the run's status as
// std::system gives it (0 when all of them pass).
int RerunInOwnNamespaces(const char* marker, const std::string& gtestFilter);

}  // namespace testsupport
