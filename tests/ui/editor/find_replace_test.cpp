#include <wx/stattext.h>

#include "support/gui/gui_test.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"
#include "viewer_fixture.h"

#include <cstdlib>

namespace ui::testing {
namespace {

class FindTest : public ViewerTest {
protected:
    void Search(const wxString& text, bool regex = false, bool matchCase = false, bool word = false) {
        Box("Regular expression")->SetChecked(regex);
        Box("Match case")->SetChecked(matchCase);
        Box("Whole word")->SetChecked(word);
        if (!viewer_->IsFindBarOpen()) Press("Search");
        viewer_->FindField()->SetValue(text);  // a user's change: the count follows
    }
    FormCheckBox* Box(const wxString& name) {
        return static_cast<FormCheckBox*>(testsupport::gui::FindWindowByName(name, viewer_));
    }
    std::pair<int, int> Selection() const {
        return {viewer_->editor->GetSelectionStart(), viewer_->editor->GetSelectionEnd()};
    }
    // Clicks the find bar's button with this window name or label.
    void Press(const wxString& button) {
        for (ModernButton* b : testsupport::gui::FindWindowsOfType<ModernButton>(viewer_)) {
            if (b->GetName() != button && b->GetLabel() != button) continue;
            ASSERT_TRUE(b->IsShownOnScreen()) << button;
            testsupport::gui::Click(b);
            return;
        }
        ADD_FAILURE() << "no button " << button;
    }
    void Next() { Press("Next match"); }
    void Previous() { Press("Previous match"); }
    void ReplaceOne() { Press("Replace"); }
    void ReplaceAll() { Press("Replace all"); }
};

TEST_F(FindTest, CountsMatchesWithOptions) {
    viewer_->SetContent("Cat cat concat CAT\ncat.");
    struct Case {
        const char* find;
        bool regex, matchCase, word;
        const char* count;
    } cases[] = {
        {"cat", false, false, false, "5 matches"},
        {"cat", false, true, false, "3 matches"},
        {"cat", false, false, true, "4 matches"},
        {"c.t", true, false, false, "5 matches"},
        {"c.t", false, false, false, "0 matches"},
        {"[", true, false, false, "Invalid expression"},
        {"(c", true, false, false, "Invalid expression"},
        {"^", true, false, false, "2 matches"},
        {"", false, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.find);
        Search(c.find, c.regex, c.matchCase, c.word);
        EXPECT_EQ(viewer_->MatchCountText(), c.count);
    }
    // An invalid expression: previous and next do nothing.
    Search("[", true);
    viewer_->editor->SetSelection(2, 2);
    Next();
    EXPECT_EQ(Selection(), std::make_pair(2, 2));
}

TEST_F(FindTest, CountStopsAtTheCapButNextReachesEveryMatch) {
    viewer_->SetContent(wxString('a', CodeViewer::kMaxMatches + 5));
    Search("a");
    EXPECT_EQ(viewer_->MatchCountText(), "10000 matches+");
    EXPECT_EQ(viewer_->Matches().size(), CodeViewer::kMaxMatches);
    const int length = viewer_->editor->GetLength();
    viewer_->editor->SetSelection(length - 1, length);  // beyond the 10000th
    Previous();
    EXPECT_EQ(Selection(), std::make_pair(length - 2, length - 1));
    // Replace on a match beyond the cap only moves on; All replaces every match.
    viewer_->ReplaceField()->SetValue("b");
    ReplaceOne();
    EXPECT_EQ(Selection(), std::make_pair(length - 1, length));
    EXPECT_EQ(viewer_->editor->GetText().Freq('a'), static_cast<size_t>(length));
    ReplaceAll();
    EXPECT_EQ(viewer_->editor->GetText(), wxString('b', CodeViewer::kMaxMatches + 5));
    EXPECT_EQ(viewer_->MatchCountText(), "0 matches");
}

TEST_F(FindTest, NextAndPreviousWrapAround) {
    viewer_->SetContent("one two one two one");
    for (bool regex : {false, true}) {
        SCOPED_TRACE(regex ? "regular expression" : "plain");
        Search(regex ? "o[n]e" : "one", regex);
        viewer_->editor->SetSelection(16, 19);  // the last match
        Next();
        EXPECT_EQ(Selection(), std::make_pair(0, 3));
        Previous();
        EXPECT_EQ(Selection(), std::make_pair(16, 19));
        Previous();
        EXPECT_EQ(Selection(), std::make_pair(8, 11));
        Next();
        EXPECT_EQ(Selection(), std::make_pair(16, 19));
    }
    // No match: the selection stays.
    Search("three");
    viewer_->editor->SetSelection(4, 7);
    Next();
    EXPECT_EQ(Selection(), std::make_pair(4, 7));
}

TEST_F(FindTest, EmptyMatchesMoveOn) {
    viewer_->SetContent("ab\ncd\n");
    Search("^", true);
    EXPECT_EQ(viewer_->Matches(), (std::vector<std::pair<int, int>>{{0, 0}, {3, 0}, {6, 0}}));
    viewer_->editor->SetSelection(3, 3);
    Next();
    EXPECT_EQ(Selection(), std::make_pair(6, 6));
    Next();
    EXPECT_EQ(Selection(), std::make_pair(0, 0));
    viewer_->ReplaceField()->SetValue("> ");
    ReplaceAll();
    EXPECT_EQ(viewer_->editor->GetText(), "> ab\n> cd\n> ");
    // An empty pattern on every position: replace-all steps one character at a time.
    viewer_->SetContent("xyz");
    Search("a*", true);
    EXPECT_EQ(viewer_->Matches(), (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 0}}));
    viewer_->ReplaceField()->SetValue("-");
    ReplaceAll();
    EXPECT_EQ(viewer_->editor->GetText(), "-x-y-z");
}

TEST_F(FindTest, ReplaceOneAndAllWithUndo) {
    viewer_->SetContent("let a = 1; let b = 2; let c = 3;");
    Search("let (\\w)", true);
    viewer_->ReplaceField()->SetValue("const \\1");
    // Selection not on a match: only the next match is selected.
    viewer_->editor->SetSelection(1, 2);
    ReplaceOne();
    EXPECT_EQ(Selection(), std::make_pair(11, 16));
    EXPECT_EQ(viewer_->editor->GetText(), "let a = 1; let b = 2; let c = 3;");
    ReplaceOne();
    EXPECT_EQ(viewer_->editor->GetText(), "let a = 1; const b = 2; let c = 3;");
    EXPECT_EQ(Selection(), std::make_pair(24, 29));  // the next match
    ReplaceAll();
    EXPECT_EQ(viewer_->editor->GetText(), "const a = 1; const b = 2; const c = 3;");
    EXPECT_TRUE(viewer_->IsModified());
    // One undo reverts the whole replace-all; a second the single replace.
    viewer_->editor->Undo();
    EXPECT_EQ(viewer_->editor->GetText(), "let a = 1; const b = 2; let c = 3;");
    viewer_->editor->Undo();
    EXPECT_EQ(viewer_->editor->GetText(), "let a = 1; let b = 2; let c = 3;");
    // Literal replacement takes the text as it is.
    Search("let (\\w)", false);
    ReplaceAll();
    EXPECT_EQ(viewer_->editor->GetText(), "let a = 1; let b = 2; let c = 3;");
    Search("1;");
    viewer_->ReplaceField()->SetValue("\\1");
    ReplaceAll();
    EXPECT_EQ(viewer_->editor->GetText(), "let a = \\1 let b = 2; let c = 3;");
}

TEST_F(FindTest, OpeningTheBarAndF3) {
    viewer_->SetContent("alpha beta\nalpha");
    viewer_->editor->SetSelection(0, 5);
    Press("Search");
    EXPECT_EQ(viewer_->FindField()->GetValue(), "alpha");
    EXPECT_EQ(viewer_->MatchCountText(), "2 matches");
    long from = 0, to = 0;
    viewer_->FindField()->GetSelection(&from, &to);
    EXPECT_EQ(to - from, 5);
    Press("Close find");
    // A selection over a line break keeps the previous find text.
    viewer_->editor->SetSelection(6, 13);
    Press("Search");
    EXPECT_EQ(viewer_->FindField()->GetValue(), "alpha");
    Press("Close find");
    EXPECT_FALSE(viewer_->IsFindBarOpen());

    // F3 with the bar hidden opens it, keeps the text and the focus, selects the next match.
    viewer_->FocusEditor();
    viewer_->editor->SetSelection(1, 1);
    testsupport::gui::SendCharHook(viewer_->editor, WXK_F3);
    EXPECT_TRUE(viewer_->IsFindBarOpen());
    EXPECT_EQ(viewer_->FindField()->GetValue(), "alpha");
    EXPECT_EQ(Selection(), std::make_pair(11, 16));
    testsupport::gui::SendCharHook(viewer_->editor, WXK_F3, wxMOD_SHIFT);
    EXPECT_EQ(Selection(), std::make_pair(0, 5));
    testsupport::gui::SaveScreenshot(frame_, testsupport::gui::ScreenshotDir() / "code_viewer_find_bar.png");
    // With an empty find text F3 acts like Ctrl+F.
    Press("Close find");
    viewer_->FindField()->ChangeValue(wxString());
    viewer_->editor->SetSelection(6, 10);
    testsupport::gui::SendCharHook(viewer_->editor, WXK_F3);
    EXPECT_TRUE(viewer_->IsFindBarOpen());
    EXPECT_EQ(viewer_->FindField()->GetValue(), "beta");
}

// Enter in the find field goes to the next match and Shift+Enter to the
// previous one; Enter in the replace field replaces the selected match. The
// bar reads Shift from the keyboard while Enter is handled, so these are real
// key presses with Shift held as a person holds it.
TEST_F(FindTest, EnterAndShiftEnterInTheFields) {
    viewer_->SetContent("one two one two one");
    Search("one");
    ASSERT_EQ(std::system("xdotool search --name '^viewer test$' windowfocus --sync >/dev/null 2>&1"), 0);
    PumpEvents(100ms);
    const auto xdotool = [](const std::string& arguments) {
        return std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
    };
    const auto enterIn = [&](wxWindow* field, bool shift, std::pair<int, int> selected) {
        field->SetFocus();
        PumpEvents(50ms);
        if (shift) {
            ASSERT_TRUE(xdotool("keydown Shift_L"));
        }
        ASSERT_TRUE(xdotool("key Return"));
        EXPECT_TRUE(PumpUntil([&] { return Selection() == selected; }, 3s))
            << (shift ? "Shift+Enter: " : "Enter: ") << Selection().first << "-" << Selection().second;
        if (shift) {
            ASSERT_TRUE(xdotool("keyup Shift_L"));
        }
    };
    viewer_->editor->SetSelection(0, 3);
    enterIn(viewer_->FindField(), false, {8, 11});
    enterIn(viewer_->FindField(), false, {16, 19});
    enterIn(viewer_->FindField(), false, {0, 3});
    enterIn(viewer_->FindField(), true, {16, 19});
    enterIn(viewer_->FindField(), true, {8, 11});
    viewer_->ReplaceField()->ChangeValue("1");
    // The selected match is replaced and the next one selected.
    enterIn(viewer_->ReplaceField(), false, {14, 17});
    EXPECT_EQ(Text(), "one two 1 two one");
    EXPECT_EQ(viewer_->MatchCountText(), "2 matches");
}

}  // namespace
}  // namespace ui::testing
