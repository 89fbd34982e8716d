// brisquel_subagent_host <mode> <state path> [agent arguments...]
//
// Runs in front of an agent's command-line tool inside a session and keeps
// the subagent state file and the trace file beside the session socket.

#include "agents/application/claude_launcher.h"
#include "agents/application/claude_subagent_event.h"
#include "agents/application/codex_subagent_bridge.h"
#include "agents/application/provider_subagent_host.h"
#include "shared/core/process_setup.h"

#include <string>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    shared::core::InitProgramLocale();
    // The provider modes wait for the tool they start; the tools get the
    // defaults whatever the session passed on.
    shared::core::InitProgramSignals();
    std::string const mode = argv[1];
    std::string const statePath = argv[2];
    int const agentArgc = argc - 3;
    char** const agentArgv = argv + 3;

    if (mode == "claude-event") return agents::application::ClaudeSubagentEvent(statePath);
    if (mode == "codex") {
        int status;
        {
            agents::application::CodexSubagentBridge bridge(statePath);
            status = bridge.Run(agentArgc, agentArgv);
        }
        return status;
    }
    if (mode == "copilot" || mode == "opencode" || mode == "muse")
        return agents::application::RunProviderHost(mode, statePath, agentArgc, agentArgv);
    if (mode == "claude") return agents::application::LaunchClaude(argv[0], statePath, agentArgc, agentArgv);
    return 2;
}
