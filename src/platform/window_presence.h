#pragma once

class wxTopLevelWindow;

namespace platform {

// Brings a window to the front on the user's behalf, restored if it was
// minimised and with the keyboard focus, as when its application is started
// again. The request carries the display server's current time, so that a
// window manager's focus-stealing prevention takes it for the user's own.
void PresentWindow(wxTopLevelWindow* window);

}  // namespace platform
