/*
 * Builds the short texts that describe an agent: a summary line from its configuration, and the
 * git branch its folder is on. The branch lookup either fetches the worktrees itself or takes a
 * list the caller already has, and a failure gives an empty string instead of an exception.
 */
#include "ui/main_window/agent_presentation.h"

#include <filesystem>

#include "projects/application/environment_service.h"
#include "shared/language.h"

namespace ui::main_window {
namespace {

// A trailing slash leaves an empty file name, so the loop steps up first: "/work/app/" becomes
// "/work/app" and gives "app". The root has no relative part, which ends the loop with an empty
// result.
std::string LastComponent(const std::string& path) {
    std::filesystem::path p(path);
    while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    return p.filename().string();
}

}  // namespace

wxString AgentSummary(const agents::domain::Agent& agent) {
    wxString summary = agent.configured ? wxString::FromUTF8(agents::domain::ProviderLabel(agent.provider))
                                        : shared::Tr("Not configured");
    if (!agent.model.empty()) summary += wxString::FromUTF8(" · " + agent.model);
    if (!agent.ssh_host.empty()) summary = wxString::FromUTF8("Local · " + agent.ssh_user + "@" + agent.ssh_host);
    if (!agent.checkout_path.empty()) summary += wxString::FromUTF8(" · " + LastComponent(agent.checkout_path));
    return summary;
}

wxString AgentBranch(const projects::application::EnvironmentService& environments, const std::string& projectPath,
                     const agents::domain::Agent& agent) {
    if (projectPath.empty() || !agent.ssh_host.empty()) return {};
    try {
        return AgentBranch(environments.Worktrees(projectPath), projectPath, agent);
    } catch (const std::exception&) {}
    return {};
}

wxString AgentBranch(const std::vector<projects::application::Worktree>& worktrees, const std::string& projectPath,
                     const agents::domain::Agent& agent) {
    if (projectPath.empty() || !agent.ssh_host.empty()) return {};
    using projects::application::EnvironmentService;
    try {
        // Both sides are made canonical, so different spellings of one folder still match. Without
        // a checkout, the project folder is looked up.
        const std::string wanted =
            EnvironmentService::Canonical(agent.checkout_path.empty() ? projectPath : agent.checkout_path);
        for (const auto& worktree : worktrees)
            if (EnvironmentService::Canonical(worktree.path) == wanted) return wxString::FromUTF8(worktree.branch);
    } catch (const std::exception&) {}
    return {};
}

}  // namespace ui::main_window
