#pragma once

#include <functional>
#include <string>

class wxWindow;

namespace notifications::application {
class NotificationService;
}

namespace ui {

class TerminalPane;

namespace main_window {

// What sharing an agent's terminal touches in the main window.
struct TerminalSharingContext {
    wxWindow* parent = nullptr;
    notifications::application::NotificationService* notifications = nullptr;  // null: no notification
    std::string agentName;                   // the tree row's label
    std::string projectPath;                 // empty outside a project
    std::string providerId;                  // empty without a saved configuration
    // The agent's pane when it has one that runs (exited panes do not count).
    std::function<TerminalPane*()> running_pane;
    // The agent's pane whatever its state.
    std::function<TerminalPane*()> any_pane;
    std::function<void()> launch;       // starts the agent
    std::function<void()> focus_pane;   // brings the agent's terminal forward
};

// The "Go remote" toggle: stops a sharing under way; otherwise asks where to
// share, checks it, launches the agent when needed, connects its terminal
// and remembers the address (never the token).
void RunTerminalSharingFlow(TerminalSharingContext& context);

}  // namespace main_window
}  // namespace ui
