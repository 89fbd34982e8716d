/*
 * Covers what happens around a running job and over the window's lifetime: publishing to GitLab,
 * closing during an analysis, a file that disappears, theme changes and a slow pull. Where timing
 * matters, a loopback server with a delay takes the place of one endpoint, and it has to be set
 * before the button is pressed. The current theme and the endpoints are shared by the whole
 * process, not owned by the window, so tests that switch the theme put the dark one back.
 */
#include "review_fixture.h"

#include "reviews/support/loopback_server.h"
#include "shared/theme.h"

#include <atomic>
#include <filesystem>
#include <thread>

namespace reviewui {
namespace {

namespace fs = std::filesystem;
using reviewtest::CannedResponse;
using reviewtest::LoopbackServer;
using reviewtest::ReceivedRequest;

constexpr char kGitLabUrl[] = "https://gitlab.com/group/project/-/merge_requests/5";
// The API takes the project as a single path segment, so the slash in "group/project" is written
// as %2F.
constexpr char kGitLabMr[] = "/api/v4/projects/group%2Fproject/merge_requests/5";

// Answers for the four reads of a GitLab pull: metadata, diffs, notes and pipelines. The queries
// are part of the route, so a changed page size or parameter order would no longer match. One diff
// entry is less than a page of 100, so page 1 is enough.
void RouteGitLab(reviewtest::FakeReviewHost& host) {
    std::string mr = kGitLabMr;
    host.Get(mr, 200,
             R"({"title":"MR","description":"D","state":"opened","author":{"username":"dev"},)"
             R"("sha":"c0ffee","diff_refs":{"base_sha":"b4se"}})");
    host.Get(mr + "/diffs?per_page=100&page=1", 200,
             R"([{"old_path":"a.c","new_path":"a.c","diff":"@@ -1 +1 @@\n-a\n+b\n"}])");
    host.Get(mr + "/notes?per_page=100", 200, R"([{"body":"Note"}])");
    host.Get(mr + "/pipelines?per_page=100", 200, R"([{"status":"success","name":"build"}])");
}

// GitLab takes a summary but no formal request for changes, so the same window has to refuse one
// decision and send another.
TEST_F(ReviewWindowTest, GitLabRefusesRequestChangesAndPublishesASummary) {
    RouteGitLab(*host);
    Find<wxTextCtrl>("review-url")->SetValue(kGitLabUrl);
    Press("Pull review");
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(pane->CurrentReview().files.size(), 1u) << Status();

    auto* decision = Find<ui::FormChoice>("review-decision");
    decision->Choose(3);  // Request changes
    auto* publish = ButtonNamed(wxString::FromUTF8("Publish…"));
    EXPECT_FALSE(publish->IsEnabled());
    EXPECT_EQ(publish->GetToolTipText(), "Choose a supported review decision in Drafts before publishing.");
    int asked = 0;
    {
        // The answerer would say yes, so a dialog that opened by mistake would both be counted and
        // go on to publish. Zero shows that the refusal comes before the question.
        testsupport::gui::ModalAnswerer count([&](wxDialog*) {
            ++asked;
            return wxID_YES;
        });
        pane->Publish();
    }
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(Status(), "Formal request changes is not supported for GitLab. Choose Comment or use the host website.");

    decision->Choose(1);  // Comment
    host->Post(std::string(kGitLabMr) + "/notes", 201);
    ::setenv("GITLAB_TOKEN", "gl-token", 1);
    testsupport::gui::ModalAnswerer yes([](wxDialog*) { return wxID_YES; });
    Press(wxString::FromUTF8("Publish…"));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Status(), "Published review summary with file and line references.");
    std::vector<std::string> posts;
    // The log also holds the reads made by the pull, so it is filtered by method. Exactly one post
    // may remain, the note with the summary.
    for (auto const& request : host->Requests())
        if (request.method == "POST") posts.push_back(request.target);
    EXPECT_EQ(posts, (std::vector<std::string>{std::string(kGitLabMr) + "/notes"}));
}

// The job outlives its window here. What is tested is that the late answer finds no window to
// touch.
TEST_F(ReviewWindowTest, ClosingTheWindowDuringAnalysisDropsTheLateResult) {
    PullGitHub();
    // An AI stand-in that answers only after the window has gone.
    std::atomic<int> answered{0};
    LoopbackServer slow([&](ReceivedRequest const&) {
        // Long enough for the window to be closed and checked while the request is still open.
        std::this_thread::sleep_for(800ms);
        ++answered;
        return CannedResponse{200, R"({"choices":[{"message":{"content":"{\"findings\":[]}"}}]})"};
    });
    // Changes a copy of the current endpoints, so only the AI address moves and the others keep
    // their values.
    auto endpoints = reviews::application::CurrentReviewEndpoints();
    endpoints.openAiApi = slow.HostPort();
    reviews::application::SetReviewEndpoints(endpoints);
    ::setenv("OPENAI_API_KEY", "sk-env", 1);

    Press("Analyze with AI");
    ASSERT_TRUE(pane->IsBusy());
    EXPECT_TRUE(pane->PollRunning());
    // Close(true) can't be vetoed. The window destroys itself, so both pointers are cleared at
    // once and the pane must not be used from here on.
    frame->Close(true);
    frame = nullptr;
    pane = nullptr;
    PumpEvents(100ms);
    EXPECT_EQ(FindWindowByName("review-window"), nullptr);
    // Proves that the request really was under way when the window closed; without it the test
    // could pass without a late result.
    EXPECT_TRUE(PumpUntil([&] { return answered.load() == 1; }, 5s));
    PumpEvents(300ms);  // the worker stores its outcome into the orphaned record and ends
}

// The file exists while the dialog is open and is gone when the pane reads it, a gap that a check
// made inside the dialog couldn't cover.
TEST_F(ReviewWindowTest, AFileThatVanishesBeforeReadingIsReported) {
    fs::path const patch = home / "gone.diff";
    testsupport::WriteFile(patch, kDiff);
    // Made before the press, because the menu it picks from opens during that press.
    MenuPicker picker(wxString::FromUTF8("Open patch…"));
    wxDialog* answering = nullptr;
    testsupport::gui::ModalAnswerer answerer([&](wxDialog* dialog) -> int {
        // Pumping events further down can bring the same dialog back to this callback. The
        // remembered pointer makes the nested call answer wxID_NONE instead of starting over.
        if (dialog == answering) return wxID_NONE;
        answering = dialog;
        auto* files = dynamic_cast<wxFileDialog*>(dialog);
        if (!files) return wxID_CANCEL;
        files->SetPath(patch.string());
        // The dialog may take the path with a delay. Removing the file before then could leave it
        // without a selection, and a different failure would be tested.
        PumpUntil([&] { return files->GetPath() == patch.string(); }, 3s);
        fs::remove(patch);
        return wxID_OK;
    });
    Press("More");
    PumpUntil([&] { return picker.opened(); }, 3s);
    PumpEvents(100ms);
    EXPECT_EQ(Status(), "Unable to read the selected file.");
    EXPECT_TRUE(pane->CurrentReview().files.empty());
}

// The window opened under each theme, with a review, a draft and findings.
TEST_F(ReviewWindowTest, Screenshots) {
    for (auto [theme, name] : {std::pair{shared::Theme::Dark(), "dark"}, std::pair{shared::Theme::Latte(), "latte"}}) {
        // The window from the fixture was built under the earlier theme. It is destroyed and the
        // theme set before a new one opens, so the picture shows a window that started in that
        // theme.
        frame->Destroy();
        PumpEvents(50ms);
        shared::currentTheme = theme;
        ui::OpenReviewWorkspace(nullptr);
        frame = dynamic_cast<wxFrame*>(FindWindowByName("review-window"));
        ASSERT_NE(frame, nullptr);
        pane = dynamic_cast<ui::ReviewPane*>(FindWindowByName("review-workspace", frame));
        PumpEvents(100ms);
        // A new host for each round, so routes and recorded requests from the first theme don't
        // carry over.
        host = std::make_unique<reviewtest::FakeReviewHost>();
        PullGitHub();
        host->Post("/v1/chat/completions", 200,
                   R"({"choices":[{"message":{"content":"{\"findings\":[{\"priority\":\"critical\",\"path\":)"
                   R"(\"src/main.c\",\"line\":2,\"reason\":\"y is now long: check every caller that )"
                   R"(stores it in an int.\"}]}"}}]})");
        Find<wxTextCtrl>("review-key")->SetValue("sk-typed");
        Press("Analyze with AI");
        ASSERT_TRUE(WaitIdle());
        Find<ui::FormChoice>("review-findings")->Choose(0);
        PumpEvents(100ms);
        // Named after the theme, such as review-window-dark.png. The pictures are for looking at;
        // nothing compares them here.
        testsupport::gui::SaveScreenshot(frame, testsupport::gui::ScreenshotDir() /
                                                    (std::string("review-window-") + name + ".png"));
        // The second picture shows the Drafts page, with a comment on row 3, the added line,
        // selected in its list.
        Press("Drafts");
        Caret(3);
        Find<wxTextCtrl>("review-comment")->SetValue("Is long wide enough on every target?");
        Press("Add draft");
        Find<ui::FormChoice>("review-comments")->Choose(0);
        PumpEvents(100ms);
        testsupport::gui::SaveScreenshot(frame, testsupport::gui::ScreenshotDir() /
                                                    (std::string("review-window-drafts-") + name + ".png"));
    }
    shared::currentTheme = shared::Theme::Dark();
}

}  // namespace
}  // namespace reviewui

namespace reviewui {
namespace {

// A theme change made while the window is open recolours it in place.
TEST_F(ReviewWindowTest, ThemeRefreshRecoloursTheOpenWindow) {
    PullGitHub();
    shared::currentTheme = shared::Theme::Latte();
    // Assigning the theme alone repaints nothing; the pane has to be told to apply it.
    pane->RefreshTheme();
    PumpEvents(100ms);
    testsupport::gui::SaveScreenshot(frame, testsupport::gui::ScreenshotDir() / "review-window-retheme-latte.png");
    wxColour const latteWindow = shared::Theme::Latte().windowBackground;
    // Reads the pixel from the screen instead of asking the control, so a colour that was set but
    // not painted would fail. The points must stay on bare background, clear of text and borders.
    EXPECT_EQ(testsupport::gui::ScreenPixel(Find("review-inspector"), wxPoint(4, 200)), latteWindow);
    EXPECT_EQ(testsupport::gui::ScreenPixel(pane, wxPoint(300, 5)), latteWindow);  // header card
    EXPECT_EQ(testsupport::gui::ScreenPixel(Find("review-file-surface"), wxPoint(4, 4)),
              shared::Theme::Latte().sidebarBackground);
    EXPECT_EQ(Files()->GetBackgroundColour(), latteWindow);
    // Back to dark, so that a later test doesn't start with the light theme.
    shared::currentTheme = shared::Theme::Dark();
    pane->RefreshTheme();
}

}  // namespace
}  // namespace reviewui

namespace reviewui {
namespace {

// A host that takes its time: the pull is visibly running meanwhile.
TEST_F(ReviewWindowTest, APullInProgressShowsItAndKeepsOneJobAtATime) {
    std::atomic<int> served{0};
    LoopbackServer slow([&](ReceivedRequest const& request) {
        // The delay on every request keeps the pull running while the busy state is checked.
        std::this_thread::sleep_for(150ms);
        ++served;
        // Diff and metadata share one address and differ only in the Accept header, so the diff
        // has to be tested first; the plain match below would catch both.
        if (request.target == kGitHubPr && request.Header("Accept") == "application/vnd.github.diff")
            return CannedResponse{200, kDiff};
        if (request.target == kGitHubPr)
            return CannedResponse{200, R"({"title":"Slow","head":{"sha":"5105"},"base":{"sha":"b"}})"};
        return CannedResponse{200, "[]"};
    });
    auto endpoints = reviews::application::CurrentReviewEndpoints();
    endpoints.gitHubApi = slow.HostPort();
    reviews::application::SetReviewEndpoints(endpoints);

    auto* url = Find<wxTextCtrl>("review-url");
    url->SetValue(kGitHubUrl);
    Press("Pull review");
    ASSERT_TRUE(pane->IsBusy());
    EXPECT_EQ(Status(), wxString::FromUTF8("Pulling metadata and diff…"));
    EXPECT_EQ(StatusDetail(), Status());
    EXPECT_FALSE(ButtonNamed("Pull review")->IsEnabled());
    EXPECT_FALSE(url->IsEnabled());
    EXPECT_TRUE(pane->PollRunning());
    // The button is disabled, but Enter reaches the pane by another way and needs its own guard
    // against a second job.
    wxCommandEvent enter(wxEVT_TEXT_ENTER, url->GetId());
    enter.SetEventObject(url);
    url->GetEventHandler()->ProcessEvent(enter);  // ignored while the pull runs
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(pane->PollRunning());
    EXPECT_EQ(pane->CurrentReview().title, "Slow");
    // A second pull would have pushed the count past five, even if its result looked the same.
    EXPECT_EQ(served.load(), 5);  // one pull's requests, not two
    EXPECT_TRUE(url->IsEnabled());
}

}  // namespace
}  // namespace reviewui
