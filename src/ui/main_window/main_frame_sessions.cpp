#include "ui/main_window/main_frame.h"
#include "ui/agents_view/orchestrator_pane.h"

#include <algorithm>

#include <wx/weakref.h>

#include "agents/application/pipeline_service.h"
#include "notifications/application/notification_service.h"
#include "projects/application/project_service.h"
#include "projects/model/project_repository.h"
#include "shared/language.h"
#include "terminal/application/agent_command_line.h"
#include "terminal/application/ssh_password.h"
#include "ui/main_window/modal_message.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"

namespace ui {

using projects::model::ItemKind;
using projects::model::TreeNode;

// Saved sessions are attached again, each in its own tab; rows that cannot be
// shown stay saved for a later start.
void MainFrame::RestoreSessions() {
    if (!repository_ || !tabs_ || !projects_ || !sidebar_ || !sidebar_->Tree()) return;
    const std::string sessionHost = launchPaths_.executableDir + "/" + terminal::application::kSessionHostName;
    TreeNode* workspace = sidebar_->Tree()->FirstChildOfRoot();
    TreeNode* firstProject = nullptr;
    const auto rows = !workspace || workspace->children.empty()
                          ? std::vector<projects::model::ProjectRepository::OpenSession>{}
                          : repository_->LoadOpenSessions();
    for (const auto& row : rows) {
        TreeNode* project = FindProjectNode(row.project_path);
        if (!project) continue;
        LoadAgentConfigsForProject(project);
        TreeNode* agent = nullptr;
        for (const auto& child : project->children)
            if (child->label == row.agent_name && sessions_.ConfigOf(child.get())) {
                agent = child.get();
                break;
            }
        if (!agent || PaneForAgent(agent)) continue;
        const agents::domain::Provider provider = sessions_.ConfigOf(agent)->provider;
        TerminalPane* pane = tabs_->NewTab(wxString::FromUTF8(agent->label), false, project, provider);
        if (!pane) continue;
        pane->session_socket = row.socket_path;
        pane->restored = true;
        pane->replaying = true;
        pane->agent = true;
        pane->SetAgentProvider(provider);
        sessions_.Add(agent, pane);
        if (!firstProject) firstProject = project;
        InstallAgentCallbacks(agent, pane);
        const terminal::application::AgentCommand attach =
            terminal::application::SessionAttachCommand(sessionHost, row.socket_path);
        std::unique_ptr<terminal::application::SshPassword> noPassword;
        const bool started =
            pane->StartProcess(attach.program, attach.arguments, std::string(), noPassword, std::string(), nullptr);
        if (!started) sessions_.MarkExited(pane);
        sidebar_->Tree()->MarkAgentRunning(agent, started);
        UpdateConnectedAgent();
    }
    // With no project chosen yet, the first restored one is shown, so that
    // its tabs are listed.
    if (!tabs_->GetCurrentTerminal() && firstProject && !sidebar_->CurrentProject())
        sidebar_->Navigate(NavKind::ProjectAgents, firstProject);
    if (tabs_->GetCurrentTerminal()) ShowAgentContent();
}

bool MainFrame::ConfirmStopAgent(TreeNode* agent, TerminalPane* pane) {
    wxWeakRef<TerminalPane> held(pane);
    const bool yes = main_window::AskStopAgent(this, wxString::FromUTF8(agent->label));
    return yes && held && PaneForAgent(agent) == pane;
}

void MainFrame::StopAgent(TreeNode* agent) {
    if (!agent) return;
    if (TerminalPane* terminal = TerminalForNode(agent)) {
        // A plain terminal's row: its tab asks before it closes.
        if (const int index = tabs_ ? tabs_->TabOf(terminal) : -1; index >= 0)
            tabs_->CloseTab(static_cast<std::size_t>(index));
        return;
    }
    TerminalPane* pane = PaneForAgent(agent);
    if (!pane || !pane->IsRunning() || sessions_.IsStopping(pane)) return;
    wxWeakRef<TerminalPane> held(pane);
    if (!ConfirmStopAgent(agent, pane) || !held || !held->IsRunning()) return;
    sessions_.BeginStop(pane);
    if (pipelines_) pipelines_->CancelForPane(pane, shared::Tr("its agent was stopped").utf8_string());
    pane->Stop();
}

void MainFrame::OnAgentExited(TreeNode* agent, TerminalPane* pane, int code) {
    const bool stoppedByUser = sessions_.EndStop(pane);
    if (PaneForAgent(agent) != pane) return;
    if (!sessions_.MarkExited(pane)) return;
    // A saved session found gone has shown its notice: it is not offered again.
    if (code == 125 && pane->restored && repository_) repository_->DeleteOpenSession(pane->session_socket);
    if (sidebar_ && sidebar_->Tree()) sidebar_->Tree()->MarkAgentRunning(agent, false);
    UpdateConnectedAgent();
    if (DevicesShown()) RefreshDevices();
    if (!stoppedByUser) {
        // The tab stays open with the agent's last output.
        if (pipelines_) pipelines_->NotifyAgentExited(pane, code);
        return;
    }
    if (pipelines_) pipelines_->CancelForPane(pane, shared::Tr("its agent was stopped").utf8_string());
    if (notifications_) {
        wxString message = shared::Tr("Stopped \"%s\".");
        message.Replace("%s", wxString::FromUTF8(agent->label), false);
        notifications_->Publish(
            notifications::model::Notification::Info(shared::Tr("Agent stopped").utf8_string(), message.utf8_string()));
    }
    DeleteTabOf(pane);
}

void MainFrame::OnTerminalClosed(TerminalPane* pane) {
    // A session that lives on (its agent runs in another window, or its
    // client went while it runs) stays saved.
    if (repository_ && !pane->session_socket.empty() && !pane->SessionLivesOn())
        repository_->DeleteOpenSession(pane->session_socket);
    for (TreeNode* agent : sessions_.Forget(pane))
        if (sidebar_ && sidebar_->Tree()) sidebar_->Tree()->MarkAgentRunning(agent, false);
    ForgetDevicePane(pane);
    // The pipeline service completes its own translated sentence with it.
    if (pipelines_) pipelines_->CancelForPane(pane, shared::Tr("its terminal was closed").utf8_string());
    if (DevicesShown()) {
        RefreshDevices();
        return;
    }
    if (orchestrator_ && orchestrator_->IsShown()) {
        RefreshOrchestrator();
        return;
    }
    if (codeEditorShown_ || !tabs_ || tabs_->GetCurrentPage()) return;
    if (!sidebar_) {
        ShowAgentEmptyState(nullptr);
    } else if (sidebar_->CurrentKind() == NavKind::Servers) {
        ShowDevices();
    } else if (sidebar_->Tree() && sidebar_->Tree()->Selected() &&
               sidebar_->Tree()->Selected()->kind == ItemKind::Agent) {
        ShowAgentStartState(sidebar_->Tree()->Selected());
    } else {
        ShowAgentEmptyState(sidebar_->CurrentProject());
    }
}

}  // namespace ui
