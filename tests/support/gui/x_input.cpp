#include "support/gui/x_input.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <wx/toplevel.h>
#include <wx/window.h>

extern char** environ;

namespace testsupport::gui {
namespace {

// The xdotool command line that focuses `window`'s top-level window first;
// empty when the window has no X window.
std::string FocusedCommand(wxWindow* window, const std::string& commands) {
    wxWindow* top = window ? wxGetTopLevelParent(window) : nullptr;
    GtkWidget* widget = top ? static_cast<GtkWidget*>(top->GetHandle()) : nullptr;
    GdkWindow* native = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!native || !GDK_IS_X11_WINDOW(native)) return {};
    // Not --sync: it waits for the top-level window itself to hold the focus,
    // and times out when a child window of it (a web page's) holds it.
    return "xdotool windowfocus " + std::to_string(gdk_x11_window_get_xid(native)) + " sleep 0.2 " + commands +
           " >/dev/null 2>&1";
}

}  // namespace

bool XdotoolInto(wxWindow* window, const std::string& commands) {
    const std::string line = FocusedCommand(window, commands);
    return !line.empty() && std::system(line.c_str()) == 0;
}

pid_t XdotoolWhile(wxWindow* window, const std::string& commands) {
    const std::string line = FocusedCommand(window, commands);
    if (line.empty()) return -1;
    const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    return pid;
}

bool XdotoolDone(pid_t xdotool) {
    if (xdotool <= 0) return false;
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(xdotool, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == xdotool && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string XdotoolText(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace testsupport::gui
