/*
 * Switches the content panel between the tutorial and the terminal tabs, hiding one, showing the
 * other and then laying the panel out again. The welcome pane is hidden in both cases. IsAgentBusy
 * answers from the pane state that the session code keeps, and the remaining handlers have empty
 * bodies or return a fixed value.
 */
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

void MainFrame::ShowAgentEmptyState(projects::model::TreeNode*) {
    // The tutorial is required here, unlike in ShowAgentContent: without it the tabs would be
    // hidden with nothing to take their place.
    if (!contentPanel_ || !tutorial_ || !tabs_) return;
    if (welcome_) welcome_->Hide();
    tabs_->Hide();
    tutorial_->Show();
    // Showing and hiding does not move the siblings; the sizer gives out the room again in this
    // call.
    contentPanel_->Layout();
}

void MainFrame::ShowAgentContent() {
    if (!contentPanel_ || !tabs_) return;
    if (welcome_) welcome_->Hide();
    if (tutorial_) tutorial_->Hide();
    tabs_->Show();
    contentPanel_->Layout();
}

void MainFrame::ShowAgentStartState(projects::model::TreeNode*) {}
void MainFrame::ShowOrchestrator() {}
void MainFrame::ShowDevices() {}
void MainFrame::OnSidebarNavigate(NavKind, projects::model::TreeNode*) {}
void MainFrame::OnTreeSelection(projects::model::TreeNode*) {}
void MainFrame::OnWelcomeStart() {}
// False tells the caller that no session took the focus.
bool MainFrame::FocusTerminalSession(projects::model::TreeNode*) { return false; }
void MainFrame::FocusAgentPane(projects::model::TreeNode*) {}
bool MainFrame::IsAgentBusy(projects::model::TreeNode* agent) const {
    TerminalPane* pane = PaneForAgent(agent);
    // A pane listed in exitedPanes_ is not busy even if it still reports a running process. The
    // null test comes first, as an agent may have no pane.
    return pane && pane->IsRunning() && !exitedPanes_.count(pane);
}
void MainFrame::UpdateConnectedAgent() {}
void MainFrame::UpdateAgentStartButton() {}
void MainFrame::UpdateTutorialProgress(projects::model::TreeNode*) {}
void MainFrame::LayoutWorkspaceHeader() {}
void MainFrame::PaintContentSurface(wxDC&) {}
void MainFrame::AnimateContentEntrance(wxWindow*, int) {}
void MainFrame::PopulateWorkspace() {}
void MainFrame::DestroyContent() {}

}  // namespace ui
