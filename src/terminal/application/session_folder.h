#pragma once

// Where the sockets of new agent sessions go.

#include <string>
#include <vector>

#include "terminal/application/session_socket.h"

namespace terminal::application {

// The folder sessions go to first: "/tmp/brisquel-sessions-<uid>".
std::string UsualSessionFolder();

// Why a folder that fits no session socket was not taken, a key of the text
// table.
inline constexpr const char* kSocketPathsTooLong = "the paths of its sockets would not fit a socket address";
// The line that names a folder that was tried and could not be used for a
// reason other than its safety (its two %s: the folder, then the reason), a
// key of the text table.
inline constexpr const char* kUnusableSessionFolder = "The session folder %s cannot be used: %s.";

// A folder tried for new sessions and not taken.
struct RefusedSessionFolder {
    std::string folder;
    const char* reason;  // a key of the text table: FolderFaultText, or kSocketPathsTooLong
};

struct SessionFolderChoice {
    std::string folder;                         // where new sockets go; empty when no folder can be used
    std::vector<RefusedSessionFolder> refused;  // every folder tried before it, in order
};

// `usual` (made 0700 when missing) when it can be used safely. Any local
// user can make that folder in /tmp before us: then a private folder that
// only this user can make or change is used instead, "brisquel-sessions" in
// $XDG_RUNTIME_DIR when that is the user's own private folder, else
// "sessions" in ~/.tamberlode, each taken only when its sessions' sockets
// (and the sockets beside them) fit a unix-domain address. When neither fits,
// a private folder beside `usual` whose name nobody can take first: `usual`,
// "-" and six random characters (one made earlier is used again). With none
// of them, `folder` is empty.
SessionFolderChoice ChooseSessionFolder(const std::string& usual = UsualSessionFolder());

}  // namespace terminal::application
