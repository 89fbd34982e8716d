// The sharing session against a WebSocket server on 127.0.0.1: plain, and
// over TLS with a certificate authority made for the run.

#include "terminal/application/remote_session.h"
#include "terminal/model/base64.h"
#include "support/websocket_server.h"

#include "support/temp_dir.h"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;
using terminal::application::RemoteSession;
using terminal::application::RemoteState;
using terminal::application::RemoteTimeouts;
using terminal::model::RemoteConfig;
using terminal::model::RemoteConfigField;
using testsupport::TestWebSocketServer;

namespace {

// The session and the server work in the background, so tests poll every 5 ms instead of expecting
// a change at once. The condition is tried once more after the deadline, so a change during the
// last sleep still counts. Conditions may have side effects: some callers take a pending resize
// inside theirs.
bool WaitFor(std::function<bool()> const& condition, std::chrono::milliseconds limit = 5s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

// An absent key and a value that is not a string both give "<missing>", so a wrong message shows
// up as a readable mismatch instead of an exception.
std::string Str(boost::json::object const& object, char const* key) {
    const auto* value = object.if_contains(key);
    return value && value->is_string() ? std::string(value->get_string()) : std::string("<missing>");
}

// Objects keep their insertion order when serialized, so tests that compare this text also pin the
// order of the fields.
std::string Json(boost::json::object const& object) { return boost::json::serialize(object); }

// Leaves the token and readOnly at their defaults; tests that need them set them on the returned
// config.
RemoteConfig ConfigFor(std::string url) {
    RemoteConfig config;
    config.serverUrl = std::move(url);
    config.agent = "Builder";
    config.project = "/work/shop";
    config.provider = "anthropic";
    return config;
}

// A session with its remote-input log and a plain server.
struct Shared {
    // The callback stands in for the terminal: it records the bytes and then answers with accept.
    // Bytes are recorded even when the answer is a refusal, so a test can tell a write that was
    // offered and refused from one never offered.
    explicit Shared(RemoteTimeouts timeouts = {}, TestWebSocketServer::Options options = {})
        : server(options),
          session(
              [this](std::string const& bytes) {
                  std::lock_guard<std::mutex> lock(mutex);
                  typed += bytes;
                  return accept.load();
              },
              timeouts) {}

    std::string Url() const { return "ws://127.0.0.1:" + std::to_string(server.Port()) + "/agent"; }

    // Connects, answers the registration and returns the "register" message.
    boost::json::object Register(RemoteConfig config) {
        // Connect returning true means only that the attempt has begun. The session is Connected
        // once the server has sent "registered" with the session's own id, so this waits for that
        // state before returning. It uses EXPECT checks because ASSERT needs a function that
        // returns void.
        std::string error;
        EXPECT_TRUE(session.Connect(config, error)) << error;
        std::optional<boost::json::object> registration = server.NextObject();
        EXPECT_TRUE(registration);
        if (!registration) return {};
        server.SendText(R"({"type":"registered","sessionId":")" + session.Status().sessionId + "\"}");
        EXPECT_TRUE(WaitFor([&] { return session.Status().state == RemoteState::Connected; }))
            << session.Status().message;
        return *registration;
    }

    // Copies under the lock, as the callback may be appending on another thread.
    std::string Typed() {
        std::lock_guard<std::mutex> lock(mutex);
        return typed;
    }
    // Takes the members of a JSON object without their braces and adds the session id, without
    // which the session ignores the message. The body "type":"registered" becomes
    // {"type":"registered","sessionId":"..."}. The body must hold at least one member, because a
    // comma follows it.
    std::string Stamp(std::string body) {
        return "{" + body + R"(,"sessionId":")" + session.Status().sessionId + "\"}";
    }

    // The order of these members matters. The session is declared last, so it is built after
    // everything its callback uses and destroyed before it, while the server is still there to
    // take the goodbye.
    std::mutex mutex;
    std::string typed;
    std::atomic<bool> accept{true};
    TestWebSocketServer server;
    RemoteSession session;
};

}  // namespace

TEST(RemoteSessionValidation, FirstFailingRuleWinsAndBlamesItsField) {
    struct Case {
        std::string url;
        std::string token;
        std::string error;
        RemoteConfigField field;
    };
    const std::string url = "Enter a WebSocket URL without spaces or control characters.";
    const std::string scheme = "Use a valid ws:// or wss:// server URL.";
    const std::string credentials = "Remove credentials from the URL; use the access token field instead.";
    const std::string fragment = "Remove the URL fragment (# and the text after it); it is not sent to the server.";
    const std::string token = "The access token must not contain control characters or line breaks.";
    const std::string clear = "Use wss:// to send an access token; ws:// would send it unencrypted.";
    const Case cases[] = {
        {"", "", url, RemoteConfigField::ServerUrl},
        {"ws://host/a b", "", url, RemoteConfigField::ServerUrl},
        {"ws://host/\x7f", "", url, RemoteConfigField::ServerUrl},
        {"ws://host/a", "tab\there", token, RemoteConfigField::Token},
        {"https://host/agent", "", scheme, RemoteConfigField::ServerUrl},
        {"host:8787/agent", "", scheme, RemoteConfigField::ServerUrl},
        {"ws:/agent", "", scheme, RemoteConfigField::ServerUrl},
        {"ws://user@host/agent", "", credentials, RemoteConfigField::ServerUrl},
        {"wss://user:pw@host/agent", "", credentials, RemoteConfigField::ServerUrl},
        {"ws://host/agent#part", "", fragment, RemoteConfigField::ServerUrl},
        {"ws://host/agent#", "", fragment, RemoteConfigField::ServerUrl},
        {"ws://relay.example/agent", "secret", clear, RemoteConfigField::ServerUrl},
        {"ws://10.0.0.8:8787/agent", "secret", clear, RemoteConfigField::ServerUrl},
        // A name that only begins like 127.0.0.1 is not this computer.
        {"ws://127.0.0.1.nip.io:18791/a", "secret", clear, RemoteConfigField::ServerUrl},
        {"ws://127.0.0.1:80@relay.example/a", "", credentials, RemoteConfigField::ServerUrl},
        {"ws://relay.example:65536/a", "", scheme, RemoteConfigField::ServerUrl},
        {"ws://127.0.0.1:8787/agent", "", "", RemoteConfigField::None},
        {"WSS://relay.example/agent?x=1", "with space", "", RemoteConfigField::None},
        {"ws://127.0.0.9:8787/agent", "secret", "", RemoteConfigField::None},
        {"ws://[::1]:8787/agent", "secret", "", RemoteConfigField::None},
        {"ws://localhost:8787/agent", "secret", "", RemoteConfigField::None},
        {"wss://relay.example/agent", "secret", "", RemoteConfigField::None},
    };
    for (const Case& c : cases) {
        RemoteConfig config;
        config.serverUrl = c.url;
        config.token = c.token;
        // Both outputs start with leftover values, so the rows without an error prove that success
        // clears the text and sets the field to None.
        std::string error = "stale";
        RemoteConfigField field = RemoteConfigField::Token;
        EXPECT_EQ(RemoteSession::ValidateConfig(config, error, &field), c.error.empty()) << c.url;
        EXPECT_EQ(error, c.error) << c.url;
        EXPECT_EQ(field, c.field) << c.url;
    }
}

TEST(RemoteSessionValidation, RefusedConnectChangesNothing) {
    RemoteSession session([](std::string const&) { return true; });
    std::string error;
    EXPECT_FALSE(session.Connect(ConfigFor("http://127.0.0.1/"), error));
    EXPECT_EQ(error, "Use a valid ws:// or wss:// server URL.");
    EXPECT_EQ(session.Status().state, RemoteState::Idle);
    // The id exists before any connection, and a refused Connect leaves it in place.
    EXPECT_EQ(session.Status().sessionId.size(), 32u);
}

TEST(TerminalBytes, StrictBase64) {
    std::string bytes = "stale";
    EXPECT_TRUE(terminal::model::DecodeTerminalBytes("", bytes));
    EXPECT_EQ(bytes, "");
    EXPECT_TRUE(terminal::model::DecodeTerminalBytes(terminal::model::EncodeTerminalBytes("ls -l\r"), bytes));
    EXPECT_EQ(bytes, "ls -l\r");
    // Besides bad lengths, characters and padding, this covers encodings with leftover bits set.
    // "bR==" would decode to "m", whose proper form is "bQ==", and "bHN=" would decode to "ls",
    // properly "bHM=". The last entry is one group of four over the limit of 0x20000 characters.
    for (std::string bad :
         std::vector<std::string>{"bHM=x", "bH=z", "bA==bHM=", "bR==", "bHN=", "b*M=", std::string(0x20004, 'A')}) {
        bytes = "stale";
        EXPECT_FALSE(terminal::model::DecodeTerminalBytes(bad, bytes)) << bad.substr(0, 12);
        // A failed decode empties the output, so a caller cannot go on with bytes from an earlier
        // call.
        EXPECT_EQ(bytes, "");
    }
    // Exactly at the limit is still accepted: 131072 characters, or 98304 bytes.
    EXPECT_TRUE(terminal::model::DecodeTerminalBytes(std::string(0x20000, 'A'), bytes));
}

TEST(RemoteSessionPlain, RegistersWithHistoryThenStreamsOutputInputSizeAndExit) {
    Shared shared;
    // With the five bytes of "hello", 15 bytes more than the history keeps. The "end" at the tail
    // shows later that the oldest bytes were dropped and the newest kept.
    std::string big(RemoteSession::kHistoryLimit + 10, 'x');
    big.replace(big.size() - 3, 3, "end");
    shared.session.Output("hello", 5);  // while idle: history and sequence only
    shared.session.Output(big.data(), big.size());
    shared.session.Resize(30, 100);
    EXPECT_EQ(shared.session.Status().state, RemoteState::Idle);

    RemoteConfig config = ConfigFor(shared.Url());
    config.readOnly = true;
    boost::json::object registration = shared.Register(config);
    // The first 60 characters are 44 of fixed text, up to the opening quote of the id, and then 16
    // of the id's 32.
    EXPECT_EQ(Json(registration).substr(0, 60),
              R"({"type":"register","version":1,"sessionId":")" + shared.session.Status().sessionId.substr(0, 16));
    EXPECT_EQ(Str(registration, "agent"), "Builder");
    EXPECT_EQ(Str(registration, "project"), "/work/shop");
    EXPECT_EQ(Str(registration, "provider"), "anthropic");
    EXPECT_EQ(registration.at("rows").as_int64(), 30);
    EXPECT_EQ(registration.at("cols").as_int64(), 100);
    // The sequence counts Output calls, not bytes: two were made while idle, so the next one goes
    // out as 3.
    EXPECT_EQ(registration.at("sequence").to_number<std::uint64_t>(), 2u);
    EXPECT_TRUE(registration.at("historyTruncated").as_bool());
    EXPECT_TRUE(registration.at("running").as_bool());
    EXPECT_TRUE(registration.at("readOnly").as_bool());
    // History is larger than the input decoder takes: decode it plainly.
    std::string history = terminal::model::DecodeBase64(Str(registration, "history")).value_or("");
    EXPECT_EQ(history.size(), RemoteSession::kHistoryLimit);
    EXPECT_EQ(history.substr(history.size() - 3), "end");
    EXPECT_EQ(shared.session.Status().message, "Connected");

    shared.session.Output("abc", 3);
    auto output = shared.server.NextObject();
    ASSERT_TRUE(output);
    EXPECT_EQ(Json(*output), R"({"type":"output","sequence":3,"data":"YWJj","sessionId":")" +
                                 shared.session.Status().sessionId + "\"}");
    // One byte over the piece size must give two messages: a full piece and then the single "k".
    shared.session.LocalInput(std::string(RemoteSession::kInputPiece + 1, 'k'));
    // The two declarators are evaluated left to right, so first is the earlier message.
    auto first = shared.server.NextObject(), second = shared.server.NextObject();
    ASSERT_TRUE(first && second);
    std::string piece;
    ASSERT_TRUE(terminal::model::DecodeTerminalBytes(Str(*first, "data"), piece));
    EXPECT_EQ(piece.size(), RemoteSession::kInputPiece);
    ASSERT_TRUE(terminal::model::DecodeTerminalBytes(Str(*second, "data"), piece));
    EXPECT_EQ(piece, "k");
    // The size set before connecting travelled inside the registration; a change while connected
    // is a message of its own.
    shared.session.Resize(40, 120);
    auto dimensions = shared.server.NextObject();
    ASSERT_TRUE(dimensions);
    EXPECT_EQ(Json(*dimensions),
              R"({"type":"dimensions","rows":40,"cols":120,"sessionId":")" + shared.session.Status().sessionId + "\"}");
    shared.session.Exit(3);
    auto exit = shared.server.NextObject();
    ASSERT_TRUE(exit);
    EXPECT_EQ(Str(*exit, "type"), "exit");
    EXPECT_EQ(exit->at("exitCode").as_int64(), 3);
}

TEST(RemoteSessionPlain, InputIsTypedAndAcknowledgedOnlyWhenAllowed) {
    Shared shared;
    shared.session.Output("x", 1);
    std::string error;
    // Connects by hand instead of through Register, because this test needs to send input between
    // the registration and its answer.
    ASSERT_TRUE(shared.session.Connect(ConfigFor(shared.Url()), error));
    ASSERT_TRUE(shared.server.NextObject());
    // Input before "registered" gets no answer.
    shared.server.SendText(shared.Stamp(R"("type":"input","data":"bHM=","requestId":"early")"));
    shared.server.SendText(shared.Stamp(R"("type":"registered")"));
    ASSERT_TRUE(WaitFor([&] { return shared.session.Status().state == RemoteState::Connected; }));
    shared.server.SendText(shared.Stamp(R"("type":"input","data":"bHMK","requestId":"r1")"));
    // The first acknowledgement to arrive is the one for "r1", which shows that "early" got none.
    auto ack = shared.server.NextOfType("input_ack");
    ASSERT_TRUE(ack);
    EXPECT_EQ(Json(*ack), R"({"type":"input_ack","requestId":"r1","accepted":true,"sessionId":")" +
                              shared.session.Status().sessionId + "\"}");
    EXPECT_EQ(shared.Typed(), "ls\n");

    struct Case {
        std::string body;
        std::string requestId;
        bool accepted;
    };
    // Bad data is refused but still answered under its request id, so the sender is not left
    // waiting. The last row has no id: its input is typed, and the answer carries an empty one.
    const Case cases[] = {
        {R"("type":"input","data":"bHM=x","requestId":"five")", "five", false},
        {R"("type":"input","data":"bA==bHM=","requestId":"pad")", "pad", false},
        {R"("type":"input","data":7,"requestId":"num")", "num", false},
        {R"("type":"input","requestId":"none")", "none", false},
        {R"("type":"input","data":"bHM=")", "", true},
    };
    for (const Case& c : cases) {
        shared.server.SendText(shared.Stamp(c.body));
        auto answer = shared.server.NextOfType("input_ack");
        ASSERT_TRUE(answer) << c.body;
        EXPECT_EQ(Str(*answer, "requestId"), c.requestId);
        EXPECT_EQ(answer->at("accepted").as_bool(), c.accepted) << c.body;
    }
    // The terminal's own refusal is reported as such.
    shared.accept = false;
    shared.server.SendText(shared.Stamp(R"("type":"input","data":"bHM=","requestId":"full")"));
    auto full = shared.server.NextOfType("input_ack");
    ASSERT_TRUE(full);
    EXPECT_FALSE(full->at("accepted").as_bool());
    // After the exit nothing is typed.
    shared.accept = true;
    shared.session.Exit(0);
    shared.server.SendText(shared.Stamp(R"("type":"input","data":"bHM=","requestId":"late")"));
    auto late = shared.server.NextOfType("input_ack");
    ASSERT_TRUE(late);
    EXPECT_FALSE(late->at("accepted").as_bool());
    // "ls\n" came from r1, the first "ls" from the row without an id and the second from the
    // refused write. The input sent after the exit added nothing, so it was refused before
    // reaching the terminal.
    EXPECT_EQ(shared.Typed(), "ls\nlsls");  // the refused write was still offered
}

TEST(RemoteSessionPlain, ViewOnlyRefusesInputAndIgnoresResize) {
    Shared shared;
    RemoteConfig config = ConfigFor(shared.Url());
    config.readOnly = true;
    shared.Register(config);
    // Sent ahead of the input on purpose: messages are handled in order, so once the input is
    // acknowledged the resize has been dealt with, and finding none pending means it was ignored.
    shared.server.SendText(shared.Stamp(R"("type":"resize","rows":30,"cols":90)"));
    shared.server.SendText(shared.Stamp(R"("type":"input","data":"bHM=","requestId":"v")"));
    auto ack = shared.server.NextOfType("input_ack");
    ASSERT_TRUE(ack);
    EXPECT_FALSE(ack->at("accepted").as_bool());
    EXPECT_EQ(shared.Typed(), "");
    EXPECT_FALSE(shared.session.TakeRemoteResize());
}

TEST(RemoteSessionPlain, ResizeRequestsInRangeOnlyAndMessagesOfOtherSessionsIgnored) {
    Shared shared;
    shared.Register(ConfigFor(shared.Url()));
    // Rows below 2 and columns above 500 are out of range, and a size that is text or absent does
    // not count as one. An error message without this session's id must not end the sharing, and a
    // repeated "registered" or an unknown type has no effect.
    const std::string ignored[] = {
        shared.Stamp(R"("type":"resize","rows":1,"cols":80)"),
        shared.Stamp(R"("type":"resize","rows":24,"cols":501)"),
        shared.Stamp(R"("type":"resize","rows":"24","cols":80)"),
        shared.Stamp(R"("type":"resize","cols":80)"),
        R"({"type":"resize","rows":24,"cols":80,"sessionId":"other"})",
        R"({"type":"error","message":"not yours"})",
        R"({"type":"error","message":"not yours","sessionId":"other"})",
        shared.Stamp(R"("type":"registered")"),
        shared.Stamp(R"("type":"something-new")"),
    };
    for (const std::string& text : ignored) shared.server.SendText(text);
    // A marker message that does get answered shows that the others were handled.
    shared.server.SendText(shared.Stamp(R"("type":"input","data":"","requestId":"mark")"));
    ASSERT_TRUE(shared.server.NextOfType("input_ack"));
    EXPECT_FALSE(shared.session.TakeRemoteResize());
    EXPECT_EQ(shared.session.Status().state, RemoteState::Connected);

    shared.server.SendText(shared.Stamp(R"("type":"resize","rows":2,"cols":500)"));
    shared.server.SendText(shared.Stamp(R"("type":"resize","rows":33,"cols":99)"));
    std::optional<std::pair<int, int>> size;
    // The session may offer both sizes in turn or just the later one, depending on when it is
    // asked. Keeping the last size taken until the 33-row one shows up works either way.
    ASSERT_TRUE(WaitFor([&] {
        auto taken = shared.session.TakeRemoteResize();
        if (taken) size = taken;
        return size && size->first == 33;
    }));
    EXPECT_EQ(size->second, 99);
    // Taking a request clears it, so the same resize is not applied twice.
    EXPECT_FALSE(shared.session.TakeRemoteResize());
    // The exit drops a pending request and refuses later ones.
    shared.server.SendText(shared.Stamp(R"("type":"resize","rows":40,"cols":100)"));
    // Waits until this request has been taken, so that whatever is found after the exit could only
    // come from the 41-row request below.
    ASSERT_TRUE(WaitFor([&] { return shared.session.TakeRemoteResize().has_value(); }));
    shared.session.Exit(0);
    shared.server.SendText(shared.Stamp(R"("type":"resize","rows":41,"cols":100)"));
    shared.server.SendText(shared.Stamp(R"("type":"input","data":"","requestId":"mark2")"));
    ASSERT_TRUE(shared.server.NextOfType("input_ack"));
    EXPECT_FALSE(shared.session.TakeRemoteResize());
}

TEST(RemoteSessionPlain, ServerEndingsGiveTheirMessages) {
    struct Case {
        std::string name;
        // Gets the whole fixture, since a message that should be acted on must be stamped with
        // that session's id.
        std::function<void(Shared&)> act;
        std::string message;
    };
    // The server's own error text becomes the status message as it is, and an error without text
    // leaves the message empty. Malformed JSON and JSON that is not an object share one message.
    // The last row is a single byte over the message limit.
    const Case cases[] = {
        {"error", [](Shared& s) { s.server.SendText(s.Stamp(R"("type":"error","message":"Token expired")")); },
         "Token expired"},
        {"error without text", [](Shared& s) { s.server.SendText(s.Stamp(R"("type":"error")")); }, ""},
        {"not json", [](Shared& s) { s.server.SendText("{nope"); }, "Invalid server message"},
        {"not an object", [](Shared& s) { s.server.SendText("[1,2]"); }, "Invalid server message"},
        {"binary", [](Shared& s) { s.server.SendBinary("\x01\x02"); }, "Expected a JSON text message"},
        {"close", [](Shared& s) { s.server.SendClose(); }, "Server disconnected"},
        {"too big", [](Shared& s) { s.server.SendText(std::string(RemoteSession::kMessageLimit + 1, ' ')); },
         "Server message exceeds limit"},
    };
    for (const Case& c : cases) {
        // Each ending needs a new session and server, because an ended session does not reconnect
        // by itself.
        Shared shared;
        shared.Register(ConfigFor(shared.Url()));
        c.act(shared);
        ASSERT_TRUE(WaitFor([&] { return shared.session.Status().state == RemoteState::Ended; })) << c.name;
        EXPECT_EQ(shared.session.Status().message, c.message) << c.name;
        // An ended session stays ended until the user disconnects.
        shared.session.Output("x", 1);
        EXPECT_EQ(shared.session.Status().message, c.message) << c.name;
        // Disconnect is what leaves the Ended state, and it also clears the message the ending
        // left behind.
        shared.session.Disconnect();
        EXPECT_EQ(shared.session.Status().state, RemoteState::Idle);
        EXPECT_EQ(shared.session.Status().message, "");
    }
}

TEST(RemoteSessionPlain, SecondConnectionRegistersTheSameIdAndSaysGoodbye) {
    Shared shared;
    shared.session.Output("before", 6);
    shared.Register(ConfigFor(shared.Url()));
    // The id belongs to the RemoteSession and not to a connection, so a server can recognise the
    // same terminal when it returns.
    const std::string id = shared.session.Status().sessionId;
    shared.session.Disconnect();
    EXPECT_TRUE(shared.server.WaitClientGone(2s));
    EXPECT_EQ(shared.session.Status().state, RemoteState::Idle);
    // Output between two connections still enters the history and the sequence. The second
    // registration therefore reports sequence 2 and "beforeafter", with nothing lost in the gap.
    shared.session.Output("after", 5);
    boost::json::object again = shared.Register(ConfigFor(shared.Url()));
    EXPECT_EQ(Str(again, "sessionId"), id);
    EXPECT_EQ(again.at("sequence").to_number<std::uint64_t>(), 2u);
    std::string history;
    ASSERT_TRUE(terminal::model::DecodeTerminalBytes(Str(again, "history"), history));
    EXPECT_EQ(history, "beforeafter");
    EXPECT_FALSE(again.at("historyTruncated").as_bool());
}

TEST(RemoteSessionPlain, TokenTravelsAsBearerHeaderToLoopback) {
    Shared shared;
    RemoteConfig config = ConfigFor(shared.Url());
    config.token = "tok en-42";
    shared.Register(config);
    EXPECT_EQ(shared.server.Authorization(), "Bearer tok en-42");
}

TEST(RemoteSessionTimeouts, RegistrationHeartbeatAndConnectLimits) {
    RemoteTimeouts quick;
    // Short limits keep the test fast. The blocks below run out of one limit each: the answer to
    // the registration, traffic after it, and the connection itself.
    quick.registration = 200ms;
    quick.heartbeat = 300ms;
    {
        Shared silent(quick);
        std::string error;
        ASSERT_TRUE(silent.session.Connect(ConfigFor(silent.Url()), error));
        ASSERT_TRUE(WaitFor([&] { return silent.session.Status().state == RemoteState::Ended; }));
        EXPECT_EQ(silent.session.Status().message, "Server did not register the session");
    }
    {
        // This server answers the registration and then sends nothing more, so it is the heartbeat
        // limit that ends the session.
        Shared quiet(quick);
        quiet.Register(ConfigFor(quiet.Url()));
        ASSERT_TRUE(WaitFor([&] { return quiet.session.Status().state == RemoteState::Ended; }));
        EXPECT_EQ(quiet.session.Status().message, "Server heartbeat timed out");
    }
    {
        RemoteTimeouts connect;
        connect.connect = 200ms;
        TestWebSocketServer::Options hang;
        // The server accepts the TCP connection but leaves the WebSocket upgrade unanswered, so
        // the attempt can end only by its time limit.
        hang.answerUpgrade = false;
        Shared hanging(connect, hang);
        std::string error;
        ASSERT_TRUE(hanging.session.Connect(ConfigFor(hanging.Url()), error));
        ASSERT_TRUE(WaitFor([&] { return hanging.session.Status().state == RemoteState::Ended; }));
        // rfind with position 0 tests for a prefix. The text after it comes from the underlying
        // error and is left open.
        EXPECT_EQ(hanging.session.Status().message.rfind("Connection failed: ", 0), 0u)
            << hanging.session.Status().message;
    }
}

TEST(RemoteSessionTimeouts, DisconnectDuringHangingConnectIsPromptAndSilent) {
    TestWebSocketServer::Options hang;
    hang.answerUpgrade = false;
    Shared hanging({}, hang);
    std::string error;
    ASSERT_TRUE(hanging.session.Connect(ConfigFor(hanging.Url()), error));
    // Gives the attempt time to reach the unanswered upgrade, so that Disconnect has to interrupt
    // a wait already under way.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(hanging.session.Status().state, RemoteState::Connecting);
    const auto start = std::chrono::steady_clock::now();
    hanging.session.Disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_EQ(hanging.session.Status().state, RemoteState::Idle);
    // A connect the user called off is not a failure, so no "Connection failed" text may be left.
    EXPECT_EQ(hanging.session.Status().message, "");
}

// A server that went silent (stopped, or its network gone) never answers the
// goodbye: the sharing still ends within the close limit.
TEST(RemoteSessionTimeouts, DisconnectFromASilentServerEndsWithinTheCloseLimit) {
    Shared shared;
    shared.Register(ConfigFor(shared.Url()));
    shared.session.Output("x", 1);
    // Waits until the output has reached the server, so the freeze meets an established connection
    // with nothing left to deliver.
    ASSERT_TRUE(shared.server.NextOfType("output"));
    shared.server.Freeze();
    const auto start = std::chrono::steady_clock::now();
    // Runs on another thread so the test can give up after 3 s. The server is thawed before the
    // final wait, because a Disconnect that was still stuck would block there.
    auto ended = std::async(std::launch::async, [&] { shared.session.Disconnect(); });
    const bool prompt = ended.wait_for(3s) == std::future_status::ready;
    shared.server.Thaw();  // lets a hanging goodbye finish, so the test ends either way
    ended.wait();
    EXPECT_TRUE(prompt);
    // The tighter of the two checks: the wait above only tells a hang from an ending, while this
    // one holds the goodbye to its limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_EQ(shared.session.Status().state, RemoteState::Idle);
    EXPECT_EQ(shared.session.Status().message, "");
}

TEST(RemoteSessionTimeouts, RefusedPortFailsWithConnectionText) {
    int port;
    {
        // Starting a server and destroying it yields a port number that was free a moment ago and
        // has no listener now.
        TestWebSocketServer closed({});
        port = closed.Port();
    }
    RemoteSession session([](std::string const&) { return true; });
    std::string error;
    ASSERT_TRUE(session.Connect(ConfigFor("ws://127.0.0.1:" + std::to_string(port) + "/agent"), error));
    ASSERT_TRUE(WaitFor([&] { return session.Status().state == RemoteState::Ended; }));
    EXPECT_EQ(session.Status().message, "Connection failed: Connection refused");
}

TEST(RemoteSessionLimits, OutboxOverflowEndsTheSharing) {
    TestWebSocketServer::Options hang;
    hang.answerUpgrade = false;
    Shared hanging({}, hang);
    std::string error;
    ASSERT_TRUE(hanging.session.Connect(ConfigFor(hanging.Url()), error));
    // The upgrade is never answered, so nothing can be sent and all output piles up. 80 chunks of
    // 65536 bytes are 5 MiB, the most this test offers; the loop stops as soon as the state
    // changes.
    const std::string chunk(0x10000, 'o');
    for (int i = 0; i < 80 && hanging.session.Status().state == RemoteState::Connecting; ++i)
        hanging.session.Output(chunk.data(), chunk.size());
    // Checked without waiting: the Output call that overflows must itself have ended the session
    // by the time it returns.
    EXPECT_EQ(hanging.session.Status().state, RemoteState::Ended);
    EXPECT_EQ(hanging.session.Status().message, "Remote server is too slow; reconnect to resume sharing");
}

// ---------------------------------------------------------------- TLS

namespace {

// A certificate authority and two server certificates signed by it: one for
// 127.0.0.1 and localhost, one for another name only.
class TestAuthority {
public:
    TestAuthority() {
        const std::string d = dir_.str();
        const std::string script =
            "set -e; cd " + d +
            "; openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=BrisquelTestCA "
            ">/dev/null 2>&1"
            "; for n in good:'subjectAltName=IP:127.0.0.1,DNS:localhost' other:'subjectAltName=DNS:other.invalid'; do "
            "name=${n%%:*}; ext=${n#*:}; printf '%s\\n' \"$ext\" > $name.ext"
            "; openssl req -newkey rsa:2048 -nodes -keyout $name.key -out $name.csr -subj /CN=$name >/dev/null 2>&1"
            "; openssl x509 -req -in $name.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $name.pem -days 2 "
            "-extfile $name.ext >/dev/null 2>&1; done";
        // A constructor cannot use ASSERT, so the result is kept and the test checks Ok() before
        // relying on the files.
        ok_ = std::system(script.c_str()) == 0;
    }
    bool Ok() const { return ok_; }
    std::string Path(std::string const& name) const { return dir_.str() + "/" + name; }

private:
    testsupport::TempDir dir_{"ca"};
    bool ok_ = false;
};

}  // namespace

TEST(RemoteSessionTls, VerifiedCertificateConnectsAndWrongNameFails) {
    TestAuthority authority;
    ASSERT_TRUE(authority.Ok());
    // The system's trust store, as OpenSSL reads it, is the test authority.
    ::setenv("SSL_CERT_FILE", authority.Path("ca.pem").c_str(), 1);

    TestWebSocketServer::Options good{authority.Path("good.pem"), authority.Path("good.key"), true};
    Shared secure({}, good);
    RemoteConfig config = ConfigFor("wss://127.0.0.1:" + std::to_string(secure.server.Port()) + "/agent");
    config.token = "over-tls";
    boost::json::object registration = secure.Register(config);
    EXPECT_EQ(Str(registration, "type"), "register");
    EXPECT_EQ(secure.server.Authorization(), "Bearer over-tls");
    secure.session.Output("tls", 3);
    auto output = secure.server.NextObject();
    ASSERT_TRUE(output);
    EXPECT_EQ(Str(*output, "data"), "dGxz");

    // The same certificate reached by name: the first connection matched its IP entry, this one
    // must match its DNS entry.
    Shared byName({}, good);
    byName.Register(ConfigFor("wss://localhost:" + std::to_string(byName.server.Port()) + "/agent"));

    // Signed by the authority that is trusted at this point, so the chain holds and the host name
    // is the one thing that does not match.
    TestWebSocketServer::Options other{authority.Path("other.pem"), authority.Path("other.key"), true};
    Shared mismatched({}, other);
    std::string error;
    ASSERT_TRUE(mismatched.session.Connect(
        ConfigFor("wss://127.0.0.1:" + std::to_string(mismatched.server.Port()) + "/agent"), error));
    ASSERT_TRUE(WaitFor([&] { return mismatched.session.Status().state == RemoteState::Ended; }));
    EXPECT_EQ(mismatched.session.Status().message.rfind("Connection failed: ", 0), 0u);
    // Nothing at all reached the server, not even the registration: a failed check must stop the
    // client before it sends the history or a token.
    EXPECT_FALSE(mismatched.server.NextText(200ms));

    // An authority the client does not trust is refused as well.
    ::setenv("SSL_CERT_FILE", "/nonexistent/ca.pem", 1);
    // The certificate is the one that worked above and only the trust file has changed. A refusal
    // shows that the trust store is read anew for a later session and not kept from the first.
    Shared untrusted({}, good);
    ASSERT_TRUE(untrusted.session.Connect(
        ConfigFor("wss://127.0.0.1:" + std::to_string(untrusted.server.Port()) + "/agent"), error));
    ASSERT_TRUE(WaitFor([&] { return untrusted.session.Status().state == RemoteState::Ended; }));
    EXPECT_EQ(untrusted.session.Status().message.rfind("Connection failed: ", 0), 0u);
    ::unsetenv("SSL_CERT_FILE");
}
