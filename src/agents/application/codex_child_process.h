#pragma once

#include <string>
#include <vector>

namespace agents::application {

// Ends a child: SIGTERM, then up to about 200 ms of polling, then SIGKILL and
// a blocking wait. A pid of 0 or less does nothing.
void TerminateChild(int pid);

// The exit status a shell would report: 128 plus the signal number for a
// child ended by a signal, otherwise its exit code.
int ExitStatusFromWait(int wait_status);

// Polls `pid` without blocking; true (and the status) once it has been reaped.
bool PollChild(int pid, int& exit_status);

// Forks `codex app-server --stdio <server arguments...>` with `input_fd` as
// its standard input, `output_fd` as its standard output and /dev/null as its
// standard error. Returns the pid, or -1 when the fork failed. A child that
// cannot execute `codex` ends with status 127.
int StartCodexServer(int input_fd, int output_fd, std::vector<std::string> const& server_arguments);

// The arguments of the agent's command line that only the server honours:
// every configuration override ("--config"/"-c" and its value, or the joined
// forms), in order. The terminal does not forward them, so without them the
// server would never apply the agent's developer instructions. Options after
// "--" are the prompt's, not ours.
std::vector<std::string> CodexServerArguments(std::vector<std::string> const& agent_arguments);

// Forks `codex --remote unix://<socket_path> <agent arguments...>` on the
// host's own standard streams. Returns the pid, or -1 when the fork failed.
int StartCodexTerminal(std::string const& socket_path, std::vector<std::string> const& agent_arguments);

}  // namespace agents::application
