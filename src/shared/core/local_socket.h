#pragma once

namespace shared::core {

// True when the process at the other end of a connected unix socket runs as
// this process's real user.
bool PeerIsSameUser(int fd);

}  // namespace shared::core
