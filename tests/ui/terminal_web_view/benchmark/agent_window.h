#pragma once

// A window of terminal tabs in this process, with agent tabs that run their
// command through the real session host, as the application starts agents.

#include <string>
#include <vector>

class wxFrame;

namespace ui {
class TerminalPane;
class TerminalTabs;
}  // namespace ui

namespace termbench {

struct Window {
    wxFrame* frame = nullptr;
    ui::TerminalTabs* tabs = nullptr;
};

// A shown window (1200 × 800 unless told) at the top left of the screen
// holding only tabs.
Window MakeWindow(const char* title, int width = 1200, int height = 800);
// Closes every tab (their sessions are stopped) and the window.
void CloseWindow(Window& w);

std::string SessionHost();
// `text` in single quotes for a POSIX shell.
std::string Quote(const std::string& text);

// A new agent tab, selected, whose page is ready, then running `command`
// through the session host on `socket`; null when the page or the start failed.
// With a `width` and `height`, the window first grows or shrinks so that the
// terminal view has that size.
ui::TerminalPane* StartAgentTab(Window& w, const std::string& socket, const std::vector<std::string>& command,
                                int width = 0, int height = 0);

// A new agent tab attached to the running session on `socket` as the
// application restores a saved session after a restart (its first output is
// the session's replay); null when the page or the start failed. The tab is
// selected while it starts, as the restore shows each tab it attaches.
ui::TerminalPane* AttachAgentTab(Window& w, const std::string& socket);

}  // namespace termbench
