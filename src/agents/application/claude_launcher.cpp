#include "agents/application/claude_launcher.h"

#include "agents/application/tool_start_failure.h"

#include "agents/model/subagent_state_file.h"
#include "shared/core/process_setup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace agents::application {

int LaunchClaude(char const* helper, std::string const& statePath, int argc, char** argv) {
    ::setenv("BRISQUEL_SUBAGENT_HELPER", helper ? helper : "", 1);
    ::setenv("BRISQUEL_SUBAGENT_STATE", statePath.c_str(), 1);
    SaveSubagentState(statePath, agents::model::SubagentState{});

    std::vector<char*> args;
    args.reserve(static_cast<std::size_t>(argc) + 2);
    args.push_back(const_cast<char*>("claude"));
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);

    // The host keeps SIGPIPE ignored for itself; the agent gets the default
    // back, with the user's own umask.
    shared::core::PrepareChildForExec();
    ::execvp("claude", args.data());
    ReportToolStartFailure("claude", errno);
    return 127;
}

}  // namespace agents::application
