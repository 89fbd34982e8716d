/*
 * Drives PublishReview against a fake host and checks both the outcome and the exact requests
 * sent. HostedReview builds the input, the fake host is given its replies, a token goes into the
 * environment, and the recorded requests are then compared. Publishing first fetches the hosted
 * head and compares it with the reviewed one, then posts the feedback and, on GitLab and
 * Bitbucket, a separate decision when there is one. The order matters because a stale head or a
 * bad anchor must stop the process before anything is posted.
 */
#include "reviews/application/review_service.h"
#include "reviews/support/fake_review_host.h"
#include "reviews/support/review_fixture.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace {

using reviews::application::PublishReview;
using reviews::application::SendHttp;
using reviews::domain::FocusFinding;
using reviews::domain::Review;
using reviews::domain::ReviewComment;
using reviewtest::FakeReviewHost;
using reviewtest::ReceivedRequest;
namespace json = boost::json;

constexpr char kDiff[] = "--- a/src/a.c\n+++ b/src/a.c\n@@ -10,3 +10,3 @@\n ctx\n-old\n+new\n end\n";

// Gives a review that can be published as it stands; tests then change the one field they are
// about. The URL must be one that ParseReviewUrl accepts.
Review HostedReview(std::string const& url) {
    Review review;
    std::string error;
    // This has to be EXPECT, since ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_TRUE(reviews::application::ParseReviewUrl(url, review.ref, error)) << error;
    review.title = "Tighten checks";
    review.head = "h3ad";
    review.diff = kDiff;
    review.files = reviews::application::ParseUnifiedDiff(review.diff);
    review.files[0].reviewed = true;
    review.summary = "Summary.";
    review.decision = "Comment";
    review.comments.push_back(ReviewComment{"src/a.c", "New side", 11, false, false});
    review.comments.push_back(ReviewComment{"src/a.c", "Old side", 11, true, false});
    // A resolved comment may point at a file and line the diff lacks. It must not trip the anchor
    // check or be sent inline, but it still appears in the posted text.
    review.comments.push_back(ReviewComment{"src/gone.c", "Settled", 99, false, true});
    // Findings and the raw AI answer are local: the expected text has an empty AI section, and
    // neither string may reach the host.
    review.findings.push_back(FocusFinding{"critical", "src/a.c", "AI only", 11, false});
    review.aiResponse = "raw AI answer";
    return review;
}

// Mirrors the Markdown export with one difference: the decision line reads "Review decision" and
// loses its "(not submitted)" note. Comments appear on both sides, including the resolved one.
std::string ReviewText(std::string const& url, std::string const& decision) {
    return "# Review: Tighten checks\n\n" + url + "\n\nHead: `h3ad`\n\nReview decision: **" + decision +
           "**\n\nSummary.\n\n## Files\n- [x] src/a.c\n\n## Draft comments\n"
           "\n### src/a.c:11 (new) [open]\n\nNew side\n"
           "\n### src/a.c:11 (old) [open]\n\nOld side\n"
           "\n### src/gone.c:99 (new) [resolved]\n\nSettled\n"
           "\n## AI focus suggestions (unverified)\n";
}

// One line per request in arrival order, so a single comparison catches missing, extra and swapped
// calls.
std::string Targets(std::vector<ReceivedRequest> const& requests) {
    std::string out;
    for (auto const& request : requests) out += request.method + " " + request.target + "\n";
    return out;
}

constexpr char kGitHubUrl[] = "https://github.com/octo/repo/pull/7";
constexpr char kGitHubPr[] = "/repos/octo/repo/pulls/7";
constexpr char kGitLabUrl[] = "https://gitlab.com/group/project/-/merge_requests/5";
// GitLab takes the whole project path as one URL segment, so the slash in group/project must
// arrive as %2F.
constexpr char kGitLabMr[] = "/api/v4/projects/group%2Fproject/merge_requests/5";
constexpr char kBitbucketUrl[] = "https://bitbucket.org/team/service/pull-requests/9";
constexpr char kBitbucketPr[] = "/2.0/repositories/team/service/pullrequests/9";

class PublishReviewTest : public reviewtest::ReviewEnvironmentTest {
protected:
    // Shared by the tests as the output argument of PublishReview, so a loop checks the text only
    // right after the call that set it.
    std::string error;
};

TEST_F(PublishReviewTest, GitHubPostsOneReviewWithInlineComments) {
    FakeReviewHost host;
    // The sha served here must equal the head set in HostedReview, or publishing stops after this
    // request.
    host.Get(kGitHubPr, 200, R"({"head":{"sha":"h3ad"}})");
    host.Post(std::string(kGitHubPr) + "/reviews", 200);
    ::setenv("GITHUB_TOKEN", "gh-secret", 1);
    Review review = HostedReview(kGitHubUrl);
    ASSERT_TRUE(PublishReview(review, error, SendHttp)) << error;

    auto requests = host.Requests();
    EXPECT_EQ(Targets(requests), "GET /repos/octo/repo/pulls/7\nPOST /repos/octo/repo/pulls/7/reviews\n");
    // Only these three headers are compared, on the GET as well as the POST. Others, such as Host,
    // depend on the HTTP client and the fake server's address.
    for (auto const& request : requests) {
        std::vector<std::string> ours;
        for (auto const& header : request.headers)
            if (header.starts_with("Authorization") || header.starts_with("Content-Type") || header.starts_with("Accept"))
                ours.push_back(header);
        EXPECT_EQ(ours, (std::vector<std::string>{"Authorization: Bearer gh-secret", "Content-Type: application/json",
                                                  "Accept: application/json"}));
    }
    // The body is compared as serialized text, and Boost.JSON keeps insertion order, so the order
    // of keys here is part of the expectation. Comments on the new side map to RIGHT and on the
    // old side to LEFT; the resolved one is absent from the array.
    json::object expected{
        {"commit_id", "h3ad"},
        {"body", ReviewText(kGitHubUrl, "Comment")},
        {"event", "COMMENT"},
        {"comments", json::array{json::object{{"path", "src/a.c"}, {"line", 11}, {"side", "RIGHT"}, {"body", "New side"}},
                                 json::object{{"path", "src/a.c"}, {"line", 11}, {"side", "LEFT"}, {"body", "Old side"}}}}};
    EXPECT_EQ(requests[1].body, json::serialize(expected));
}

TEST_F(PublishReviewTest, GitHubDecisionsBecomeEvents) {
    struct Case {
        char const* decision;
        char const* event;
    };
    // Both spellings of a decision give the same event. Matching is exact, so lower-case "approve"
    // falls back to COMMENT and cannot approve by accident.
    for (auto c : std::vector<Case>{{"Approve", "APPROVE"},
                                    {"Approved", "APPROVE"},
                                    {"Request changes", "REQUEST_CHANGES"},
                                    {"Changes requested", "REQUEST_CHANGES"},
                                    {"Pending", "COMMENT"},
                                    {"approve", "COMMENT"}}) {
        // A new host for each case starts with no recorded requests, so back() below is the POST
        // of this case.
        FakeReviewHost host;
        host.Get(kGitHubPr, 200, R"({"head":{"sha":"h3ad"}})");
        host.Post(std::string(kGitHubPr) + "/reviews", 200);
        ::setenv("GITHUB_TOKEN", "t", 1);
        Review review = HostedReview(kGitHubUrl);
        review.decision = c.decision;
        ASSERT_TRUE(PublishReview(review, error, SendHttp)) << c.decision << ": " << error;
        auto body = json::parse(host.Requests().back().body);
        EXPECT_EQ(body.at("event").as_string(), c.event) << c.decision;
        // The event is mapped, but the text keeps the decision as the user chose it, even for
        // "Pending".
        EXPECT_NE(std::string(body.at("body").as_string()).find(std::string("Review decision: **") + c.decision + "**\n"),
                  std::string::npos);
    }
}

// For each case the GET is the only request allowed, which proves that both checks finish before
// the first POST.
TEST_F(PublishReviewTest, NothingIsPostedWhenTheHeadMovedOrAnchorsAreBroken) {
    std::string const drift =
        "The hosted head revision changed or could not be verified. Reload and review the new changes before "
        "publishing.";
    std::string const anchor = "A draft comment has an invalid diff anchor; repair it before publishing.";
    struct Case {
        char const* name;
        std::string meta;
        // Optional edit of the valid review; null leaves it as built, for cases where only the
        // served metadata is wrong.
        std::function<void(Review&)> change;
        std::string message;
    };
    // The head must match exactly: "h3aD" fails on case and "h3ad0" fails although it begins with
    // the reviewed head. Metadata that cannot be read counts as a changed head, not as permission
    // to go on.
    std::vector<Case> const cases = {
        {"head differs by one character", R"({"head":{"sha":"h3aD"}})", nullptr, drift},
        {"head longer", R"({"head":{"sha":"h3ad0"}})", nullptr, drift},
        {"head missing", R"({"head":{}})", nullptr, drift},
        {"metadata not JSON", "<html>", nullptr, drift},
        {"comment on a line outside the diff", R"({"head":{"sha":"h3ad"}})",
         [](Review& r) { r.comments.push_back({"src/a.c", "x", 99, false, false}); }, anchor},
        {"comment on a removed line's number without old", R"({"head":{"sha":"h3ad"}})",
         [](Review& r) { r.comments.push_back({"src/a.c", "x", 13, false, false}); }, anchor},
        {"comment on line 0", R"({"head":{"sha":"h3ad"}})",
         [](Review& r) { r.comments.push_back({"src/a.c", "x", 0, false, false}); }, anchor},
        {"empty comment", R"({"head":{"sha":"h3ad"}})",
         [](Review& r) { r.comments.push_back({"src/a.c", "", 11, false, false}); }, anchor},
        {"no files", R"({"head":{"sha":"h3ad"}})",
         [](Review& r) {
             r.files.clear();
             r.comments = {{"src/a.c", "x", 11, false, false}};
         },
         anchor},
    };
    for (auto const& c : cases) {
        FakeReviewHost host;
        host.Get(kGitHubPr, 200, c.meta);
        // The POST would succeed if it were sent, so a wrongly sent one appears in the recorded
        // targets.
        host.Post(std::string(kGitHubPr) + "/reviews", 200);
        ::setenv("GITHUB_TOKEN", "t", 1);
        Review review = HostedReview(kGitHubUrl);
        // Calling an empty std::function throws std::bad_function_call, hence the test.
        if (c.change) c.change(review);
        EXPECT_FALSE(PublishReview(review, error, SendHttp)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
        EXPECT_EQ(Targets(host.Requests()), "GET /repos/octo/repo/pulls/7\n") << c.name;
    }
}

// These conditions can be decided from the review and the environment alone, so not even the GET
// may go out.
TEST_F(PublishReviewTest, RefusedBeforeAnyRequest) {
    struct Case {
        char const* name;
        std::string url;
        std::string head;
        std::string decision;
        bool token;
        std::string message;
    };
    std::string const notHosted = "Only hosted reviews with a known head revision can be submitted.";
    std::vector<Case> const cases = {
        {"local patch", "file:///tmp/change.patch", "h3ad", "Comment", true, notHosted},
        {"no head", kGitHubUrl, "", "Comment", true, notHosted},
        {"GitLab request for changes", kGitLabUrl, "h3ad", "Request changes", true,
         "Formal request-changes submission is not supported for this host. Choose Comment to publish feedback or "
         "use the host website."},
        {"no token", kBitbucketUrl, "h3ad", "Approve", false,
         "Set the host token environment variable before publishing."},
    };
    for (auto const& c : cases) {
        // Environment variables belong to the process and outlast an iteration, so tokens from the
        // previous case must not decide this one.
        Clear();
        FakeReviewHost host;
        // The case without a token sets the variable to an empty string, which has to count the
        // same as having none.
        if (c.token) {
            for (char const* name : {"GITHUB_TOKEN", "GITLAB_TOKEN", "BITBUCKET_TOKEN"}) ::setenv(name, "t", 1);
        } else {
            ::setenv("BITBUCKET_TOKEN", "", 1);
        }
        // Built from the GitHub URL because the helper expects its URL to parse, which the file
        // address would not. Only ref.url is replaced afterwards; the other parsed fields still
        // describe GitHub, so the GitLab refusal has to follow from the URL.
        Review review = HostedReview(kGitHubUrl);
        review.ref.url = c.url;
        review.head = c.head;
        review.decision = c.decision;
        EXPECT_FALSE(PublishReview(review, error, SendHttp)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
        EXPECT_TRUE(host.Requests().empty()) << c.name;
    }
    // A default review has neither a URL nor a head and gets the same refusal as a local patch.
    EXPECT_FALSE(PublishReview(Review{}, error, SendHttp));
    EXPECT_EQ(error, notHosted);
}

TEST_F(PublishReviewTest, GitLabPostsANoteThenTheApproval) {
    FakeReviewHost host;
    host.Get(kGitLabMr, 200, R"({"sha":"h3ad"})");
    host.Post(std::string(kGitLabMr) + "/notes", 201);
    // The approval is a separate call on GitLab and comes after the note, so the feedback is in
    // place before the approval counts.
    host.Post(std::string(kGitLabMr) + "/approve", 201);
    ::setenv("GITLAB_TOKEN", "gl", 1);
    Review review = HostedReview(kGitLabUrl);
    review.decision = "Approved";
    ASSERT_TRUE(PublishReview(review, error, SendHttp)) << error;
    auto requests = host.Requests();
    EXPECT_EQ(Targets(requests), "GET " + std::string(kGitLabMr) + "\nPOST " + kGitLabMr + "/notes\nPOST " + kGitLabMr +
                                     "/approve\n");
    // GitLab gets no inline comments here; both line comments travel inside the text of the single
    // note.
    EXPECT_EQ(requests[1].body, json::serialize(json::object{{"body", ReviewText(kGitLabUrl, "Approved")}}));
    // Sending the sha ties the approval to the checked revision, so GitLab can refuse it if the
    // branch moves between the GET and this call.
    EXPECT_EQ(requests[2].body, R"({"sha":"h3ad"})");
    EXPECT_EQ(requests[2].Header("Authorization"), "Bearer gl");
}

TEST_F(PublishReviewTest, BitbucketPostsACommentThenTheDecision) {
    struct Case {
        char const* decision;
        char const* decisionPath;  // empty: feedback only
    };
    for (auto c : std::vector<Case>{{"Request changes", "/request-changes"}, {"Approve", "/approve"}, {"Comment", ""}}) {
        FakeReviewHost host;
        host.Get(kBitbucketPr, 200, R"({"source":{"commit":{"hash":"h3ad"}}})");
        host.Post(std::string(kBitbucketPr) + "/comments", 201);
        // Both decision paths are served in every case, so choosing the wrong one shows up as a
        // different target list.
        host.Post(std::string(kBitbucketPr) + "/request-changes", 200);
        host.Post(std::string(kBitbucketPr) + "/approve", 200);
        ::setenv("BITBUCKET_TOKEN", "bb", 1);
        Review review = HostedReview(kBitbucketUrl);
        review.decision = c.decision;
        ASSERT_TRUE(PublishReview(review, error, SendHttp)) << c.decision << ": " << error;
        auto requests = host.Requests();
        std::string expected = "GET " + std::string(kBitbucketPr) + "\nPOST " + kBitbucketPr + "/comments\n";
        if (*c.decisionPath) expected += "POST " + std::string(kBitbucketPr) + c.decisionPath + "\n";
        EXPECT_EQ(Targets(requests), expected) << c.decision;
        EXPECT_EQ(requests[1].body,
                  json::serialize(json::object{{"content", json::object{{"raw", ReviewText(kBitbucketUrl, c.decision)}}}}));
        // "Comment" sends only two requests, so index 2 exists only when there is a decision path.
        if (*c.decisionPath) {
            EXPECT_EQ(requests[2].body, "{}");
        }
    }
}

TEST_F(PublishReviewTest, PostFailuresSayWhatWasPublished) {
    FakeReviewHost host;
    host.Get(kBitbucketPr, 200, R"({"source":{"commit":{"hash":"h3ad"}}})");
    host.Post(std::string(kBitbucketPr) + "/comments", 201);
    // The comment succeeds and the decision fails, leaving the review half published. The error
    // must warn against publishing again, since that would post the feedback twice.
    host.Post(std::string(kBitbucketPr) + "/request-changes", 409);
    ::setenv("BITBUCKET_TOKEN", "bb", 1);
    Review review = HostedReview(kBitbucketUrl);
    review.decision = "Changes requested";
    EXPECT_FALSE(PublishReview(review, error, SendHttp));
    EXPECT_EQ(error,
              "Feedback was published, but the review decision failed. Do not publish again: inspect the host and "
              "retry the decision there. Remote request failed (HTTP 409). Check access and environment credentials.");

    // Registering the path again replaces its earlier reply. Now the feedback itself fails, so the
    // message carries no warning about published text.
    host.Post(std::string(kBitbucketPr) + "/comments", 403);
    EXPECT_FALSE(PublishReview(review, error, SendHttp));
    EXPECT_EQ(error, "Remote request failed (HTTP 403). Check access and environment credentials.");
    // Still 1 from the first attempt: when the feedback is rejected, the decision must not be
    // sent.
    EXPECT_EQ(host.server().CountRequests(std::string(kBitbucketPr) + "/request-changes"), 1u);
}

TEST_F(PublishReviewTest, ADecisionLookalikeInTheTitleDoesNotMoveTheDecisionLine) {
    FakeReviewHost host;
    host.Get(kGitLabMr, 200, R"({"sha":"h3ad"})");
    host.Post(std::string(kGitLabMr) + "/notes", 201);
    ::setenv("GITLAB_TOKEN", "gl", 1);
    Review review = HostedReview(kGitLabUrl);
    // The title contains the same words as the exported decision line, so a plain search for the
    // first "Local decision:" would rewrite the heading instead.
    review.title = "Local decision: none";
    ASSERT_TRUE(PublishReview(review, error, SendHttp)) << error;
    std::string text(json::parse(host.Requests()[1].body).at("body").as_string());
    EXPECT_TRUE(text.starts_with("# Review: Local decision: none\n\n"));
    // The blank lines around the text make sure that the real decision line was changed, not just
    // some mention of it.
    EXPECT_NE(text.find("\n\nReview decision: **Comment**\n\n"), std::string::npos);
    EXPECT_EQ(text.find("(not submitted)"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(PublishReviewTest, Latin1TextInDraftsStillGivesValidJsonBodies) {
    struct Case {
        char const* url;
        char const* metadata;
        std::string target;
        std::string post;
    };
    Case const cases[] = {
        {kGitHubUrl, R"({"head":{"sha":"h3ad"}})", kGitHubPr, std::string(kGitHubPr) + "/reviews"},
        {kGitLabUrl, R"({"sha":"h3ad"})", kGitLabMr, std::string(kGitLabMr) + "/notes"},
        {kBitbucketUrl, R"({"source":{"commit":{"hash":"h3ad"}}})", kBitbucketPr, std::string(kBitbucketPr) + "/comments"},
    };
    for (auto const& c : cases) {
        FakeReviewHost host;
        host.Get(c.target, 200, c.metadata);
        host.Post(c.post, 200);
        for (char const* name : {"GITHUB_TOKEN", "GITLAB_TOKEN", "BITBUCKET_TOKEN"}) ::setenv(name, "t", 1);
        Review review = HostedReview(c.url);
        // Mixes lone 0xE9 bytes, which are Latin-1 and invalid as UTF-8, with a proper two-byte é.
        // The comment below does the same with 0xEF and a four-byte emoji.
        review.summary = "R\xE9sum\xE9 \xC3\xA9";
        review.comments[0].body = "Na\xEFve \xF0\x9F\x99\x82";
        ASSERT_TRUE(PublishReview(review, error, SendHttp)) << c.url << ": " << error;

        auto requests = host.Requests();
        // Must be ASSERT, because the checks below index requests[1]. The decision is "Comment",
        // so each host gets one GET and one POST.
        ASSERT_EQ(requests.size(), 2u) << c.url;
        boost::system::error_code ec;
        // Boost.JSON rejects invalid UTF-8 by default, so a clean parse also shows that the bad
        // bytes are gone.
        json::parse(requests[1].body, ec);
        EXPECT_FALSE(ec) << c.url << ": " << ec.message();
        // Each bad byte becomes U+FFFD (EF BF BD) while the valid é stays unchanged. Replacing too
        // much would damage good text, and dropping bytes would hide that something was lost.
        EXPECT_NE(requests[1].body.find("R\xEF\xBF\xBDsum\xEF\xBF\xBD \xC3\xA9"), std::string::npos) << c.url;
        EXPECT_NE(requests[1].body.find("Na\xEF\xBF\xBDve \xF0\x9F\x99\x82"), std::string::npos) << c.url;
    }
}

}  // namespace
