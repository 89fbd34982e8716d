#include "ui/main_frame.h"

#include <algorithm>
#include <cstdio>

#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/stattext.h>

#include "agents/application/agent_service.h"
#include "agents/application/pipeline_service.h"
#include "notifications/application/notification_service.h"
#include "projects/application/file_scanner.h"
#include "projects/application/project_service.h"
#include "projects/model/project_repository.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/animator.h"
#include "ui/app_icons.h"
#include "ui/form_controls.h"
#include "ui/main_window/modal_message.h"
#include "ui/main_window/session_restore.h"
#include "ui/main_window/window_size.h"
#include "ui/modern_button.h"
#include "shared/resource_paths.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"
#include "ui/tree/welcome_pane.h"

namespace ui {

// Saved sessions are attached again, each in its own tab; rows that cannot be
// shown stay saved for a later start.
void MainFrame::RestoreSessions() {
    if (!repository_ || !tabs_ || !sidebar_ || !sidebar_->tree->Root()) return;
    using projects::model::ItemKind;
    const std::string sessionHost = launchPaths_.executableDir + "/" + terminal::application::kSessionHostName;
    projects::model::TreeNode* root = sidebar_->tree->Root();
    projects::model::TreeNode* firstProject = nullptr;
    for (const main_window::RestorableSession& saved : main_window::SessionsToRestore(*repository_)) {
        projects::model::TreeNode* project = nullptr;
        for (const auto& child : root->children)
            if (child->kind == ItemKind::Project && child->path == saved.session.project_path) {
                project = child.get();
                break;
            }
        if (!project) continue;
        projects::model::TreeNode* agent = nullptr;
        for (const auto& child : project->children)
            if (child->kind == ItemKind::Agent && child->label == saved.session.agent_name) {
                agent = child.get();
                break;
            }
        if (!agent || PaneForAgent(agent)) continue;
        TerminalPane* pane = tabs_->NewTab(wxString::FromUTF8(agent->label), false, project, saved.agent.provider);
        if (!pane) continue;
        pane->session_socket = saved.session.socket_path;
        pane->restored = true;
        pane->replaying = true;
        pane->SetAgentProvider(saved.agent.provider);
        pane->agent = true;
        if (!firstProject) firstProject = project;
        agentPanes_.emplace_back(agent, pane);
        InstallAgentCallbacks(agent, pane);
        std::unique_ptr<terminal::application::SshPassword> noPassword;
        if (!pane->StartProcess(sessionHost, {"attach", saved.session.socket_path}, std::string(), noPassword,
                                std::string(), nullptr))
            exitedPanes_.insert(pane);
    }
    // With no project chosen yet, the first restored one is shown.
    if (!tabs_->GetCurrentTerminal() && firstProject && !sidebar_->currentProject)
        sidebar_->Navigate(NavKind::ProjectAgents, firstProject);
    if (tabs_->GetCurrentTerminal()) ShowAgentContent();
}

bool MainFrame::ConfirmStopAgent(projects::model::TreeNode* agent, TerminalPane* pane) {
    wxWeakRef<TerminalPane> held(pane);
    const bool yes = main_window::AskStopAgent(this, wxString::FromUTF8(agent->label));
    return yes && held && PaneForAgent(agent) == pane;
}

void MainFrame::StopAgent(projects::model::TreeNode* agent) {
    TerminalPane* pane = PaneForAgent(agent);
    if (!pane || !pane->IsRunning() || stoppingPanes_.count(pane)) return;
    wxWeakRef<TerminalPane> held(pane);
    if (!ConfirmStopAgent(agent, pane) || !held || !held->IsRunning()) return;
    stoppingPanes_.insert(pane);
    if (pipelines_) pipelines_->CancelForPane(pane, std::string(shared::Tr("its agent was stopped").utf8_str()));
    pane->Stop();
}

void MainFrame::OnAgentExited(projects::model::TreeNode* agent, TerminalPane* pane, int code) {
    const bool stoppedByUser = stoppingPanes_.erase(pane) > 0;
    if (PaneForAgent(agent) != pane) return;
    if (!exitedPanes_.insert(pane).second) return;
    if (!stoppedByUser) {
        // The tab stays open with the agent's last output.
        if (pipelines_) pipelines_->NotifyAgentExited(pane, code);
        return;
    }
    if (pipelines_) pipelines_->CancelForPane(pane, std::string(shared::Tr("its agent was stopped").utf8_str()));
    if (notifications_) {
        const wxString message = wxString::Format(shared::Tr("Stopped \"%s\"."), wxString::FromUTF8(agent->label));
        notifications_->Publish(notifications::model::Notification::Info(
            std::string(shared::Tr("Agent stopped").utf8_str()), std::string(message.utf8_str())));
    }
    for (std::size_t i = 0; i < tabs_->TabCount(); ++i) {
        if (tabs_->TerminalAt(i) == pane) {
            tabs_->DeletePage(i);
            break;
        }
    }
}

void MainFrame::OnTerminalClosed(TerminalPane* pane) {
    if (repository_ && !pane->session_socket.empty()) repository_->DeleteOpenSession(pane->session_socket);
    stoppingPanes_.erase(pane);
    exitedPanes_.erase(pane);
    std::erase_if(agentPanes_, [pane](const auto& entry) { return entry.second == pane; });
    // Passed as is: the pipeline service completes its own sentence with it.
    if (pipelines_) pipelines_->CancelForPane(pane, "its terminal was closed");
    if (!codeEditorShown_ && tabs_ && !tabs_->GetCurrentPage()) ShowAgentEmptyState(sidebar_ ? sidebar_->currentProject : nullptr);
}

TerminalPane* MainFrame::TerminalForNode(projects::model::TreeNode*) const { return nullptr; }

}  // namespace ui
