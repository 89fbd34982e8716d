// Local environments from the main window: the environment dialog of a
// checkout, its save, stop and running requests, and the terminal tab that
// runs an environment.
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "agents/domain/agent.h"
#include "projects/application/environment_run.h"
#include "projects/application/environment_service.h"
#include "shared/core/process_runner.h"
#include "shared/language.h"
#include "terminal/application/agent_command_line.h"
#include "terminal/application/ssh_password.h"
#include "ui/local_environment/local_environment_dialog.h"
#include "ui/main_window/main_frame.h"
#include "ui/main_window/modal_message.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/tree/sidebar.h"

namespace ui {

namespace {

using projects::model::ProjectOf;
using projects::model::TreeNode;
using Environment = projects::model::LocalEnvironment;
using projects::application::EnvironmentService;

}  // namespace

// Null when the checkout has no entry, when the entry's pointer is null, or when it points to
// something other than a TerminalPane. The key is the exact string, so callers pass
// environment.checkout.
TerminalPane* MainFrame::EnvironmentTerminal(const std::string& checkout) const {
    auto it = environmentTerminals_.find(checkout);
    return it == environmentTerminals_.end() ? nullptr : dynamic_cast<TerminalPane*>(it->second.get());
}

// Reports each failure as std::runtime_error. The checks and the runner come before any tab is
// touched, so a start refused there leaves the ended terminal's tab as it was.
void MainFrame::StartEnvironment(const Environment& environment, TreeNode* project) {
    if (TerminalPane* running = EnvironmentTerminal(environment.checkout); running && running->IsRunning())
        throw std::runtime_error("This checkout already has an environment terminal.");
    if (!EnvironmentService::PortsAvailable(environment.port))
        throw std::runtime_error(
            "An assigned port is already in use. Stop the conflicting process before starting this environment.");
    const std::string runner = Environments()->Runner(environment);
    if (!tabs_) throw std::runtime_error("Could not start the environment terminal.");

    // The checkout keeps one environment tab: a start or a retry after its
    // terminal ended (or never got going) replaces the ended one in its place.
    TerminalPane* ended = EnvironmentTerminal(environment.checkout);
    // The ended pane is looked up before this because the map entry is overwritten below; a later
    // lookup would return the new pane.
    TerminalPane* pane =
        tabs_->NewTab("Local · " + wxString::FromUTF8(environment.hostname), false, project, std::nullopt);
    if (!pane) throw std::runtime_error("Could not start the environment terminal.");
    environmentTerminals_[environment.checkout] = pane;
    // A negative index means there is no old tab to replace. Otherwise the new tab moves to the
    // old one's place, which can shift the old one, so its index is asked for again: with the old
    // tab at 1 and the new at 4, the new one lands at 1, and deleting index 1 would remove the
    // wrong tab.
    if (const int at = tabs_->TabOf(ended); at >= 0) {
        tabs_->MoveTab(static_cast<size_t>(tabs_->TabOf(pane)), static_cast<size_t>(at));
        tabs_->DeletePage(static_cast<size_t>(tabs_->TabOf(ended)));
    }
    // The restart handler holds a plain this. The weak pointer lets it see that the guard is gone
    // before it touches the window, without keeping the guard alive itself.
    std::weak_ptr<int> alive = callbackGuard_;
    pane->SetOnRestartRequest([this, alive, checkout = environment.checkout, project] {
        if (alive.expired()) return;
        try {
            // Reads the environment again by its checkout, so a restart uses what is stored now,
            // not the values of the first start.
            StartEnvironment(Environments()->Get(checkout), project);
        } catch (const std::exception& error) {
            main_window::ShowModalMessage(wxString::FromUTF8(error.what()), shared::Tr("Local environment"), wxOK,
                                          this);
        }
    });

    std::unique_ptr<terminal::application::SshPassword> noPassword;
    // After -c and its command, the next argument becomes $0 and the runner becomes $1. The quotes
    // keep a runner path with spaces in one piece, and exec replaces the login shell, so the
    // pane's process is the one running the script.
    const std::vector<std::string> args{"-lic", "exec /bin/sh \"$1\"", "brisquel-environment", runner};
    // The run gets an identity of ours, so that the dialog reads this run's
    // cleanup result and no other's.
    const std::vector<std::string> variables = shared::core::EnvironmentWith(
        {{projects::application::kEnvironmentRunIdVariable, Environments()->NewRun(environment)}});
    // On failure the new tab and its map entry stay. Its pane is not running, so the next start
    // passes the first check and replaces it.
    if (!pane->StartProcess(terminal::application::LoginShellProgram(), args, environment.checkout, noPassword,
                            std::string(), &variables))
        throw std::runtime_error("Could not start the environment terminal.");
    RefreshTerminalSessions();
    if (sidebar_ && project && sidebar_->CurrentProject() != project)
        sidebar_->Navigate(NavKind::ProjectAgents, project);
    ShowAgentContent();
}

void MainFrame::LocalEnvironment(TreeNode* node) {
    const wxString title = shared::Tr("Local environment · Beta");
    // A node gives the project through its parent; without one, the sidebar's current project is
    // used and the agent steps below are skipped.
    TreeNode* project =
        node ? ProjectOf(node->parent) : (sidebar_ ? ProjectOf(sidebar_->CurrentProject()) : nullptr);
    if (!project || !tabs_) {
        main_window::ShowModalMessage(shared::Tr("Select a project first."), title, wxOK, this);
        return;
    }
    const agents::domain::Agent* agent = node ? sessions_.ConfigOf(node) : nullptr;
    if (agent && !agent->ssh_host.empty()) {
        main_window::ShowModalMessage(shared::Tr("Local environments are available for local agents."), title, wxOK,
                                      this);
        return;
    }
    const std::string repository = project->path;
    // The agent's own checkout wins; with no agent, or an empty checkout path, the project's
    // directory is used.
    const std::string checkout = agent && !agent->checkout_path.empty() ? agent->checkout_path : repository;
    const std::string worktreeName = node ? node->label : std::string();
    auto agentRunning = [this](TreeNode* row) {
        TerminalPane* pane = sessions_.PaneFor(row);
        // A pane whose session is already marked as exited does not count, even if it still
        // reports running.
        return pane && pane->IsRunning() && !sessions_.HasExited(pane);
    };
    const bool canChangeCheckout = !(node && agentRunning(node));

    auto terminalRuns = [this](const Environment& environment) {
        TerminalPane* pane = EnvironmentTerminal(environment.checkout);
        return pane && pane->IsRunning();
    };
    // All refusals are thrown before anything is saved. The order after them is environment, agent
    // configuration, then the optional start.
    auto save = [this, node, project, checkout, agentRunning, terminalRuns](const Environment& environment,
                                                                            bool start) {
        // A running agent blocks only a change of checkout. The comparison uses the canonical
        // form, so another spelling of the same directory passes.
        if (node && agentRunning(node) && EnvironmentService::Canonical(checkout) != environment.checkout)
            throw std::runtime_error("Stop the agent before changing its checkout.");
        if (terminalRuns(environment)) throw std::runtime_error("Stop this environment before editing its commands.");
        // The terminal may have ended while the service still reports the run, so both are tested.
        if (Environments()->Running(environment))
            throw std::runtime_error("Stop this environment and wait for cleanup before editing its commands.");
        Environments()->Save(environment);
        if (node) {
            const agents::domain::Agent* stored = sessions_.ConfigOf(node);
            // Starts from the stored configuration so that its other fields survive; only the name
            // and checkout are replaced.
            agents::domain::Agent updated = stored ? *stored : agents::domain::Agent();
            updated.name = node->label;
            updated.checkout_path = environment.checkout;
            if (!repository_ || !repository_->SaveAgentConfig(project->path, node->label, updated, std::nullopt))
                throw std::runtime_error("Could not save the agent checkout.");
            // The session's copy changes only after the repository accepted the new one, so the
            // two do not drift apart on a failed save.
            sessions_.Config(node) = updated;
            UpdateAgentPresentation(node, updated);
        }
        if (start) StartEnvironment(environment, project);
    };
    auto stop = [this](const Environment& environment) {
        Environments()->Stop(environment);
        // The service gets its request even when no terminal is left; the pane is stopped only if
        // there is one.
        if (TerminalPane* pane = EnvironmentTerminal(environment.checkout)) pane->Stop();
    };
    auto running = [this, terminalRuns](const Environment& environment) {
        // Either one is enough: a run still cleaning up without its terminal counts as running.
        return terminalRuns(environment) || Environments()->Running(environment);
    };

    // The dialog is built inside the try, so an error from the service or the constructor also
    // ends in a message. ShowModal returns before the callbacks and local strings go out of scope.
    try {
        LocalEnvironmentDialog dialog(this, *Environments(), repository, checkout, worktreeName, canChangeCheckout,
                                      save, stop, running, openEnvironmentUrl);
        dialog.ShowModal();
    } catch (const std::exception& error) {
        main_window::ShowModalMessage(wxString::FromUTF8(error.what()), title, wxOK, this);
    }
}

}  // namespace ui
