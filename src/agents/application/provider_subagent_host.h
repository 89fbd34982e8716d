#pragma once

#include "agents/model/provider_subagent_state.h"

#include <csignal>
#include <string>
#include <vector>

namespace agents::application {

// Write end of the signal self-pipe of the running provider host; -1 when none.
extern volatile std::sig_atomic_t providerSignalPipe;
// A stop signal (SIGTERM, SIGHUP) not yet passed on to the child; 0 when none.
extern volatile std::sig_atomic_t providerStopSignal;

// The "copilot", "muse" and "opencode" modes: starts the tool, follows its
// session logs into the state and trace files, passes stop signals on, and
// returns the tool's exit status (128 + signal when it was killed).
int RunProviderHost(std::string const& mode, std::string const& statePath, int argc, char** argv);

// A random version 4 UUID in lower case.
std::string NewSessionId();

void ProviderSubagentSignal(int signal);

// Labels and models are kept to one line of 100 bytes, details to 180.
void ShortenSubagentTexts(agents::model::SubagentState& state);

// The Copilot session id given in the agent arguments ("--resume x",
// "-r x", "--session-id x", "--resume=x", "--session-id=x"; the scan stops at
// "--"), or false when there is none.
bool CopilotSessionIdFromArguments(std::vector<std::string> const& args, std::string& sessionId);

// The Copilot tool's argument list: "copilot", "--session-id" and the id
// unless it came from the arguments, then the agent arguments.
std::vector<std::string> CopilotArguments(std::vector<std::string> const& args, std::string const& sessionId,
                                          bool idFromArguments);

}  // namespace agents::application
