#pragma once

#include <string>

namespace agents::application {

// The "claude" mode: sets BRISQUEL_SUBAGENT_HELPER (to `helper`, the host's
// own argument zero) and BRISQUEL_SUBAGENT_STATE, empties the state file,
// and replaces the process with `claude` (from PATH) and the agent's
// arguments. Returns 127 only when `claude` cannot be started.
int LaunchClaude(char const* helper, std::string const& statePath, int argc, char** argv);

}  // namespace agents::application
