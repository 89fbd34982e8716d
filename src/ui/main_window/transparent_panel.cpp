/*
 * Creates the panel in two steps, because wxWidgets needs the transparent background style set
 * before the native window exists.
 */
#include "ui/main_window/transparent_panel.h"

namespace ui::main_window {

wxPanel* TransparentPanel(wxWindow* parent, const wxString& name) {
    auto* panel = new wxPanel();
    panel->SetBackgroundStyle(wxBG_STYLE_TRANSPARENT);
    panel->Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, name);
    panel->SetBackgroundColour(wxColour(0, 0, 0, 0));
    return panel;
}

}  // namespace ui::main_window
