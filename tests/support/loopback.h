#pragma once

#include <sys/types.h>

#include <vector>

namespace testsupport {

// A TCP port on 127.0.0.1 that was free a moment ago (bound and released).
int FreeLoopbackPort();

// `blocks` times ten consecutive loopback ports (a local environment takes
// ten) for one test: free for TCP and UDP on 127.0.0.1 and ::1 when taken,
// and kept from every other test process on this computer (another run's
// too) through a lock file per ten while the object lives (the files stay,
// one per block at most, as removing them would race a taker). They lie
// below the kernel's range of ephemeral ports, so no connection's own port
// lands among them.
class PortBlock {
public:
    explicit PortBlock(int blocks = 1);
    ~PortBlock();
    PortBlock(const PortBlock&) = delete;
    PortBlock& operator=(const PortBlock&) = delete;
    // The first port of the block; -1 when none could be taken.
    int First() const { return first_; }

private:
    int first_ = -1;
    std::vector<int> locks_;
};

// Whether something accepts TCP connections on 127.0.0.1:port.
bool LoopbackListening(int port);

// An HTTP server on 127.0.0.1:port (a python3 process) that answers every
// GET with `status` and an empty body; ended by its pid when destroyed.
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
