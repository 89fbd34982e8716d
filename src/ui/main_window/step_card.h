#pragma once

// One card of the getting-started tutorial: an icon-font glyph, a title, an
// optional description (where "{play}" stands for a small play glyph) and an
// optional button, on a rounded surface.

#include <functional>

#include <wx/panel.h>
#include <wx/string.h>

namespace ui {
class ModernButton;
}

namespace ui::main_window {

struct StepCardContent {
    int codepoint = 0;
    wxString title;
    wxString description;  // already translated; may hold "{play}"
    wxString buttonLabel;  // empty: no button
    std::function<void()> onClick;
    ModernButton** button = nullptr;  // where to keep the button, if wanted
};

// Window names of the card's texts.
inline constexpr const char* kStepIconName = "tutorial-step-icon";
inline constexpr const char* kStepTitleName = "tutorial-step-title";
// Size of the step's icon glyph, relative to the interface font size.
inline constexpr int kStepIconPoints = 22;

// Builds the card as a child of `parent`. `surface` is the window whose
// painted background shows around the card's rounded corners.
wxPanel* MakeStepCard(wxWindow* parent, wxWindow* surface, const StepCardContent& content);

// The description split at the first "{play}": the text before it, the text
// after it, and whether the marker was there.
struct PlaySplit {
    wxString before;
    wxString after;
    bool hasPlay = false;
};
PlaySplit SplitAtPlayMarker(const wxString& description);

}  // namespace ui::main_window
