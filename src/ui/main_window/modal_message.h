#pragma once

#include <wx/string.h>

class wxWindow;

namespace ui::main_window {

// Shows the application's message box and answers wxYES, wxNO, wxCANCEL, or
// wxOK for any other ending.
int ShowModalMessage(const wxString& message, const wxString& caption, long style, wxWindow* parent);

// Asks whether to stop the agent named `label` ("Stop agent" / "Keep
// running", No is the default); true only for "Stop agent". With
// `heldElsewhere` the question says that the agent is open in another
// window, where it stops too.
bool AskStopAgent(wxWindow* parent, const wxString& label, bool heldElsewhere = false);

// The same question for the terminal of a saved server named `label`
// ("Disconnect" / "Stay connected", No is the default).
bool AskDisconnectServer(wxWindow* parent, const wxString& label);

}  // namespace ui::main_window
