/*
 * Asks GDK about the default screen; without a screen the answer is false.
 */
#include "platform/web_view_compositor.h"

#include <gtk/gtk.h>

namespace platform {

bool WebViewCanBeTransparent() {
    GdkScreen* screen = gdk_screen_get_default();
    return screen && gdk_screen_is_composited(screen);
}

}  // namespace platform
