#pragma once

#include <wx/panel.h>

namespace ui::main_window {

// A borderless, tab-traversing panel that lets its parent's painting show
// through (transparent background style, colour with alpha 0).
wxPanel* TransparentPanel(wxWindow* parent, const wxString& name = wxPanelNameStr);

}  // namespace ui::main_window
