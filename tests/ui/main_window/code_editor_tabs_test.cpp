/*
 * Checks which hooks ui::ShowCodeEditor calls and in what order, by having the stubs append their
 * names to one string.
 */
#include "ui/main_window/code_editor_tabs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CodeEditorTabs, SelectsAnExistingEditorBeforeOpeningANewOne) {
    struct Case {
        bool current, existing;
        std::string calls;
    };
    for (const Case& c : {Case{true, true, "show focus "}, Case{false, true, "select show focus "},
                          Case{false, false, "select open show focus "}}) {
        std::string calls;
        ui::CodeEditorTabs tabs;
        // Leaves no trace in `calls`, so the test does not pin how often it is asked.
        tabs.current_is_editor = [&] { return c.current; };
        // With no current editor, false here must lead to open_untitled before show_content.
        tabs.select_editor = [&] { calls += "select "; return c.existing; };
        tabs.open_untitled = [&] { calls += "open "; return true; };
        tabs.show_content = [&] { calls += "show "; };
        tabs.focus_current_editor = [&] { calls += "focus "; };
        ui::ShowCodeEditor(tabs);
        EXPECT_EQ(calls, c.calls);
    }
}

}  // namespace
