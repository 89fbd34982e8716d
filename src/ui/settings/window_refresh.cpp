#include "ui/settings/window_refresh.h"

#include "platform/native_looks.h"
#include "ui/agents_view/orchestrator_pane.h"
#include "shared/fonts.h"
#include "ui/editor/code_viewer.h"
#include "ui/form_controls.h"
#include "ui/review/review_pane.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal_web_view.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/stc/stc.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/webview.h>

#include <algorithm>

namespace ui {
namespace {

// windowBackground first, then the roles in their order, so that a colour
// several roles share maps through the first of them.
int RoleAt(int position) {
    if (position == 0) return 21;
    return position <= 21 ? position - 1 : position;
}

wxColour Map(const wxColour& colour, const shared::Theme& previous) {
    if (!colour.IsOk() || colour.Alpha() == 0) return colour;
    for (int position = 0; position < shared::Theme::kRoleCount; ++position) {
        const wxColour& role = previous.Role(RoleAt(position));
        if (role.IsOk() && role.Red() == colour.Red() && role.Green() == colour.Green() &&
            role.Blue() == colour.Blue() && role.Alpha() == colour.Alpha())
            return shared::currentTheme.Role(RoleAt(position));
    }
    return colour;
}

bool IsInput(wxWindow* window) {
    return dynamic_cast<FormChoice*>(window) || dynamic_cast<FormNumber*>(window) ||
           dynamic_cast<wxButton*>(window) || dynamic_cast<wxTextCtrl*>(window) ||
           dynamic_cast<FormCheckBox*>(window);
}

}  // namespace

void RefreshWindowTheme(wxWindow* window, const shared::Theme& previous) {
    if (!window) return;
    if (dynamic_cast<wxWebView*>(window) || dynamic_cast<TerminalWebView*>(window)) return;
    if (window->IsTopLevel()) ApplyWindowAppearance(window);
    // The code viewer themes its own children and editor.
    if (auto* viewer = dynamic_cast<CodeViewer*>(window)) {
        viewer->RefreshTheme();
        return;
    }

    const shared::Theme& theme = shared::currentTheme;
    wxColour background, foreground;
    if (IsInput(window)) {
        background = theme.windowBackground;
        foreground = theme.text;
    } else {
        background = Map(window->GetBackgroundColour(), previous);
        foreground = Map(window->GetForegroundColour(), previous);
    }
    if (background.IsOk() && background != window->GetBackgroundColour()) window->SetBackgroundColour(background);
    if (foreground.IsOk() && foreground != window->GetForegroundColour()) window->SetForegroundColour(foreground);

    if (auto* pane = dynamic_cast<TerminalPane*>(window)) pane->RefreshTheme();
    for (wxWindow* child : window->GetChildren()) RefreshWindowTheme(child, previous);
    // The review pane repaints its own surfaces once its children have theirs.
    if (auto* review = dynamic_cast<ReviewPane*>(window)) review->RefreshTheme();
    // The trace views colour their text themselves.
    if (auto* trace = dynamic_cast<OrchestratorPane::TracePanel*>(window)) trace->RefreshTheme();
    window->Refresh(true);
}

void RefreshWindowFonts(wxWindow* window, int sizeDelta, bool interfaceChanged, bool terminalChanged) {
    if (!window) return;
    if (auto* view = dynamic_cast<TerminalWebView*>(window)) {
        if (terminalChanged) view->ApplyFont();
        return;
    }
    if (dynamic_cast<wxWebView*>(window)) return;
    // The editor keeps its own editor font; the viewer's bars follow the
    // interface font.
    if (auto* viewer = dynamic_cast<CodeViewer*>(window)) {
        for (wxWindow* child : viewer->GetChildren())
            if (child != static_cast<wxWindow*>(viewer->editor)) RefreshWindowFonts(child, sizeDelta, interfaceChanged, terminalChanged);
        if (interfaceChanged) {
            viewer->Layout();
            viewer->Refresh();
        }
        return;
    }

    const wxFont font = window->GetFont();
    for (wxWindow* child : window->GetChildren())
        RefreshWindowFonts(child, sizeDelta, interfaceChanged, terminalChanged);
    if (!interfaceChanged) return;
    // The icon font keeps its face and size.
    if (font.IsOk() && font.GetFaceName() != "Phosphor") {
        wxFont refreshed = font;
        refreshed.SetFaceName(shared::GetFontPreferences().interfaceFace);
        // Fonts are made at three quarters of their design size here, so a
        // change of the design size moves them by three quarters as much.
        refreshed.SetFractionalPointSize(std::max(font.GetFractionalPointSize() + 0.75 * sizeDelta, 1.0));
        window->SetFont(refreshed);
        window->InvalidateBestSize();
        if (dynamic_cast<wxButton*>(window)) FitButtonMinSize(window);
    }
    if (auto* review = dynamic_cast<ReviewPane*>(window)) review->RefreshLayout();
    window->Layout();
    window->Refresh();
}

void FitButtonMinSize(wxWindow* button) {
    if (!button) return;
    button->SetMinSize(wxDefaultSize);
    button->InvalidateBestSize();
    wxClientDC dc(button);
    dc.SetFont(button->GetFont());
    wxSize text = dc.GetTextExtent(button->GetLabel());
    wxSize best = button->GetBestSize();
    button->SetMinSize(wxSize(std::max(best.x, text.x + 40), std::max(text.y + 20, 44)));
}

}  // namespace ui
