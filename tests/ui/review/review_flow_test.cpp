/*
 * Drives the review window through its own controls, from a pulled review or an opened patch to
 * drafts, AI findings, coverage, publishing and export. Remote work runs as a job, so those steps
 * press a button, wait with WaitIdle and then read the status line and CurrentReview(). The fake
 * host must know a route before the press that needs it, and HoldAnswers keeps a job open while
 * the window is checked halfway. Drafts are files under the test's home folder, so the tests can
 * read them, plant a bad one or block saving.
 */
#include "review_fixture.h"

#include "reviews/application/city_hash.h"
#include "reviews/model/review_store.h"

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>

namespace reviewui {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Wraps the text the way a chat completion does, at choices[0].message.content. The content is a
// string that itself holds JSON, so serialize() escapes its quotes and the reader has to parse
// twice: first the envelope, then the findings inside.
std::string OpenAiAnswer(std::string const& content) {
    boost::json::object message{{"role", "assistant"}, {"content", content}};
    boost::json::object choice{{"index", 0}, {"message", message}};
    return boost::json::serialize(boost::json::object{{"choices", boost::json::array{choice}}});
}

// One long session whose steps build on each other: the first draft becomes the resolved one,
// which is why the published body holds a single comment at the end.
TEST_F(ReviewWindowTest, MarksReviewedAddsDraftsOnBothSidesAndPublishesAfterConfirmation) {
    PullGitHub();
    auto* reviewed = Find<ui::FormCheckBox>("review-reviewed");
    ASSERT_TRUE(reviewed->IsEnabled());
    reviewed->Toggle();
    PumpEvents();
    EXPECT_TRUE(pane->CurrentReview().files[0].reviewed);
    EXPECT_EQ(Files()->GetString(0), wxString::FromUTF8("✓ src/main.c"));
    // Reading the file straight after the toggle shows that the mark is saved at once, with no
    // separate save step.
    std::string const draft = reviews::model::DraftPath(pane->CurrentReview(), home.str() + "/.tamberlode/reviews");
    EXPECT_NE(ReadFile(draft).find("\"reviewed\":[\"src/main.c\"]"), std::string::npos) << ReadFile(draft);

    // Old side: the removed line; new side: the added line; a header refuses.
    Press("Drafts");
    auto* composer = Find<wxTextCtrl>("review-comment");
    Caret(2);
    EXPECT_EQ(Find<wxStaticText>("review-file-header")->GetLabel(), wxString::FromUTF8("src/main.c • old line 2"));
    composer->SetValue("  fix this  ");
    PumpEvents();
    Press("Add draft");
    Caret(3);
    composer->SetValue("Why long?");
    Press("Add draft");
    // The composer has text here, so it is the header row alone that keeps the button disabled.
    Caret(0);
    composer->SetValue("on the header");
    EXPECT_FALSE(ButtonNamed("Add draft")->IsEnabled());
    pane->AddComment();  // the action re-checks its anchor whatever the button shows
    EXPECT_EQ(Status(), "Select a source line, rather than a hunk header, to anchor the comment.");
    // The opposite case: row 1 is a valid source line, but a body of nothing but spaces counts as
    // empty.
    composer->SetValue("   ");
    Caret(1);
    EXPECT_FALSE(ButtonNamed("Add draft")->IsEnabled());

    auto const& comments = pane->CurrentReview().comments;
    ASSERT_EQ(comments.size(), 2u);
    // Spaces around a real body are kept as typed; they are not trimmed on the way into the draft.
    EXPECT_EQ(comments[0].body, "  fix this  ");
    EXPECT_TRUE(comments[0].old);
    EXPECT_EQ(comments[0].line, 2);
    EXPECT_FALSE(comments[1].old);
    EXPECT_EQ(comments[1].line, 2);
    auto* threads = Find<ui::FormChoice>("review-comments");
    // A row is the mark, side:line and the raw body. The three spaces after "old:2" are one
    // separator plus the two that the body starts with.
    EXPECT_EQ(Rows(threads), (std::vector<wxString>{wxString::FromUTF8("○ old:2   fix this  "),
                                                     wxString::FromUTF8("○ new:2 Why long?")}));

    // Selecting a thread highlights its line; resolve flips its mark.
    threads->Choose(0);
    PumpEvents();
    EXPECT_EQ(Diff()->GetCurrentLine(), 2);
    EXPECT_EQ(Status(), wxString::FromUTF8("Draft thread selected • source line highlighted"));
    Press("Resolve / reopen");
    EXPECT_TRUE(pane->CurrentReview().comments[0].resolved);
    EXPECT_EQ(threads->GetString(0), wxString::FromUTF8("✓ old:2   fix this  "));
    // Resolving rewrites the row's label, and the selection has to survive that so the same button
    // can reopen the thread.
    EXPECT_EQ(threads->GetSelection(), 0);

    // The composer keeps a text per file.
    composer->SetValue("draft for main");
    Files()->Choose(1);
    PumpEvents();
    EXPECT_EQ(composer->GetValue(), "");
    Files()->Choose(0);
    PumpEvents();
    EXPECT_EQ(composer->GetValue(), "draft for main");

    // Publishing: "Pending" blocks, a decision and a confirmation send it.
    auto* publish = ButtonNamed(wxString::FromUTF8("Publish…"));
    EXPECT_FALSE(publish->IsEnabled());
    EXPECT_EQ(publish->GetToolTipText(), "Choose a supported review decision in Drafts before publishing.");
    // Called directly because the disabled button can't be pressed. The action makes its own check
    // and explains itself in the status line.
    pane->Publish();
    EXPECT_EQ(Status(), "Choose Comment, Approve, or Request changes before publishing.");
    // Entry 1 is Comment, as the stored decision confirms below.
    Find<ui::FormChoice>("review-decision")->Choose(1);
    Find<wxTextCtrl>("review-summary")->SetValue("Looks right.");
    PumpEvents();
    EXPECT_EQ(pane->CurrentReview().decision, "Comment");
    EXPECT_EQ(pane->CurrentReview().summary, "Looks right.");
    EXPECT_TRUE(publish->IsEnabled());
    EXPECT_EQ(publish->GetToolTipText(), "Publish this review after confirmation");

    // The route and the token are both in place before the first press, so declining the dialog is
    // the only thing that can stop the first attempt.
    host->Post(std::string(kGitHubPr) + "/reviews", 200);
    ::setenv("GITHUB_TOKEN", "gh-token", 1);
    {
        std::vector<wxString> asked;
        // This answerer lives in its own block so that it is gone before the one that says yes is
        // created.
        testsupport::gui::ModalAnswerer no([&](wxDialog* d) {
            asked.push_back(d->GetTitle());
            return wxID_NO;
        });
        // A declined confirmation must leave no trace: no job started and the status text
        // unchanged.
        wxString const before = Status();
        Press(wxString::FromUTF8("Publish…"));
        EXPECT_EQ(asked, (std::vector<wxString>{"Publish review"}));
        EXPECT_FALSE(pane->IsBusy());
        EXPECT_EQ(Status(), before);
    }
    std::vector<wxString> messages;
    // Collects the dialog's wording while it is open, since the labels are gone once it has been
    // answered. The count checked later also shows that the question came up once.
    testsupport::gui::ModalAnswerer yes([&](wxDialog* d) {
        for (auto* text : testsupport::gui::FindWindowsOfType<wxStaticText>(d))
            if (text->GetLabel().StartsWith("Publish this review")) messages.push_back(text->GetLabel());
        return wxID_YES;
    });
    // Without the hold the job could finish before the progress text is read. The answers must be
    // released before WaitIdle, or the job would have nothing to finish on.
    host->HoldAnswers();  // while the review is being published
    Press(wxString::FromUTF8("Publish…"));
    EXPECT_EQ(StatusDetail(), wxString::FromUTF8("Checking reviewed revision and publishing…"));
    host->ReleaseAnswers();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Status(), "Published GitHub review with unresolved inline drafts and summary.");
    ASSERT_EQ(messages.size(), 1u);
    // The box wraps long lines: compare the words.
    auto words = [](wxString text) {
        text.Replace("\n", " ");
        return text;
    };
    EXPECT_EQ(words(messages[0]),
              words(wxString::FromUTF8(
                  "Publish this review to https://github.com/octo/repo/pull/7?\n\nDecision: Comment\n"
                  "Unresolved draft comments will be posted as inline GitHub review comments and "
                  "included in the summary.\n\nThis sends your summary and draft comments to the hosting "
                  "service. AI findings are excluded.")));
    // The post is expected to be the last request the host saw. A request sent after publishing
    // would break this lookup.
    auto requests = host->Requests();
    ASSERT_FALSE(requests.empty());
    auto const& posted = requests.back();
    EXPECT_EQ(posted.target, std::string(kGitHubPr) + "/reviews");
    auto body = boost::json::parse(posted.body);
    ASSERT_EQ(body.at("comments").as_array().size(), 1u);  // the resolved draft stays local
    // RIGHT is GitHub's name for the new side of a diff, so the comment that went out is "Why
    // long?" from the added line.
    EXPECT_EQ(body.at("comments").at(0).at("side"), "RIGHT");
    // Publishing doesn't consume the drafts: the resolved and the posted one both stay in the
    // review.
    EXPECT_EQ(pane->CurrentReview().comments.size(), 2u);
}

// Starts on the second file on purpose, because both findings point at the first one and the
// analysis must not pull the selection over by itself.
TEST_F(ReviewWindowTest, AnalysisShowsFindingsAndNavigatesToThem) {
    PullGitHub();
    Files()->Choose(1);
    PumpEvents();
    host->Post("/v1/chat/completions", 200,
               OpenAiAnswer(R"({"findings":[{"priority":"high","path":"src/main.c","line":2,"oldSide":true,)"
                            R"("reason":"Narrowing removed"},{"priority":"critical","path":"src/main.c","line":2,)"
                            R"("reason":"Overflow"}]})"));
    // The typed key is what must reach the service, as the Authorization header shows further
    // down.
    Find<wxTextCtrl>("review-key")->SetValue("sk-typed");
    host->HoldAnswers();  // while the analysis is out
    Press("Analyze with AI");
    EXPECT_EQ(Status(), wxString::FromUTF8("Analyzing the loaded diff with OpenAI…"));
    // While a job is out the pull button and the address field are locked, so a second job can't
    // be started from them.
    EXPECT_FALSE(ButtonNamed("Pull review")->IsEnabled());
    EXPECT_FALSE(Find<wxTextCtrl>("review-url")->IsEnabled());
    host->ReleaseAnswers();
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(pane->PollRunning());

    auto requests = host->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().Header("Authorization"), "Bearer sk-typed");
    EXPECT_EQ(pane->SelectedFile(), 1u);  // the file looked at stays selected
    auto* findings = Find<ui::FormChoice>("review-findings");
    EXPECT_TRUE(findings->IsShown());
    // Sorted by priority and not by reply order: critical comes first although it arrived second.
    // A finding without oldSide is taken as the new side and gets no "(old)".
    EXPECT_EQ(Rows(findings), (std::vector<wxString>{"critical  src/main.c:2", "high  src/main.c (old):2"}));
    EXPECT_EQ(Status(), wxString::FromUTF8("2 files • 2 focus findings • local draft"));
    EXPECT_NE(Find<wxTextCtrl>("review-overview")->GetValue().Find("AI analysis: OpenAI / gpt-4.1\nAnalyzed head: "),
              wxNOT_FOUND);

    // The filter hides src/main.c, the file the finding belongs to. Choosing the finding has to
    // clear the filter, or its file would have no row to select.
    Find<wxTextCtrl>("review-filter")->SetValue("readme");
    findings->Choose(1);
    PumpEvents();
    EXPECT_EQ(Find<wxTextCtrl>("review-filter")->GetValue(), "");
    EXPECT_EQ(pane->SelectedFile(), 0u);
    EXPECT_EQ(Diff()->GetCurrentLine(), 2);  // the removed line, old number 2
    EXPECT_EQ(Status(), wxString::FromUTF8("high • src/main.c:2 • see finding details"));
    EXPECT_TRUE(Find<wxTextCtrl>("review-finding-detail")
                    ->GetValue()
                    .StartsWith(wxString::FromUTF8("high • src/main.c (old):2\n\nNarrowing removed\n\nAnalysis: OpenAI")));

    // The focus box keeps files that have findings. Both findings are in src/main.c, so
    // docs/readme.md drops out of the list.
    Find<ui::FormCheckBox>("review-focus")->Toggle();
    PumpEvents();
    EXPECT_EQ(Rows(Files()), (std::vector<wxString>{wxString::FromUTF8("○ src/main.c")}));

    // Choosing a provider resets the model and forgets the typed key.
    Find<ui::FormChoice>("review-provider")->Choose(4);
    PumpEvents();
    EXPECT_EQ(Find<wxTextCtrl>("review-model")->GetValue(), "qwen2.5-coder");
    EXPECT_EQ(Find<wxTextCtrl>("review-key")->GetValue(), "");
}

// Each failure is checked twice: for the message it shows, and for the review on screen, which has
// to stay as it was.
TEST_F(ReviewWindowTest, FailedJobsSayWhyAndLeaveTheReviewAlone) {
    PullGitHub();
    // No key anywhere: the service refuses before sending.
    Press("Analyze with AI");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Status(), "Request failed: Set OPENAI_API_KEY or enter a temporary API key.");
    EXPECT_EQ(pane->CurrentReview().files.size(), 2u);

    // A pull the host refuses.
    Find<wxTextCtrl>("review-url")->SetValue("https://github.com/octo/repo/pull/8");
    Press("Pull review");
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(Status().StartsWith("Request failed: Remote request failed (HTTP 404)")) << Status();
    // The address field now names pull 8, but the loaded review is still pull 7. A failed pull
    // doesn't replace it.
    EXPECT_EQ(pane->CurrentReview().ref.url, kGitHubUrl);

    // Enter with an address of spaces.
    auto* url = Find<wxTextCtrl>("review-url");
    url->SetValue("   ");
    // Sends Enter by hand to the field's own handler. A made-up event has no source, so the field
    // is set as its object.
    wxCommandEvent enter(wxEVT_TEXT_ENTER, url->GetId());
    enter.SetEventObject(url);
    url->GetEventHandler()->ProcessEvent(enter);
    EXPECT_EQ(Status(), "Paste a pull request URL first.");

    // The pulled revision has a saved draft that cannot be applied to it.
    Find<ui::FormChoice>("review-decision")->Choose(2);  // work on screen that must survive
    std::string const folder = home.str() + "/.tamberlode/reviews";
    // The same pull request now reports a new head. The copy differs from the loaded review in its
    // head only, which gives the path where the draft for that revision would be looked up.
    RouteGitHub(*host, "feedbeef");
    reviews::domain::Review moved = pane->CurrentReview();
    moved.head = "feedbeef";
    // Planted at the right path but with another URL and head inside, so the file is found and
    // then rejected.
    WriteFile(reviews::model::DraftPath(moved, folder), R"({"url":"https://elsewhere","head":"x"})");
    url->SetValue(kGitHubUrl);
    Press("Pull review");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Status(),
              "Saved draft could not be restored; existing draft preserved. Saved draft belongs to a different revision");
    // Still the old head and the decision made before the pull: the new revision wasn't taken over
    // halfway.
    EXPECT_EQ(pane->CurrentReview().head, "h3ad0123456789abcdef");
    EXPECT_EQ(pane->CurrentReview().decision, "Approve");
    // The rejected file is left byte for byte as it was, not overwritten with a fresh draft.
    EXPECT_EQ(ReadFile(reviews::model::DraftPath(moved, folder)), R"({"url":"https://elsewhere","head":"x"})");

    // Drafts that cannot be saved stop the next pull.
    fs::remove_all(folder);
    WriteFile(folder, "a file where the folder should be");
    // Changing the decision triggers a save, and that is where the failure first shows.
    Find<ui::FormChoice>("review-decision")->Choose(1);
    EXPECT_TRUE(Status().StartsWith("Draft save failed: ")) << Status();
    Press("Pull review");
    // The pull saves the current drafts before it starts. As that fails, no job begins and the
    // unsaved work stays on screen.
    EXPECT_FALSE(pane->IsBusy());
    EXPECT_TRUE(Status().StartsWith("Draft save failed: ")) << Status();
}

TEST_F(ReviewWindowTest, PatchCoverageAndExportThroughTheMoreMenu) {
    // With no path to give, the answers cancel the dialog; the titles still record that it opened.
    DialogAnswers answers;
    EXPECT_TRUE(More(wxString::FromUTF8("Open patch…"), answers));  // cancelled
    EXPECT_EQ(answers.titles, (std::vector<wxString>{"Open unified diff"}));
    DialogAnswers noFiles;
    EXPECT_FALSE(More(wxString::FromUTF8("Import LCOV…"), noFiles));
    EXPECT_FALSE(More(wxString::FromUTF8("Export review…"), noFiles));
    // The menu doesn't offer these entries without a review, so the actions are called directly to
    // reach their own checks.
    pane->ImportCoverage();
    EXPECT_EQ(Status(), "Load a review before importing coverage.");
    pane->Export();
    EXPECT_EQ(Status(), "Load a review before exporting.");
    pane->Analyze();
    EXPECT_EQ(Status(), "Load a review before requesting AI focus analysis.");

    fs::path const patch = home / "fix.diff";
    WriteFile(patch, kDiff);
    DialogAnswers open{patch.string()};
    ASSERT_TRUE(More(wxString::FromUTF8("Open patch…"), open));
    ASSERT_EQ(pane->CurrentReview().files.size(), 2u) << Status();
    EXPECT_EQ(pane->CurrentReview().title, "fix.diff");
    EXPECT_EQ(pane->CurrentReview().state, "Local patch");
    EXPECT_EQ(pane->CurrentReview().ref.url, "file://" + patch.string());
    // The head of a local patch is a hash of its text. The same contents therefore lead to the
    // same draft when the file is opened again, while edited contents would count as another
    // revision.
    EXPECT_EQ(pane->CurrentReview().head, std::to_string(reviews::application::CityHash64(kDiff)));
    EXPECT_EQ(ButtonNamed(wxString::FromUTF8("Publish…"))->GetToolTipText(),
              "Local patches can be exported; pull a remote review to publish.");
    // With a decision made, being a local patch is the one reason left to refuse.
    Find<ui::FormChoice>("review-decision")->Choose(1);
    pane->Publish();
    EXPECT_EQ(Status(), "Local patches cannot be published. Pull a remote review first.");

    // A draft on the patch comes back when the same file is opened again.
    Press("Drafts");
    Caret(3);
    Find<wxTextCtrl>("review-comment")->SetValue("remember me");
    Press("Add draft");
    ASSERT_TRUE(More(wxString::FromUTF8("Open patch…"), open));
    ASSERT_EQ(pane->CurrentReview().comments.size(), 1u);
    EXPECT_EQ(pane->CurrentReview().comments[0].body, "remember me");

    // Coverage marks the added line of src/main.c as hit.
    fs::path const lcov = home / "cov.info";
    WriteFile(lcov, "SF:src/main.c\nDA:1,1\nDA:2,4\nDA:3,0\nend_of_record\n");
    DialogAnswers coverage{lcov.string()};
    ASSERT_TRUE(More(wxString::FromUTF8("Import LCOV…"), coverage));
    EXPECT_EQ(coverage.titles, (std::vector<wxString>{"Import LCOV from the reviewed revision"}));
    EXPECT_EQ(Status(),
              "LCOV imported. Coverage is supplied by this file; confirm it matches the reviewed head revision.");
    EXPECT_EQ(Diff()->MarkerGet(3), 1 << 0);  // +long y; hit
    EXPECT_EQ(Diff()->MarkerGet(1), 1 << 0);  // context int x; hit
    EXPECT_EQ(Diff()->MarkerGet(4), 1 << 1);  // context int z; missed
    EXPECT_EQ(Diff()->MarkerGet(2), 0);       // removed line: never a dot
    EXPECT_EQ(Diff()->MarkerGet(0), 0);       // header
    wxString coverageText;
    for (auto* label : testsupport::gui::FindWindowsOfType<wxStaticText>(Find("review-file-surface")))
        if (label->GetLabel().Contains("Changed-line coverage")) coverageText = label->GetLabel();
    // Context lines stay out of the count: "int z;" was missed, yet the total says 0 missed
    // because that line wasn't changed.
    EXPECT_TRUE(coverageText.Contains(wxString::FromUTF8("1 hit · 0 missed\n1 unknown"))) << coverageText;

    WriteFile(home / "other.info", "SF:elsewhere.c\nDA:1,1\nend_of_record\n");
    DialogAnswers unmatched{(home / "other.info").string()};
    // No path in this file matches the review. The status still read "LCOV imported" from the
    // import before, so the check also proves that the text was replaced.
    ASSERT_TRUE(More(wxString::FromUTF8("Import LCOV…"), unmatched));
    EXPECT_FALSE(Status().StartsWith("LCOV imported")) << Status();

    // The import reader's limits.
    fs::path const big = home / "big.diff";
    {
        std::ofstream out(big, std::ios::binary);
        // 20 MB here is 20 * 1024 * 1024 = 20971520 bytes, so this file is one byte too long. Cut
        // back to exactly the limit it is read, and then fails only because it holds no diff.
        out << std::string(20971521, 'x');
    }
    DialogAnswers tooBig{big.string()};
    ASSERT_TRUE(More(wxString::FromUTF8("Open patch…"), tooBig));
    EXPECT_EQ(Status(), "Selected file exceeds the 20 MB review import limit.");
    fs::resize_file(big, 20971520);
    DialogAnswers atLimit{big.string()};
    ASSERT_TRUE(More(wxString::FromUTF8("Open patch…"), atLimit));
    EXPECT_EQ(Status(), "No supported file changes were found in this patch.");
    WriteFile(home / "empty.diff", "");
    DialogAnswers empty{(home / "empty.diff").string()};
    ASSERT_TRUE(More(wxString::FromUTF8("Open patch…"), empty));
    EXPECT_EQ(Status(), "No supported file changes were found in this patch.");

    // Export writes the Markdown, or says it could not.
    fs::path const exported = home / "review.md";
    DialogAnswers save{exported.string()};
    ASSERT_TRUE(More(wxString::FromUTF8("Export review…"), save));
    EXPECT_EQ(save.titles.front(), "Export local review");
    EXPECT_EQ(Status(), "Exported local review. No comments or decisions were published remotely.");
    // The heading still names fix.diff, so the refused and empty patches opened in between didn't
    // replace the loaded review.
    EXPECT_TRUE(ReadFile(exported).starts_with("# Review: fix.diff")) << ReadFile(exported);
    fs::path const unwritable = "/proc/version";  // exists, takes no writes
    DialogAnswers fail{unwritable.string()};
    ASSERT_TRUE(More(wxString::FromUTF8("Export review…"), fail));
    EXPECT_EQ(Status(), "Unable to write the review export.");
}

}  // namespace
}  // namespace reviewui
