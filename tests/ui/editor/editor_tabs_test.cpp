/*
 * Runs the tab strip inside a real frame with two projects, and checks how file editors and
 * terminals share it. Opening a file goes through the strip, which either selects the current
 * project's tab for that file or makes one; the tests then read the session list to see label,
 * tooltip and visibility. The current project steers which tab is found, shown or closed, so the
 * order of SetProject, SetSelection and OpenFile calls matters.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/stc/stc.h>

#include "projects/model/tree_node.h"
#include "shared/language.h"
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "ui/editor/code_viewer.h"
#include "ui/modern_button.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"

namespace ui::testing {
namespace {

using namespace std::chrono_literals;
using projects::model::ItemKind;
using projects::model::TreeNode;
using testsupport::gui::ModalAnswerer;
using testsupport::gui::PumpEvents;

// Builds the frame and the strip anew for each test, with project alpha current. The strip is
// given the addresses of the two project nodes, which are members here so that they stay valid
// until TearDown has closed the tabs.
class EditorTabsTest : public ::testing::Test {
protected:
    void SetUp() override {
        shared::SetLanguage(shared::Language::English);
        // WebKit takes these switches from the environment, so they are set before the tabs exist.
        // The final 0 keeps a value that is already set.
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
        frame_ = new wxFrame(nullptr, wxID_ANY, "tabs test", wxDefaultPosition, wxSize(1000, 700));
        frame_->SetSizer(new wxBoxSizer(wxVERTICAL));
        tabs_ = new TerminalTabs(frame_);
        frame_->GetSizer()->Add(tabs_, 1, wxEXPAND);
        frame_->Show();
        frame_->Layout();
        alpha_.label = "alpha";
        alpha_.kind = ItemKind::Project;
        beta_.label = "beta";
        beta_.kind = ItemKind::Project;
        tabs_->SetProject(&alpha_);
    }
    // Tabs are closed while their frame still exists. Destroying a frame only schedules its
    // deletion, and the pumping afterwards lets it happen before the next test.
    void TearDown() override {
        tabs_->CloseAllTabs();
        frame_->Destroy();
        PumpEvents(50ms);
    }
    std::string File(const std::string& name, const std::string& content) {
        testsupport::WriteFile(dir_ / name, content);
        return (dir_ / name).string();
    }
    // Finds the session that owns an editor. The reference points into the strip's own list, so
    // use it at once and not across a call that opens or closes tabs. An unknown editor throws,
    // which fails the test in place of returning something invalid.
    const TerminalTabs::Session& Tab(CodeViewer* editor) {
        for (const auto& s : tabs_->Sessions())
            if (s.editor == editor) return s;
        throw std::runtime_error("no tab");
    }
    wxString Label(CodeViewer* editor) { return Tab(editor).tab_button->GetLabel(); }

    testsupport::TempDir dir_{"editor-tabs"};
    wxFrame* frame_ = nullptr;
    TerminalTabs* tabs_ = nullptr;
    TreeNode alpha_, beta_;
};

// A tab is identified by project and file together. The same file asked for twice in one project
// gives the same editor, while another project gets its own.
TEST_F(EditorTabsTest, OneTabPerFileAndProject) {
    const std::string a = File("a.cpp", "int a;\n");
    CodeViewer* first = tabs_->OpenFile(a);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->path, a);
    EXPECT_EQ(Label(first), "a.cpp");
    EXPECT_EQ(Tab(first).tab_button->GetToolTipText(), a);
    EXPECT_EQ(Tab(first).stop_button->GetName(), "Close file: a.cpp");
    // An empty path opens an untitled document in a second tab, which takes the front, so the next
    // call has to bring the first one back.
    tabs_->OpenFile(wxString());
    // The path contains an extra "." step, so comparing the strings as they are would open a
    // duplicate.
    EXPECT_EQ(tabs_->OpenFile((dir_ / "." / "a.cpp").string()), first);  // the same file, selected again
    EXPECT_EQ(tabs_->GetCurrentEditor(), first);
    EXPECT_EQ(tabs_->TabCount(), 2u);
    EXPECT_EQ(tabs_->GetCurrentTerminal(), nullptr);

    // Untitled: no tooltip. Modified: a mark that saving removes.
    CodeViewer* untitled = tabs_->Sessions()[1].editor;
    EXPECT_EQ(Label(untitled), "Untitled");
    EXPECT_EQ(Tab(untitled).tab_button->GetToolTipText(), "");
    // The edit goes straight into the editor control, so the label can only change if the strip
    // listens to the document's modified state.
    first->editor->AddText("x");
    EXPECT_EQ(Label(first), wxString::FromUTF8("a.cpp ●"));
    EXPECT_TRUE(first->Save());
    EXPECT_EQ(Label(first), "a.cpp");

    // Another project gets a tab of its own for the same file.
    tabs_->SetProject(&beta_);
    tabs_->SetSelection(0);
    CodeViewer* second = tabs_->OpenFile(a);
    EXPECT_NE(second, first);
    EXPECT_EQ(tabs_->TabCount(), 3u);

    // A file that cannot be opened still gets a tab, named after it.
    const std::string bad = File("bad.bin", std::string("\0\1", 2));
    CodeViewer* failed = tabs_->OpenFile(bad);
    EXPECT_EQ(failed->open_error_path, bad);
    EXPECT_EQ(Label(failed), "bad.bin");
    EXPECT_EQ(Tab(failed).tab_button->GetToolTipText(), bad);
}

// An editor in front stays there when the project changes, even to one without tabs; a terminal in
// front does not. Each project also remembers the editor it last showed.
TEST_F(EditorTabsTest, AnEditorStaysInFrontAcrossProjects) {
    TerminalPane* pane = tabs_->NewTab("shell", false, &alpha_, std::nullopt);
    CodeViewer* editor = tabs_->OpenFile(File("notes.md", "# x\n"));
    EXPECT_EQ(tabs_->GetCurrentEditor(), editor);
    EXPECT_FALSE(tabs_->RestartButton()->IsShown());

    tabs_->SetProject(&beta_);
    EXPECT_EQ(tabs_->GetCurrentEditor(), editor);
    EXPECT_TRUE(Tab(editor).tab_panel->IsShown());
    EXPECT_FALSE(tabs_->Sessions()[0].tab_panel->IsShown());
    EXPECT_TRUE(editor->IsShown());

    // A terminal in front gives way to the other project's tabs.
    tabs_->SetProject(&alpha_);
    tabs_->SetSelection(0);
    EXPECT_EQ(tabs_->GetCurrentTerminal(), pane);
    // The same switch as above, but with a terminal in front: beta has nothing to put in its
    // place, so no page is current.
    tabs_->SetProject(&beta_);
    EXPECT_EQ(tabs_->GetCurrentPage(), nullptr);  // beta has no tab of its own
    EXPECT_EQ(tabs_->SelectEditor(), editor);     // but remembers the editor it showed

    // From a terminal, SelectEditor brings the project's editor forward.
    tabs_->SetProject(&alpha_);
    tabs_->SetSelection(0);
    EXPECT_EQ(tabs_->SelectEditor(), editor);
    EXPECT_EQ(tabs_->GetCurrentEditor(), editor);
    tabs_->SetProject(nullptr);
    // With no project set, index 0 leads to the editor although the terminal is the first session.
    tabs_->SetSelection(0);
    EXPECT_EQ(tabs_->GetCurrentPage(), editor);
}

// Edits one file in each project, then answers the question with Cancel, Discard and Save in turn.
// ConfirmCloseEditors() covers both projects and only asks, whereas CloseCurrentTab() acts on the
// answer.
TEST_F(EditorTabsTest, ClosingAsksAboutUnsavedEdits) {
    CodeViewer* one = tabs_->OpenFile(File("one.txt", "1\n"));
    tabs_->SetProject(&beta_);
    tabs_->SetSelection(0);
    CodeViewer* two = tabs_->OpenFile(File("two.txt", "2\n"));
    one->editor->AddText("edit ");
    two->editor->AddText("edit ");
    {
        ModalAnswerer answer([](wxDialog*) { return wxID_CANCEL; });
        EXPECT_FALSE(tabs_->ConfirmCloseEditors());
        EXPECT_EQ(answer.Count(), 1);  // the first refusal ends the round
        // Asks again through the same answerer, so the count of one had to be checked before this
        // call.
        EXPECT_FALSE(tabs_->CloseCurrentTab());
    }
    EXPECT_EQ(tabs_->TabCount(), 2u);
    EXPECT_EQ(two->editor->GetText(), "edit 2\n");
    {
        ModalAnswerer answer([](wxDialog*) { return wxID_NO; });  // Discard
        EXPECT_TRUE(tabs_->ConfirmCloseEditors());
        EXPECT_EQ(answer.Titles(), (std::vector<wxString>{"Unsaved changes", "Unsaved changes"}));
        EXPECT_EQ(tabs_->TabCount(), 2u);  // nothing closes
        EXPECT_TRUE(tabs_->CloseCurrentTab());
    }
    EXPECT_EQ(tabs_->TabCount(), 1u);
    // Discarding must leave the file as it was.
    EXPECT_EQ(testsupport::ReadFile(dir_ / "two.txt"), "2\n");
    {
        ModalAnswerer answer([](wxDialog*) { return wxID_YES; });  // Save
        // Goes back to the project that owns the remaining tab, so that closing the current tab
        // finds it.
        tabs_->SetProject(&alpha_);
        EXPECT_TRUE(tabs_->CloseCurrentTab());
    }
    EXPECT_EQ(tabs_->TabCount(), 0u);
    // Answering Save writes the edit before the tab goes, so closing loses nothing.
    EXPECT_EQ(testsupport::ReadFile(dir_ / "one.txt"), "edit 1\n");
}

}  // namespace
}  // namespace ui::testing
