/*
 * Holds the main frame's project and terminal requests with empty bodies; the name prompt returns
 * an empty string.
 */
#include "ui/main_frame.h"

namespace ui {

wxString MainFrame::PromptForName(const wxString&, const wxString&) { return wxString(); }
void MainFrame::OnNewProjectRequested() {}
void MainFrame::OnAddProjectRequested() {}
void MainFrame::OnOpenTerminal() {}
void MainFrame::RefreshTerminalSessions() {}
void MainFrame::ShowCodeEditor() {}

}  // namespace ui
