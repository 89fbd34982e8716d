// The sharing server's address is read so that the host and the port used
// are exactly the ones typed.

#include "terminal/model/websocket_url.h"

#include <gtest/gtest.h>

using terminal::model::ParseWebSocketUrl;
using terminal::model::WebSocketUrlProblem;

TEST(WebSocketUrl, HostAndPortAreTheOnesTyped) {
    struct Case {
        std::string url;
        // The port is text without leading zeros, while hostHeader keeps what was typed: ":08080"
        // gives port "8080" but header "relay.example:08080". An empty port, as in
        // "relay.example:", takes the scheme's default (80 for ws, 443 for wss) and drops the
        // colon from the header. IPv6 brackets stay in the header and are removed from host. The
        // target is never empty: no path gives "/", and a bare "?x=1" gives "/?x=1".
        std::string host, port, hostHeader, target;
        bool secure, address, loopback;
    };
    const Case cases[] = {
        // A name that begins like an address stays a name, with its own port.
        {"ws://127.0.0.1.nip.io:18791/a", "127.0.0.1.nip.io", "18791", "127.0.0.1.nip.io:18791", "/a", false, false,
         false},
        {"ws://127.0.0.1.evil.example/agent", "127.0.0.1.evil.example", "80", "127.0.0.1.evil.example", "/agent", false,
         false, false},
        {"ws://1.2.3.4x:9/", "1.2.3.4x", "9", "1.2.3.4x:9", "/", false, false, false},
        {"ws://127.0.0.1:18791/a", "127.0.0.1", "18791", "127.0.0.1:18791", "/a", false, true, true},
        {"ws://127.8.9.10/a", "127.8.9.10", "80", "127.8.9.10", "/a", false, true, true},
        {"ws://10.0.0.8:8787/agent", "10.0.0.8", "8787", "10.0.0.8:8787", "/agent", false, true, false},
        {"wss://relay.example/agent?room=7&x", "relay.example", "443", "relay.example", "/agent?room=7&x", true, false,
         false},
        {"WSS://Relay.Example:8443", "Relay.Example", "8443", "Relay.Example:8443", "/", true, false, false},
        {"ws://relay.example?x=1", "relay.example", "80", "relay.example", "/?x=1", false, false, false},
        {"ws://relay.example:/a", "relay.example", "80", "relay.example", "/a", false, false, false},
        {"ws://relay.example:08080/a", "relay.example", "8080", "relay.example:08080", "/a", false, false, false},
        {"ws://[::1]:8787/agent", "::1", "8787", "[::1]:8787", "/agent", false, true, true},
        {"ws://[::ffff:127.0.0.1]/a", "::ffff:127.0.0.1", "80", "[::ffff:127.0.0.1]", "/a", false, true, true},
        {"wss://[2001:db8::1]/a", "2001:db8::1", "443", "[2001:db8::1]", "/a", true, true, false},
        {"ws://localhost:8787/agent", "localhost", "8787", "localhost:8787", "/agent", false, false, true},
        {"ws://LocalHost./agent", "LocalHost.", "80", "LocalHost.", "/agent", false, false, true},
        {"ws://localhost.example/agent", "localhost.example", "80", "localhost.example", "/agent", false, false, false},
        // Shorthands of 127.0.0.1 are names here: not taken for this computer.
        {"ws://127.1:5/", "127.1", "5", "127.1:5", "/", false, false, false},
    };
    for (const Case& c : cases) {
        // Starts as a failure value, so the None check below proves that a successful parse resets
        // it.
        WebSocketUrlProblem problem = WebSocketUrlProblem::Fragment;
        const auto url = ParseWebSocketUrl(c.url, problem);
        // Stops the test here on a refusal, because the checks below dereference the result.
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(problem, WebSocketUrlProblem::None) << c.url;
        EXPECT_EQ(url->host, c.host) << c.url;
        EXPECT_EQ(url->port, c.port) << c.url;
        EXPECT_EQ(url->hostHeader, c.hostHeader) << c.url;
        EXPECT_EQ(url->target, c.target) << c.url;
        EXPECT_EQ(url->secure, c.secure) << c.url;
        EXPECT_EQ(url->address, c.address) << c.url;
        EXPECT_EQ(url->loopback, c.loopback) << c.url;
    }
}

TEST(WebSocketUrl, RefusedWithTheirReason) {
    const std::pair<std::string, WebSocketUrlProblem> cases[] = {
        {"", WebSocketUrlProblem::NotWebSocket},
        {"https://relay.example/", WebSocketUrlProblem::NotWebSocket},
        {"ws:/agent", WebSocketUrlProblem::NotWebSocket},
        {"relay.example:8787/agent", WebSocketUrlProblem::NotWebSocket},
        {"ws:///agent", WebSocketUrlProblem::NotWebSocket},
        {"ws://relay.example:0/a", WebSocketUrlProblem::NotWebSocket},
        {"ws://relay.example:65536/a", WebSocketUrlProblem::NotWebSocket},
        {"ws://relay.example:99999/a", WebSocketUrlProblem::NotWebSocket},
        {"ws://relay.example:80x/a", WebSocketUrlProblem::NotWebSocket},
        {"ws://127.0.0.1.nip.io:8x/a", WebSocketUrlProblem::NotWebSocket},
        {"ws://%6cocalhost/agent", WebSocketUrlProblem::NotWebSocket},
        {"ws://[v1.future]/agent", WebSocketUrlProblem::NotWebSocket},
        {"ws://user@relay.example/", WebSocketUrlProblem::Credentials},
        {"ws://127.0.0.1:80@relay.example/", WebSocketUrlProblem::Credentials},
        {"ws://127.0.0.1.nip.io@relay.example/", WebSocketUrlProblem::Credentials},
        {"ws://relay.example/agent#part", WebSocketUrlProblem::Fragment},
        {"ws://relay.example/#", WebSocketUrlProblem::Fragment},
    };
    for (const auto& [text, reason] : cases) {
        // Starts as None, the success value, so each row proves that the refusal wrote its reason.
        WebSocketUrlProblem problem = WebSocketUrlProblem::None;
        EXPECT_FALSE(ParseWebSocketUrl(text, problem)) << text;
        EXPECT_EQ(problem, reason) << text;
    }
}
