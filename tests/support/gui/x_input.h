#pragma once

// Real input through the X server (xdotool), for what the toolkit reads from
// the live keyboard and pointer or what a web page receives.

#include <sys/types.h>

#include <string>

class wxWindow;

namespace testsupport::gui {

// Gives `window`'s top-level window the input focus and then runs xdotool
// with `commands` (for example "key Return"); true when xdotool succeeded.
bool XdotoolInto(wxWindow* window, const std::string& commands);

// The same, while the test goes on: xdotool runs in a process of its own
// (the window keeps answering, as it does for a person typing) and its
// process id is returned, -1 when it could not start. XdotoolDone waits for it.
pid_t XdotoolWhile(wxWindow* window, const std::string& commands);
bool XdotoolDone(pid_t xdotool);

// `text` as an argument of xdotool's own command line (single-quoted).
std::string XdotoolText(const std::string& text);

}  // namespace testsupport::gui
