/*
 * Runs LoadRemote against GitHub, GitLab and Bitbucket addresses and checks the filled Review, the
 * error text and the exact requests sent. A route helper first gives a fake host a full set of
 * good answers, then a test registers some targets again to change single answers, which relies on
 * the later registration winning. Metadata and diff are required, so trouble there fails the load
 * and must leave the earlier review as it was. Discussion and checks are extras: trouble there
 * leaves a notice or an empty text, and the load still succeeds.
 */
#include "reviews/application/review_service.h"
#include "reviews/support/fake_review_host.h"
#include "reviews/support/review_fixture.h"

#include <gtest/gtest.h>

namespace {

using reviews::application::LoadRemote;
using reviews::application::SendHttp;
using reviews::domain::Review;
using reviewtest::CannedResponse;
using reviewtest::FakeReviewHost;
using reviewtest::ReceivedRequest;

// The hunk counts have to match the lines: one context line plus one removed makes 2 old lines,
// and one context line plus one added makes 2 new ones. A hunk that promises more than it holds is
// rejected as unreviewable, as the malformed diff case further down shows.
constexpr char kDiff[] =
    "diff --git a/src/main.c b/src/main.c\n--- a/src/main.c\n+++ b/src/main.c\n"
    "@@ -1,2 +1,2 @@\n int x;\n-int y;\n+long y;\n";
constexpr char kGitLabFileDiff[] = "@@ -1 +1 @@\n-a\n+b\n";

class LoadRemoteTest : public reviewtest::ReviewEnvironmentTest {
protected:
    // Goes through the real SendHttp, so these tests cover the transport as well as the loader.
    // Tests that need their own transport call LoadRemote directly.
    bool Load(std::string const& address) { return LoadRemote(address, review, error, SendHttp); }

    // Title and decision come from the seeded review, and files starts out empty, so a load that
    // fails after filling in part of the review is caught here.
    void ExpectUntouched() {
        EXPECT_EQ(review.title, "earlier");
        EXPECT_EQ(review.decision, "Approve");
        EXPECT_TRUE(review.files.empty());
    }

    // A review already in the caller's hands: failures must leave it alone.
    Review review = [] {
        Review r;
        r.title = "earlier";
        r.decision = "Approve";
        return r;
    }();
    std::string error;
};

// Puts each request on its own line, such as "GET /path\n", so that one string comparison checks
// methods, targets, order and number of requests together.
std::string Targets(std::vector<ReceivedRequest> const& requests) {
    std::string out;
    for (auto const& request : requests) out += request.method + " " + request.target + "\n";
    return out;
}

void RouteGitHub(FakeReviewHost& host, std::string const& meta = R"({"title":"Fix y","body":"Why","state":"open",)"
                                                                  R"("user":{"login":"mona"},"head":{"sha":"h3ad"},)"
                                                                  R"("base":{"sha":"ba5e"}})") {
    host.Get("/repos/octo/repo/pulls/7", 200, meta);
    // Same target as the metadata above. The last argument ties this answer to the Accept header,
    // which is all that tells the two requests apart.
    host.Route("GET", "/repos/octo/repo/pulls/7", CannedResponse{200, kDiff}, "application/vnd.github.diff");
    // The entry with an empty body and the one with no body must both be skipped, leaving just
    // First and Second in the discussion.
    host.Get("/repos/octo/repo/issues/7/comments?per_page=100", 200,
             R"([{"body":"First"},{"body":""},{"id":3},{"body":"Second"}])");
    // The path holds the head revision from the metadata, so this route is hit only if the loader
    // has read head.sha first.
    host.Get("/repos/octo/repo/commits/h3ad/status", 200, R"({"state":"success"})");
    host.Get("/repos/octo/repo/pulls/7/comments?per_page=100", 200, R"([{"path":"src/main.c","body":"Inline note"}])");
}

TEST_F(LoadRemoteTest, GitHubLoadsEverythingWithTheToken) {
    FakeReviewHost host;
    RouteGitHub(host);
    ::setenv("GITHUB_TOKEN", "gh-secret", 1);
    // Seeds a comment on the earlier review; a successful load must drop it, as the last check of
    // this test confirms.
    review.comments.push_back({"x", "stale", 1, false, false});
    // The address carries a tab name and a fragment. Both must be cut off, leaving the plain pull
    // request address in review.ref.url.
    ASSERT_TRUE(Load("https://github.com/octo/repo/pull/7/files#diff")) << error;

    auto requests = host.Requests();
    EXPECT_EQ(Targets(requests),
              "GET /repos/octo/repo/pulls/7\n"
              "GET /repos/octo/repo/pulls/7\n"
              "GET /repos/octo/repo/issues/7/comments?per_page=100\n"
              "GET /repos/octo/repo/commits/h3ad/status\n"
              "GET /repos/octo/repo/pulls/7/comments?per_page=100\n");
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].Header("Authorization"), "Bearer gh-secret") << i;
        // Index 1 is the second request to the pull request target, the one that asks for the diff
        // instead of JSON.
        EXPECT_EQ(requests[i].Header("Accept"), i == 1 ? "application/vnd.github.diff" : "application/json") << i;
    }
    EXPECT_EQ(review.ref.url, "https://github.com/octo/repo/pull/7");
    EXPECT_EQ(review.title, "Fix y");
    EXPECT_EQ(review.description, "Why");
    EXPECT_EQ(review.state, "open");
    EXPECT_EQ(review.author, "mona");
    EXPECT_EQ(review.head, "h3ad");
    EXPECT_EQ(review.base, "ba5e");
    EXPECT_EQ(review.diff, kDiff);
    ASSERT_EQ(review.files.size(), 1u);
    EXPECT_EQ(review.files[0].path, "src/main.c");
    // Every entry is followed by the separator, the last one too. Inline comments come after the
    // conversation under their own heading, with the file path on the line above the text.
    EXPECT_EQ(review.discussion,
              "First\n\n---\n\nSecond\n\n---\n\n"
              "\nHosted inline review comments (first 100):\n\nsrc/main.c\nInline note\n\n---\n\n");
    EXPECT_EQ(review.checks,
              "Commit status: success (combined commit statuses; check-run suites may be separate).");
    // The earlier "Approve" must not carry over to newly loaded content.
    EXPECT_EQ(review.decision, "Pending");
    EXPECT_TRUE(review.comments.empty());
}

TEST_F(LoadRemoteTest, GitHubDegradesConversationAndInlineCommentsWithoutFailing) {
    FakeReviewHost host;
    RouteGitHub(host);
    // Replaces two of the good answers, one with a refused status and one with valid JSON of the
    // wrong shape. Each has to end in a notice of its own rather than a failed load.
    host.Get("/repos/octo/repo/issues/7/comments?per_page=100", 403, R"({"message":"Forbidden"})");
    host.Get("/repos/octo/repo/pulls/7/comments?per_page=100", 200, R"({"not":"an array"})");
    ASSERT_TRUE(Load("https://github.com/octo/repo/pull/7")) << error;
    // No token is set in this test, so no request may carry the header. This also needs the token
    // set by other tests to be gone from the environment by now.
    for (auto const& request : host.Requests()) EXPECT_FALSE(request.HasHeader("Authorization"));
    EXPECT_EQ(review.discussion,
              "Hosted discussion could not be loaded. Open the review on the host to read it."
              "\nInline review comments unavailable; inspect the host.\n");
    EXPECT_EQ(review.checks,
              "Commit status: success (combined commit statuses; check-run suites may be separate).");
    EXPECT_EQ(review.files.size(), 1u);
}

TEST_F(LoadRemoteTest, GitHubMarksLongConversationsAsCut) {
    FakeReviewHost host;
    RouteGitHub(host);
    std::string entries = "[";
    // Each entry has both a path and a body, so the same page can serve as conversation and as
    // inline comments. The conversation ignores the path.
    for (int i = 0; i < 100; ++i) entries += std::string(i ? "," : "") + R"({"path":"p","body":"b"})";
    entries += "]";
    // 100 entries is exactly the page size asked for. The loader can't tell a full page from a cut
    // one, so it adds the notice whenever the page is full.
    host.Get("/repos/octo/repo/issues/7/comments?per_page=100", 200, entries);
    host.Get("/repos/octo/repo/pulls/7/comments?per_page=100", 200, entries);
    // A failed status request costs only the checks text; the load below still has to succeed.
    host.Get("/repos/octo/repo/commits/h3ad/status", 500, "");
    ASSERT_TRUE(Load("https://github.com/octo/repo/pull/7")) << error;
    // Searches for the end of the conversation together with the start of the inline section,
    // which proves that the notice sits between them.
    EXPECT_NE(review.discussion.find("b\n\n---\n\nOnly the first 100 hosted discussion entries are shown. Open the "
                                     "host for the complete conversation.\n\nHosted inline review comments"),
              std::string::npos);
    EXPECT_TRUE(review.discussion.ends_with(
        "p\nb\n\n---\n\nAdditional inline comments may exist; open host for full discussion.\n"));
    EXPECT_EQ(review.checks, "Checks unavailable; inspect the host before deciding.");
}

std::string GitLabPage(int files, int first = 0, std::string const& extra = "") {
    std::string page = "[";
    for (int i = 0; i < files; ++i) {
        std::string name = "f" + std::to_string(first + i) + ".txt";
        // These are raw literals, so each \n stays a JSON escape and becomes a line break only
        // when the loader parses the page.
        page += std::string(i ? "," : "") + R"({"old_path":")" + name + R"(","new_path":")" + name +
                R"(","diff":"@@ -1 +1 @@\n-a\n+b\n")" + extra + "}";
    }
    return page + "]";
}

// The slashes of the nested group are percent-encoded so that the whole project path counts as one
// segment of the API address.
constexpr char kGitLabProject[] = "/api/v4/projects/group%2Fsub%2Fproject/merge_requests/5";

void RouteGitLab(FakeReviewHost& host) {
    std::string mr = kGitLabProject;
    host.Get(mr, 200,
             R"({"title":"MR","description":"D","state":"opened","author":{"username":"dev"},)"
             R"("sha":"c0ffee","diff_refs":{"base_sha":"b4se"}})");
    // One file is fewer than the 100 asked for, so the loader takes this as the last page and asks
    // for no more.
    host.Get(mr + "/diffs?per_page=100&page=1", 200, GitLabPage(1));
    host.Get(mr + "/notes?per_page=100", 200, R"([{"body":"Note"}])");
    host.Get(mr + "/pipelines?per_page=100", 200, R"([{"status":"success","name":"build"},{"status":"failed"}])");
}

TEST_F(LoadRemoteTest, GitLabJoinsFileDiffsIntoGitForm) {
    FakeReviewHost host;
    RouteGitLab(host);
    ::setenv("GITLAB_TOKEN", "gl-secret", 1);
    std::string mr = kGitLabProject;
    // A false collapsed and a null too_large both have to count as "not omitted"; only true makes
    // the load fail.
    host.Get(mr + "/diffs?per_page=100&page=1", 200,
             R"([{"old_path":"old.c","new_path":"new.c","diff":"@@ -1 +1 @@\n-a\n+b\n","collapsed":false,)"
             R"("too_large":null}])");
    ASSERT_TRUE(Load("https://gitlab.com/group/sub/project/-/merge_requests/5")) << error;
    EXPECT_EQ(Targets(host.Requests()), "GET " + mr + "\nGET " + mr + "/diffs?per_page=100&page=1\nGET " + mr +
                                            "/notes?per_page=100\nGET " + mr + "/pipelines?per_page=100\n");
    for (auto const& request : host.Requests()) {
        EXPECT_EQ(request.Header("Authorization"), "Bearer gl-secret");
        EXPECT_EQ(request.Header("Accept"), "application/json");
    }
    // GitLab sends bare hunks, so the loader writes the git header lines itself from old_path and
    // new_path. It also adds a line break after each file, hence the two at the end.
    EXPECT_EQ(review.diff, "diff --git a/old.c b/new.c\n--- a/old.c\n+++ b/new.c\n@@ -1 +1 @@\n-a\n+b\n\n");
    EXPECT_EQ(review.author, "dev");
    EXPECT_EQ(review.head, "c0ffee");
    EXPECT_EQ(review.base, "b4se");
    EXPECT_EQ(review.description, "D");
    ASSERT_EQ(review.files.size(), 1u);
    EXPECT_EQ(review.files[0].path, "new.c");
    EXPECT_EQ(review.files[0].oldPath, "old.c");
    EXPECT_EQ(review.discussion, "Note\n\n---\n\n");
    // The second pipeline has no name, so its line ends in the space that follows the status.
    EXPECT_EQ(review.checks, "Reported pipelines/statuses (up to 100):\nsuccess build\nfailed \n");
}

TEST_F(LoadRemoteTest, GitLabFetchesTheNextPageAfterAFullOne) {
    FakeReviewHost host;
    RouteGitLab(host);
    std::string mr = kGitLabProject;
    host.Get(mr + "/diffs?per_page=100&page=1", 200, GitLabPage(100));
    // A full first page may have a successor, so page 2 is requested, and its empty list ends the
    // paging without an error.
    host.Get(mr + "/diffs?per_page=100&page=2", 200, "[]");
    host.Get(mr + "/pipelines?per_page=100", 200, "[]");
    ASSERT_TRUE(Load("https://gitlab.com/group/sub/project/-/merge_requests/5")) << error;
    EXPECT_EQ(review.files.size(), 100u);
    EXPECT_EQ(host.server().CountRequests(mr + "/diffs"), 2u);
    // An empty list is a valid answer and reads differently from the notice for checks that could
    // not be loaded.
    EXPECT_EQ(review.checks, "No reported pipelines/statuses.");
}

TEST_F(LoadRemoteTest, GitLabDiffLimitsFailTheLoad) {
    std::string mr = kGitLabProject;
    struct Case {
        char const* name;
        std::vector<std::string> pages;  // page N+1 answers pages[N]
        std::string message;
    };
    // In the first case the insert at position 1 lands just after the opening bracket, so a single
    // collapsed entry ahead of three good files is enough to fail the load. In the last case the
    // full first page makes the loader ask for page 2, which has no route and answers 404.
    std::vector<Case> const cases = {
        {"collapsed file", {GitLabPage(3, 0, R"(,"collapsed":false)") .insert(1, R"({"collapsed":true},)")},
         "GitLab omitted a large diff; import a full local patch to review safely."},
        {"too large file", {GitLabPage(2, 0, R"(,"too_large":true)")},
         "GitLab omitted a large diff; import a full local patch to review safely."},
        {"page not an array", {R"({"message":"x"})"}, "Invalid GitLab diff response"},
        {"page not JSON", {"<html>"}, "Invalid GitLab diff response"},
        {"page failure", {GitLabPage(100)}, "Remote request failed (HTTP 404). Check access and environment credentials."},
    };
    for (auto const& c : cases) {
        // A new host for each case keeps the pages of one case from answering the next.
        FakeReviewHost host;
        RouteGitLab(host);
        for (std::size_t i = 0; i < c.pages.size(); ++i)
            host.Get(mr + "/diffs?per_page=100&page=" + std::to_string(i + 1), 200, c.pages[i]);
        EXPECT_FALSE(Load("https://gitlab.com/group/sub/project/-/merge_requests/5")) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
        ExpectUntouched();
    }
}

TEST_F(LoadRemoteTest, GitLabJoinedDiffIsCappedAtTwentyMebibytes) {
    // Two full pages of 105,000-byte file diffs join to just over 20 MiB.
    // Only the joined size matters here, so the pages come from memory.
    std::string const big(105000, 'x');
    // The limit is 20,971,520 bytes. One page brings 100 * 105,000 = 10,500,000, well below it,
    // and the second brings the total to 21,000,000, which is over even before the header lines
    // are counted.
    std::string page = "[";
    for (int i = 0; i < 100; ++i)
        page += std::string(i ? "," : "") + R"({"old_path":"f","new_path":"f","diff":")" + big + "\"}";
    page += "]";
    std::string mr = std::string("https://gitlab.com/api/v4/projects/group%2Fsub%2Fproject/merge_requests/5");
    int pages = 0;
    auto transport = [&](reviews::application::HttpRequest const& request) {
        // Only the metadata address is matched; every other request gets the big page and is
        // counted. Had the loader gone on to a third page, or to notes and pipelines, the count
        // would be above 2.
        if (request.url == mr) return reviews::application::HttpResponse{200, R"({"sha":"c0ffee"})", ""};
        ++pages;
        return reviews::application::HttpResponse{200, page, ""};
    };
    EXPECT_FALSE(LoadRemote("https://gitlab.com/group/sub/project/-/merge_requests/5", review, error, transport));
    EXPECT_EQ(error, "Combined diff exceeds 20 MB limit");
    EXPECT_EQ(pages, 2);
    ExpectUntouched();
}

TEST_F(LoadRemoteTest, GitLabStopsAtTheHundredthFullPage) {
    FakeReviewHost host;
    RouteGitLab(host);
    std::string mr = kGitLabProject;
    // Page 101 is routed as well, so that a request for it would be answered and counted. Page 1
    // holds f100.txt to f199.txt, page 2 starts at f200.txt, and so on. The 10,000 tiny diffs stay
    // far below the size limit, so only the file limit can stop the load.
    for (int page = 1; page <= 101; ++page)
        host.Get(mr + "/diffs?per_page=100&page=" + std::to_string(page), 200, GitLabPage(100, page * 100));
    EXPECT_FALSE(Load("https://gitlab.com/group/sub/project/-/merge_requests/5"));
    EXPECT_EQ(error, "Review exceeds the supported file limit");
    EXPECT_EQ(host.server().CountRequests(mr + "/diffs"), 100u);
    ExpectUntouched();
}

void RouteBitbucket(FakeReviewHost& host) {
    std::string pr = "/2.0/repositories/team/service/pullrequests/9";
    host.Get(pr, 200,
             R"({"title":"BB","description":"Desc","state":"OPEN","author":{"display_name":"Ann Lee"},)"
             R"("source":{"commit":{"hash":"5ource"}},"destination":{"commit":{"hash":"de5t"}}})");
    // The diff answers with a redirect, as the host does.
    host.Route("GET", pr + "/diff", CannedResponse{302, "", {"Location: /signed/diff?sig=1"}});
    // The Location above is relative, so the follow-up request comes back to this same host.
    host.Get("/signed/diff?sig=1", 200, kDiff);
    // Covers three comment shapes: content.raw wins over body, body is used when there is no
    // content, and an entry with neither is left out.
    host.Get(pr + "/comments?pagelen=100", 200,
             R"({"values":[{"content":{"raw":"Raw text"},"body":"ignored"},{"body":"Plain body"},)"
             R"({"content":{"html":"<p>no raw</p>"}}]})");
    host.Get("/2.0/repositories/team/service/commit/5ource/statuses?pagelen=100", 200,
             R"({"values":[{"state":"SUCCESSFUL","name":"ci"}]})");
}

TEST_F(LoadRemoteTest, BitbucketFollowsTheDiffRedirectAndReadsRawComments) {
    FakeReviewHost host;
    RouteBitbucket(host);
    ::setenv("BITBUCKET_TOKEN", "bb-secret", 1);
    ASSERT_TRUE(Load("https://bitbucket.org/team/service/pull-requests/9/overview")) << error;
    // The signed target appears as a request of its own, straight after the diff, because the
    // transport follows the redirect before the loader moves on.
    EXPECT_EQ(Targets(host.Requests()),
              "GET /2.0/repositories/team/service/pullrequests/9\n"
              "GET /2.0/repositories/team/service/pullrequests/9/diff\n"
              "GET /signed/diff?sig=1\n"
              "GET /2.0/repositories/team/service/pullrequests/9/comments?pagelen=100\n"
              "GET /2.0/repositories/team/service/commit/5ource/statuses?pagelen=100\n");
    EXPECT_EQ(review.author, "Ann Lee");
    EXPECT_EQ(review.head, "5ource");
    EXPECT_EQ(review.base, "de5t");
    EXPECT_EQ(review.diff, kDiff);
    EXPECT_EQ(review.discussion, "Raw text\n\n---\n\nPlain body\n\n---\n\n");
    EXPECT_EQ(review.checks, "Reported pipelines/statuses (up to 100):\nSUCCESSFUL ci\n");
}

TEST_F(LoadRemoteTest, ChecksThatAreNotAListKeepTheNotice) {
    FakeReviewHost host;
    RouteBitbucket(host);
    // An object without a values list is not the same as an empty list: the checks keep their
    // "unavailable" notice instead of saying that none were reported.
    host.Get("/2.0/repositories/team/service/commit/5ource/statuses?pagelen=100", 200, R"({"size":0})");
    host.Get("/2.0/repositories/team/service/pullrequests/9/comments?pagelen=100", 200, R"({"values":"x"})");
    ASSERT_TRUE(Load("https://bitbucket.org/team/service/pull-requests/9")) << error;
    EXPECT_EQ(review.checks, "Checks unavailable; inspect the host before deciding.");
    // Comments that arrive with a good status but without a list give an empty discussion, not a
    // notice.
    EXPECT_EQ(review.discussion, "");
}

TEST_F(LoadRemoteTest, FailuresLeaveTheReviewAlone) {
    struct Case {
        char const* name;
        std::string meta;
        int metaStatus;
        std::string diff;
        std::string message;
    };
    std::string const goodMeta = R"({"title":"T","head":{"sha":"h3ad"}})";
    // The cases go from metadata to diff, in the order the loader reads them. A numeric sha is not
    // converted to text and counts as missing. The malformed diff announces 3 lines on each side
    // but holds only one.
    std::vector<Case> const cases = {
        {"metadata refused", goodMeta, 401, kDiff,
         "Remote request failed (HTTP 401). Check access and environment credentials."},
        {"metadata not JSON", "<html>", 200, kDiff, "Invalid review metadata response"},
        {"metadata not an object", "[]", 200, kDiff, "Invalid review metadata response"},
        {"no head", R"({"title":"T","head":{"ref":"main"}})", 200, kDiff,
         "The host did not return a head revision; this review cannot be safely persisted."},
        {"head not text", R"({"title":"T","head":{"sha":12}})", 200, kDiff,
         "The host did not return a head revision; this review cannot be safely persisted."},
        {"empty diff", goodMeta, 200, "",
         "No reviewable file diff returned; the host may have omitted or limited this change."},
        {"malformed diff", goodMeta, 200, "--- a/f\n+++ b/f\n@@ -1,3 +1,3 @@\n-x\n",
         "No reviewable file diff returned; the host may have omitted or limited this change."},
    };
    for (auto const& c : cases) {
        FakeReviewHost host;
        // Only metadata and diff are routed here, since trouble with discussion or checks would
        // not fail a load.
        host.Get("/repos/octo/repo/pulls/7", c.metaStatus, c.meta);
        host.Route("GET", "/repos/octo/repo/pulls/7", CannedResponse{200, c.diff}, "application/vnd.github.diff");
        EXPECT_FALSE(Load("https://github.com/octo/repo/pull/7")) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
        ExpectUntouched();
    }
    // Two dots in place of a repository name would climb out of the path. The error names the path
    // and not the connection, so the address is turned down before anything is sent.
    EXPECT_FALSE(Load("https://github.com/octo/../pull/7"));
    EXPECT_EQ(error, "Invalid repository path");
    ExpectUntouched();
}

TEST_F(LoadRemoteTest, AnEmptyTransportThrows) {
    // The empty braces make an empty std::function, and calling one throws. The loader lets that
    // exception through instead of turning it into an error text.
    EXPECT_THROW(LoadRemote("https://github.com/o/r/pull/1", review, error, {}), std::bad_function_call);
    ExpectUntouched();
}

}  // namespace
