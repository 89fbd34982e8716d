/*
 * Checks what the window shows: its empty state, a pulled review with files, diff and filter, the
 * search inside a diff, and labels that are wrapped again on relayout. Nothing is published or
 * analyzed here. Values are set through the controls and events are pumped before the result is
 * read, since the lists and the diff follow from those events.
 */
#include "review_fixture.h"

#include <wx/display.h>

namespace reviewui {
namespace {

TEST_F(ReviewWindowTest, OpensAsTheEmptyWorkspace) {
    EXPECT_EQ(frame->GetTitle(), wxString::FromUTF8("Brisquel • Code review"));
    wxRect const area = wxDisplay(0u).GetClientArea();
    // The size follows the screen within limits. A 1920 x 1080 area gives 1512 - 32 = 1480 by 932
    // - 32 = 900, while a 600-pixel-wide one is raised to 672 and gives 640.
    wxSize const expected(std::clamp(area.width, 672, 1512) - 32, std::clamp(area.height, 512, 932) - 32);
    EXPECT_EQ(frame->GetSize(), expected);
    // The minimum never exceeds the opening size: 1150 x 680 on a large screen, and the window's
    // own size on a small one.
    EXPECT_EQ(frame->GetMinSize(), wxSize(std::min(expected.x, 1150), std::min(expected.y, 680)));
    EXPECT_EQ(pane->DraftsDirectory(), wxString(home.str() + "/.tamberlode/reviews"));

    EXPECT_EQ(Status(), "Pull a review or open a patch to inspect changes.");
    EXPECT_EQ(Diff()->GetText(), "Pull a review or open a patch to inspect changes.");
    EXPECT_EQ(Find<wxStaticText>("review-file-header")->GetLabel(), "No file selected");
    for (char const* label : {"Pull review", "Analyze with AI", "Add draft", "Resolve / reopen", "Previous", "Next"})
        EXPECT_FALSE(ButtonNamed(label)->IsEnabled()) << label;
    EXPECT_FALSE(ButtonNamed(wxString::FromUTF8("Publish…"))->IsEnabled());
    EXPECT_TRUE(ButtonNamed("More")->IsEnabled());
    EXPECT_FALSE(Find<ui::FormChoice>("review-findings")->IsShown());
    EXPECT_EQ(Find<wxTextCtrl>("review-model")->GetValue(), "gpt-4.1");
}

TEST_F(ReviewWindowTest, PullShowsTheReviewWithItsFilesAndDiff) {
    PullGitHub();
    EXPECT_EQ(Status(), wxString::FromUTF8("2 files • 0 focus findings • local draft"));
    EXPECT_EQ(StatusDetail(), Status());
    EXPECT_EQ(Rows(Files()), (std::vector<wxString>{wxString::FromUTF8("○ src/main.c"),
                                                     wxString::FromUTF8("○ docs/readme.md")}));
    EXPECT_EQ(Files()->GetSelection(), 0);
    EXPECT_EQ(Diff()->GetText(), "@@ -1,3 +1,3 @@\n int x;\n-int y;\n+long y;\n int z;\n");
    // The margin is nine characters: four for the old number, a space, four for the new one. A
    // removed line fills the left part, an added line the right part, and the header neither.
    EXPECT_EQ(Diff()->MarginGetText(0), "         ");
    EXPECT_EQ(Diff()->MarginGetText(2), "   2     ");
    EXPECT_EQ(Diff()->MarginGetText(3), "        2");
    // Style 2 marks a removed line, 1 an added one and 3 a header, read at the first character of
    // each row.
    EXPECT_EQ(Diff()->GetStyleAt(Diff()->PositionFromLine(2)), 2);
    EXPECT_EQ(Diff()->GetStyleAt(Diff()->PositionFromLine(3)), 1);
    EXPECT_EQ(Diff()->GetStyleAt(Diff()->PositionFromLine(0)), 3);
    EXPECT_EQ(Find<wxStaticText>("review-file-header")->GetLabel(), "src/main.c");
    wxString description = Find<wxTextCtrl>("review-overview")->GetValue();
    EXPECT_TRUE(description.StartsWith("Fix y\nhttps://github.com/octo/repo/pull/7\nAuthor: mona\nState: open\n"))
        << description;
    EXPECT_NE(description.Find("AI analysis: Not run"), wxNOT_FOUND);
    EXPECT_NE(description.Find("Looks close"), wxNOT_FOUND);

    // Browsing: the second file, then the filter.
    Files()->Choose(1);
    PumpEvents();
    EXPECT_EQ(pane->SelectedFile(), 1u);
    EXPECT_EQ(Diff()->GetText(), "@@ -10,2 +10,3 @@\n Intro\n+New line\n End\n");
    // Matching ignores case. The selected file is hidden by this filter, so the selection falls to
    // the one that is left. SelectedFile() counts in the review and not in the visible rows.
    Find<wxTextCtrl>("review-filter")->SetValue("MAIN");
    PumpEvents();
    EXPECT_EQ(Rows(Files()), (std::vector<wxString>{wxString::FromUTF8("○ src/main.c")}));
    EXPECT_EQ(pane->SelectedFile(), 0u);
    Find<wxTextCtrl>("review-filter")->SetValue("nothing");
    PumpEvents();
    EXPECT_EQ(Status(), "No files match this path filter. Clear the filter to continue.");
    // The message also replaces the diff, so no text stays on screen from a file that the list no
    // longer shows.
    EXPECT_EQ(Diff()->GetText(), "No files match this path filter. Clear the filter to continue.");
    Find<wxTextCtrl>("review-filter")->SetValue("");
    PumpEvents();
    EXPECT_EQ(Files()->GetCount(), 2u);

}

}  // namespace
}  // namespace reviewui

namespace reviewui {
namespace {

TEST_F(ReviewWindowTest, FindInDiffWrapsBothWaysAndCtrlFFocusesIt) {
    PullGitHub();
    auto* search = Find<wxTextCtrl>("review-search");
    EXPECT_FALSE(ButtonNamed("Next")->IsEnabled());
    search->SetValue("INT");  // any case
    PumpEvents();
    ASSERT_TRUE(ButtonNamed("Next")->IsEnabled());
    std::vector<int> lines;
    // "int" is on rows 1, 2 and 4, as row 3 reads "long y;". Four presses for three matches force
    // one wrap.
    for (int i = 0; i < 4; ++i) {
        Press("Next");
        // Taken from the start of the selection, because the caret may sit at either end of it.
        lines.push_back(Diff()->LineFromPosition(Diff()->GetSelectionStart()));
        EXPECT_EQ(Diff()->GetSelectedText(), "int");
    }
    EXPECT_EQ(lines, (std::vector<int>{1, 2, 4, 1}));  // past the last match it starts over
    // The search stands on the first match, row 1, so one step back has to wrap to the last, row
    // 4.
    Press("Previous");
    EXPECT_EQ(Diff()->LineFromPosition(Diff()->GetSelectionStart()), 4);  // and backward too
    EXPECT_EQ(Status(), "Match selected in current diff.");
    search->SetValue("absent");
    Press("Next");
    EXPECT_EQ(Status(), "No match in the current file diff.");

    // The toolkit gives the hook to the focused control first; it rises to the pane.
    auto* url = Find<wxTextCtrl>("review-url");
    url->SetFocus();
    PumpEvents();
    wxKeyEvent plain(wxEVT_CHAR_HOOK);
    plain.m_keyCode = 'F';
    plain.SetEventObject(url);
    url->GetEventHandler()->ProcessEvent(plain);
    // A hook that isn't skipped would swallow the key, and nobody could type an F into the field.
    EXPECT_TRUE(plain.GetSkipped());  // F alone goes on to the field
    wxKeyEvent hook(wxEVT_CHAR_HOOK);
    hook.m_keyCode = 'F';
    hook.m_controlDown = true;
    hook.SetEventObject(url);
    url->GetEventHandler()->ProcessEvent(hook);
    EXPECT_FALSE(hook.GetSkipped());
    PumpEvents();
    EXPECT_EQ(wxWindow::FindFocus(), search);
    long from = 0, to = 0;
    search->GetSelection(&from, &to);
    // The field still holds "absent", six letters, all selected so that typing replaces the old
    // search.
    EXPECT_EQ(to - from, 6);
}

// Wrapping puts line breaks into the label itself. If a relayout started from that wrapped text
// instead of the original, the breaks would pile up or stay in the wrong place.
TEST_F(ReviewWindowTest, RelayoutRewrapsLabelsFromTheirOwnText) {
    auto labels = [&] {
        std::vector<wxString> texts;
        for (auto* label : testsupport::gui::FindWindowsOfType<wxStaticText>(pane))
            if (label->GetName() == "review-muted" || label->GetName() == "review-heading")
                texts.push_back(label->GetLabel());
        return texts;
    };
    auto const before = labels();
    bool wrapped = false;
    // Guards against an empty comparison: without a wrapped or known label among them, equal lists
    // would prove little.
    for (wxString const& text : before) wrapped |= text == "Run an analysis" || text.Contains("\n");
    EXPECT_TRUE(wrapped);
    // Repeated at an unchanged size, so a change that builds up from one pass to the next would
    // show.
    for (int i = 0; i < 3; ++i) pane->RefreshLayout();
    EXPECT_EQ(labels(), before);
}

}  // namespace
}  // namespace reviewui
