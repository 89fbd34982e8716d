#pragma once

#include "shared/theme.h"

class wxWindow;

namespace ui {

// Recolours `window` and its subtree after the theme changed: every colour
// that was a role of `previous` becomes the same role of the current theme.
void RefreshWindowTheme(wxWindow* window, const shared::Theme& previous);

// Re-fonts `window` and its subtree after the font preferences changed,
// shifting interface fonts by `sizeDelta` points so that larger and smaller
// texts keep their difference.
void RefreshWindowFonts(wxWindow* window, int sizeDelta, bool interfaceChanged, bool terminalChanged);

// A button's minimum size from its label and font.
void FitButtonMinSize(wxWindow* button);

}  // namespace ui
