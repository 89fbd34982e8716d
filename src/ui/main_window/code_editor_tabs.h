#pragma once

// Bringing a code editor tab forward, over the few operations of the tabs
// that it needs (the editor itself lives elsewhere).

#include <functional>

namespace ui {

struct CodeEditorTabs {
    std::function<bool()> current_is_editor;      // the selected tab is an editor
    std::function<bool()> select_editor;          // selects an editor tab of the current project; false: none
    std::function<bool()> open_untitled;          // opens a new empty editor; false on failure
    std::function<void()> show_content;           // shows the tabs in the window
    std::function<void()> focus_current_editor;   // gives the current editor, if any, the keyboard focus
};

// Shows an editor: the selected one, else one of the project's, else a new
// empty one. Does nothing without tabs (empty operations).
void ShowCodeEditor(const CodeEditorTabs& tabs);

}  // namespace ui
