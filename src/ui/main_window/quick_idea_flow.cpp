/*
 * Turns a typed thought into a saved, listed and launched agent of the current project. The shell
 * environment is captured in the background while the dialog is open; after OK the agent is named,
 * saved, given a tree row and started with the text as its message. A missing folder or a failed
 * save leads back to the dialog, but once the agent is saved the loop is not repeated.
 */
#include "ui/main_window/main_frame.h"

#include "agents/application/agent_service.h"
#include "agents/domain/quick_idea_name.h"
#include "shared/language.h"
#include "terminal/application/launch_environment.h"
#include "terminal/application/ssh_password.h"
#include "ui/agent_config/quick_model_picker.h"
#include "ui/main_window/modal_message.h"
#include "ui/quick_idea/quick_thought_dialog.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"

#include <chrono>
#include <filesystem>

namespace ui {

using projects::model::ItemKind;
using projects::model::TreeNode;

void MainFrame::OnQuickThought() {
    TreeNode* project = sidebar_ ? sidebar_->CurrentProject() : nullptr;
    if (!project) {
        main_window::ShowModalMessage(shared::Tr("Select a project before creating an agent."),
                                      shared::Tr("Quick idea"), wxOK, this);
        return;
    }
    // The login shell's environment, captured while the user types; a launch
    // takes it only if it is complete by then.
    const std::string projectPath = project->path;
    std::shared_ptr<terminal::application::LaunchEnvironment::State> captured =
        terminal::application::LaunchEnvironment::Start(projectPath);

    QuickThoughtDialog dialog(this, wxString());
    for (;;) {
        if (dialog.ShowModal() != wxID_OK) return;
        std::error_code error;
        // Checked after every OK, as the folder can vanish while the dialog is open. The
        // error_code overload reports an unreadable path as false instead of throwing.
        if (!std::filesystem::is_directory(projectPath, error)) {
            main_window::ShowModalMessage(shared::Tr("Restore the project folder and try again."),
                                          shared::Tr("Project folder unavailable"), wxOK | wxICON_ERROR, this);
            continue;
        }
        LoadAgentConfigsForProject(project);
        agents::domain::Agent agent = dialog.MakeAgent();
        const std::string text = dialog.Message().utf8_string();
        // Gathered anew on each pass from the agent rows alone; the labels of other kinds of
        // children do not block a name.
        std::vector<std::string> taken;
        for (const auto& child : project->children)
            if (child->kind == ItemKind::Agent) taken.push_back(child->label);
        agent.name = agents::domain::UniqueAgentName(
            agents::domain::QuickIdeaName(text, shared::Tr("Quick idea").utf8_string()), taken);
        agent.updated_at = std::chrono::system_clock::now();
        if (!SaveNewAgent(project, agent, false, std::nullopt)) continue;
        // The agent is already saved at this point, so lost preferences bring a warning and the
        // launch goes on.
        if (!dialog.Picker()->Save())
            main_window::ShowModalMessage(shared::Tr("Could not save quick idea preferences."),
                                          shared::Tr("Quick idea"), wxOK | wxICON_WARNING, this);

        TreeNode* node = agents_ ? agents_->CreateAgent(project, agent.name) : nullptr;
        if (!node) return;
        // The configuration is stored under the node before the row is drawn and the agent
        // launched, both of which work with that node.
        sessions_.Config(node) = agent;
        UpdateAgentPresentation(node, agent);
        if (sidebar_) {
            sidebar_->Navigate(NavKind::ProjectAgents, project);
            sidebar_->Tree()->Select(node);
            sidebar_->Tree()->RevealSelection();
            sidebar_->Tree()->AnimateRowsIn();
        }
        // The acquire load makes the captured environment visible here if the flag was set with a
        // release store. An unfinished capture is not waited for: the launch gets a null pointer
        // instead.
        const bool ready = captured->ready.load(std::memory_order_acquire);
        OnLaunchAgent(node, nullptr, dialog.Message(), ready ? &captured->environment : nullptr);
        return;
    }
}

}  // namespace ui
