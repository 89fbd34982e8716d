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

void MainFrame::OnQuickThought() {}

bool MainFrame::RenameAgent(projects::model::TreeNode*, const wxString&) { return false; }
void MainFrame::DeleteAgent(projects::model::TreeNode*) {}
void MainFrame::GoRemote(projects::model::TreeNode*) {}
void MainFrame::OnPipelineRunClicked(projects::model::TreeNode*) {}
void MainFrame::RefreshOrchestrator() {}
void MainFrame::RefreshDevices() {}
void MainFrame::ImportDevices() {}
void MainFrame::EditDevice(long long) {}
void MainFrame::ConnectDevice(long long) {}
void MainFrame::ForgetDevice(long long) {}
void MainFrame::DiscoverDeviceIdentities() {}
void MainFrame::ConnectHardware(bool, projects::model::TreeNode*) {}

}  // namespace ui
