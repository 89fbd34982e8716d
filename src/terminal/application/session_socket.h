#pragma once

#include <optional>

#include <string>
#include <sys/un.h>

// The unix-domain socket of a session daemon: address, folder and peer checks,
// and the one-shot stop request.
namespace terminal::application {

// Fills a complete unix-domain address for `path`; false for an empty path or
// one longer than 103 bytes.
bool MakeSessionAddress(const std::string& path, sockaddr_un& address);

// The folder part of a socket path: the text before its last '/'. False when
// the path has no '/'.
bool SessionSocketFolder(const std::string& path, std::string& folder);

// A socket folder is trusted only when it is a real directory (not a link),
// owned by this process's real user, with no group or other permission bits.
bool IsPrivateSocketFolder(const std::string& folder);

// True when the process at the other end of a connected unix socket runs as
// this process's real user.
bool PeerIsSameUser(int fd);

// Connects to a session socket whose folder is private and whose daemon runs
// as this user; -1 otherwise. The descriptor is blocking and close-on-exec.
int ConnectSession(const std::string& path);

// Whether the command of the session at `path` still runs. Connects as a
// client and reads what the daemon sends a new client: the replay, followed
// at once by the exit code when the command has ended. Nullopt when no
// session answers within `waitMs`. Takes about 150 ms for a running
// command, which sends nothing after its replay.
std::optional<bool> SessionCommandRunning(const std::string& path, int waitMs = 2000);

// Sends the stop request (S, length 0) to the daemon at `path` and closes.
// Nothing happens for a path over 103 bytes, an untrusted folder or a peer of
// another user; nothing is read and nothing is reported.
void SendStopFrame(const std::string& path);

}  // namespace terminal::application
