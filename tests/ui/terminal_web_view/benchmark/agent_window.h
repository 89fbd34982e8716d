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

// A shown 1200 × 800 window at the top left of the screen holding only tabs.
Window MakeWindow(const char* title);
// Closes every tab (their sessions are stopped) and the window.
void CloseWindow(Window& w);

std::string SessionHost();
// `text` in single quotes for a POSIX shell.
std::string Quote(const std::string& text);

// A new agent tab, selected, whose page is ready, then running `command`
// through the session host on `socket`; null when the page or the start failed.
ui::TerminalPane* StartAgentTab(Window& w, const std::string& socket, const std::vector<std::string>& command);

}  // namespace termbench
