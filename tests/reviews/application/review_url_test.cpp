/*
 * Checks which web addresses ParseReviewUrl turns into a ReviewRef and which it refuses. An
 * accepted address yields the host, repository, number, a canonical URL without its tail and the
 * base for API calls. A refusal leaves the output untouched and gives one of two errors, depending
 * on whether the shape of the address or the repository path is wrong. The web and API hosts come
 * from shared settings, which one test replaces.
 */
#include "reviews/application/review_service.h"
#include "reviews/support/review_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using reviews::application::ParseReviewUrl;
using reviews::domain::ReviewRef;

class ReviewUrlTest : public reviewtest::ReviewEnvironmentTest {};

TEST_F(ReviewUrlTest, AcceptedAddresses) {
    struct Case {
        std::string text;
        // 0 is GitHub, 1 is GitLab and 2 is Bitbucket.
        std::int32_t host;
        std::string repository;
        std::string number;
        std::string url;
        std::string apiBase;
    };
    // Whatever follows the number, be it a further path, a query or a fragment, is dropped from
    // the stored URL. For the address ending in merge_requests/x the last split has no number, so
    // the parser falls back to the earlier one and gets g/p and 3.
    std::vector<Case> const cases = {
        {"https://github.com/octo-org/my.repo_1/pull/42", 0, "octo-org/my.repo_1", "42",
         "https://github.com/octo-org/my.repo_1/pull/42", "https://api.github.com/repos/"},
        {"https://github.com/o/r/pull/42/files", 0, "o/r", "42", "https://github.com/o/r/pull/42",
         "https://api.github.com/repos/"},
        {"https://github.com/o/r/pull/42?diff=split", 0, "o/r", "42", "https://github.com/o/r/pull/42",
         "https://api.github.com/repos/"},
        {"https://github.com/o/r/pull/42#discussion_r1", 0, "o/r", "42", "https://github.com/o/r/pull/42",
         "https://api.github.com/repos/"},
        {"https://github.com/o/r/pull/10/", 0, "o/r", "10", "https://github.com/o/r/pull/10",
         "https://api.github.com/repos/"},
        {"https://gitlab.com/group/sub/subsub/project/-/merge_requests/7", 1, "group/sub/subsub/project", "7",
         "https://gitlab.com/group/sub/subsub/project/-/merge_requests/7", "https://gitlab.com/api/v4/projects/"},
        {"https://gitlab.com/g/p/-/merge_requests/7/diffs?commit_id=1#x", 1, "g/p", "7",
         "https://gitlab.com/g/p/-/merge_requests/7", "https://gitlab.com/api/v4/projects/"},
        // The longest project path that still leaves a number wins.
        {"https://gitlab.com/g/-/merge_requests/1/-/merge_requests/2", 1, "g/-/merge_requests/1", "2",
         "https://gitlab.com/g/-/merge_requests/1/-/merge_requests/2", "https://gitlab.com/api/v4/projects/"},
        {"https://gitlab.com/g/p/-/merge_requests/3/-/merge_requests/x", 1, "g/p", "3",
         "https://gitlab.com/g/p/-/merge_requests/3", "https://gitlab.com/api/v4/projects/"},
        {"https://bitbucket.org/team/service/pull-requests/9/overview", 2, "team/service", "9",
         "https://bitbucket.org/team/service/pull-requests/9", "https://api.bitbucket.org/2.0/repositories/"},
        // The tail may hold anything but a line end.
        {"https://github.com/o/r/pull/5?q=\xc3\xa9 x", 0, "o/r", "5", "https://github.com/o/r/pull/5",
         "https://api.github.com/repos/"},
    };
    for (auto const& c : cases) {
        ReviewRef ref;
        // Success must not write to the error string, so callers cannot use an empty string as the
        // sign of success unless they cleared it themselves.
        std::string error = "untouched";
        ASSERT_TRUE(ParseReviewUrl(c.text, ref, error)) << c.text << ": " << error;
        EXPECT_EQ(error, "untouched");
        EXPECT_EQ(ref.host, c.host) << c.text;
        EXPECT_EQ(ref.repository, c.repository) << c.text;
        EXPECT_EQ(ref.number, c.number) << c.text;
        EXPECT_EQ(ref.url, c.url) << c.text;
        EXPECT_EQ(ref.apiBase, c.apiBase) << c.text;
    }
}

TEST_F(ReviewUrlTest, RefusedAddresses) {
    // Matching is strict: https only, exact host in lower case, no outer spaces, and a number
    // without a leading zero. After the number only "/", "?" or "#" may start a tail, so "1x" and
    // "1 " fail, and a line end is refused even inside a fragment.
    std::vector<std::string> const unrecognised = {
        "",
        "http://github.com/o/r/pull/1",
        "github.com/o/r/pull/1",
        " https://github.com/o/r/pull/1",
        "https://github.com/o/r/pull/1 ",
        "https://github.com/o/r/pull/01",
        "https://github.com/o/r/pull/0",
        "https://github.com/o/r/pull/-1",
        "https://github.com/o/r/pull/1x",
        "https://github.com/o/r/pull/",
        "https://github.com/o/r/pulls/1",
        "https://github.com/o/r/x/pull/1",
        "https://github.com/o%20x/r/pull/1",
        "https://GitHub.com/o/r/pull/1",
        "https://github.com.evil.example/o/r/pull/1",
        "https://github.com/o/r/pull/1\n",
        "https://github.com/o/r/pull/1#a\rb",
        "https://gitlab.com/-/merge_requests/1",
        "https://gitlab.com/g/p/merge_requests/1",
        "https://gitlab.com/g p/-/merge_requests/1",
        "https://bitbucket.org/t/r/pull/1",
        "https://bitbucket.org/t/r/pull-requests/007",
        "file:///tmp/patch.diff",
    };
    for (auto const& text : unrecognised) {
        ReviewRef ref;
        // A value set beforehand shows that a refused address does not overwrite the caller's
        // reference.
        ref.number = "kept";
        std::string error;
        EXPECT_FALSE(ParseReviewUrl(text, ref, error)) << text;
        EXPECT_NE(error.find("GitHub pull request"), std::string::npos) << text;
        EXPECT_NE(error.find("HTTPS"), std::string::npos) << text;
        EXPECT_EQ(ref.number, "kept");
    }
    // These have the right shape but a repository path that could lead an API request elsewhere: a
    // "." or empty segment, or ".." anywhere, even within a name as in a..b. A single dot inside a
    // name, as in my.repo_1, is accepted above.
    std::vector<std::string> const unsafe = {
        "https://github.com/../r/pull/1",
        "https://github.com/o/../pull/1",
        "https://github.com/o/a..b/pull/1",
        "https://github.com/o/./pull/1",
        "https://github.com/./r/pull/1",
        "https://gitlab.com/g//p/-/merge_requests/1",
        "https://gitlab.com/g/../p/-/merge_requests/1",
        "https://gitlab.com/g/./p/-/merge_requests/1",
        "https://gitlab.com/./-/merge_requests/1",
        "https://bitbucket.org/t/./pull-requests/1",
    };
    for (auto const& text : unsafe) {
        ReviewRef ref;
        std::string error;
        EXPECT_FALSE(ParseReviewUrl(text, ref, error)) << text;
        EXPECT_EQ(error, "Invalid repository path") << text;
        EXPECT_TRUE(ref.url.empty());
    }
}

TEST_F(ReviewUrlTest, HostsComeFromTheSettings) {
    // Each endpoint is a bare host with an optional port; the parser adds the scheme and the API
    // path. gitLabWeb is not set, so GitLab addresses keep their usual host while their API calls
    // go to the new one.
    reviews::application::ReviewEndpoints endpoints;
    endpoints.gitHubWeb = "git.example.test";
    endpoints.gitHubApi = "127.0.0.1:8443";
    endpoints.gitLabApi = "127.0.0.1:9443";
    reviews::application::SetReviewEndpoints(endpoints);
    ReviewRef ref;
    std::string error;
    ASSERT_TRUE(ParseReviewUrl("https://git.example.test/o/r/pull/3", ref, error));
    EXPECT_EQ(ref.url, "https://git.example.test/o/r/pull/3");
    EXPECT_EQ(ref.apiBase, "https://127.0.0.1:8443/repos/");
    // The configured web host replaces github.com instead of joining it, so the usual address is
    // now refused.
    EXPECT_FALSE(ParseReviewUrl("https://github.com/o/r/pull/3", ref, error));
    ASSERT_TRUE(ParseReviewUrl("https://gitlab.com/g/p/-/merge_requests/3", ref, error));
    EXPECT_EQ(ref.apiBase, "https://127.0.0.1:9443/api/v4/projects/");
}

TEST_F(ReviewUrlTest, LongAddressesParseWithoutDeepRecursion) {
    std::string path;
    // Gives 200,001 path segments in 400,001 characters. A parser that recursed per segment, or
    // backtracked through each possible split, would run out of stack or time.
    for (int i = 0; i < 200000; ++i) path += "a/";
    path += "p";
    std::string text = "https://gitlab.com/" + path + "/-/merge_requests/12#" + std::string(1 << 20, 'x');
    ReviewRef ref;
    std::string error;
    // A second thread may have a smaller stack than the main one, depending on the platform, which
    // makes deep recursion fail sooner. The lambda captures by reference, so the thread must be
    // joined before the results are read and before these locals go away.
    std::thread worker([&] { EXPECT_TRUE(ParseReviewUrl(text, ref, error)); });
    worker.join();
    EXPECT_EQ(ref.repository, path);
    EXPECT_EQ(ref.number, "12");
}

}  // namespace
