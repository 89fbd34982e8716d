#pragma once

#include <string>
#include <sys/ioctl.h>

namespace session_host {

// The background process of a session: runs `argv` (program first, null
// terminated) in a pseudo-terminal of its own, keeps a replay of recent
// output, serves one attached client at a time on `listenFd`, optionally
// records activity in the database at `databasePath`, and ends only on a stop
// request or a failing poll. Never returns.
[[noreturn]] void RunDaemon(int listenFd, const std::string& socketPath, char* const* argv,
                            const winsize& size, const std::string& databasePath);

}  // namespace session_host
