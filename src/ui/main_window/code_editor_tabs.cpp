/*
 * Keeps a selected editor, else selects one, else opens an empty one, then shows the tabs before
 * giving focus.
 */
#include "ui/main_window/code_editor_tabs.h"

namespace ui {

void ShowCodeEditor(const CodeEditorTabs& tabs) {
    if (!tabs.current_is_editor || !tabs.select_editor || !tabs.open_untitled) return;
    if (!tabs.current_is_editor() && !tabs.select_editor()) tabs.open_untitled();
    if (tabs.show_content) tabs.show_content();
    if (tabs.focus_current_editor) tabs.focus_current_editor();
}

}  // namespace ui
