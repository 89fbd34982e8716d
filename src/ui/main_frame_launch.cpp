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

TerminalPane* MainFrame::PaneForAgent(projects::model::TreeNode* agent) const {
    for (const auto& [node, pane] : agentPanes_)
        if (node == agent) return pane;
    return nullptr;
}

TerminalPane* MainFrame::LaunchAgent(projects::model::TreeNode* agent) {
    using projects::model::ItemKind;
    if (!tabs_ || !agent || agent->kind != ItemKind::Agent) return nullptr;
    if (TerminalPane* old = PaneForAgent(agent); old && exitedPanes_.count(old)) {
        // A new launch replaces the ended session's tab.
        for (std::size_t i = 0; i < tabs_->TabCount(); ++i)
            if (tabs_->TerminalAt(i) == old) {
                tabs_->DeletePage(i);
                break;
            }
    }
    if (TerminalPane* running = PaneForAgent(agent)) {
        for (std::size_t i = 0; i < tabs_->TabCount(); ++i)
            if (tabs_->TerminalAt(i) == running) tabs_->SetSelection(i);
        ShowAgentContent();
        return running;
    }
    projects::model::TreeNode* project = agent->parent;
    main_window::LaunchRequest request;
    request.label = agent->label;
    request.hasProject = project && project->kind == ItemKind::Project;
    if (request.hasProject) request.projectPath = project->path;
    request.config = repository_->LoadAgentConfig(request.projectPath, agent->label);
    if (request.config.name.empty()) request.config.name = agent->label;
    if (!request.config.checkout_path.empty()) request.workingDirectory = request.config.checkout_path;

    main_window::AgentLaunch launch(repository_.get(), notifications_.get());
    std::optional<main_window::PreparedLaunch> prepared = launch.Prepare(request, launchPaths_, {});
    if (!prepared) return nullptr;
    if (prepared->socketPath.empty()) {
        // Remote agents sign in through the system SSH client, which this
        // window does not drive yet.
        launch.Refuse("Agent launch failed", "Could not start \"%s\".", agent->label);
        return nullptr;
    }

    if (request.hasProject) tabs_->SetProject(project);
    TerminalPane* pane =
        tabs_->NewTab(wxString::FromUTF8(agent->label), false, request.hasProject ? project : nullptr, prepared->agent.provider);
    if (!pane) {
        launch.StartFailed(*prepared, agent->label);
        return nullptr;
    }
    pane->session_socket = prepared->socketPath;
    pane->agent = true;
    pane->SetAgentProvider(prepared->agent.provider);
    agentPanes_.emplace_back(agent, pane);
    InstallAgentCallbacks(agent, pane);
    std::unique_ptr<terminal::application::SshPassword> noPassword;
    if (!pane->StartProcess(prepared->start.program, prepared->start.arguments, prepared->workingDirectory, noPassword,
                            std::string(), nullptr)) {
        // The row goes with the tab; StartFailed removes it too.
        for (std::size_t i = 0; i < tabs_->TabCount(); ++i)
            if (tabs_->TerminalAt(i) == pane) tabs_->DeletePage(i);
        launch.StartFailed(*prepared, agent->label);
        return nullptr;
    }
    ShowAgentContent();
    return pane;
}

void MainFrame::InstallAgentCallbacks(projects::model::TreeNode* agent, TerminalPane* pane) {
    pane->on_exit = [this, agent, pane](int code) { OnAgentExited(agent, pane, code); };
}

void MainFrame::LoadAgentConfigsForProject(projects::model::TreeNode* project) {
    using projects::model::ItemKind;
    if (!project || project->kind != ItemKind::Project || project->path.empty() || !repository_ || !sidebar_) return;
    ModernTree& tree = *sidebar_->tree;
    tree.BeginBatch();
    for (const std::string& name : repository_->LoadAgentNamesForProject(project->path)) {
        const bool present = std::any_of(project->children.begin(), project->children.end(), [&](const auto& child) {
            return child->kind == ItemKind::Agent && child->label == name;
        });
        if (!present) tree.AddChild(project, name, ItemKind::Agent, std::string());
    }
    tree.EndBatch();
}

void MainFrame::OnLaunchAgent(projects::model::TreeNode* node, std::unique_ptr<terminal::application::SshPassword>,
                              const wxString&, const std::vector<std::string>*) {
    LaunchAgent(node);
}
void MainFrame::UpdateAgentPresentation(projects::model::TreeNode*, const agents::domain::Agent&) {}
void MainFrame::InstallPipelineHooks() {}

void MainFrame::OnTaskResult(TerminalPane*, const wxString&, terminal::domain::TaskResult) {}

}  // namespace ui
