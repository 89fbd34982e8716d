/*
 * Carries agent terminals from the restore at start, through stop and exit, to the closing of
 * their tab. agentPanes_ links an agent's row to its pane, stoppingPanes_ marks a pane the user
 * chose to stop, and exitedPanes_ marks one whose process has ended or did not start. StopAgent
 * asks, sets the stop mark and stops the process; OnAgentExited then reads that mark to tell a
 * wanted stop from an exit by itself. OnTerminalClosed takes the pane out of this shared state and
 * deletes its saved row.
 */
#include "ui/main_frame.h"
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
    if (!repository_ || !tabs_ || !projects_ || !sidebar_ || !sidebar_->tree || !sidebar_->tree->Root()) return;
    const std::string sessionHost = launchPaths_.executableDir + "/" + terminal::application::kSessionHostName;
    TreeNode* root = sidebar_->tree->Root();
    TreeNode* firstProject = nullptr;
    // With no projects in the tree no row could find its place, so the database is not read.
    const auto rows = root->children.empty() ? std::vector<projects::model::ProjectRepository::OpenSession>{}
                                             : repository_->LoadOpenSessions();
    for (const auto& row : rows) {
        TreeNode* project = nullptr;
        for (const auto& child : root->children)
            if (child->path == row.project_path) {
                project = child.get();
                break;
            }
        if (!project) continue;
        // The configurations must be loaded before the search below, which accepts a child as an
        // agent when agentConfigs_ has an entry for it.
        LoadAgentConfigsForProject(project);
        TreeNode* agent = nullptr;
        for (const auto& child : project->children)
            if (child->label == row.agent_name && agentConfigs_.count(child.get())) {
                agent = child.get();
                break;
            }
        // An agent that already has a pane is passed over, so it does not get a second tab.
        if (!agent || PaneForAgent(agent)) continue;
        const agents::domain::Provider provider = agentConfigs_[agent].provider;
        TerminalPane* pane = tabs_->NewTab(wxString::FromUTF8(agent->label), false, project, provider);
        if (!pane) continue;
        // The socket path is also the key under which OnTerminalClosed deletes the saved row.
        pane->session_socket = row.socket_path;
        pane->restored = true;
        pane->replaying = true;
        pane->agent = true;
        pane->SetAgentProvider(provider);
        // The link is stored before the callbacks and the start, because OnAgentExited ignores a
        // pane that is not the agent's current one.
        agentPanes_.emplace_back(agent, pane);
        if (!firstProject) firstProject = project;
        InstallAgentCallbacks(agent, pane);
        const terminal::application::AgentCommand attach =
            terminal::application::SessionAttachCommand(sessionHost, row.socket_path);
        // Attaching joins a session on this machine, so the password argument is a null pointer.
        std::unique_ptr<terminal::application::SshPassword> noPassword;
        const bool started =
            pane->StartProcess(attach.program, attach.arguments, std::string(), noPassword, std::string(), nullptr);
        // A failed attach keeps its tab but counts as ended: IsAgentBusy answers false for it, and
        // a later exit report stops at the insert test in OnAgentExited.
        if (!started) exitedPanes_.insert(pane);
        sidebar_->tree->MarkAgentRunning(agent, started);
        UpdateConnectedAgent();
    }
    // With no project chosen yet, the first restored one is shown, so that
    // its tabs are listed.
    if (!tabs_->GetCurrentTerminal() && firstProject && !sidebar_->currentProject)
        sidebar_->Navigate(NavKind::ProjectAgents, firstProject);
    if (tabs_->GetCurrentTerminal()) ShowAgentContent();
}

// Events can still run while the question is open, so the pane may be destroyed or replaced before
// the answer comes. The weak reference turns null on destruction, and a yes counts when the pane
// is still the agent's.
bool MainFrame::ConfirmStopAgent(TreeNode* agent, TerminalPane* pane) {
    wxWeakRef<TerminalPane> held(pane);
    const bool yes = main_window::AskStopAgent(this, wxString::FromUTF8(agent->label));
    return yes && held && PaneForAgent(agent) == pane;
}

// Handles two kinds of row: a plain terminal's row closes its tab, while an agent's row stops the
// process and leaves the tab to OnAgentExited.
void MainFrame::StopAgent(TreeNode* agent) {
    if (!agent) return;
    if (TerminalPane* terminal = TerminalForNode(agent)) {
        // A plain terminal's row: its tab asks before it closes.
        for (std::size_t i = 0; tabs_ && i < tabs_->TabCount(); ++i)
            if (tabs_->TerminalAt(i) == terminal) {
                // Closing can change the tab list, so the loop ends here instead of going on with
                // an old index.
                tabs_->CloseTab(i);
                break;
            }
        return;
    }
    TerminalPane* pane = PaneForAgent(agent);
    // A pane already marked as stopping returns here, so a second request does not ask again.
    if (!pane || !pane->IsRunning() || stoppingPanes_.count(pane)) return;
    wxWeakRef<TerminalPane> held(pane);
    // The process may have ended by itself during the question; leaving here keeps a stop mark
    // from being set for an exit that is already over.
    if (!ConfirmStopAgent(agent, pane) || !held || !held->IsRunning()) return;
    // The mark goes in before Stop, so that even an exit reported from within that call is read as
    // wanted.
    stoppingPanes_.insert(pane);
    if (pipelines_) pipelines_->CancelForPane(pane, shared::Tr("its agent was stopped").utf8_string());
    pane->Stop();
}

void MainFrame::OnAgentExited(TreeNode* agent, TerminalPane* pane, int code) {
    // Erasing reads and consumes the mark in one step. It comes before the early returns, so the
    // mark does not outlive this exit.
    const bool stoppedByUser = stoppingPanes_.erase(pane) > 0;
    if (PaneForAgent(agent) != pane) return;
    // insert reports false in second when the pane is already in the set, so a repeated exit
    // report does not notify or delete twice.
    if (!exitedPanes_.insert(pane).second) return;
    if (sidebar_ && sidebar_->tree) sidebar_->tree->MarkAgentRunning(agent, false);
    UpdateConnectedAgent();
    if (!stoppedByUser) {
        // The tab stays open with the agent's last output.
        if (pipelines_) pipelines_->NotifyAgentExited(pane, code);
        return;
    }
    if (pipelines_) pipelines_->CancelForPane(pane, shared::Tr("its agent was stopped").utf8_string());
    if (notifications_) {
        wxString message = shared::Tr("Stopped \"%s\".");
        // The label goes in after translation, since the text with its placeholder is the lookup
        // key. The false argument replaces just the first match, so a label that itself contains
        // "%s" stays as it is.
        message.Replace("%s", wxString::FromUTF8(agent->label), false);
        notifications_->Publish(notifications::model::Notification::Info(shared::Tr("Agent stopped").utf8_string(),
                                                                         message.utf8_string()));
    }
    DeleteTabOf(pane);
}

void MainFrame::OnTerminalClosed(TerminalPane* pane) {
    // Without this a later start would try to attach to a session whose terminal the user has
    // closed. A pane with no socket path has no row to delete.
    if (repository_ && !pane->session_socket.empty()) repository_->DeleteOpenSession(pane->session_socket);
    stoppingPanes_.erase(pane);
    exitedPanes_.erase(pane);
    // The tree is updated before the entries are erased, because the agent's row is found through
    // them.
    for (const auto& [agent, agentPane] : agentPanes_)
        if (agentPane == pane && sidebar_ && sidebar_->tree) sidebar_->tree->MarkAgentRunning(agent, false);
    std::erase_if(agentPanes_, [pane](const auto& entry) { return entry.second == pane; });
    // Passed as is: the pipeline service completes its own sentence with it.
    if (pipelines_) pipelines_->CancelForPane(pane, "its terminal was closed");
    if (orchestrator_ && orchestrator_->IsShown()) {
        RefreshOrchestrator();
        return;
    }
    // The content stays as it is while the code editor is shown or another tab is current; the
    // choice below is for when the last tab has gone.
    if (codeEditorShown_ || !tabs_ || tabs_->GetCurrentPage()) return;
    // The Servers pane refreshes here once this window has it.
    if (!sidebar_) {
        ShowAgentEmptyState(nullptr);
    } else if (sidebar_->currentKind == NavKind::Servers) {
        ShowDevices();
    } else if (sidebar_->tree && sidebar_->tree->Selected() &&
               sidebar_->tree->Selected()->kind == ItemKind::Agent) {
        ShowAgentStartState(sidebar_->tree->Selected());
    } else {
        ShowAgentEmptyState(sidebar_->currentProject);
    }
}

// Searches backwards: sessionNodes_ maps a pane to its row, so the tabs are tried in turn until
// one maps to this node. Tabs without a terminal are skipped, and null tells StopAgent that the
// row is not a plain terminal's.
TerminalPane* MainFrame::TerminalForNode(TreeNode* node) const {
    if (!node || !tabs_) return nullptr;
    for (std::size_t i = 0; i < tabs_->TabCount(); ++i)
        if (TerminalPane* pane = tabs_->TerminalAt(i); pane && sessionNodes_.RowFor(pane) == node) return pane;
    return nullptr;
}

}  // namespace ui
