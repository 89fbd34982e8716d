#include "ui/main_frame.h"

#include "agents/domain/provider.h"
#include "projects/model/tree_node.h"
#include "ui/main_window/terminal_sharing_flow.h"
#include "ui/terminal/terminal_pane.h"

// Flows of views that are not part of this window yet: each does nothing,
// so a caller sees no effect rather than a stand-in.

namespace ui {

void MainFrame::OnQuickThought() {}

void MainFrame::GoRemote(projects::model::TreeNode* agent) {
    if (!agent) return;
    main_window::TerminalSharingContext context;
    context.parent = this;
    context.notifications = notifications_.get();
    context.agentName = agent->label;
    if (projects::model::TreeNode* project = ProjectOf(agent)) context.projectPath = project->path;
    if (const auto config = agentConfigs_.find(agent); config != agentConfigs_.end())
        context.providerId = agents::domain::ProviderId(config->second.provider);
    context.any_pane = [this, agent] { return PaneForAgent(agent); };
    context.running_pane = [this, agent]() -> TerminalPane* {
        TerminalPane* pane = PaneForAgent(agent);
        return pane && pane->IsRunning() && !exitedPanes_.count(pane) ? pane : nullptr;
    };
    context.launch = [this, agent] { OnLaunchAgent(agent, nullptr, wxString(), nullptr); };
    context.focus_pane = [this, agent] { FocusAgentPane(agent); };
    main_window::RunTerminalSharingFlow(context);
}
void MainFrame::RefreshOrchestrator() {}
void MainFrame::RefreshDevices() {}
void MainFrame::ImportDevices() {}
void MainFrame::EditDevice(long long) {}
void MainFrame::ConnectDevice(long long) {}
void MainFrame::ForgetDevice(long long) {}
void MainFrame::DiscoverDeviceIdentities() {}
// Until the device dialog exists, configuring a remote agent signs in to it:
// its terminal's sign-in overlay takes the SSH password. A record that is not
// configured would come straight back here from the launch.
void MainFrame::ConnectHardware(bool, projects::model::TreeNode* agent) {
    const auto config = agentConfigs_.find(agent);
    if (!agent || config == agentConfigs_.end() || !config->second.configured) return;
    OnLaunchAgent(agent, nullptr, wxString(), nullptr);
}

}  // namespace ui
