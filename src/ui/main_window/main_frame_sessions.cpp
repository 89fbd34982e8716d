#include "ui/main_window/main_frame.h"
#include "ui/agents_view/orchestrator_pane.h"

#include <algorithm>

#include <wx/textentry.h>
#include <wx/weakref.h>

#include "agents/application/pipeline_service.h"
#include "notifications/application/notification_service.h"
#include "projects/application/project_service.h"
#include "projects/model/project_repository.h"
#include "shared/language.h"
#include "terminal/application/agent_command_line.h"
#include "terminal/application/session_socket.h"
#include "terminal/application/ssh_password.h"
#include "ui/main_window/modal_message.h"
#include "ui/session_probe_later.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"

namespace ui {

using projects::model::ItemKind;
using projects::model::TreeNode;

// Saved sessions are attached again, each in its own tab; rows that cannot be
// shown stay saved for a later start. The rows are read now and attached one
// at a time while the window is idle, once it shows: the window is on screen
// first, and it answers between one terminal and the next.
void MainFrame::RestoreSessions() {
    restoreQueue_.clear();
    restoredProjects_.clear();
    restoreNavigated_ = restoreShown_ = false;
    restoreShownSocket_.clear();
    if (!repository_ || !tabs_ || !projects_ || !sidebar_ || !sidebar_->Tree()) return;
    TreeNode* workspace = sidebar_->Tree()->FirstChildOfRoot();
    if (!workspace || workspace->children.empty()) return;
    // The tab shown when the last window closed comes back first.
    restoreShownSocket_ = repository_->LoadShownSession();
    for (auto& row : repository_->LoadOpenSessions()) {
        if (!restoreShownSocket_.empty() && row.socket_path == restoreShownSocket_)
            restoreQueue_.push_front(std::move(row));
        else
            restoreQueue_.push_back(std::move(row));
    }
    // Each agent waiting for its turn says so in the tree meanwhile.
    for (const auto& row : restoreQueue_) MarkRestoring(row);
}

void MainFrame::MarkRestoring(const projects::model::ProjectRepository::OpenSession& row) {
    TreeNode* project = FindProjectNode(row.project_path);
    if (!project) return;
    if (restoredProjects_.insert(project).second) LoadAgentConfigsForProject(project);
    for (const auto& child : project->children)
        if (child->label == row.agent_name && sessions_.ConfigOf(child.get()) && !PaneForAgent(child.get())) {
            sidebar_->Tree()->MarkAgentReattaching(child.get());
            return;
        }
}

void MainFrame::RememberShownSession() {
    if (!repository_ || !tabs_) return;
    TerminalPane* shown = tabs_->GetCurrentTerminal();
    // Closed while restoring, before the remembered tab came back: it stays.
    if (!restoreShownSocket_.empty() && !restoreShown_) return;
    repository_->SaveShownSession(shown && sessions_.AgentOf(shown) ? shown->session_socket : std::string());
}

void MainFrame::OnIdleRestore(wxIdleEvent& event) {
    event.Skip();
    // A row is attached whole before the next one starts, even where
    // something on the way runs the event loop.
    if (restoreQueue_.empty() || !IsShown() || restoringRow_) return;
    const projects::model::ProjectRepository::OpenSession row = std::move(restoreQueue_.front());
    restoreQueue_.pop_front();
    restoringRow_ = true;
    RestoreSession(row);
    restoringRow_ = false;
    if (!restoreQueue_.empty()) event.RequestMore();
}

void MainFrame::RestoreSession(const projects::model::ProjectRepository::OpenSession& row) {
    if (!tabs_ || !sidebar_ || !sidebar_->Tree()) return;
    TreeNode* project = FindProjectNode(row.project_path);
    if (!project) return;
    // A project's agent rows and configurations are loaded once per restore.
    if (restoredProjects_.insert(project).second) LoadAgentConfigsForProject(project);
    TreeNode* agent = nullptr;
    for (const auto& child : project->children)
        if (child->label == row.agent_name && sessions_.ConfigOf(child.get())) {
            agent = child.get();
            break;
        }
    // Launched by the user meanwhile: that launch's tab and row stand.
    if (!agent || PaneForAgent(agent)) return;
    // A restored tab never takes the view or the keyboard from the user: it
    // is made behind the shown one.
    const bool userHadTerminal = tabs_->GetCurrentTerminal() != nullptr;
    TerminalPane* pane = AttachSavedSession(agent, project, row.socket_path, std::nullopt, false);
    if (!pane) {
        sidebar_->Tree()->MarkAgentRunning(agent, false);
        return;
    }
    // With no project chosen yet, the first restored one is shown, so that
    // its tabs are listed; the terminals come to the front once, with the
    // tab shown before (else the project's first) on screen.
    if (!restoreNavigated_ && !userHadTerminal && !sidebar_->CurrentProject())
        sidebar_->Navigate(NavKind::ProjectAgents, project);
    restoreNavigated_ = true;
    if (!restoreShown_ && !userHadTerminal && tabs_->GetCurrentTerminal()) {
        restoreShown_ = true;
        ShowAgentContent();
        // Nobody typed anywhere yet: the shown terminal takes the keys.
        wxWindow* focus = wxWindow::FindFocus();
        if (tabs_->GetCurrentTerminal() == pane && (!focus || !dynamic_cast<wxTextEntry*>(focus))) pane->SetFocus();
    }
    restoreShown_ = restoreShown_ || userHadTerminal;
}

TerminalPane* MainFrame::AttachSavedSession(TreeNode* agent, TreeNode* project, const std::string& socket,
                                            std::optional<bool> live, bool select) {
    const agents::domain::Agent* config = sessions_.ConfigOf(agent);
    if (!tabs_ || !config) return nullptr;
    const agents::domain::Provider provider = config->provider;
    TerminalPane* pane = tabs_->NewTab(wxString::FromUTF8(agent->label), false, project, provider, select);
    if (!pane) return nullptr;
    pane->session_socket = socket;
    pane->restored = true;
    pane->replaying = true;
    pane->agent = true;
    // The attach client needs no folder; the agent it shows runs in its own,
    // where the paths it prints lead.
    pane->work_folder = agents::application::AgentFolder(*config, project ? project->path : std::string());
    pane->SetAgentProvider(provider);
    sessions_.Add(agent, pane);
    if (sidebar_ && sidebar_->Tree()) {
        sidebar_->Tree()->SetSubagents(agent, {});
        // Until its daemon answers, the row says the session is on its way back.
        sidebar_->Tree()->MarkAgentRunning(agent, false);
        if (!live) sidebar_->Tree()->MarkAgentReattaching(agent);
    }
    InstallAgentCallbacks(agent, pane);
    if (live) {
        StartSavedSession(agent, pane, *live);
        return pane;
    }
    // A session whose state is not known yet is attached in a turn of the
    // event loop of its own: the window answers between making the tab (its
    // web view) and asking the daemon.
    ++restoreAnswers_;
    std::weak_ptr<int> alive = callbackGuard_;
    CallAfter([this, alive, pane, socket] {
        if (alive.expired()) return;
        // Listed panes are alive; a pane closed meanwhile is not listed.
        TreeNode* node = sessions_.AgentOf(pane);
        if (!node || pane->session_socket != socket) {
            --restoreAnswers_;
            return;
        }
        StartSavedSession(node, pane, std::nullopt);
    });
    return pane;
}

void MainFrame::StartSavedSession(TreeNode* agent, TerminalPane* pane, std::optional<bool> live) {
    const std::string socket = pane->session_socket;
    const std::string sessionHost = launchPaths_.executableDir + "/" + terminal::application::kSessionHostName;
    const terminal::application::AgentCommand attach = terminal::application::SessionAttachCommand(sessionHost, socket);
    std::unique_ptr<terminal::application::SshPassword> noPassword;
    const bool started =
        pane->StartProcess(attach.program, attach.arguments, std::string(), noPassword, std::string(), nullptr);
    if (!started) sessions_.MarkExited(pane);
    // Only a session that still runs makes the row say Running: one whose
    // process is gone (or has ended) is attached to show what became of it,
    // and its exit is reported only once the page has drawn that.
    // One not known yet stays marked as coming back until its daemon answers.
    if (sidebar_ && sidebar_->Tree() && (live || !started))
        sidebar_->Tree()->MarkAgentRunning(agent, started && live.value_or(false));
    UpdateConnectedAgent();
    if (live) return;
    if (!started) {
        --restoreAnswers_;
        return;
    }
    // Its daemon may be stopped or swapped out and answer late, or never:
    // it is asked off the GUI thread, and the row follows the answer.
    ProbeSessionLater(socket, callbackGuard_, [this, pane, socket](const terminal::application::SessionProbe& probe) {
        --restoreAnswers_;
        TreeNode* node = sessions_.AgentOf(pane);
        if (!node || pane->session_socket != socket || sessions_.HasExited(pane)) return;
        using terminal::application::SessionState;
        const bool running = probe.state == SessionState::Running || probe.state == SessionState::HeldElsewhere;
        if (sidebar_ && sidebar_->Tree()) sidebar_->Tree()->MarkAgentRunning(node, running);
        if (!running) return;
        UpdateConnectedAgent();
    });
}

bool MainFrame::ConfirmStopAgent(TreeNode* agent, TerminalPane* pane) {
    wxWeakRef<TerminalPane> held(pane);
    const wxString label = wxString::FromUTF8(agent->label);
    // A server's terminal is a session on that server, not an agent.
    const bool yes = ServerSessionDevice(pane) != 0 ? main_window::AskDisconnectServer(this, label)
                                                    : main_window::AskStopAgent(this, label);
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
    if (pane && sessions_.IsStopping(pane)) return;
    if (!pane || !pane->IsRunning()) return StopDetachedSession(agent);
    wxWeakRef<TerminalPane> held(pane);
    if (!ConfirmStopAgent(agent, pane) || !held || !held->IsRunning()) return;
    sessions_.BeginStop(pane);
    if (pipelines_) pipelines_->CancelForPane(pane, shared::Tr("its agent was stopped").utf8_string());
    pane->Stop();
}

std::optional<agents::application::LiveSession> MainFrame::DetachedLiveSession(TreeNode* agent) {
    TerminalPane* pane = PaneForAgent(agent);
    if (pane && pane->IsRunning()) return std::nullopt;
    std::vector<std::string> sockets;
    if (pane) {
        sockets.push_back(pane->session_socket);
    } else if (TreeNode* project = projects::model::ProjectOf(agent); project && repository_) {
        for (const auto& row : repository_->LoadOpenSessions())
            if (row.project_path == project->path && row.agent_name == agent->label) sockets.push_back(row.socket_path);
    }
    using terminal::application::SessionState;
    for (const std::string& socket : sockets) {
        if (socket.empty()) continue;
        // Within a frame: a daemon that does not answer so soon (stopped, or
        // slow on a busy machine) still holds its session, and counts as
        // running, held where its tab last found it held.
        const terminal::application::SessionProbe probe =
            terminal::application::ProbeSession(socket, terminal::application::kProbeWithinFrameMs);
        const SessionState state = probe.state;
        const bool heldElsewhere = state == SessionState::HeldElsewhere ||
                                   (!probe.answered && pane && pane->SessionHeldElsewhere());
        if (state == SessionState::Running || state == SessionState::HeldElsewhere)
            return agents::application::LiveSession{socket, heldElsewhere};
    }
    return std::nullopt;
}

// The agent's session runs with no client of this window attached (its
// terminal lost it, or another client holds it): the stop asks as usual,
// says where the agent is open, and goes to the session host directly.
void MainFrame::StopDetachedSession(TreeNode* agent) {
    const auto live = DetachedLiveSession(agent);
    if (!live) return;
    wxWeakRef<MainFrame> self(this);
    const std::string name = agent->label;
    if (!main_window::AskStopAgent(this, wxString::FromUTF8(name), live->heldElsewhere) || !self) return;
    terminal::application::SendStopFrame(live->socketPath);
    TerminalPane* pane = PaneForAgent(agent);
    if (pane && pane->session_socket == live->socketPath) {
        pane->ForgetStoppedSession();
        if (pipelines_) pipelines_->CancelForPane(pane, shared::Tr("its agent was stopped").utf8_string());
        DeleteTabOf(pane);
    } else if (repository_) {
        repository_->DeleteOpenSession(live->socketPath);
    }
    if (sidebar_ && sidebar_->Tree()) sidebar_->Tree()->MarkAgentRunning(agent, false);
    UpdateConnectedAgent();
    if (notifications_) {
        wxString message = shared::Tr("Stopped \"%s\".");
        message.Replace("%s", wxString::FromUTF8(name), false);
        notifications_->Publish(
            notifications::model::Notification::Info(shared::Tr("Agent stopped").utf8_string(), message.utf8_string()));
    }
}

void MainFrame::ForgetSessionIfEnded(const std::string& socket) {
    ProbeSessionLater(socket, callbackGuard_, [this, socket](const terminal::application::SessionProbe& probe) {
        using terminal::application::SessionState;
        if (probe.state != SessionState::Ended && probe.state != SessionState::Gone) return;
        // A tab made since shows it, and decides for itself.
        for (const auto& [agent, pane] : sessions_.AllPanes())
            if (pane->session_socket == socket) return;
        if (probe.state == SessionState::Ended)
            terminal::application::SendStopFrame(socket);
        else
            terminal::application::RemoveDeadSession(socket);
        if (repository_) repository_->DeleteOpenSession(socket);
    });
}

void MainFrame::OnAgentExited(TreeNode* agent, TerminalPane* pane, int code) {
    const bool stoppedByUser = sessions_.EndStop(pane);
    if (PaneForAgent(agent) != pane) return;
    if (!sessions_.MarkExited(pane)) return;
    // A saved session found gone has shown its notice, and one whose start
    // never made a session (its host could not) has nothing to restore:
    // neither is offered again. A daemon that was killed could not remove
    // its socket and its files: they go with it (only when nothing listens
    // there any more).
    if (!pane->session_socket.empty() &&
        ((code == 125 && pane->restored) ||
         terminal::application::ProbeSession(pane->session_socket, terminal::application::kProbeWithinFrameMs).state ==
             terminal::application::SessionState::Gone)) {
        terminal::application::RemoveDeadSession(pane->session_socket);
        if (repository_) repository_->DeleteOpenSession(pane->session_socket);
    }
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
    if (repository_ && !pane->session_socket.empty()) {
        if (!pane->SessionLivesOn())
            repository_->DeleteOpenSession(pane->session_socket);
        else
            ForgetSessionIfEnded(pane->session_socket);
    }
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
