#pragma once

// Where the sockets of new agent sessions go.

#include <string>

#include "terminal/application/session_socket.h"

namespace terminal::application {

// The folder sessions go to first: "/tmp/brisquel-sessions-<uid>".
std::string UsualSessionFolder();

struct SessionFolderChoice {
    std::string folder;                     // where new sockets go; empty when no folder can be used
    std::string refused;                    // the usual folder, when it could not be used
    FolderFault fault = FolderFault::None;  // why it could not
};

// `usual` (made 0700 when missing) when it can be used safely. Any local
// user can make that folder in /tmp before us: then a private folder that
// only this user can make or change is used instead, "brisquel-sessions" in
// $XDG_RUNTIME_DIR when that is the user's own private folder, else
// "sessions" in ~/.tamberlode, each taken only when its sessions' sockets
// (and the sockets beside them) fit a unix-domain address. With none of
// them, `folder` is empty.
SessionFolderChoice ChooseSessionFolder(const std::string& usual = UsualSessionFolder());

}  // namespace terminal::application
