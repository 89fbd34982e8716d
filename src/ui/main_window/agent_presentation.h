#pragma once

// The texts of an agent row's metadata line.

#include <string>
#include <vector>

#include <wx/string.h>

#include "agents/domain/agent.h"

namespace projects::application {
class EnvironmentService;
struct Worktree;
}  // namespace projects::application

namespace ui::main_window {

// Provider (or "Not configured"), then the model; a remote agent shows its
// user and host instead; then the checkout folder's name. Parts are joined
// by " · ".
wxString AgentSummary(const agents::domain::Agent& agent);

// The branch of the project worktree the agent works in (its checkout, else
// the project folder); empty for a remote agent, outside a repository, or
// when git cannot tell.
wxString AgentBranch(const projects::application::EnvironmentService& environments, const std::string& projectPath,
                     const agents::domain::Agent& agent);
// The same among the project's worktrees, listed once for all its agents.
wxString AgentBranch(const std::vector<projects::application::Worktree>& worktrees, const std::string& projectPath,
                     const agents::domain::Agent& agent);

}  // namespace ui::main_window
