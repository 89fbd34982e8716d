#pragma once

// Real input through the X server (xdotool), for what the toolkit reads from
// the live keyboard and pointer or what a web page receives.

#include <string>

class wxWindow;

namespace testsupport::gui {

// Gives `window`'s top-level window the input focus and then runs xdotool
// with `commands` (for example "key Return"); true when xdotool succeeded.
bool XdotoolInto(wxWindow* window, const std::string& commands);

}  // namespace testsupport::gui
