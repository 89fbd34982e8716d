/*
 * Starts agents in terminal tabs and keeps their tree rows in step with them. OnLaunchAgent does
 * most of the work: it checks folders and configuration, opens a tab, records row and pane in
 * agentPanes_, installs the pane callbacks, then starts a local process or an SSH session. It
 * returns nothing, so callers read the outcome from agentPanes_ and exitedPanes_.
 * LoadAgentConfigsForProject fills agentConfigs_, which a launch reads; a row without configured
 * settings goes to ConfigureAgent instead. Pipelines launch through the same path, and a task
 * result raises a native notification that leads back to its tab.
 */
#include "ui/main_frame.h"

#include <cstdio>
#include <filesystem>
#include <map>

#include <wx/datetime.h>

#include "agents/application/pipeline_service.h"
#include "notifications/application/notification_service.h"
#include "projects/application/environment_service.h"
#include "projects/model/project_repository.h"
#include "shared/core/private_files.h"
#include "shared/language.h"
#include "terminal/application/hardware_arguments.h"
#include "terminal/application/ssh_password.h"
#include "ui/hardware_settings.h"
#include "ui/main_window/agent_presentation.h"
#include "ui/main_window/modal_message.h"
#include "ui/system_notifier.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"

namespace ui {
namespace {

using projects::model::ItemKind;
using projects::model::TreeNode;

// An absent time becomes a default wxDateTime, which is invalid and has to be tested before it is
// formatted.
wxDateTime ToWxDateTime(const std::optional<agents::domain::TimePoint>& time) {
    if (!time) return wxDateTime();
    return wxDateTime(static_cast<time_t>(std::chrono::system_clock::to_time_t(*time)));
}

}  // namespace

// Linear search in launch order; the first entry for a row wins. The pane callbacks compare this
// result with their own pane to find out whether a newer launch has replaced them.
TerminalPane* MainFrame::PaneForAgent(TreeNode* agent) const {
    for (const auto& [node, pane] : agentPanes_)
        if (node == agent) return pane;
    return nullptr;
}

// Returns the nearest project above the node. The walk starts at the parent, so a project passed
// in is not its own answer, and a null node gives null.
TreeNode* MainFrame::ProjectOf(TreeNode* node) {
    for (TreeNode* up = node ? node->parent : nullptr; up; up = up->parent)
        if (up->kind == ItemKind::Project) return up;
    return nullptr;
}

// Finds the page by its terminal because page numbers shift as tabs close. It returns right after
// the deletion, since both the index and the pane are stale by then. A pane that is in no tab is
// ignored.
void MainFrame::DeleteTabOf(TerminalPane* pane) {
    if (!tabs_ || !pane) return;
    for (std::size_t i = 0; i < tabs_->TabCount(); ++i)
        if (tabs_->TerminalAt(i) == pane) {
            tabs_->DeletePage(i);
            return;
        }
}

// A failed start leaves its pane listed but marked in exitedPanes_, so being listed is not enough
// to report success. An agent that was already running yields its existing pane.
TerminalPane* MainFrame::LaunchAgent(TreeNode* agent) {
    OnLaunchAgent(agent, nullptr, wxString(), nullptr);
    TerminalPane* pane = PaneForAgent(agent);
    return pane && !exitedPanes_.count(pane) ? pane : nullptr;
}

// Creates the service on first use, and its root stays fixed from then on. The folder lies beside
// the database: /data/state.db gives /data/environments. Without a repository, or with an
// in-memory database, the per-user data folder takes its place.
projects::application::EnvironmentService* MainFrame::Environments() {
    if (environments_) return environments_.get();
    std::string root;
    const std::string database = repository_ ? repository_->DatabasePath() : std::string();
    if (!database.empty() && database != ":memory:")
        root = std::filesystem::path(database).parent_path().string() + "/environments";
    else
        root = shared::core::UserDataDir().string() + "/environments";
    environments_ = std::make_shared<projects::application::EnvironmentService>(root);
    return environments_.get();
}

SystemNotifier& MainFrame::SystemNotifications() {
    if (!systemNotifier_) systemNotifier_ = std::make_shared<SystemNotifier>();
    return *systemNotifier_;
}

// The order of steps matters: checks that can refuse come before the tab is created where
// possible, the pane is listed before its callbacks are installed, and the configuration is stored
// only after a successful start. The password is used for a remote agent only; the environment
// reaches a local process only, and null means the caller supplied none.
void MainFrame::OnLaunchAgent(TreeNode* node, std::unique_ptr<terminal::application::SshPassword> password,
                              const wxString& prompt, const std::vector<std::string>* environment) {
    if (!node) return;
    TerminalPane* old = PaneForAgent(node);
    if (old && old->IsSshLoginVisible()) {
        FocusAgentPane(node);
        return;
    }
    // Server sessions (device terminals) join here once this window has them.
    if (old && old->IsRunning() && !exitedPanes_.count(old)) {
        FocusAgentPane(node);
        return;
    }

    main_window::AgentLaunch launch(repository_.get(), notifications_.get());
    TreeNode* project = ProjectOf(node);
    main_window::LaunchRequest request;
    request.label = node->label;
    request.hasProject = project != nullptr;
    if (project) request.projectPath = project->path;
    request.prompt = std::string(prompt.utf8_str());
    // Tests the pointer, not the contents: an empty list still counts as a supplied environment.
    request.capturedEnvironment = environment != nullptr;
    const auto stored = agentConfigs_.find(node);
    if (stored != agentConfigs_.end()) request.config = stored->second;
    // Runs before the old tab is deleted, so a refused folder leaves the previous terminal and its
    // output in place.
    if (!launch.CheckFolders(request)) return;

    // The previous terminal goes first; closing it forgets its saved session.
    if (old) DeleteTabOf(old);

    // Looked up afresh because closing the old tab runs window callbacks in between. A row with no
    // entry, or one not yet configured, is handed to ConfigureAgent and this launch ends here.
    const auto config = agentConfigs_.find(node);
    if (config == agentConfigs_.end() || !config->second.configured) {
        ConfigureAgent(node);
        return;
    }
    // Work goes on with a copy, so the environment note appended to system_prompt below reaches
    // this session but not the configuration kept in agentConfigs_.
    std::optional<agents::domain::Agent> copy = launch.WithCheckedSessionId(config->second);
    if (!copy) return;
    // Devices are not listed by this window yet: a remote agent keeps its name.

    const bool remote = !copy->ssh_host.empty();
    request.workingDirectory = request.projectPath;
    // A checkout path applies to local agents only; it replaces the project folder as the working
    // directory.
    if (!remote && !copy->checkout_path.empty()) {
        try {
            projects::application::EnvironmentService* environments = Environments();
            const projects::model::LocalEnvironment local = environments->Get(copy->checkout_path);
            // The returned value is dropped; what counts here is that an exception ends the launch
            // through the handler below, before any tab exists.
            environments->Runner(local);
            request.workingDirectory = projects::application::EnvironmentService::Canonical(local.checkout);
            request.exportText = environments->Exports(local);
            copy->system_prompt += main_window::LocalEnvironmentNote(request.workingDirectory,
                                                                     projects::application::EnvironmentUrl(local));
        } catch (const std::exception& error) {
            main_window::ShowModalMessage(wxString::FromUTF8(error.what()), shared::Tr("Local environment unavailable"),
                                          wxOK | wxICON_ERROR, this);
            return;
        }
    }

    terminal::application::AgentCommand tool;
    if (remote) {
        // Settings that do not validate end the launch without a message.
        if (terminal::application::HardwareArguments(HardwareSettings(*copy), "").empty()) return;
    } else {
        std::optional<terminal::application::AgentCommand> command =
            launch.ToolCommand(*copy, request.prompt, launchPaths_, {});
        if (!command) return;
        tool = std::move(*command);
    }

    if (!tabs_) return;
    // A remote agent is shown with the local provider whatever its configuration names;
    // UpdateAgentPresentation applies the same rule to the row.
    const agents::domain::Provider provider = remote ? agents::domain::Provider::local : copy->provider;
    TerminalPane* pane = tabs_->NewTab(wxString::FromUTF8(node->label), false, project, provider);
    if (!pane) return;
    pane->ShowSubmittedMessage(prompt);
    if (!remote) pane->agent = true;
    pane->SetAgentProvider(provider);
    // The view switches only when the agent's project is the one on screen, so a launch for
    // another project does not pull the user away. Focus waits until the start has succeeded.
    bool focusAfterStart = false;
    if (sidebar_ && project && sidebar_->currentProject == project) {
        ShowAgentContent();
        focusAfterStart = true;
    }
    // Must come before the callbacks are installed: they ignore events from a pane that
    // PaneForAgent does not return for the row.
    agentPanes_.emplace_back(node, pane);
    // Clears subagents left over from the previous run of this row.
    if (sidebar_ && sidebar_->tree) sidebar_->tree->SetSubagents(node, {});
    InstallAgentCallbacks(node, pane);

    bool started = false;
    if (remote) {
        // The device identity reaches the device registry once this window
        // lists devices.
        started = pane->StartSsh(HardwareSettings(*copy), std::move(password));
    } else {
        request.config = *copy;
        // The session is saved first because the start command needs its socket. An empty socket
        // means there is no session to run, so the new tab is removed again.
        const std::string socket = launch.SaveSession(request, launchPaths_);
        if (socket.empty()) {
            DeleteTabOf(pane);
            return;
        }
        pane->session_socket = socket;
        const terminal::application::AgentCommand start = launch.StartCommand(tool, socket, request, launchPaths_);
        std::unique_ptr<terminal::application::SshPassword> noPassword;
        started = pane->StartProcess(start.program, start.arguments, request.workingDirectory, noPassword,
                                     std::string(), environment);
    }

    // The tab stays open after a failed start. Marking the pane as exited makes LaunchAgent return
    // null and lets the next launch replace it.
    if (!started) {
        exitedPanes_.insert(pane);
        if (sidebar_ && sidebar_->tree) sidebar_->tree->MarkAgentRunning(node, false);
        // The row of a session that never ran would only come back as an
        // unrestorable tab at the next start.
        launch.StartFailed(pane->session_socket, node->label);
        return;
    }
    if (focusAfterStart) pane->SetFocus();
    // Takes the stored configuration, not the launch copy, and stamps it with the start time
    // before the row and the database are updated.
    agents::domain::Agent& saved = agentConfigs_[node];
    saved.updated_at = std::chrono::system_clock::now();
    UpdateAgentPresentation(node, saved);
    if (project && !project->path.empty() && repository_)
        repository_->SaveAgentConfig(project->path, node->label, saved, std::nullopt);
    if (sidebar_ && sidebar_->tree) {
        sidebar_->tree->MarkAgentRunning(node, true);
        UpdateConnectedAgent();
    }
}

// The callbacks may fire after the window is gone, so each one tests the weak guard before it
// touches this. Row and pane are captured as plain pointers.
void MainFrame::InstallAgentCallbacks(TreeNode* agent, TerminalPane* pane) {
    std::weak_ptr<int> alive = callbackGuard_;
    pane->on_subagents = [this, alive, agent, pane](const std::vector<agents::model::Subagent>& list) {
        if (alive.expired() || PaneForAgent(agent) != pane || !sidebar_ || !sidebar_->tree) return;
        sidebar_->tree->SetSubagents(agent, list);
    };
    pane->SetOnRemoteRequest([this, alive, agent] {
        if (!alive.expired()) GoRemote(agent);
    });
    pane->SetOnRestartRequest([this, alive, agent] {
        // Goes through the normal launch, so a pane that is still running and not marked as exited
        // is only brought forward.
        if (!alive.expired()) OnLaunchAgent(agent, nullptr, wxString(), nullptr);
    });
    pane->on_agent_ready = [this, alive, agent, pane] {
        if (alive.expired()) return;
        // Dropping the exited mark makes the pane count as live again, so later launches focus it
        // instead of replacing it.
        exitedPanes_.erase(pane);
        if (sidebar_ && sidebar_->tree) sidebar_->tree->MarkAgentRunning(agent, true);
        UpdateConnectedAgent();
    };
    UpdateConnectedAgent();
    // Without a tree, the exit and activity callbacks are not set, while the ones above already
    // are.
    if (!sidebar_ || !sidebar_->tree) return;
    pane->on_exit = [this, alive, agent, pane](int code) {
        if (!alive.expired()) OnAgentExited(agent, pane, code);
    };
    // A stale pane (replaced by a newer launch) no longer marks its row.
    pane->on_activity = [this, alive, agent, pane](bool active) {
        if (alive.expired() || PaneForAgent(agent) != pane || !sidebar_ || !sidebar_->tree) return;
        sidebar_->tree->MarkAgentActive(agent, active);
    };
}

// Works in two passes: first it adds rows for saved names that have none, then it attaches the
// configurations by name. With a row "a" and saved names "a" and "b", only "b" is added. If two
// rows share a label, the first one receives the configuration.
void MainFrame::LoadAgentConfigsForProject(TreeNode* project) {
    if (!project || project->kind != ItemKind::Project || project->path.empty() || !repository_) return;
    ModernTree* tree = sidebar_ ? sidebar_->tree : nullptr;
    if (tree) tree->BeginBatch();
    std::map<std::string, TreeNode*> rows;
    for (const auto& child : project->children)
        if (child->kind == ItemKind::Agent) rows.emplace(child->label, child.get());
    for (const std::string& name : repository_->LoadAgentNamesForProject(project->path)) {
        if (rows.count(name) || !tree) continue;
        if (TreeNode* added = tree->AddChild(project, name, ItemKind::Agent, std::string())) rows.emplace(name, added);
    }
    for (auto& [name, record] : repository_->LoadAgentConfigsForProject(project->path)) {
        const auto row = rows.find(name);
        // A configuration whose name has no row is skipped; this happens when there is no tree to
        // add rows to.
        if (row == rows.end()) continue;
        // The name it was stored under wins over the one inside the record, so record and row
        // label agree.
        record.name = name;
        agentConfigs_[row->second] = record;
        UpdateAgentPresentation(row->second, record);
    }
    if (tree) tree->EndBatch();
}

void MainFrame::UpdateAgentPresentation(TreeNode* node, const agents::domain::Agent& agent) {
    if (!node || !sidebar_ || !sidebar_->tree) return;
    TreeNode* project = ProjectOf(node);
    wxString branch;
    if (project && !project->path.empty()) {
        try {
            branch = main_window::AgentBranch(*Environments(), project->path, agent);
        } catch (const std::exception&) {
            // Without its storage there is no branch to show.
        }
    }
    sidebar_->tree->SetAgentMetadata(node, main_window::AgentSummary(agent), ToWxDateTime(agent.updated_at),
                                     agent.ssh_host.empty() ? agent.provider : agents::domain::Provider::local,
                                     wxString::FromUTF8(agent.subtitle), wxString(), branch);
}

// Does nothing until ShowMain has created the pipeline service, so it has to be called after that.
void MainFrame::InstallPipelineHooks() {
    if (!pipelines_) return;
    pipelines_->SetHooks(
        [this](TreeNode* agent) -> TerminalPane* {
            // OnLaunchAgent would just bring a running agent forward and its pane would be
            // returned; refusing here keeps a pipeline from taking over a busy one.
            if (IsAgentBusy(agent)) return nullptr;
            OnLaunchAgent(agent, nullptr, wxString(), nullptr);
            TerminalPane* pane = PaneForAgent(agent);
            return pane && !exitedPanes_.count(pane) ? pane : nullptr;
        },
        [this](TreeNode* agent) {
            const auto found = agentConfigs_.find(agent);
            return found == agentConfigs_.end() ? agents::domain::Agent{} : found->second;
        },
        [this](TreeNode*) { return sidebar_ ? sidebar_->currentProject : nullptr; },
        [](TreeNode* node) { return node ? node->path : std::string(); },
        [](TerminalPane* pane, int lines) { return pane ? pane->TailLines(lines) : std::string(); });
    pipelines_->is_agent_busy = [this](TreeNode* agent) { return IsAgentBusy(agent); };
}

// Any result other than Failed is reported as success. The title goes straight before the
// translated text, which is why that text starts with a space: "Build" gives "Build finished its
// task."
void MainFrame::OnTaskResult(TerminalPane* pane, const wxString& title, terminal::domain::TaskResult result) {
    const bool failed = result == terminal::domain::TaskResult::Failed;
    const wxString message = title + shared::Tr(failed ? " finished with an error." : " finished its task.");
    const std::string heading = shared::Tr(failed ? "Task failed" : "Task finished").utf8_string();
    const notifications::model::Notification notification =
        failed ? notifications::model::Notification::Error(heading, message.utf8_string())
               : notifications::model::Notification::Success(heading, message.utf8_string());
    // The notification can be clicked long after it was shown, so window and pane are held weakly
    // and tested again at that time.
    wxWeakRef<MainFrame> window(this);
    wxWeakRef<TerminalPane> target(pane);
    auto bringForward = [window, target] {
        if (!window) return;
        window->Iconize(false);
        window->Show();
        window->Raise();
        if (!target || !window->tabs_) return;
        // Agent panes go through FocusAgentPane; other terminals are found by their tab index
        // below. If the tab has closed, only the window comes forward.
        for (const auto& [agent, agentPane] : window->agentPanes_)
            if (agentPane == target.get()) {
                window->FocusAgentPane(agent);
                return;
            }
        for (std::size_t i = 0; i < window->tabs_->TabCount(); ++i)
            if (window->tabs_->TerminalAt(i) == target.get()) {
                window->ShowAgentContent();
                window->tabs_->SetSelection(i);
                return;
            }
    };
    if (!SystemNotifications().Show(notification, this, bringForward))
        std::fputs("[notifications] Native notification delivery unavailable\n", stderr);
}

}  // namespace ui
