/*
 * Launches agents and keeps their rows, sessions and stored configs in step with what happens in
 * the terminals. A launch first looks for something already running to focus or attach, then has
 * AgentLaunch decide a plan, opens a tab for it, starts the process or SSH connection and records
 * the result. Callbacks installed on the pane before the start later carry readiness, activity,
 * exit and restart back to the window. The same launch path serves the tree, the start button,
 * pipelines and terminal sharing. The remaining code loads saved agents into the tree, presents
 * them and reports task results.
 */
#include "ui/main_window/main_frame.h"
#include "ui/main_window/terminal_sharing_flow.h"

#include "terminal/application/hardware_settings.h"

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
#include "terminal/application/ssh_password.h"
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

// A missing time becomes a default wxDateTime, which is invalid and so can be told from a real
// date.
wxDateTime ToWxDateTime(const std::optional<agents::domain::TimePoint>& time) {
    if (!time) return wxDateTime();
    return wxDateTime(static_cast<time_t>(std::chrono::system_clock::to_time_t(*time)));
}

// What the launch decisions need to know about an agent row.
agents::application::LaunchRequest RequestFor(const TreeNode& node, const TreeNode* project,
                                              const agents::domain::Agent* stored, const wxString& prompt,
                                              bool capturedEnvironment) {
    // A missing project or stored config leaves the matching fields at their defaults. An empty
    // projectPath alone would be ambiguous, since a project can have an empty path, hence the
    // separate hasProject.
    agents::application::LaunchRequest request;
    request.label = node.label;
    request.hasProject = project != nullptr;
    if (project) request.projectPath = project->path;
    request.prompt = prompt.utf8_string();
    request.capturedEnvironment = capturedEnvironment;
    if (stored) request.config = *stored;
    return request;
}

// Starts a decided local launch in its pane through the session host.
bool StartPlan(TerminalPane& pane, const agents::application::LaunchPlan& plan,
               const std::vector<std::string>* environment) {
    // Set before the start, because the failure path in OnLaunchAgent reads the socket back from
    // the pane to clean up.
    pane.session_socket = plan.socketPath;
    std::unique_ptr<terminal::application::SshPassword> noPassword;
    return pane.StartProcess(plan.start.program, plan.start.arguments, plan.workingDirectory, noPassword, std::string(),
                             environment);
}

}  // namespace

// A pane without a tab gives a negative index and is ignored. The test has to come before the
// cast, where -1 would turn into a huge page number.
void MainFrame::DeleteTabOf(TerminalPane* pane) {
    if (!tabs_) return;
    if (const int index = tabs_->TabOf(pane); index >= 0) tabs_->DeletePage(static_cast<std::size_t>(index));
}

// OnLaunchAgent reports nothing back, so the outcome is read from the sessions afterwards. Callers
// must expect null, for instance when the launch ended in the configuration dialog.
TerminalPane* MainFrame::LaunchAgent(TreeNode* agent) {
    OnLaunchAgent(agent, nullptr, wxString(), nullptr);
    return sessions_.LivePane(agent);
}

// Created on first use and then kept, so the folder is settled by the repository present at the
// first call. A database at /data/app/main.db puts the environments in /data/app/environments.
projects::application::EnvironmentService* MainFrame::Environments() {
    if (environments_) return environments_.get();
    std::string root;
    // With no repository, or one held in memory, there is no database folder to sit beside, and
    // the user data folder is used instead.
    const std::string database = repository_ ? repository_->DatabasePath() : std::string();
    if (!database.empty() && database != ":memory:")
        root = std::filesystem::path(database).parent_path().string() + "/environments";
    else
        root = shared::core::UserDataDir().string() + "/environments";
    // The helper the run scripts hand over to sits beside the other programs.
    const std::string helper = launchPaths_.executableDir.empty()
                                   ? std::string()
                                   : launchPaths_.executableDir + "/brisquel_environment_helper";
    // The helper path is empty when the program folder is unknown; the service is still created.
    environments_ = std::make_shared<projects::application::EnvironmentService>(root, helper);
    return environments_.get();
}

SystemNotifier& MainFrame::SystemNotifications() {
    if (!systemNotifier_) systemNotifier_ = std::make_shared<SystemNotifier>();
    return *systemNotifier_;
}

// Builds a new object for each launch. It holds plain pointers and a captured this, so it must not
// outlive the window. The environment service is passed as a function and is created only if a
// decision asks for it.
agents::application::AgentLaunch MainFrame::LaunchDecisions() {
    return agents::application::AgentLaunch(
        repository_.get(), notifications_.get(), launchPaths_,
        [](const std::string& text) { return shared::Tr(text).utf8_string(); }, [this] { return Environments(); });
}

// Each early return below is a complete outcome: focused, attached, sent to configuration or
// refused. The password is used only for a remote plan, and a non-null environment marks the
// request as having a captured one.
void MainFrame::OnLaunchAgent(TreeNode* node, std::unique_ptr<terminal::application::SshPassword> password,
                              const wxString& prompt, const std::vector<std::string>* environment) {
    if (!node) return;
    // A device number other than 0 means the agent's pane belongs to a server session, which is
    // reconnected through its own path.
    if (const long long device = ServerSessionDevice(PaneForAgent(node)); device != 0) return ConnectDevice(device);
    // A terminal that is in use is brought forward instead of being started twice. A visible SSH
    // login counts as in use. A pane that still runs although its agent is marked as exited does
    // not, and is replaced below.
    if (TerminalPane* old = PaneForAgent(node);
        old && (old->IsSshLoginVisible() || (old->IsRunning() && !sessions_.HasExited(old)))) {
        FocusAgentPane(node);
        return;
    }
    agents::application::AgentLaunch launch = LaunchDecisions();
    TreeNode* project = projects::model::ProjectOf(node);
    // ConfigOf hands out a read-only pointer, so ApplyDeviceName works on a copy. The request
    // below asks ConfigOf again and does not rely on this pointer.
    if (const agents::domain::Agent* stored = sessions_.ConfigOf(node)) {
        agents::domain::Agent copy = *stored;
        ApplyDeviceName(node, copy);
    }
    const agents::application::LaunchRequest request =
        RequestFor(*node, project, sessions_.ConfigOf(node), prompt, environment != nullptr);
    // Checked before the old tab is deleted, so a refused launch leaves the previous terminal and
    // its output in place.
    if (!launch.CheckFolders(request)) return;
    // The previous terminal goes first; closing it forgets its saved session
    // unless that session still runs.
    DeleteTabOf(PaneForAgent(node));
    // An agent runs once: a session of it that still runs (its tab was lost
    // with a renderer, or another client holds it) is attached, not replaced.
    if (const auto live = launch.FindLiveSession(request)) {
        // The view switches only if the agent's project is the selected one. The launch ends here
        // even when attaching gave no pane, because starting anew would run the agent twice.
        if (TerminalPane* pane = AttachSavedSession(node, project, live->socketPath, true);
            pane && sidebar_ && project && sidebar_->CurrentProject() == project) {
            ShowAgentContent();
            pane->SetFocus();
        }
        return;
    }

    // Decided only after the search for a live session, so no plan is made for an agent that is
    // merely attached.
    const agents::application::LaunchPlan plan = launch.Decide(request);
    if (plan.step == agents::application::LaunchStep::NeedsConfiguration) return ConfigureAgent(node);
    if (plan.step == agents::application::LaunchStep::EnvironmentUnavailable) {
        main_window::ShowModalMessage(wxString::FromUTF8(plan.error), shared::Tr("Local environment unavailable"),
                                      wxOK | wxICON_ERROR, this);
        return;
    }
    // Whatever other step the plan names ends the launch here without a message from this method.
    if (plan.step != agents::application::LaunchStep::Ready) return;
    TerminalPane* pane = OpenAgentTab(node, project, plan, prompt);
    // The plan was made but cannot be used without a tab, so it is handed back to the object that
    // decided it.
    if (!pane) return launch.Abandon(plan);

    bool started = false;
    if (plan.remote) {
        // The connection is prepared before StartSsh, which takes the password over; it cannot be
        // used for a second attempt.
        terminal::model::HardwareConnection connection = terminal::application::HardwareSettings(plan.agent);
        PrepareDeviceTerminal(pane, connection);
        started = pane->StartSsh(connection, std::move(password));
    } else {
        started = StartPlan(*pane, plan, environment);
    }
    if (!started) {
        // The tab stays open after a failed start. Its pane is marked as exited and the row as not
        // running, so neither claims a live agent.
        sessions_.MarkExited(pane);
        if (sidebar_ && sidebar_->Tree()) sidebar_->Tree()->MarkAgentRunning(node, false);
        // The row of a session that never ran would only come back as an
        // unrestorable tab at the next start.
        launch.StartFailed(pane->session_socket, node->label);
        return;
    }
    // Reached only after a successful start, so a failed launch does not move the agent's
    // last-used time.
    RecordLaunch(node, project, pane);
    // The agent runs, but not where its sessions usually are: the tab says
    // which folder could not be used, why, and where the session is.
    if (!plan.notice.empty()) pane->ShowRecovery(wxString::FromUTF8(plan.notice));
}

// Returns null, with nothing registered, when there are no tabs or no new one could be made.
// Otherwise the pane is registered and wired but not yet started.
TerminalPane* MainFrame::OpenAgentTab(TreeNode* node, TreeNode* project, const agents::application::LaunchPlan& plan,
                                      const wxString& prompt) {
    if (!tabs_) return nullptr;
    // A remote agent is shown with the local provider whatever its config says, as PresentAgent
    // does for its row.
    const agents::domain::Provider provider = plan.remote ? agents::domain::Provider::local : plan.agent.provider;
    TerminalPane* pane = tabs_->NewTab(wxString::FromUTF8(node->label), false, project, provider);
    if (!pane) return nullptr;
    pane->ShowSubmittedMessage(prompt);
    if (!plan.remote) pane->agent = true;
    pane->SetAgentProvider(provider);
    // A launch for another project, such as one begun by a pipeline, gets its tab without pulling
    // the user away from the current view.
    if (sidebar_ && project && sidebar_->CurrentProject() == project) ShowAgentContent();
    // The pane has to be registered before its callbacks are installed, since they compare
    // themselves with the agent's current pane. Clearing the subagents removes those of an earlier
    // run from the row.
    sessions_.Add(node, pane);
    if (sidebar_ && sidebar_->Tree()) sidebar_->Tree()->SetSubagents(node, {});
    InstallAgentCallbacks(node, pane);
    return pane;
}

void MainFrame::RecordLaunch(TreeNode* node, TreeNode* project, TerminalPane* pane) {
    if (sidebar_ && project && sidebar_->CurrentProject() == project) pane->SetFocus();
    // A reference into the sessions, so the new time is kept in memory and the same record is then
    // shown and saved.
    agents::domain::Agent& saved = sessions_.Config(node);
    saved.updated_at = std::chrono::system_clock::now();
    UpdateAgentPresentation(node, saved);
    // Without a project path there is no key to store the config under, so such an agent is
    // updated in memory only.
    if (project && !project->path.empty() && repository_)
        repository_->SaveAgentConfig(project->path, node->label, saved, std::nullopt);
    if (sidebar_ && sidebar_->Tree()) {
        sidebar_->Tree()->MarkAgentRunning(node, true);
        UpdateConnectedAgent();
    }
}

void MainFrame::InstallAgentCallbacks(TreeNode* agent, TerminalPane* pane) {
    // The callbacks can fire after the window is gone. They hold a weak pointer to the guard and
    // test it before touching this.
    std::weak_ptr<int> alive = callbackGuard_;
    // The pane is compared with the agent's current one, so a late report from a replaced terminal
    // cannot overwrite the subagents of the new run.
    pane->on_subagents = [this, alive, agent, pane](const std::vector<agents::model::Subagent>& list) {
        if (alive.expired() || PaneForAgent(agent) != pane || !sidebar_ || !sidebar_->Tree()) return;
        sidebar_->Tree()->SetSubagents(agent, list);
    };
    pane->SetOnRemoteRequest([this, alive, agent] {
        if (!alive.expired()) GoRemote(agent);
    });
    WatchSharing(agent, pane);
    // A restart takes the normal launch path with no prompt, password or captured environment, so
    // the existing checks apply to it too.
    pane->SetOnRestartRequest([this, alive, agent] {
        if (!alive.expired()) OnLaunchAgent(agent, nullptr, wxString(), nullptr);
    });
    // Takes back an earlier exited mark, so an agent that comes up again in the same pane is shown
    // as running.
    pane->on_agent_ready = [this, alive, agent, pane] {
        if (alive.expired()) return;
        sessions_.MarkRunning(pane);
        if (sidebar_ && sidebar_->Tree()) sidebar_->Tree()->MarkAgentRunning(agent, true);
        UpdateConnectedAgent();
    };
    UpdateConnectedAgent();
    // The exit and activity callbacks are installed only when there is a tree.
    if (!sidebar_ || !sidebar_->Tree()) return;
    pane->on_exit = [this, alive, agent, pane](int code) {
        if (!alive.expired()) OnAgentExited(agent, pane, code);
    };
    // A stale pane (replaced by a newer launch) no longer marks its row.
    pane->on_activity = [this, alive, agent, pane](bool active) {
        if (alive.expired() || PaneForAgent(agent) != pane || !sidebar_ || !sidebar_->Tree()) return;
        sidebar_->Tree()->MarkAgentActive(agent, active);
    };
}

// Brings the project's rows and the stored agents together. It can run on a project that already
// has rows: these are reused, and stored agents without one get a new row if there is a tree.
void MainFrame::LoadAgentConfigsForProject(TreeNode* project) {
    if (!project || project->kind != ItemKind::Project || project->path.empty() || !repository_) return;
    ModernTree* tree = sidebar_ ? sidebar_->Tree() : nullptr;
    // Groups the row changes below into one batch. EndBatch has to follow, so no early return
    // belongs in between.
    if (tree) tree->BeginBatch();
    // Keyed by name, because stored records know agents only by name. With two rows of the same
    // name the first one is kept.
    std::map<std::string, TreeNode*> rows;
    for (const auto& child : project->children)
        if (child->kind == ItemKind::Agent) rows.emplace(child->label, child.get());
    // With a row "build" in the tree and "build" and "test" in storage, only "test" is added.
    for (const std::string& name : repository_->LoadAgentNamesForProject(project->path)) {
        if (rows.count(name) || !tree) continue;
        if (TreeNode* added = tree->AddChild(project, name, ItemKind::Agent, std::string())) rows.emplace(name, added);
    }
    // The project's worktrees are listed once (git is asked each time) for
    // the branch of every agent row.
    std::vector<projects::application::Worktree> worktrees;
    // A failure here leaves the list empty and costs only the branch names; the configs below are
    // still loaded.
    try {
        worktrees = Environments()->Worktrees(project->path);
    } catch (const std::exception&) {
        // Without its storage there is no branch to show.
    }
    // Records that have no row are skipped. The name is set from the key so that config and row
    // agree, and the record is stored in the sessions before it is presented.
    for (auto& [name, record] : repository_->LoadAgentConfigsForProject(project->path)) {
        const auto row = rows.find(name);
        if (row == rows.end()) continue;
        record.name = name;
        sessions_.Config(row->second) = record;
        PresentAgent(row->second, record, main_window::AgentBranch(worktrees, project->path, record));
    }
    if (tree) tree->EndBatch();
}

// Used for a single agent, where the branch is looked up through the environment service. Loading
// a whole project avoids this by passing a prepared worktree list to PresentAgent.
void MainFrame::UpdateAgentPresentation(TreeNode* node, const agents::domain::Agent& agent) {
    if (!node || !sidebar_ || !sidebar_->Tree()) return;
    TreeNode* project = projects::model::ProjectOf(node);
    wxString branch;
    if (project && !project->path.empty()) {
        try {
            branch = main_window::AgentBranch(*Environments(), project->path, agent);
        } catch (const std::exception&) {
            // Without its storage there is no branch to show.
        }
    }
    PresentAgent(node, agent, branch);
}

void MainFrame::PresentAgent(TreeNode* node, const agents::domain::Agent& agent, const wxString& branch) {
    if (!node || !sidebar_ || !sidebar_->Tree()) return;
    // An agent with an SSH host is shown with the local provider. A config without an update time
    // passes on an invalid date.
    sidebar_->Tree()->SetAgentMetadata(node, main_window::AgentSummary(agent), ToWxDateTime(agent.updated_at),
                                       agent.ssh_host.empty() ? agent.provider : agents::domain::Provider::local,
                                       wxString::FromUTF8(agent.subtitle), wxString(), branch);
}

// Gives the pipeline service its access to panes and configs. It does nothing without the service,
// so it has to run after ShowMain has created it.
void MainFrame::InstallPipelineHooks() {
    if (!pipelines_) return;
    pipelines_->SetHooks(
        [this](TreeNode* agent) -> agents::application::PipelineService::PaneHandle {
            // A busy agent yields no pane, so a pipeline step cannot take over a terminal that is
            // already at work. An agent without a config yields a default one in the next hook.
            if (IsAgentBusy(agent)) return nullptr;
            return LaunchAgent(agent);
        },
        [this](TreeNode* agent) {
            const agents::domain::Agent* found = sessions_.ConfigOf(agent);
            return found ? *found : agents::domain::Agent{};
        },
        [this](TreeNode*) { return sidebar_ ? sidebar_->CurrentProject() : nullptr; },
        [](TreeNode* node) { return node ? node->path : std::string(); },
        [this](agents::application::PipelineService::PaneHandle handle, int lines) {
            // The handle may outlive its pane, so it is looked up in the sessions before use. An
            // unknown handle gives empty text.
            TerminalPane* pane = sessions_.AgentPaneOf(handle);
            return pane ? pane->TailLines(lines) : std::string();
        });
    pipelines_->is_agent_busy = [this](TreeNode* agent) { return IsAgentBusy(agent); };
}

void MainFrame::OnTaskResult(TerminalPane* pane, const wxString& title, terminal::domain::TaskResult result) {
    // Any result other than Failed is reported as success. With the title "Build" the message
    // reads "Build finished with an error." or "Build finished its task."
    const bool failed = result == terminal::domain::TaskResult::Failed;
    const wxString message = title + shared::Tr(failed ? " finished with an error." : " finished its task.");
    const std::string heading = shared::Tr(failed ? "Task failed" : "Task finished").utf8_string();
    const notifications::model::Notification notification =
        failed ? notifications::model::Notification::Error(heading, message.utf8_string())
               : notifications::model::Notification::Success(heading, message.utf8_string());
    // The notification can be clicked long after it was shown, when the window or the terminal may
    // be closed. Both are held weakly and tested in the click handler.
    wxWeakRef<MainFrame> window(this);
    wxWeakRef<TerminalPane> target(pane);
    auto bringForward = [window, target] {
        if (!window) return;
        // A minimized window has to be restored before it can be raised. This much happens even if
        // the terminal is gone.
        window->Iconize(false);
        window->Show();
        window->Raise();
        if (!target || !window->tabs_) return;
        // An agent's terminal goes through FocusAgentPane; a plain terminal has no agent and is
        // selected by its tab index.
        if (TreeNode* agent = window->sessions_.AgentOf(target.get())) return window->FocusAgentPane(agent);
        if (const int index = window->tabs_->TabOf(target.get()); index >= 0) {
            window->ShowAgentContent();
            window->tabs_->SetSelection(static_cast<std::size_t>(index));
        }
    };
    // If the system cannot show it, the failure is only written to the error stream and the task
    // result itself is unaffected.
    if (!SystemNotifications().Show(notification, this, bringForward))
        std::fputs("[notifications] Native notification delivery unavailable\n", stderr);
}

// Shares the agent's terminal: the sharing flow with this window's context.
void MainFrame::GoRemote(TreeNode* agent) {
    if (!agent) return;
    main_window::TerminalSharingContext context;
    context.parent = this;
    context.notifications = notifications_.get();
    context.agentName = agent->label;
    if (TreeNode* project = projects::model::ProjectOf(agent)) context.projectPath = project->path;
    if (const agents::domain::Agent* config = sessions_.ConfigOf(agent))
        context.providerId = agents::domain::ProviderId(config->provider);
    // The flow gets functions instead of a pane because a launch can replace the agent's pane;
    // each call looks up the current one. running_pane also rejects a pane whose agent has exited,
    // while any_pane accepts it.
    context.any_pane = [this, agent] { return PaneForAgent(agent); };
    context.running_pane = [this, agent]() -> TerminalPane* {
        TerminalPane* pane = PaneForAgent(agent);
        return pane && pane->IsRunning() && !sessions_.HasExited(pane) ? pane : nullptr;
    };
    context.launch = [this, agent] { OnLaunchAgent(agent, nullptr, wxString(), nullptr); };
    context.focus_pane = [this, agent] { FocusAgentPane(agent); };
    main_window::RunTerminalSharingFlow(context);
}

}  // namespace ui
