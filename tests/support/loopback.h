#pragma once

namespace testsupport {

// A TCP port on 127.0.0.1 that was free a moment ago (bound and released).
int FreeLoopbackPort();
// Whether something accepts TCP connections on 127.0.0.1:port.
bool LoopbackListening(int port);

}  // namespace testsupport
