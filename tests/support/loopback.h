#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A TCP port on 127.0.0.1 that was free a moment ago (bound and released).
int FreeLoopbackPort();

// Where every test process of this user keeps its port locks:
// /tmp/brisquel-test-ports-<uid>.
std::filesystem::path PortLockFolder();

// `blocks` times ten consecutive loopback ports (a local environment takes
// ten) for one test: free for TCP and UDP on 127.0.0.1 and ::1 when taken,
// and kept from every other test process on this computer (another run's
// too) through a locked file per ten in `folder` while the object lives.
// The files go with the object. They lie below the kernel's range of
// ephemeral ports, so no connection's own port lands among them.
// `folder` is created private; one that is a symbolic link, not a folder,
// another user's or open to others is refused with std::runtime_error, as
// whoever made it could take or fake the locks.
class PortBlock {
public:
    explicit PortBlock(int blocks = 1, const std::filesystem::path& folder = PortLockFolder());
    ~PortBlock();
    PortBlock(const PortBlock&) = delete;
    PortBlock& operator=(const PortBlock&) = delete;
    // The first port of the block; -1 when none could be taken.
    int First() const { return first_; }

private:
    int first_ = -1;
    int folder_ = -1;
    std::vector<std::pair<int, std::string>> locks_;
};

// Whether something accepts TCP connections on 127.0.0.1:port.
bool LoopbackListening(int port);

// Waits, however long it takes, until `server` (a child of this process)
// accepts TCP connections on 127.0.0.1:port (true) or has ended (false; it
// is reaped then). A loaded machine can take seconds to start a server.
bool WaitUntilListening(pid_t server, int port);

// An HTTP server on 127.0.0.1:port (a python3 process) that answers every
// GET with `status` and an empty body, listening when the constructor
// returns unless it could not start (it exited: the port was taken);
// ended by its pid when destroyed.
class LoopbackHttpServer {
public:
    LoopbackHttpServer(int port, int status);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;
    // Whether it listens.
    bool Started() const { return started_; }

private:
    pid_t pid_ = -1;
    bool started_ = false;
};

}  // namespace testsupport
