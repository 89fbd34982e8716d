#pragma once

#include <wx/gdicmn.h>

class wxWindow;

namespace ui::main_window {

// The main window's minimum and initial size on a display whose client area
// is `clientArea`: both leave a 32-pixel margin, the minimum is at most
// 720 x 460 and the size at most 1620 x 1020.
struct WindowSizes {
    wxSize minimum;
    wxSize size;
};
WindowSizes SizesForDisplay(const wxSize& clientArea);

// The client area of the display that holds `window` (the first display when
// none does).
wxSize DisplayClientArea(const wxWindow* window);

}  // namespace ui::main_window
