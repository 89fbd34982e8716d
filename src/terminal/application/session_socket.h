#pragma once

#include <optional>

#include <string>
#include <vector>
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

// What keeps a folder from holding session sockets safely.
enum class FolderFault {
    None,
    Missing,       // it does not exist (and could not be made)
    SymbolicLink,  // whoever owns the link chooses where it leads
    NotAFolder,
    OtherOwner,    // another user can take or replace what is in it
    OpenToOthers,  // group or other permission bits
};
FolderFault SocketFolderFault(const std::string& folder);
// The fault in English words ("it is a symbolic link"), a key of the text
// table; empty for None.
const char* FolderFaultText(FolderFault fault);
// The one line that names a folder that cannot be used and why (its two %s:
// the folder, then FolderFaultText), a key of the text table.
inline constexpr const char* kUnsafeSessionFolder = "The session folder %s cannot be used safely: %s.";

// A socket folder is trusted only when it is a real directory (not a link),
// owned by this process's real user, with no group or other permission bits.
bool IsPrivateSocketFolder(const std::string& folder);

// Whether a connection waits for a daemon that does not take it: its queue
// of new connections is full while it is stopped or swapped out.
enum class ConnectWait {
    UntilTaken,  // for a client that has nothing else to do (the attach client)
    Never,       // -1 with errno EAGAIN instead (everything the window does)
};

// Connects to a session socket whose folder is private and whose daemon runs
// as this user; -1 otherwise. The descriptor is blocking and close-on-exec.
int ConnectSession(const std::string& path, ConnectWait wait = ConnectWait::UntilTaken);

// What a fresh connection finds at a session socket.
enum class SessionState {
    Gone,           // nobody listens (or the folder or peer is not ours)
    Running,        // we could attach, and the command still runs
    Ended,          // we could attach, and the command has ended (see exitCode)
    HeldElsewhere,  // the daemon answers but serves another client
};

struct SessionProbe {
    SessionState state = SessionState::Gone;
    int exitCode = -1;  // the command's code when Ended
    // False when a daemon listens but said nothing in time (it is stopped,
    // swapped out or very busy): the state is then Running, since it still
    // holds its session, and asking again later may tell more.
    bool answered = true;
};

// How long the GUI thread may wait for an answer: well within a frame. A
// daemon that is not stopped answers in far less.
inline constexpr int kProbeWithinFrameMs = 10;

// Asks the daemon at `path` what became of its command without attaching:
// it answers at once and its attached client (if any) is not disturbed. An
// attached client shows as HeldElsewhere. Returns within about `waitMs`
// whatever the daemon does; one that listens but does not answer in that
// time counts as Running, unanswered. Daemons of earlier versions are asked
// as a client that types nothing (about 150 ms for a running command).
SessionProbe ProbeSession(const std::string& path, int waitMs = 2000);

// The files a session leaves beside its socket: the subagent state file,
// its lock, its trace and the Codex bridge socket. Removed with the socket
// when the session ends.
std::vector<std::string> SessionSideFiles(const std::string& path);

// Removes the socket at `path` and its side files when nobody listens on it
// any more (its daemon was killed) and it is a socket of ours in a private
// folder. True when something was removed.
bool RemoveDeadSession(const std::string& path);

// Sends the stop request (S, length 0) to the daemon at `path` and closes,
// without waiting for the daemon to take the connection. Nothing happens for
// a path over 103 bytes, an untrusted folder or a peer of another user;
// nothing is read and nothing is reported.
void SendStopFrame(const std::string& path);

}  // namespace terminal::application
