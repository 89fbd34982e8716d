#pragma once

namespace session_host {

// Relays the terminal on standard input/output to the daemon behind the
// connected socket `connection` until the daemon reports the exit code, the
// connection ends or standard input ends. With `replay` the first output is
// framed by the replay markers. Returns the exit code to end with.
int RunAttachClient(int connection, bool replay);

}  // namespace session_host
