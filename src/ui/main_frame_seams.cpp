#include "ui/main_frame.h"

// Flows of views that are not part of this window yet: each does nothing,
// so a caller sees no effect rather than a stand-in.

namespace ui {

void MainFrame::OnQuickThought() {}

void MainFrame::GoRemote(projects::model::TreeNode*) {}
void MainFrame::RefreshDevices() {}
void MainFrame::ImportDevices() {}
void MainFrame::EditDevice(long long) {}
void MainFrame::ConnectDevice(long long) {}
void MainFrame::ForgetDevice(long long) {}
void MainFrame::DiscoverDeviceIdentities() {}
void MainFrame::ConnectHardware(bool, projects::model::TreeNode*) {}

}  // namespace ui
