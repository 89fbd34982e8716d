#include "support/gui/x_input.h"

#include <cstdlib>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <wx/toplevel.h>
#include <wx/window.h>

namespace testsupport::gui {

bool XdotoolInto(wxWindow* window, const std::string& commands) {
    wxWindow* top = window ? wxGetTopLevelParent(window) : nullptr;
    GtkWidget* widget = top ? static_cast<GtkWidget*>(top->GetHandle()) : nullptr;
    GdkWindow* native = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!native || !GDK_IS_X11_WINDOW(native)) return false;
    // Not --sync: it waits for the top-level window itself to hold the focus,
    // and times out when a child window of it (a web page's) holds it.
    const std::string line = "xdotool windowfocus " + std::to_string(gdk_x11_window_get_xid(native)) + " sleep 0.2 " +
                             commands + " >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

}  // namespace testsupport::gui
