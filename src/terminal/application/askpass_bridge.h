#pragma once

#include "terminal/application/ssh_password.h"

#include <string>
#include <vector>

// The application side of answering ssh's password prompt: a private socket
// that only the askpass program started by this terminal's ssh may ask.
namespace terminal::application {

// Sets up the askpass socket for `password` and points ssh at it through
// `environment`. False makes the terminal's start fail.
bool PrepareAskpass(SshPassword& password, std::vector<std::string>& environment);

// Serves at most one waiting askpass request; called from the reader thread
// on every pass while it holds the password. `child` is ssh's process id.
void ServeAskpass(SshPassword& password, int child);

}  // namespace terminal::application
