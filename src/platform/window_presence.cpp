/*
 * Restores and shows a window, then presents it through GTK, or raises it through wxWidgets while
 * it has no GDK window.
 */
#include "platform/window_presence.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <wx/toplevel.h>

namespace platform {

void PresentWindow(wxTopLevelWindow* window) {
    if (!window) return;
    if (window->IsIconized()) window->Iconize(false);
    window->Show();
    GtkWidget* widget = window->GetHandle();
    GdkWindow* native = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!native) {
        window->Raise();
        return;
    }
    guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    // The server time can be asked only of an X11 window; on other displays the time stays
    // GDK_CURRENT_TIME.
    if (GDK_IS_X11_WINDOW(native)) time = gdk_x11_get_server_time(native);
#endif
    gtk_window_present_with_time(GTK_WINDOW(widget), time);
}

}  // namespace platform
