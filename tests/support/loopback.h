#pragma once

#include <sys/types.h>

namespace testsupport {

// A TCP port on 127.0.0.1 that was free a moment ago (bound and released).
int FreeLoopbackPort();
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
