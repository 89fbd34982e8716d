/*
 * Holds the one set of services the terminal view reads, filled with defaults that need nothing
 * from the application. The accessor hands out a reference to the same object each time, so
 * assigning a member replaces that service for later readers.
 */
#include "ui/terminal_web_view_services.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>

namespace ui {
namespace {

using terminal::model::Colour;
using terminal::model::PageHost;

PageHost::Theme DefaultTheme() {
    PageHost::Theme theme;
    theme.background = Colour(18, 23, 30);
    theme.text = Colour(214, 221, 230);
    theme.accent = Colour(128, 189, 219);
    theme.dark = true;
    // Sixteen colours: eight normal ones, then a brighter partner eight places on. Entry 1 (232,
    // 133, 137) pairs with entry 9 (240, 160, 164).
    theme.palette = {Colour(30, 36, 44),    Colour(232, 133, 137), Colour(159, 194, 139), Colour(225, 180, 126),
                     Colour(128, 170, 219), Colour(185, 157, 231), Colour(128, 205, 205), Colour(200, 206, 214),
                     Colour(92, 104, 118),  Colour(240, 160, 164), Colour(180, 214, 160), Colour(236, 200, 150),
                     Colour(156, 192, 236), Colour(205, 182, 242), Colour(156, 224, 224), Colour(240, 244, 248)};
    return theme;
}

wxString DefaultResourcesDir() {
    // An executable at /opt/app/term gives /opt/app/resources, whatever the working directory.
    wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
    return exe.GetPath() + "/resources";
}

}  // namespace

TerminalWebViewServices& TerminalWebViewServicesInstance() {
    // Built on the first call, so use does not depend on the order in which globals are
    // initialised.
    static TerminalWebViewServices services{
        [](const wxString& english) { return english; },
        [] { return DefaultTheme(); },
        // 13 design points at 72 per inch are 9.75 points on GTK's 96.
        [] { return wxFont(wxFontInfo(9.75).Family(wxFONTFAMILY_TELETYPE).FaceName("JetBrains Mono")); },
        [] { return DefaultResourcesDir(); },
    };
    return services;
}

}  // namespace ui
