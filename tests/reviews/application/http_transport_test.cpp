/*
 * Sends real requests through SendHttp to small servers on the loopback interface and checks what
 * reached them, what came back and when the transport refuses. The fixture installs the test
 * certificate file before each test so that HTTPS to these servers is accepted; a server built
 * with false as its second argument speaks plain HTTP. SendHttp reports transport trouble in the
 * error field, and Request turns a response into a body or an error message. The last tests feed
 * Request and the text helpers fixed values and need no server.
 */
#include "reviews/application/review_service.h"
#include "reviews/application/service_helpers.h"
#include "reviews/support/loopback_server.h"
#include "reviews/support/review_fixture.h"
#include "reviews/support/test_certificates.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <atomic>

namespace {

using reviews::application::CredentialsAllowed;
using reviews::application::HttpRequest;
using reviews::application::HttpResponse;
using reviews::application::SendHttp;
using reviewtest::CannedResponse;
using reviewtest::LoopbackServer;
using reviewtest::ReceivedRequest;

class HttpTransportTest : public reviewtest::ReviewEnvironmentTest {
protected:
    void SetUp() override {
        ReviewEnvironmentTest::SetUp();
        reviews::application::ReviewEndpoints endpoints;
        // The endpoint settings are shared by later SendHttp calls and not tied to one request.
        // They are set again for each test because one test below replaces them with defaults.
        endpoints.caFile = reviewtest::LoopbackCertificates().caFile;
        reviews::application::SetReviewEndpoints(endpoints);
    }
};

TEST_F(HttpTransportTest, GetSendsHeadersInOrderWithTheUserAgent) {
    LoopbackServer server([](ReceivedRequest const&) { return CannedResponse{200, "hello"}; });
    HttpRequest request;
    request.url = server.Origin() + "/repos/o/r/pulls/1";
    request.headers = {"Authorization: Bearer secret-token", "Accept: application/json"};
    HttpResponse response = SendHttp(request);
    EXPECT_EQ(response.error, "");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "hello");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/repos/o/r/pulls/1");
    EXPECT_EQ(requests[0].Header("User-Agent"), "Brisquel-Review/1.0");
    EXPECT_EQ(requests[0].Header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(requests[0].Header("Accept"), "application/json");
    // Gives the index of the first header with this prefix, or the largest size_t if there is
    // none. A missing Authorization would therefore fail the comparison below, and the checks
    // above already prove that Accept is there.
    auto position = [&](std::string_view name) {
        for (std::size_t i = 0; i < requests[0].headers.size(); ++i)
            if (requests[0].headers[i].starts_with(name)) return i;
        return std::size_t(-1);
    };
    EXPECT_LT(position("Authorization:"), position("Accept:"));
}

TEST_F(HttpTransportTest, PostSendsTheExactBodyAndDoesNotFollowRedirects) {
    LoopbackServer server([](ReceivedRequest const& request) {
        // If the redirect were followed, the status would be 200 and the server would have seen
        // two requests.
        if (request.target == "/moved") return CannedResponse{200, "followed"};
        return CannedResponse{302, "", {"Location: /moved"}};
    });
    HttpRequest request;
    request.url = server.Origin() + "/post";
    request.method = "POST";
    // The explicit length keeps the zero byte in the middle, where a plain C string would stop
    // after 10 bytes. The 16 bytes are 10 of JSON, the zero, the 4 of "tail" and the literal's own
    // terminator, so a transport that measures the body with strlen would send too little.
    request.body = std::string("{\"a\":\"\xc3\xa9\"}\0tail", 16);
    request.headers = {"Content-Type: application/json"};
    HttpResponse response = SendHttp(request);
    EXPECT_EQ(response.error, "");
    EXPECT_EQ(response.status, 302);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, request.body);

    std::string body;
    std::string error;
    // Sends the request once more through the wrapper, which treats the unfollowed 302 as a
    // failure because it lies outside 200 to 299.
    EXPECT_FALSE(reviews::application::Request(request, SendHttp, body, error));
    EXPECT_EQ(error, "Remote request failed (HTTP 302). Check access and environment credentials.");
}

TEST_F(HttpTransportTest, GetFollowsAtMostThreeHttpsRedirects) {
    // /hop/N redirects to /hop/N-1; /hop/0 answers.
    LoopbackServer server([](ReceivedRequest const& request) {
        // Skips the five characters of "/hop/", so "/hop/3" gives 3.
        int hop = std::stoi(request.target.substr(5));
        if (hop == 0) return CannedResponse{200, "arrived"};
        return CannedResponse{301, "", {"Location: /hop/" + std::to_string(hop - 1)}};
    });
    HttpRequest three;
    three.url = server.Origin() + "/hop/3";
    // Goes 3, 2, 1, 0: three redirects and four requests, which is just within the limit.
    HttpResponse response = SendHttp(three);
    EXPECT_EQ(response.error, "");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "arrived");

    HttpRequest four;
    four.url = server.Origin() + "/hop/4";
    response = SendHttp(four);
    EXPECT_NE(response.error, "");
    // The one visit to /hop/0 is from the first call. The second call would need a fourth redirect
    // to get there and gives up before it.
    EXPECT_EQ(server.CountRequests("/hop/0"), 1u);
}

TEST_F(HttpTransportTest, RedirectToPlainHttpIsRefused) {
    LoopbackServer plain([](ReceivedRequest const&) { return CannedResponse{200, "plain"}; }, false);
    // The handler holds a reference to the plain server, so that one is declared first and
    // destroyed last.
    LoopbackServer server([&](ReceivedRequest const&) {
        return CannedResponse{302, "", {"Location: " + plain.Origin() + "/x"}};
    });
    HttpRequest request;
    request.url = server.Origin() + "/start";
    HttpResponse response = SendHttp(request);
    EXPECT_NE(response.error, "");
    // An error alone could also come from a failed exchange; the empty list proves that the plain
    // server was never sent a request.
    EXPECT_TRUE(plain.Requests().empty());
}

TEST_F(HttpTransportTest, AuthorizationIsNotCarriedToAnotherOriginOnRedirect) {
    // Both servers share an address but listen on different ports, which is enough to make them
    // different origins.
    LoopbackServer other([](ReceivedRequest const&) { return CannedResponse{200, "diff text"}; });
    LoopbackServer server([&](ReceivedRequest const&) {
        return CannedResponse{302, "", {"Location: " + other.Origin() + "/signed"}};
    });
    HttpRequest request;
    request.url = server.Origin() + "/diff";
    request.headers = {"Authorization: Bearer secret-token", "Accept: application/json"};
    HttpResponse response = SendHttp(request);
    EXPECT_EQ(response.body, "diff text");
    ASSERT_EQ(other.Requests().size(), 1u);
    // The header was given as a ready-made line, so the transport itself has to drop it when the
    // redirect leaves the first origin. The first server still has to receive it.
    EXPECT_FALSE(other.Requests()[0].HasHeader("Authorization"));
    EXPECT_TRUE(server.Requests()[0].HasHeader("Authorization"));
}

TEST_F(HttpTransportTest, BodyIsCappedAtTwentyMebibytes) {
    // A body of exactly the limit is accepted, and one more byte is an error, so the limit itself
    // is inclusive.
    std::string const exact(reviews::application::kMaxResponseBytes, 'x');
    LoopbackServer server([&](ReceivedRequest const& request) {
        return CannedResponse{200, request.target == "/exact" ? exact : exact + "y"};
    });
    HttpRequest request;
    request.url = server.Origin() + "/exact";
    HttpResponse response = SendHttp(request);
    EXPECT_EQ(response.error, "");
    EXPECT_EQ(response.body.size(), exact.size());

    request.url = server.Origin() + "/over";
    response = SendHttp(request);
    EXPECT_NE(response.error, "");
    std::string body = "untouched";
    std::string error;
    // On a transport error Request leaves the caller's body as it was, so a cut-off download can't
    // be mistaken for content.
    EXPECT_FALSE(reviews::application::Request(request, SendHttp, body, error));
    EXPECT_EQ(body, "untouched");
    EXPECT_NE(error, "");
}

TEST_F(HttpTransportTest, UntrustedCertificateAndRefusedConnectionsAreTransportErrors) {
    LoopbackServer server([](ReceivedRequest const&) { return CannedResponse{200, "secret"}; });
    reviews::application::SetReviewEndpoints({});  // system trust store only
    HttpRequest request;
    request.url = server.Origin() + "/x";
    HttpResponse response = SendHttp(request);
    EXPECT_NE(response.error, "");
    // Status 0 means that no HTTP answer was received. The certificate is checked before any
    // content is passed on, so the body stays empty too.
    EXPECT_EQ(response.status, 0);
    EXPECT_EQ(response.body, "");

    int port = 0;
    {
        // Takes a port from a server that is shut down at the end of this block, which leaves an
        // address where the connection is refused.
        LoopbackServer closed([](ReceivedRequest const&) { return CannedResponse{}; });
        port = closed.port();
    }
    request.url = "https://127.0.0.1:" + std::to_string(port) + "/";
    response = SendHttp(request);
    EXPECT_NE(response.error, "");
    EXPECT_EQ(response.status, 0);
}

TEST_F(HttpTransportTest, CredentialsGoOverPlainHttpOnlyToLoopback) {
    struct Case {
        char const* url;
        std::vector<std::string> headers;
        bool allowed;
    };
    std::vector<Case> const cases = {
        {"https://api.example.com/x", {"Authorization: Bearer t"}, true},
        {"http://127.0.0.1:11434/v1/chat/completions", {"Authorization: Bearer t"}, true},
        {"http://127.9.8.7/x", {"x-api-key: k"}, true},
        {"http://[::1]:8080/x", {"Authorization: Bearer t"}, true},
        {"http://localhost/x", {"Authorization: Bearer t"}, true},
        {"http://api.example.com/x", {"Content-Type: application/json"}, true},
        {"http://api.example.com/x", {"Authorization: Bearer t"}, false},
        {"HTTP://api.example.com/x", {"authorization: Bearer t"}, false},
        {"http://api.example.com/x", {"X-Api-Key: k"}, false},
        {"http://128.0.0.1/x", {"Authorization: Bearer t"}, false},
        {"http://127.0.0.1.example.com/x", {"Authorization: Bearer t"}, false},
        {"http://localhost.example.com/x", {"Authorization: Bearer t"}, false},
        {"http://127.0.0.1@example.com/x", {"Authorization: Bearer t"}, false},
        {"http://example.com#@127.0.0.1/x", {"Authorization: Bearer t"}, false},
        {"ftp://127.0.0.1/x", {"Authorization: Bearer t"}, false},
    };
    for (auto const& c : cases) EXPECT_EQ(CredentialsAllowed(c.url, c.headers), c.allowed) << c.url;

    // The transport refuses before any connection is made.
    HttpRequest request;
    // Names under .invalid are reserved and never resolve, so no real host could receive the token
    // even if this check broke.
    request.url = "http://api.example.invalid/x";
    request.headers = {"Authorization: Bearer t"};
    HttpResponse response = SendHttp(request);
    EXPECT_NE(response.error, "");
    EXPECT_EQ(response.status, 0);
}

TEST_F(HttpTransportTest, CredentialsOverPlainHttpToLoopbackAreSent) {
    LoopbackServer plain([](ReceivedRequest const&) { return CannedResponse{200, "ok"}; }, false);
    HttpRequest request;
    request.url = plain.Origin() + "/v1/chat/completions";
    request.method = "POST";
    request.headers = {"Authorization: Bearer local"};
    // Shows that the loopback exception also holds in the transport, and that the header arrives
    // unchanged instead of being silently dropped.
    EXPECT_EQ(SendHttp(request).status, 200);
    ASSERT_EQ(plain.Requests().size(), 1u);
    EXPECT_EQ(plain.Requests()[0].Header("Authorization"), "Bearer local");
}

TEST_F(HttpTransportTest, LoopbackAddressesBypassProxies) {
    int closedPort = 0;
    {
        LoopbackServer closed([](ReceivedRequest const&) { return CannedResponse{}; }, false);
        closedPort = closed.port();
    }
    // Nothing listens on this port any more, so a request that went through the proxy would fail
    // and show up as an error below.
    std::string proxy = "http://127.0.0.1:" + std::to_string(closedPort);
    ::setenv("http_proxy", proxy.c_str(), 1);
    ::setenv("https_proxy", proxy.c_str(), 1);
    LoopbackServer secure([](ReceivedRequest const&) { return CannedResponse{200, "direct"}; });
    LoopbackServer plain([](ReceivedRequest const&) { return CannedResponse{200, "direct"}; }, false);
    // Runs once over HTTPS and once over plain HTTP, because each scheme has its own proxy
    // variable.
    for (auto const* server : {&secure, &plain}) {
        HttpRequest request;
        request.url = server->Origin() + "/v1/chat/completions";
        HttpResponse response = SendHttp(request);
        EXPECT_EQ(response.error, "") << request.url;
        EXPECT_EQ(response.body, "direct") << request.url;
    }
}

TEST_F(HttpTransportTest, ConcurrentFirstCallsShareOneInitialisation) {
    LoopbackServer server([](ReceivedRequest const&) { return CannedResponse{200, "ok"}; });
    // The threads only count their successes, and the check runs on the main thread after all have
    // been joined. The joins also keep the captured server and counter alive for as long as a
    // thread uses them.
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            HttpRequest request;
            request.url = server.Origin() + "/";
            if (SendHttp(request).status == 200) ++ok;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(ok, 4);
}

TEST(ReviewRequestRunner, SuccessIsAnyStatusFrom200To299) {
    struct Case {
        std::int64_t status;
        bool ok;
    };
    // Tests both edges of the range from each side, plus 0, the status of a response that never
    // arrived. A failure must leave the body at "before".
    for (auto [status, ok] : std::vector<Case>{{199, false}, {200, true}, {204, true}, {299, true}, {300, false}, {0, false}}) {
        HttpResponse canned{status, "payload", ""};
        std::string body = "before";
        std::string error;
        bool result = reviews::application::Request(
            HttpRequest{}, [&](HttpRequest const&) { return canned; }, body, error);
        EXPECT_EQ(result, ok) << status;
        if (ok) {
            EXPECT_EQ(body, "payload");
        } else {
            EXPECT_EQ(body, "before");
            EXPECT_EQ(error, "Remote request failed (HTTP " + std::to_string(status) +
                                 "). Check access and environment credentials.");
        }
    }
    std::string body;
    std::string error;
    // A transport error takes priority over the status: even with 200 the call fails, the error
    // text is passed on unchanged and the body is not filled in.
    EXPECT_FALSE(reviews::application::Request(
        HttpRequest{}, [](HttpRequest const&) { return HttpResponse{200, "x", "Couldn't connect to server"}; }, body,
        error));
    EXPECT_EQ(error, "Couldn't connect to server");
    EXPECT_EQ(body, "");
    // An empty transport is not reported as a failed request; the exception from the empty
    // std::function reaches the caller.
    EXPECT_THROW(reviews::application::Request(HttpRequest{}, {}, body, error), std::bad_function_call);
}

TEST(ReviewServiceHelpers, EncodeComponentKeepsOnlyUnreservedBytes) {
    using reviews::application::EncodeComponent;
    // Letters, digits, hyphen, underscore and dot stay as they are, while the slash is encoded so
    // that a path can serve as a single segment.
    EXPECT_EQ(EncodeComponent("group/sub-group/my_project.v2"), "group%2Fsub-group%2Fmy_project.v2");
    // The tilde is encoded as well, and a space becomes %20 and not a plus sign.
    EXPECT_EQ(EncodeComponent("a~b c+d"), "a%7Eb%20c%2Bd");
    // Encoding works byte by byte, so the two UTF-8 bytes of the accented letter give two escapes.
    EXPECT_EQ(EncodeComponent("caf\xc3\xa9"), "caf%C3%A9");
}

TEST(ReviewServiceHelpers, TextReadsOnlyStringMembersOfObjects) {
    auto value = boost::json::parse(R"({"s":"text","n":5,"z":null,"b":true,"o":{}})");
    using reviews::application::Text;
    EXPECT_EQ(Text(value, "s"), "text");
    // Other types are not converted to text: the number 5 gives an empty string, just like a
    // missing key. Callers therefore can't tell the two apart, which is how a numeric value ends
    // up being treated as absent.
    for (char const* key : {"n", "z", "b", "o", "missing"}) EXPECT_EQ(Text(value, key), "") << key;
    // A value that is not an object at all also gives an empty string instead of throwing, even
    // when the array holds the name asked for.
    EXPECT_EQ(Text(boost::json::parse("[\"s\"]"), "s"), "");
}

}  // namespace
