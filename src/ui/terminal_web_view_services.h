#pragma once

#include <functional>

#include <wx/font.h>
#include <wx/string.h>

#include "terminal/model/page_bridge.h"

namespace ui {

// What the terminal web view takes from the application around it: texts in
// the interface language, the current theme, the terminal font and the
// resources folder. Each is read at the moment of use. The defaults stand
// alone (English texts, a built-in dark theme, JetBrains Mono, resources/
// beside the executable); the application installs its own at start-up.
struct TerminalWebViewServices {
    std::function<wxString(const wxString& english)> translate;
    std::function<terminal::model::PageHost::Theme()> theme;
    // The terminal font at size 13, normal weight, with the user's size setting applied.
    std::function<wxFont()> terminal_font;
    std::function<wxString()> resources_dir;
};

// The process-wide services (GUI thread only).
TerminalWebViewServices& TerminalWebViewServicesInstance();

}  // namespace ui
