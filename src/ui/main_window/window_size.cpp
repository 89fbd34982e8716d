/*
 * Derives the main window's size limits from a display's usable area.
 */
#include "ui/main_window/window_size.h"

#include <algorithm>

#include <wx/display.h>
#include <wx/window.h>

namespace ui::main_window {

WindowSizes SizesForDisplay(const wxSize& clientArea) {
    // The floor of 33 keeps results positive: a height of 20 gives 1, while 1000 gives 968, so
    // minimum 460 and size 968.
    const int w = std::max(clientArea.x, 33) - 32;
    const int h = std::max(clientArea.y, 33) - 32;
    return {wxSize(std::min(w, 720), std::min(h, 460)), wxSize(std::min(w, 1620), std::min(h, 1020))};
}

wxSize DisplayClientArea(const wxWindow* window) {
    int index = wxDisplay::GetFromWindow(window);
    if (index == wxNOT_FOUND) index = 0;
    return wxDisplay(static_cast<unsigned>(index)).GetClientArea().GetSize();
}

}  // namespace ui::main_window
