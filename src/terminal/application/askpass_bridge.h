#pragma once

#include "terminal/application/ssh_password.h"

#include <string>
#include <vector>

// The application side of answering ssh's password prompt: a private socket
// that only the askpass program started by this terminal's ssh may ask.
//
// Protocol, one request and at most one reply per connection:
//   request: "password\n" + the prompt ssh showed + one NUL (at most 4095 bytes)
//   reply:   16-bit big-endian length N (1..1023) + N password bytes
//   refusal: the connection is closed without a byte.
namespace terminal::application {

// Sets up the askpass folder and socket for `password` and points ssh at the
// askpass program through `environment`. False makes the terminal's start fail.
bool PrepareAskpass(SshPassword& password, std::vector<std::string>& environment);

// Serves the askpass program without ever waiting for it: accepts a waiting
// connection, takes what its request has sent so far and answers once the
// request is whole. Called by the reader thread on every pass while it holds
// the password; `child` is ssh's process id.
void ServeAskpass(SshPassword& password, int child);

// The descriptor the reader waits on for the askpass program (readable when
// a connection or more of a request is there), or -1 when none.
int AskpassDescriptor(const SshPassword& password);

// Accepts only the askpass program run by `child`, as this user.
bool AskpassPeerCheck(const SshPassword& password, int connection, int child);

// The canonical absolute path of the running executable; empty on failure.
std::string ExecutablePath();

}  // namespace terminal::application
