#pragma once

// Asking a session daemon what became of its command without the window
// waiting for the answer: a daemon that is stopped or swapped out takes its
// time (or never answers), and the GUI thread must go on meanwhile.

#include <functional>
#include <memory>
#include <string>

#include "terminal/application/session_socket.h"

namespace ui {

// Asks the daemon at `socket` on a thread of its own (as ProbeSession does,
// with its full wait) and runs `answered` on the GUI thread with what it
// said, unless `owner` has expired by then. `answered` must own no window or
// other object of the GUI thread: it may be destroyed on the asking thread.
void ProbeSessionLater(const std::string& socket, std::weak_ptr<void> owner,
                       std::function<void(const terminal::application::SessionProbe&)> answered);

}  // namespace ui
