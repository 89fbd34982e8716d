/*
 * Starts the creation of agents and edits the settings of existing ones. Creation collects the
 * window's state into one context for the flow functions, which report back through two callbacks.
 * Configuring works on a copy of the agent's record: it is edited in a dialog, saved, put into the
 * session table, shown in the tree and then launched. The save comes before the table and the row
 * are touched, so a failed save leaves both as they were.
 */
#include "ui/main_window/main_frame.h"

#include <chrono>
#include <memory>
#include <string>

#include "agents/application/model_catalog_service.h"
#include "agents/domain/provider.h"
#include "notifications/application/notification_service.h"
#include "notifications/model/notification.h"
#include "projects/model/project_repository.h"
#include "shared/language.h"
#include "terminal/application/ssh_password.h"
#include "ui/agent_config/agent_config_dialog.h"
#include "ui/new_agent/new_agent_flow.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"

namespace ui {
namespace {

using projects::model::ItemKind;
using projects::model::TreeNode;

// The local model server's HTTP interface.
const char kLocalModelUrl[] = "http://127.0.0.1:11434";

}  // namespace

// The context borrows raw pointers, and its callbacks capture this window, so it must not outlive
// the window. It is built anew for each use because the current project and selection are read at
// that moment; without a sidebar they keep their defaults.
NewAgentFlowContext MainFrame::NewAgentFlow() {
    NewAgentFlowContext context;
    context.parent = this;
    context.repository = repository_.get();
    context.notifications = notifications_.get();
    if (sidebar_) {
        context.tree = sidebar_->Tree();
        context.current_project = sidebar_->CurrentProject();
        context.selected = sidebar_->Tree()->Selected();
    }
    context.reload_agents = [this](TreeNode* project) { LoadAgentConfigsForProject(project); };
    // The record enters the session table first, so a missing sidebar skips only the navigation.
    // The project is opened before its row is selected, and revealing comes last because it acts
    // on the selection.
    context.agent_created = [this](TreeNode* agent, const agents::domain::Agent& record) {
        sessions_.Config(agent) = record;
        UpdateAgentPresentation(agent, record);
        if (!sidebar_) return;
        sidebar_->Navigate(NavKind::ProjectAgents, agent->parent);
        sidebar_->Tree()->Select(agent);
        sidebar_->Tree()->RevealSelection();
    };
    return context;
}

void MainFrame::OnNewAgentRequested(bool workspace) {
    // Must run before the context is built, which reads the sidebar's project and selection.
    EnsureWorkspaceOpen();
    RunNewAgentFlow(NewAgentFlow(), workspace);
}

bool MainFrame::SaveNewAgent(TreeNode* project, agents::domain::Agent& agent, bool use_workspace,
                             std::optional<bool> make_default) {
    // The qualifier is needed: inside the class the plain name finds this member and hides the
    // free function.
    return ui::SaveNewAgent(NewAgentFlow(), project, agent, use_workspace, make_default);
}

// Rows that stand for a server session or an SSH host branch off to their own dialogs; the rest go
// through edit, save and launch.
void MainFrame::ConfigureAgent(TreeNode* node) {
    if (!node) return;
    if (const long long device = ServerSessionDevice(PaneForAgent(node)); device != 0) {
        EditDevice(device);
        return;
    }
    TreeNode* project = projects::model::ProjectOf(node);
    agents::domain::Agent record;
    if (const agents::domain::Agent* held = sessions_.ConfigOf(node)) {
        record = *held;
    } else if (repository_ && project && !project->path.empty()) {
        // A row whose record was never read into this window: the stored one,
        // so that settings the dialog does not show (the workspace) survive.
        record = repository_->LoadAgentConfig(project->path, node->label);
    }
    // The row's label wins over the name in the record, since loading and saving both use the
    // label as the key.
    record.name = node->label;

    if (!record.ssh_host.empty()) {
        ConnectHardware(false, node);
        return;
    }

    agents::application::ModelCatalogService::Options options;
    // The agent's own checkout comes before the project folder: with checkout "/w/a" in project
    // "/w", the dialog gets "/w/a". With neither, it gets an empty path.
    options.working_directory = !record.checkout_path.empty() ? record.checkout_path
                                : project                     ? project->path
                                                              : std::string();
    const agents::domain::AgentDefaults preset =
        repository_ ? repository_->LoadAgentDefaults() : agents::domain::AgentDefaults{};
    // Only an agent that was never configured takes the preset; a configured one keeps its own
    // provider and model.
    if (!record.configured && preset.valid) {
        record.provider = preset.provider;
        record.model = preset.model;
    }
    // Compared after the preset was filled in, so an unconfigured agent with a valid preset counts
    // as using the default.
    const bool isDefault = preset.valid && preset.provider == record.provider && preset.model == record.model;

    AgentConfigDialog dialog(this, record, std::move(options), kLocalModelUrl, isDefault);
    // The launch after saving attaches a session that still runs instead of
    // restarting it: the button says so.
    if (IsAgentBusy(node) || DetachedLiveSession(node)) dialog.ForRunningAgent();
    if (dialog.ShowModal() != wxID_OK) return;

    agents::domain::Agent configured = dialog.Result();
    // Name and checkout come from the row and the old record, whatever the dialog returned. The
    // configured flag keeps the preset from replacing this choice next time.
    configured.name = node->label;
    configured.checkout_path = record.checkout_path;
    configured.configured = true;
    configured.updated_at = std::chrono::system_clock::now();
    // The preset changes only when the user changed it: the switch turned on
    // (or left on for a model that is not the preset) sets it, turned off from
    // on removes it. Otherwise the default another agent set stays.
    std::optional<bool> makeDefault;
    // Unset means leave the preset alone. With preset P/a and an agent opened on P/a, picking P/b
    // gives true with the switch on and false with it off; staying on P/a with it on leaves it
    // unset.
    if (dialog.DefaultModelOffered()) {
        const bool chosen = dialog.DefaultModelChosen();
        const bool isPreset = preset.valid && preset.provider == configured.provider && preset.model == configured.model;
        if (chosen && !isPreset) makeDefault = true;
        if (!chosen && isDefault) makeDefault = false;
    }

    // The checks run left to right, so the save is reached only with a project folder and a
    // repository. All failures end in the same notice, without a launch.
    if (!project || !repository_ || project->path.empty() ||
        !repository_->SaveAgentConfig(project->path, node->label, configured, makeDefault)) {
        if (notifications_)
            notifications_->Publish(notifications::model::Notification::Error(
                shared::Tr("Agent settings not saved").utf8_string(),
                shared::Tr("Could not save settings. Previous settings are unchanged; check storage and try again.")
                    .utf8_string()));
        return;
    }
    sessions_.Config(node) = configured;
    UpdateAgentPresentation(node, configured);
    if (sidebar_ && notifications_)
        notifications_->Publish(notifications::model::Notification::Success(
            shared::Tr("Agent configured").utf8_string(),
            wxString::Format(shared::Tr("Saved settings for \"%s\" (%s)."), wxString::FromUTF8(node->label),
                             wxString::FromUTF8(agents::domain::ProviderLabel(configured.provider)))
                .utf8_string()));
    OnLaunchAgent(node, nullptr, wxString(), nullptr);
}


}  // namespace ui
