/*
 * Hands project commands to the shared project flows and opens plain shell tabs. Opening a shell
 * makes a tab for the current project, starts the process in it and then refreshes the sidebar's
 * list of terminals from the open tabs.
 */
#include "ui/main_window/main_frame.h"

#include <memory>
#include <string>
#include <vector>

#include "projects/application/project_service.h"
#include "terminal/application/plain_terminal.h"
#include "terminal/application/ssh_password.h"
#include "ui/main_window/project_flows.h"
#include "ui/main_window/terminal_session_rows.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/tree/sidebar.h"

namespace ui {

// Borrows the window's services, so the context must not outlive the window.
ProjectFlowContext MainFrame::ProjectFlows() {
    ProjectFlowContext context;
    context.parent = this;
    context.projects = projects_.get();
    context.notifications = notifications_.get();
    return context;
}

wxString MainFrame::PromptForName(const wxString& title, const wxString& prompt) {
    return ui::PromptForName(this, title, prompt);
}

void MainFrame::OnNewProjectRequested() {
    EnsureWorkspaceOpen();
    CreateNewProject(ProjectFlows());
}

void MainFrame::OnAddProjectRequested() {
    EnsureWorkspaceOpen();
    AddExistingProject(ProjectFlows());
}

// Works without a current project too: the tab then belongs to none and the shell command is built
// from an empty folder.
void MainFrame::OnOpenTerminal() {
    if (!tabs_ || !sidebar_) return;
    projects::model::TreeNode* project = sidebar_->CurrentProject();
    tabs_->SetProject(project);
    TerminalPane* pane = tabs_->NewTab(wxString(), false, project, std::nullopt);
    if (!pane) return;
    ShowAgentContent();
    // A shell that cannot start says so in its own pane.
    const terminal::application::PlainTerminalCommand command =
        terminal::application::PlainTerminalFor(project ? project->path : std::string());
    // A plain shell needs no password, so the holder passed along stays null.
    std::unique_ptr<terminal::application::SshPassword> noPassword;
    pane->StartProcess(command.program, command.args, command.directory, noPassword, std::string(), nullptr);
    // Comes after the start because each row carries the folder of its pane's saved launch.
    RefreshTerminalSessions();
    pane->SetFocus();
}

void MainFrame::RefreshTerminalSessions() {
    if (!tabs_ || !sidebar_) return;
    std::vector<ShellTab> listed;
    // A tab without a pane is still listed, with an empty folder.
    for (const TerminalTabs::ShellTab& tab : tabs_->ShellTabs())
        listed.push_back(ShellTab{tab.pane, tab.label.utf8_string(), tab.project,
                                  tab.pane ? tab.pane->saved_launch.directory : std::string()});
    // Rows of closed tabs stay alive until the sidebar holds the new list.
    sidebar_->SetTerminalSessions(sessionNodes_.Refresh(listed));
    UpdateConnectedAgent();
}

}  // namespace ui
