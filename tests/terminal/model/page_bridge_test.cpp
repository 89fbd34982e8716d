/*
 * Drives a PageBridge from both ends without a browser: strings sent through OnMessage play the
 * page, and FakeHost plays the window around it. FakeHost records what the bridge asks for
 * (scripts, calls with text, timers, posted calls) and lets nothing run until a test fires,
 * answers or runs it, so the order of events is the test's own. A normal conversation goes Start,
 * "loaded", "ready", and then numbered writes and input that are each acknowledged by their
 * number. The PageBridgeTest fixture does the Start and collects failures, notices and
 * acknowledgements, while PageBridgeStartTest cases build their own bridge to control the
 * start-up. A failure is final: tests send more messages after one and expect silence.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "terminal/model/base64.h"
#include "terminal/model/page_bridge.h"

namespace terminal::model {
namespace {

using Timer = PageHost::Timer;
using Outcome = PageHost::ClipboardOutcome;

// The address each accepted message must come from. The bridge compares the whole string: the same
// address with "#x" added is refused.
constexpr const char* kUrl = "file:///app/resources/terminal/index.html";

// The page's host in memory: scripts, timers and deferred calls are recorded
// and run by the test; the clipboard answers from a scripted list.
class FakeHost : public PageHost {
public:
    // A script the bridge asked to run, kept with its callback so that a test can answer it later,
    // as a success or as an error.
    struct Script {
        std::string text;
        std::function<void(bool, const std::string&)> done;
    };

    void RunScript(const std::string& script, std::function<void(bool, const std::string&)> done) override {
        scripts.push_back({script, std::move(done)});
    }
    void CallWithText(const std::string& function, const std::string& text, double number,
                      std::function<void(bool, const std::string&)> done) override {
        calls.push_back({function, text, number, std::move(done)});
    }
    // Nothing counts down here: the map holds the interval last asked for, and starting a timer
    // that already runs just replaces it. Tests read the interval with timers.at() and end the
    // wait with Fire.
    void StartTimer(Timer timer, int ms) override { timers[timer] = ms; }
    void StopTimer(Timer timer) override { timers.erase(timer); }
    bool IsTimerRunning(Timer timer) const override { return timers.count(timer) != 0; }
    void Post(std::function<void()> call) override { posted.push_back(std::move(call)); }
    bool IsShownOnScreen() const override { return shown; }
    void ViewSize(int& width, int& height) const override {
        width = view_width;
        height = view_height;
    }
    void FocusView() override { ++focus_count; }
    void ShowContextMenu(bool has_selection) override { menus.push_back(has_selection); }
    // A busy clipboard uses up one of busy_attempts for each copy or paste tried and leaves the
    // text alone. With busy_attempts at 3, three tries fail and the fourth works.
    Outcome CopyToClipboard(const std::string& text, Selection selection) override {
        if (busy_attempts > 0) {
            --busy_attempts;
            return Outcome::Busy;
        }
        Holding(selection) = text;
        return Outcome::Done;
    }
    Outcome PasteFromClipboard(std::string& text, Selection selection) override {
        if (busy_attempts > 0) {
            --busy_attempts;
            return Outcome::Busy;
        }
        text = Holding(selection);
        return Outcome::Done;
    }
    // Returns a reference because copying writes through it and pasting reads through it.
    std::string& Holding(Selection selection) { return selection == Selection::Primary ? primary : clipboard; }
    // The prefix shows which texts passed through translation: the bridge's own messages arrive
    // with "tr:", while an error from a failed script arrives as it was.
    std::string Translate(const std::string& english) const override { return "tr:" + english; }
    Theme CurrentTheme() const override { return theme; }
    Font TerminalFont() const override { return font; }

    // Fires a running timer as the event loop would.
    bool Fire(PageBridge& bridge, Timer timer) {
        // False means the timer was not running, so an ASSERT_TRUE around Fire also checks that
        // the bridge had started it.
        if (!timers.count(timer)) return false;
        // Erased before the bridge hears of it, since OnTimer may start the same timer again.
        // Erasing afterwards would remove the new one.
        timers.erase(timer);
        bridge.OnTimer(timer);
        return true;
    }
    void RunPosted() {
        // The list is moved out first, so a call that posts another neither disturbs this loop nor
        // runs in it. The new one waits for the next RunPosted.
        auto calls = std::move(posted);
        posted.clear();
        for (auto& call : calls) call();
    }
    // Gives the texts only and drops the callbacks with the scripts. A test that wants to answer a
    // script has to use `scripts` directly.
    std::vector<std::string> TakeScripts() {
        std::vector<std::string> out;
        for (auto& s : scripts) out.push_back(s.text);
        scripts.clear();
        return out;
    }

    // A function called in the page with its text passed as a value, not spliced into a script.
    // Writes and pastes go this way.
    struct Call {
        std::string function;
        std::string text;
        double number = 0;
        std::function<void(bool, const std::string&)> done;
        // `done` is left out because std::function objects cannot be compared with each other.
        // Expected calls in the tests give {} for it.
        bool operator==(const Call& other) const {
            return function == other.function && text == other.text && number == other.number;
        }
    };
    std::vector<Call> TakeCalls() { return std::exchange(calls, {}); }

    std::vector<Script> scripts;
    std::vector<Call> calls;
    std::map<Timer, int> timers;
    std::vector<std::function<void()>> posted;
    std::vector<bool> menus;
    bool shown = true;
    int view_width = 800;
    int view_height = 600;
    int focus_count = 0;
    // How many more clipboard tries answer Busy; copying and pasting, for either selection, draw
    // on the same count.
    int busy_attempts = 0;
    std::string clipboard;
    std::string primary;  // the primary selection
    Theme theme{};
    Font font{"JetBrains Mono", 9.75};
};

std::string B64(const std::string& s) { return EncodeBase64(s); }

// A started bridge on a fake host. `host` is declared before `bridge` because members are
// constructed in that order and destroyed in reverse: the bridge is given a host that exists and
// is gone before it.
class PageBridgeTest : public ::testing::Test {
protected:
    PageBridgeTest() : bridge(host) {
        bridge.on_failure = [this](const std::string& reason) { failures.push_back(reason); };
        bridge.on_notice = [this](const std::string& text) { notices.push_back(text); };
        bridge.on_ready = [this] { ++ready_count; };
        bridge.on_write_acknowledged = [this] { ++acks; };
        // The handlers are in place before Start. The second argument says whether the page can be
        // used; with false, Start leads to a failure instead.
        bridge.Start(kUrl, true);
        // The start-up's liveness check; the start-up tests answer it.
        start_checks = std::exchange(host.scripts, {});
    }

    void Send(const std::string& message) { bridge.OnMessage(message, kUrl); }
    // "loaded" has to come first, as a "ready" before it is ignored. A test that has already sent
    // "loaded" may still call this, because a second one does nothing. The scripts of the
    // handshake are cleared, so later checks see only what the test itself caused.
    void MakeReady() {
        Send("loaded");
        Send("ready");
        host.scripts.clear();
    }

    FakeHost host;
    PageBridge bridge;
    std::vector<FakeHost::Script> start_checks;
    std::vector<std::string> failures;
    std::vector<std::string> notices;
    int ready_count = 0;
    int acks = 0;
};

TEST(BridgeTextTest, Base64RoundTripAndStrictDecoding) {
    for (std::string s : {"", "a", "ab", "abc", "abcd", "\xff\x00\x10 binary"}) {
        EXPECT_EQ(DecodeBase64(EncodeBase64(s)), s);
    }
    EXPECT_EQ(EncodeBase64("hello"), "aGVsbG8=");
    // In order: padding missing, padding in the middle, a single digit before the padding, unused
    // bits that are not zero, a character outside the alphabet, and padding alone. For the fourth,
    // '8' is 60 (111100) and '9' is 61 (111101). One '=' leaves the last two bits unused, so they
    // must be 00, and '9' has 01 there.
    for (const char* bad : {"aGVsbG8", "aGVs=G8=", "a===", "aGVsbG9=", "aGV$bG8=", "===="}) {
        EXPECT_FALSE(DecodeBase64(bad).has_value()) << bad;
    }
    EXPECT_EQ(DecodePagePayload("aGVsbG8="), "hello");
    // Where DecodeBase64 reports bad input as no value, DecodePagePayload gives an empty string,
    // so its caller cannot tell a spoilt payload from an empty one.
    EXPECT_EQ(DecodePagePayload("not base64"), "");
    EXPECT_EQ(DecodePagePayload("aGVs\xc3\xa9G8="), "");  // a non-ASCII character spoils it
}

TEST(BridgeTextTest, FormatsColoursAndFontSizes) {
    EXPECT_EQ(ColourToHex(Colour(0x0a, 0xbc, 0xff)), "#0ABCFF");
    // Points become CSS pixels at 96 to 72: 9.75 * 96 / 72 is 13 exactly, and 10 gives 13.333, cut
    // to two decimals.
    EXPECT_EQ(CssPixels(9.75), "13.00");
    EXPECT_EQ(CssPixels(10), "13.33");
}

TEST(BridgeTextTest, OnlyWebLinksWithAHostAreOpenable) {
    struct Case {
        const char* url;
        bool ok;
    };
    for (const Case& c : std::vector<Case>{{"https://example.org/a?b#c", true},
                                           {"HTTP://example.org", true},
                                           {"http://user@host:8080/x", true},
                                           {"ftp://example.org", false},
                                           {"file:///etc/passwd", false},
                                           {"javascript:alert(1)", false},
                                           {"https:///path-only", false},
                                           {"https://example.org/\nX", false},
                                           {"https://example.org/\r", false},
                                           {"not a url", false}}) {
        EXPECT_EQ(IsOpenableLink(c.url), c.ok) << c.url;
    }
}

TEST_F(PageBridgeTest, HandshakeConfiguresThenAppliesThemeFontAndFocus) {
    host.theme.background = Colour(1, 2, 3);
    host.theme.text = Colour(250, 251, 252);
    host.theme.accent = Colour(0x12, 0x34, 0x56);
    host.theme.dark = false;
    for (int i = 0; i < 16; ++i) host.theme.palette[i] = Colour(i, i, i);
    // Start has already begun the start-up limit, before the page said anything.
    EXPECT_EQ(host.timers.at(Timer::Init), 10000);

    bridge.FocusTerminal();  // wanted before ready: repeated at ready
    host.scripts.clear();
    Send("ready");  // before loaded: ignored
    EXPECT_FALSE(bridge.IsReady());
    Send("loaded");
    // The background has two digits more than the text colour, a 00 after its six. The font name
    // goes as base64, so that no quote or other character in it can end the script's string early.
    EXPECT_EQ(host.TakeScripts(), std::vector<std::string>{"brisquel.configure('#01020300','#FAFBFC','" +
                                                           B64("JetBrains Mono") + "',13.00)"});
    Send("loaded");  // second: ignored
    EXPECT_TRUE(host.scripts.empty());

    Send("ready");
    EXPECT_TRUE(bridge.IsReady());
    EXPECT_FALSE(host.IsTimerRunning(Timer::Init));
    const std::vector<std::string> scripts = host.TakeScripts();
    ASSERT_EQ(scripts.size(), 3u);
    // Palette entry i is Colour(i, i, i), so each position shows its own number (entry 10 is
    // #0A0A0A) and a swapped or missing entry would be seen.
    EXPECT_EQ(scripts[0],
              "brisquel.setTheme('#01020300','#FAFBFC','#123456',false,['#000000','#010101','#020202','#030303',"
              "'#040404','#050505','#060606','#070707','#080808','#090909','#0A0A0A','#0B0B0B','#0C0C0C','#0D0D0D',"
              "'#0E0E0E','#0F0F0F'])");
    // `void` makes the script's value undefined whatever setFont returns, so the host is not
    // handed that return value.
    EXPECT_EQ(scripts[1], "void brisquel.setFont('" + B64("JetBrains Mono") + "',13.00)");
    // The focus asked for before "ready" was remembered, not lost. It comes last, after the theme
    // and the font.
    EXPECT_EQ(scripts[2], "brisquel.focus()");
    EXPECT_EQ(ready_count, 1);
    // A repeated "ready" must not call on_ready again.
    Send("ready");
    EXPECT_EQ(ready_count, 1);
}

TEST_F(PageBridgeTest, MessagesFromOtherPagesOrTooLongAreIgnored) {
    bridge.OnMessage("loaded", "file:///tmp/other.html");
    bridge.OnMessage("loaded", std::string(kUrl) + "#x");
    EXPECT_FALSE(bridge.IsLoaded());
    // The prefix counts towards the limit too: with its 7 characters this message is 7 over.
    std::string huge = "notice:" + std::string(PageBridge::kMaxMessageChars, 'x');
    Send(huge);
    EXPECT_TRUE(notices.empty());
    // The limit counts characters, not bytes.
    std::string wide = "notice:";
    for (std::size_t i = 0; i < (PageBridge::kMaxMessageChars - 7) / 2; ++i) wide += "\xc3\xa9";
    Send(wide);
    EXPECT_EQ(notices.size(), 1u);
}

TEST_F(PageBridgeTest, NeverReadyTimesOut) {
    ASSERT_EQ(start_checks.size(), 1u);
    start_checks[0].done(true, "0");  // the web process is up
    Send("loaded");
    ASSERT_TRUE(host.Fire(bridge, Timer::Init));  // the page said something: another window
    EXPECT_TRUE(failures.empty());
    ASSERT_TRUE(host.Fire(bridge, Timer::Init));  // nothing since, and no answer to the check
    EXPECT_EQ(failures, std::vector<std::string>{"tr:Terminal initialization timed out."});
    // A page that gets ready after the failure was reported does not bring the view back.
    Send("ready");
    EXPECT_FALSE(bridge.IsReady());
}

// A slow start is not a failure: the start-up limit is a limit on a stall.
// Each window in which the page's web process answers the liveness check or
// the page says anything earns another window, up to the last; a window
// without any sign fails the view at its end, and so does the last window
// of a page that answers but never gets ready.
TEST(PageBridgeStartTest, StartUpFailsOnlyWhenItStallsOrNeverGetsReady) {
    // Answer and Refusal finish the open liveness check with success or with a script error,
    // Loaded is a message from the page, and Nothing lets the window pass in silence.
    enum Sign { Answer, Refusal, Loaded, Nothing };
    struct Case {
        const char* name;
        // Silence is judged differently before and after the first sign of life. {Nothing,
        // Nothing, Answer} goes on, as no sign had come yet, while {Answer, Nothing} fails at the
        // end of window 2.
        std::vector<Sign> windows;  // what happens in each window before its end
        bool ready_after;           // the page then says "ready"
        int failed_at;              // the window at whose end it failed; 0: never
    } const cases[] = {
        {"slow but alive", {Answer, Loaded, Answer}, true, 0},
        {"alive, then stalled", {Answer, Loaded, Nothing}, false, 3},
        {"an error is an answer too", {Refusal, Answer}, true, 0},
        {"no answer yet: the process may still be launching", {Nothing, Nothing, Answer}, true, 0},
        {"answered once, then stalled", {Answer, Nothing}, false, 2},
        {"a check unanswered in its window counts in the next", {Loaded, Answer}, true, 0},
        {"answers but never gets ready", {Answer, Answer, Answer, Answer}, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        PageBridge bridge(host);
        // Four windows keep the table short. The last case answers in all four and still fails at
        // the end of the fourth, so answers cannot extend the start-up for ever.
        bridge.init_windows = 4;
        std::vector<std::string> failures;
        int failed_at = 0, window = 0;
        bridge.on_failure = [&](const std::string& reason) {
            failures.push_back(reason);
            // The handler runs inside Fire, while `window` still has the number of the window that
            // is ending.
            failed_at = window;
        };
        bridge.Start(kUrl, true);
        // Checks not yet answered, kept from one window to the next. In {Loaded, Answer} the check
        // sent in the first window is the one answered in the second.
        std::vector<FakeHost::Script> checks;
        auto collect = [&] {
            // The liveness check is the script "0". The others, such as the configure call that
            // follows "loaded", are dropped here unanswered.
            for (FakeHost::Script& script : std::exchange(host.scripts, {}))
                if (script.text == "0") checks.push_back(std::move(script));
            // An unanswered check stays in the list, so a bridge that sent a new one in each
            // window would bring the count to 2.
            EXPECT_LE(checks.size(), 1u) << "one check at a time";
        };
        for (Sign sign : c.windows) {
            ++window;
            collect();
            if (sign == Answer || sign == Refusal) {
                ASSERT_FALSE(checks.empty());
                auto done = std::move(checks.front().done);
                checks.erase(checks.begin());
                done(sign == Answer, sign == Answer ? "0" : "ReferenceError");
            } else if (sign == Loaded) {
                bridge.OnMessage("loaded", kUrl);
            }
            // Whatever came during the window, the timer is still running and with the full
            // length: signs of life are weighed when it fires.
            EXPECT_EQ(host.timers.at(Timer::Init), PageBridge::kInitTimeoutMs);
            ASSERT_TRUE(host.Fire(bridge, Timer::Init));
            // After a failure the start-up timer no longer runs, so the next round's timers.at()
            // would throw.
            if (!failures.empty()) break;
        }
        if (c.ready_after) {
            bridge.OnMessage("loaded", kUrl);
            bridge.OnMessage("ready", kUrl);
        }
        EXPECT_EQ(failed_at, c.failed_at);
        // Readiness and failure exclude each other, which is why each case with failed_at 0 also
        // has ready_after set.
        EXPECT_EQ(bridge.IsReady(), c.failed_at == 0);
        if (c.failed_at) {
            EXPECT_EQ(failures, std::vector<std::string>{"tr:Terminal initialization timed out."});
        }
        EXPECT_FALSE(host.IsTimerRunning(Timer::Init));
    }
}

TEST(PageBridgeStartTest, MissingPageFailsInADeferredCall) {
    FakeHost host;
    std::vector<std::string> failures;
    {
        PageBridge bridge(host);
        bridge.on_failure = [&](const std::string& r) { failures.push_back(r); };
        bridge.Start(kUrl, false);
        // The failure is not reported from within Start; it comes once the posted calls run, when
        // Start has returned to its caller.
        EXPECT_TRUE(failures.empty());
        host.RunPosted();
        EXPECT_EQ(failures, std::vector<std::string>{"tr:Terminal assets or native message bridge are unavailable."});
        // This second Start leaves a call posted in the host, which outlives the bridge. The call
        // must notice that the bridge is gone before it touches it.
        bridge.Start(kUrl, false);
    }
    host.RunPosted();  // the bridge is gone: nothing happens
    EXPECT_EQ(failures.size(), 1u);
}

TEST_F(PageBridgeTest, ProgressAndSimpleEventsNeedReady) {
    std::vector<int> progress;
    std::vector<bool> replay;
    std::vector<int> tabs;
    int cancels = 0;
    bridge.on_task_progress = [&](int p) { progress.push_back(p); };
    bridge.on_replay = [&](bool s) { replay.push_back(s); };
    bridge.on_tab_navigation = [&](int s) { tabs.push_back(s); };
    bridge.on_task_cancel = [&] { ++cancels; };

    // "loaded" alone is not enough: until "ready" these messages are dropped, not kept, and none
    // of them shows up later.
    Send("loaded");
    Send("progress:1");
    Send("replay:start");
    Send("tab:next");
    Send("task:cancel");
    Send("menu:1");
    EXPECT_TRUE(progress.empty() && replay.empty() && tabs.empty() && host.menus.empty());
    EXPECT_EQ(cancels, 0);

    Send("ready");
    // One digit in range is wanted: 0 and 4 pass, while 7, two digits, a letter, nothing at all or
    // a capital in the prefix are ignored.
    for (const char* m :
         {"progress:0", "progress:4", "progress:7", "progress:", "progress:12", "progress:x", "Progress:1"})
        Send(m);
    EXPECT_EQ(progress, (std::vector<int>{0, 4}));
    Send("replay:start");
    Send("replay:end");
    EXPECT_EQ(replay, (std::vector<bool>{true, false}));
    Send("tab:next");
    Send("tab:previous");
    // The handler gets a step and not a position: 1 for the next tab, -1 for the previous one.
    EXPECT_EQ(tabs, (std::vector<int>{1, -1}));
    Send("task:cancel");
    EXPECT_EQ(cancels, 1);
    Send("menu:0");
    Send("menu:1");
    // Only 0 and 1 are understood. Another digit opens no menu, rather than counting as true.
    Send("menu:2");
    EXPECT_EQ(host.menus, (std::vector<bool>{false, true}));
}

TEST_F(PageBridgeTest, AgentStateSplitsAtTheFirstColonWithinSixtyThreeCharacters) {
    std::vector<std::pair<std::string, std::string>> states;
    bridge.on_agent_state = [&](const std::string& k, const std::string& v) { states.emplace_back(k, v); };
    MakeReady();
    Send("agent-state:claude:ready");
    // The rest after the first colon belongs to the value, colons included: the key is "codex" and
    // the value "a:b".
    Send("agent-state:codex:a:b");
    Send("agent-state:nocolon");
    // The colon counts as well: 30 + 1 + 32 is 63.
    Send("agent-state:" + std::string(30, 'k') + ":" + std::string(32, 'v'));  // 63: accepted
    Send("agent-state:" + std::string(30, 'k') + ":" + std::string(33, 'v'));  // 64: ignored
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[0], (std::pair<std::string, std::string>{"claude", "ready"}));
    EXPECT_EQ(states[1], (std::pair<std::string, std::string>{"codex", "a:b"}));
    EXPECT_EQ(states[2].second.size(), 32u);
}

TEST_F(PageBridgeTest, TitlesAreDecoded) {
    std::vector<std::string> titles;
    bridge.on_title = [&](const std::string& t) { titles.push_back(t); };
    Send("loaded");
    // Before "ready" a title is dropped, so "early" is missing from the list below.
    Send("title:" + B64("early"));
    MakeReady();
    Send("title:" + B64("caf\xc3\xa9"));
    // Not base64, so it decodes to an empty string, and the handler is still called with that
    // empty title.
    Send("title:???");
    EXPECT_EQ(titles, (std::vector<std::string>{"caf\xc3\xa9", ""}));
}

TEST_F(PageBridgeTest, SizeMessagesAreValidatedAndCountBeforeReady) {
    std::vector<std::vector<int>> sizes;
    bridge.on_size = [&](int r, int c, int w, int h) { sizes.push_back({r, c, w, h}); };
    struct Case {
        const char* message;
        bool accepted;
    };
    // Accepted are 2 to 1000 columns, 1 to 1000 rows and cell sides of 1 to 256. The rows of the
    // table stand on these limits and just outside them. Each message needs all four numbers. None
    // of them waits for "loaded" or "ready".
    for (const Case& c : std::vector<Case>{{"size:80,24,9,18", true},
                                           {"size:2,1,1,1", true},
                                           {"size:1000,1000,256,256", true},
                                           {"size:1,24,9,18", false},
                                           {"size:1001,24,9,18", false},
                                           {"size:80,0,9,18", false},
                                           {"size:80,1001,9,18", false},
                                           {"size:80,24,0,18", false},
                                           {"size:80,24,9,257", false},
                                           {"size:80,24,9", false},
                                           {"size:a,24,9,18", false},
                                           {"size:", false}}) {
        const std::size_t before = sizes.size();
        Send(c.message);
        EXPECT_EQ(sizes.size() - before, c.accepted ? 1u : 0u) << c.message;
    }
    ASSERT_FALSE(sizes.empty());
    // The message names columns before rows and the handler takes rows first, so "80,24" arrives
    // as 24, 80. The cell's width and height keep their order.
    EXPECT_EQ(sizes[0], (std::vector<int>{24, 80, 9, 18}));
}

TEST_F(PageBridgeTest, OneWriteInFlightUntilItsAcknowledgement) {
    EXPECT_FALSE(bridge.Write("early"));
    MakeReady();
    ASSERT_TRUE(bridge.Write("hello"));
    // The text must not appear in a script; it goes through CallWithText.
    EXPECT_TRUE(host.scripts.empty());
    auto calls = host.TakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, "brisquel.write");
    EXPECT_EQ(calls[0].text, "hello");
    // Writes are numbered from 1, and the acknowledgement has to name this number.
    EXPECT_EQ(calls[0].number, 1);
    EXPECT_EQ(host.timers.at(Timer::WriteWatchdog), 30000);
    // A refused write sends nothing and is not queued in the bridge: the caller keeps its text and
    // tries again after the acknowledgement.
    EXPECT_FALSE(bridge.Write("more"));
    EXPECT_TRUE(host.calls.empty());

    // A wrong number, no number or a number with something stuck to it acknowledges nothing, and
    // the write stays in flight.
    for (const char* m : {"ack:2", "ack:0", "ack:", "ack:1x", "ack:-1"}) Send(m);
    EXPECT_TRUE(bridge.IsWriteInFlight());
    EXPECT_EQ(acks, 0);
    Send("ack:1");
    EXPECT_FALSE(bridge.IsWriteInFlight());
    EXPECT_FALSE(host.IsTimerRunning(Timer::WriteWatchdog));
    EXPECT_EQ(acks, 1);
    // The same acknowledgement again finds no write in flight and must not be reported twice.
    Send("ack:1");
    EXPECT_EQ(acks, 1);

    // A character cut at the end of a write goes with the next one.
    ASSERT_TRUE(bridge.Write(std::string("\x00\x1b[1m caf\xc3", 10)));
    calls = host.TakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    // Of the 10 bytes given, 8 reach the page: the NUL at the front is left out, and \xc3, the
    // first half of a two-byte character, is held back.
    EXPECT_EQ(calls[0].text, "\x1b[1m caf");
    EXPECT_EQ(calls[0].number, 2);
    Send("ack:2");
    ASSERT_TRUE(bridge.Write("\xa9!"));
    calls = host.TakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    // The \xc3 kept from write 2 is put before \xa9, and the page gets the whole character. Sent
    // apart, neither byte would be valid UTF-8.
    EXPECT_EQ(calls[0].text, "\xc3\xa9!");
}

// An acknowledgement may say how long the write took the page's task; one
// that says it unreadably still acknowledges the write.
TEST_F(PageBridgeTest, AnAcknowledgementCarriesTheWritesTaskTimeWhenThePageTellsIt) {
    using std::chrono::microseconds;
    // The page tells milliseconds with a fraction, and the bridge keeps microseconds: 3.25 is
    // 3250. A time of 0 is a value and differs from none told. Negative times, exponents and a
    // second colon count as unreadable.
    const struct {
        const char* tail;
        std::optional<microseconds> task;
    } cases[] = {
        {":3.25", microseconds(3250)}, {"", std::nullopt},        {":0", microseconds(0)},
        {":x", std::nullopt},          {":-1", std::nullopt},     {":2:1", std::nullopt},
        {":", std::nullopt},           {":1e9", std::nullopt},
    };
    MakeReady();
    std::optional<microseconds> seen;
    // The time is read inside the handler, so the bridge must have stored it before it calls
    // on_write_acknowledged. A time left from the write before must not show either: ":0" is
    // followed by ":x", which expects none.
    bridge.on_write_acknowledged = [&] { seen = bridge.LastWriteTaskTime(); };
    std::uint64_t sequence = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(bridge.Write("x")) << c.tail;
        ++sequence;
        host.TakeCalls();
        // No case expects -1, so a handler that was not called would be noticed.
        seen = microseconds(-1);
        Send("ack:" + std::to_string(sequence) + c.tail);
        EXPECT_FALSE(bridge.IsWriteInFlight()) << c.tail;
        EXPECT_EQ(seen, c.task) << c.tail;
    }
}

TEST_F(PageBridgeTest, AFailedWriteCallFailsTheView) {
    MakeReady();
    ASSERT_TRUE(bridge.Write("x"));
    auto calls = host.TakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    // A rejected call fails the view at once, without waiting for the watchdog, and its text is
    // passed on untranslated.
    calls[0].done(false, "TypeError: brisquel.write is not a function");
    EXPECT_EQ(failures, std::vector<std::string>{"TypeError: brisquel.write is not a function"});
    EXPECT_FALSE(bridge.IsWriteInFlight());
}

TEST_F(PageBridgeTest, UnacknowledgedWriteFailsTheViewOnce) {
    MakeReady();
    ASSERT_TRUE(bridge.Write("x"));
    host.scripts.clear();
    // An acknowledgement of another write must not stop the watchdog, or the missing answer to
    // write 1 would go unnoticed.
    Send("ack:7");
    ASSERT_TRUE(host.Fire(bridge, Timer::WriteWatchdog));
    EXPECT_EQ(failures,
              std::vector<std::string>{"tr:Terminal renderer stopped responding. Use Restart terminal to try again."});
    EXPECT_TRUE(bridge.HasFailed());
    EXPECT_FALSE(bridge.IsReady());
    EXPECT_FALSE(bridge.IsWriteInFlight());

    // Nothing afterwards does anything, and no second failure is reported.
    Send("ack:1");
    // These are messages that would work on a live bridge: the acknowledgement names the right
    // write and the input is well formed. They are ignored because the bridge has failed.
    Send("ready");
    Send("data:1:" + B64("x"));
    Send("error:again");
    bridge.Fail("again");
    EXPECT_FALSE(bridge.Write("y"));
    EXPECT_EQ(acks, 0);
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_TRUE(host.scripts.empty());
}

TEST_F(PageBridgeTest, InputIsAcknowledgedOnlyWhenTaken) {
    std::vector<std::string> input;
    // on_input returns whether the program took the bytes. On false the bridge keeps them and does
    // not tell the page that they were accepted.
    bool accept = false;
    bridge.on_input = [&](const std::string& bytes) {
        if (accept) input.push_back(bytes);
        return accept;
    };
    Send("loaded");
    Send("data:1:" + B64("early"));
    EXPECT_FALSE(bridge.HasPendingInput());
    MakeReady();

    // Input needs a number above 0 and a payload. None of these three becomes pending, so there is
    // nothing to retry.
    Send("data:0:" + B64("zero"));
    Send("data:3");
    Send("data:x:" + B64("x"));
    EXPECT_FALSE(bridge.HasPendingInput());

    Send("data:5:" + B64("ls\r"));
    EXPECT_TRUE(bridge.HasPendingInput());
    EXPECT_TRUE(host.scripts.empty());
    // The bridge has room for one input from the page. This one is neither queued nor
    // acknowledged, and "second" never reaches `input`.
    Send("data:6:" + B64("second"));  // ignored while 5 is pending
    accept = true;
    bridge.RetryInput();
    EXPECT_EQ(input, std::vector<std::string>{"ls\r"});
    // The page is told only now, once the handler has taken the bytes, and told the number of the
    // input that was pending.
    EXPECT_EQ(host.TakeScripts(), std::vector<std::string>{"brisquel.inputAccepted(5)"});
    EXPECT_FALSE(bridge.HasPendingInput());

    // One byte over the limit is dropped without an acknowledgement; exactly the limit, sent next,
    // is taken and acknowledged at once.
    Send("data:7:" + B64(std::string(PageBridge::kMaxInputBytes + 1, 'a')));
    EXPECT_FALSE(bridge.HasPendingInput());
    EXPECT_TRUE(host.scripts.empty());
    Send("data:8:" + B64(std::string(PageBridge::kMaxInputBytes, 'a')));
    EXPECT_EQ(input.size(), 2u);
    EXPECT_EQ(host.TakeScripts(), std::vector<std::string>{"brisquel.inputAccepted(8)"});
}

// Keys the window types itself go to the program at once, but never before
// input the page took earlier: a key or button press passed to the page, a
// paste handed to it, or input still queued there.
TEST_F(PageBridgeTest, KeysTypedInTheWindowKeepTheirPlaceAmongThePages) {
    // Takes the keys typed in the window and the input from the page alike, so this one string
    // shows the order in which the program got them.
    std::string written;
    bool accept = true;
    bridge.on_input = [&](const std::string& bytes) {
        if (accept) written += bytes;
        return accept;
    };
    EXPECT_FALSE(bridge.TypeKeys("a")) << "not ready";
    MakeReady();
    EXPECT_FALSE(bridge.TypeKeys("a")) << "the page has not said its terminal has the keyboard";
    // With 1 the page says its terminal has the keyboard; until then TypeKeys returns false and
    // the caller must let the page have the key.
    Send("typing:1");
    ASSERT_TRUE(bridge.TypeKeys("a"));
    EXPECT_EQ(written, "a");
    // The page hears of it, as of a key of its own.
    EXPECT_EQ(host.TakeScripts(), std::vector<std::string>{"brisquel.typed(false)"});

    // An arrow key goes to the page; the keys after it follow it there until
    // the page is done with it.
    bridge.PageEventPassed();
    // The wait has a time limit, so a page that stays silent cannot hold up typing for ever.
    EXPECT_EQ(host.timers.at(Timer::PageEvents), PageBridge::kPageEventWaitMs);
    EXPECT_FALSE(bridge.TypeKeys("b"));
    bridge.PageEventPassed();  // so "b" goes to the page too
    Send("data:1:" + B64("\x1b[A"));
    Send("event-done");
    Send("data:2:" + B64("b"));
    Send("event-done");
    // Two events were passed and two "event-done" messages came, so the wait is over and its timer
    // stopped. "c" may now go directly, behind the arrow key and "b".
    EXPECT_FALSE(host.timers.count(Timer::PageEvents));
    ASSERT_TRUE(bridge.TypeKeys("c"));
    EXPECT_EQ(written, "a\x1b[Abc");

    // The program is not taking input yet: typed keys wait, and the page's
    // input that comes meanwhile waits behind them.
    accept = false;
    // True means that the bridge took charge of the keys, not that the program has them: "d" is
    // held until RetryInput.
    ASSERT_TRUE(bridge.TypeKeys("d"));
    Send("data:3:" + B64("\x1b[2;1R"));  // a report the page answers with
    accept = true;
    bridge.RetryInput();
    EXPECT_EQ(written, "a\x1b[Abcd\x1b[2;1R");

    // Input still queued in the page (a long paste) goes first.
    Send("data:4+:" + B64("first half "));
    // The plus after the number 4 says that more input follows in the page. "e" typed here would
    // land between the two halves, so it has to go through the page.
    EXPECT_FALSE(bridge.TypeKeys("e"));
    bridge.PageEventPassed();
    // No plus this time: the page's queue ends here, and only the passed event for "e" is still to
    // be finished.
    Send("data:5:" + B64("second half"));
    Send("data:6:" + B64("e"));
    Send("event-done");
    ASSERT_TRUE(bridge.TypeKeys("f"));
    EXPECT_EQ(written, "a\x1b[Abcd\x1b[2;1Rfirst half second halfef");

    // A paste: until the page says it has it.
    host.clipboard = "pasted";
    bridge.PasteClipboard();
    ASSERT_EQ(host.TakeCalls().size(), 1u);
    // The pasted text is in the page but has not come back as input yet, so "g" sent directly
    // would overtake it.
    EXPECT_FALSE(bridge.TypeKeys("g"));
    Send("event-done");
    EXPECT_TRUE(bridge.TypeKeys("g"));
    // An empty clipboard pastes nothing and holds nothing up.
    host.clipboard.clear();
    bridge.PasteClipboard();
    EXPECT_TRUE(bridge.TypeKeys("h"));

    // An interrupt: the page cancels a running task as for its own Ctrl+C.
    host.scripts.clear();
    ASSERT_TRUE(bridge.TypeKeys("\x03"));
    EXPECT_EQ(host.TakeScripts(), std::vector<std::string>{"brisquel.typed(true)"});

    // A page event the page never tells of holds later keys for a while only.
    bridge.PageEventPassed();
    EXPECT_FALSE(bridge.TypeKeys("i"));
    // When the timer fires, the bridge stops waiting for the event and "i" can go directly.
    ASSERT_TRUE(host.Fire(bridge, Timer::PageEvents));
    EXPECT_TRUE(bridge.TypeKeys("i"));

    // Composing, or another field with the keyboard: the page's.
    Send("typing:0");
    EXPECT_FALSE(bridge.TypeKeys("j"));
    Send("typing:1");
    EXPECT_TRUE(bridge.TypeKeys("j"));
    EXPECT_EQ(written, "a\x1b[Abcd\x1b[2;1Rfirst half second halfefgh\x03ij");

    // Keys typed for a program that is not taking them go with the page.
    accept = false;
    // Taken while the bridge still works, but held because the program refuses it. The failure
    // that follows throws it away, so `written` has no "k" even though the handler accepts again.
    ASSERT_TRUE(bridge.TypeKeys("k"));
    bridge.Fail("gone");
    accept = true;
    bridge.RetryInput();
    EXPECT_FALSE(bridge.TypeKeys("l"));
    EXPECT_EQ(written, "a\x1b[Abcd\x1b[2;1Rfirst half second halfefgh\x03ij");
}

TEST_F(PageBridgeTest, DiscardDropsPendingInputAndTellsThePage) {
    bridge.on_input = [](const std::string&) { return false; };
    bridge.DiscardInput();  // not ready: nothing sent
    EXPECT_TRUE(host.scripts.empty());
    MakeReady();
    Send("data:2:" + B64("q"));
    ASSERT_TRUE(bridge.HasPendingInput());
    // Unlike an accepted input, input 2 gets no inputAccepted. The page hears discardInput()
    // instead.
    bridge.DiscardInput();
    EXPECT_FALSE(bridge.HasPendingInput());
    EXPECT_EQ(host.TakeScripts(), std::vector<std::string>{"brisquel.discardInput()"});
    // Nothing is left to retry; an acknowledgement of input 2 here would mean that it had survived
    // the discard.
    bridge.RetryInput();
    EXPECT_TRUE(host.scripts.empty());
}

TEST_F(PageBridgeTest, InputWithoutAHandlerIsAcknowledgedAndDropped) {
    MakeReady();
    // With no on_input set, the input counts as taken. This differs from a handler that returns
    // false, which leaves it pending.
    Send("data:9:" + B64("x"));
    EXPECT_EQ(host.TakeScripts(), std::vector<std::string>{"brisquel.inputAccepted(9)"});
}

TEST_F(PageBridgeTest, LinksAndFilesAreChecked) {
    std::vector<std::string> links, files;
    bridge.on_open_link = [&](const std::string& u) { links.push_back(u); };
    bridge.on_open_file = [&](const std::string& f) { files.push_back(f); };
    MakeReady();
    Send("link:" + B64("https://example.org/x"));
    Send("link:" + B64("mailto:a@b.c"));
    Send("link:" + B64("http://"));
    Send("file:" + B64("src/main.cpp:12"));
    // A file reference may carry more than a path, as ":12" above, but no line break and no NUL,
    // and it may not be empty. The explicit length 3 is needed to get the NUL into the string.
    Send("file:" + B64("a\nb"));
    Send("file:" + B64(std::string("a\0b", 3)));
    Send("file:" + B64(""));
    Send("file:" + B64(std::string(PageBridge::kMaxFileReferenceBytes + 1, 'f')));
    Send("file:" + B64(std::string(PageBridge::kMaxFileReferenceBytes, 'f')));
    EXPECT_EQ(links, std::vector<std::string>{"https://example.org/x"});
    ASSERT_EQ(files.size(), 2u);
    // The second accepted reference is the one of exactly kMaxFileReferenceBytes; one byte more
    // was refused.
    EXPECT_EQ(files[0], "src/main.cpp:12");
}

TEST_F(PageBridgeTest, ErrorAndNoticeTextsAreTranslated) {
    // Both messages count although the page has not even said "loaded", so a page that cannot
    // start can still say why.
    Send("notice:Copied");
    EXPECT_EQ(notices, std::vector<std::string>{"tr:Copied"});
    Send("error:WebGL failed");
    EXPECT_EQ(failures, std::vector<std::string>{"tr:WebGL failed"});
}

TEST_F(PageBridgeTest, CloseRunsLaterAndOnlyIfTheBridgeStillExists) {
    int closes = 0;
    bridge.on_close_request = [&] { ++closes; };
    Send("close");
    // The handler is not called from within OnMessage but from a posted call.
    EXPECT_EQ(closes, 0);
    host.RunPosted();
    EXPECT_EQ(closes, 1);

    FakeHost other;
    // The bridge is destroyed while its posted close call still sits in `other`. Running that call
    // must do nothing, and `closes` stays at 1.
    auto gone = std::make_unique<PageBridge>(other);
    gone->on_close_request = [&] { ++closes; };
    gone->Start(kUrl, true);
    gone->OnMessage("close", kUrl);
    gone->Shutdown();
    gone.reset();
    other.RunPosted();
    EXPECT_EQ(closes, 1);
}

TEST_F(PageBridgeTest, FailedScriptFailsTheView) {
    MakeReady();
    bridge.SelectAll();
    ASSERT_EQ(host.scripts.size(), 1u);
    // Only success or failure matters: the value of a script that worked is ignored. The test
    // reads host.scripts itself, because TakeScripts would lose the callback.
    host.scripts[0].done(true, "undefined");
    EXPECT_TRUE(failures.empty());
    host.scripts[0].done(false, "ReferenceError: brisquel is not defined");
    EXPECT_EQ(failures, std::vector<std::string>{"ReferenceError: brisquel is not defined"});
}

TEST_F(PageBridgeTest, CallsNeedReadyAndSomeNeedTheViewShown) {
    // These calls are dropped before "ready" and not made up for: no script of theirs is sent
    // later. FocusTerminal differs, as it is repeated at ready.
    bridge.Fit();
    bridge.SetRemoteSize(24, 80);
    bridge.CopySelection();
    bridge.SelectAll();
    bridge.ApplyTheme();
    bridge.ApplyFont();
    EXPECT_TRUE(host.scripts.empty());
    MakeReady();
    host.shown = false;
    // A hidden view takes no focus at all, neither in the page nor in the window.
    bridge.FocusTerminal();
    EXPECT_TRUE(host.scripts.empty());
    EXPECT_EQ(host.focus_count, 0);
    host.shown = true;
    bridge.Fit();
    // Zeros are passed on to the page as they are; this call checks no range.
    bridge.SetRemoteSize(0, 0);
    bridge.FocusTerminal();
    bridge.CopySelection();
    bridge.SelectAll();
    EXPECT_EQ(host.TakeScripts(),
              (std::vector<std::string>{"brisquel.fit()", "brisquel.remoteSize(0,0)", "brisquel.focus()",
                                        "brisquel.copy()", "brisquel.selectAll()"}));
    EXPECT_EQ(host.focus_count, 1);
}

// A hidden view is not laid out, so its page cannot measure itself: it is
// given the view's size (before it is configured, so its first grid is
// right), follows it while hidden, and measures itself again once shown.
TEST_F(PageBridgeTest, AHiddenViewGivesItsPageTheSizeItHas) {
    host.shown = false;
    host.view_width = 900;
    host.view_height = 500;
    Send("loaded");
    const std::vector<std::string> first = host.TakeScripts();
    // The size must come before the configure call. rfind with position 0 looks only at the start
    // of the string, so the second check compares just the beginning of that script.
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], "brisquel.setViewport(900,500)");
    EXPECT_EQ(first[1].rfind("brisquel.configure(", 0), 0u);
    Send("ready");
    host.scripts.clear();

    bridge.Fit();  // unchanged: nothing to say
    EXPECT_TRUE(host.scripts.empty());
    host.view_width = 1000;
    bridge.Fit();
    EXPECT_EQ(host.TakeScripts(), (std::vector<std::string>{"brisquel.setViewport(1000,500)"}));
    // A view never laid out (wx's default size) names no size.
    host.view_width = 20;
    host.view_height = 20;
    bridge.Fit();
    EXPECT_EQ(host.TakeScripts(), (std::vector<std::string>{"brisquel.setViewport(0,0)"}));
    host.view_width = 1000;
    host.view_height = 500;
    // The size is the one named earlier, but the page was last told 0,0, so it has to be sent
    // again. What counts is the last size sent.
    bridge.Fit();
    EXPECT_EQ(host.TakeScripts(), (std::vector<std::string>{"brisquel.setViewport(1000,500)"}));

    host.shown = true;
    // The first Fit after showing takes back the size given while hidden, which is what 0,0 means
    // to the page. Only the next Fit is an ordinary one.
    bridge.Fit();
    EXPECT_EQ(host.TakeScripts(), (std::vector<std::string>{"brisquel.setViewport(0,0)"}));
    bridge.Fit();
    EXPECT_EQ(host.TakeScripts(), (std::vector<std::string>{"brisquel.fit()"}));
}

TEST_F(PageBridgeTest, CopyAndPasteGoThroughTheClipboard) {
    MakeReady();
    Send("copy:" + B64("selected text"));
    EXPECT_EQ(host.clipboard, "selected text");
    // The text goes to the page as a value, as the page's text: a stray
    // byte becomes U+FFFD, a NUL is left out.
    host.clipboard = std::string("pasted \xe2\x9c\x93 \xff\0!", 14);
    // The 14 bytes hold a three-byte check mark, which stays whole, then \xff, which becomes the
    // three bytes \xef\xbf\xbd, and a NUL, which vanishes.
    Send("paste");
    EXPECT_EQ(host.TakeCalls(),
              (std::vector<FakeHost::Call>{{"brisquel.paste", "pasted \xe2\x9c\x93 \xef\xbf\xbd!", 0, {}}}));
    EXPECT_EQ(host.TakeScripts(), (std::vector<std::string>{"brisquel.focus()"}));
    host.clipboard.clear();
    bridge.PasteClipboard();  // nothing to paste: nothing sent
    EXPECT_TRUE(host.scripts.empty());
    EXPECT_TRUE(host.calls.empty());
    EXPECT_TRUE(notices.empty());

    Send("copy:" + B64(std::string(PageBridge::kMaxCopyBytes + 1, 'c')));
    // The clipboard was emptied above, so an empty one shows that the oversized copy was dropped
    // as a whole and not shortened to fit.
    EXPECT_EQ(host.clipboard, "");

    // A mouse selection goes to the primary selection, which a middle click
    // pastes; the clipboard keeps its own text.
    host.clipboard = "clipboard text";
    Send("primary:" + B64("line one\nline two"));
    EXPECT_EQ(host.primary, "line one\nline two");
    EXPECT_EQ(host.clipboard, "clipboard text");
    Send("paste:primary");
    EXPECT_EQ(host.TakeCalls(), (std::vector<FakeHost::Call>{{"brisquel.paste", "line one\nline two", 0, {}}}));
    Send("primary:" + B64(std::string(PageBridge::kMaxCopyBytes + 1, 'c')));
    // An oversized selection leaves the earlier text in place.
    EXPECT_EQ(host.primary, "line one\nline two");
}

TEST_F(PageBridgeTest, BusyClipboardIsRetriedThenGivenUp) {
    MakeReady();
    host.busy_attempts = 3;
    Send("copy:" + B64("one"));
    // The first try was made at once and found the clipboard busy; the next one comes 50 ms later.
    EXPECT_EQ(host.timers.at(Timer::Clipboard), 50);
    Send("copy:" + B64("two"));  // queued behind the retry
    EXPECT_EQ(bridge.ClipboardQueueSize(), 2u);
    ASSERT_TRUE(host.Fire(bridge, Timer::Clipboard));
    ASSERT_TRUE(host.Fire(bridge, Timer::Clipboard));
    ASSERT_TRUE(host.Fire(bridge, Timer::Clipboard));  // fourth attempt works
    EXPECT_EQ(host.clipboard, "one");
    // With the first request done, the next is not served in the same call but after a timer of 1
    // ms.
    EXPECT_EQ(host.timers.at(Timer::Clipboard), 1);
    ASSERT_TRUE(host.Fire(bridge, Timer::Clipboard));
    EXPECT_EQ(host.clipboard, "two");
    EXPECT_FALSE(host.IsTimerRunning(Timer::Clipboard));

    // Ten failed attempts in a row: notice, request dropped, the next one served.
    host.busy_attempts = 10;
    Send("copy:" + B64("lost"));
    Send("copy:" + B64("kept"));
    int fired = 0;
    while (notices.empty() && host.Fire(bridge, Timer::Clipboard)) ++fired;
    // One try when "lost" was sent and nine by the timer make ten, which also uses up
    // busy_attempts. The notice comes with the tenth, and "kept" succeeds at its first try.
    EXPECT_EQ(fired, 9);
    EXPECT_EQ(notices, std::vector<std::string>{"tr:The clipboard is busy. Try copying or pasting again."});
    ASSERT_TRUE(host.Fire(bridge, Timer::Clipboard));
    EXPECT_EQ(host.clipboard, "kept");
    EXPECT_EQ(bridge.ClipboardQueueSize(), 0u);
}

TEST_F(PageBridgeTest, SeventeenthClipboardRequestIsRefused) {
    MakeReady();
    // Enough that no request can succeed, so nothing leaves the queue while it fills. The request
    // being retried keeps its place and counts as one of the 16.
    host.busy_attempts = 1000;
    for (int i = 0; i < 16; ++i) bridge.PasteClipboard();
    EXPECT_EQ(bridge.ClipboardQueueSize(), 16u);
    EXPECT_TRUE(notices.empty());
    bridge.PasteClipboard();
    EXPECT_EQ(bridge.ClipboardQueueSize(), 16u);
    // A request that finds the queue full is refused with the notice at once, without waiting for
    // ten tries.
    EXPECT_EQ(notices, std::vector<std::string>{"tr:The clipboard is busy. Try copying or pasting again."});
}

TEST_F(PageBridgeTest, TooLargePasteIsRefused) {
    MakeReady();
    host.clipboard.assign(9 * 1024 * 1024, 'p');
    bridge.PasteClipboard();
    EXPECT_EQ(notices, std::vector<std::string>{"tr:Paste is too large. Paste less than 8 MiB at a time."});
    EXPECT_TRUE(host.scripts.empty());
    EXPECT_TRUE(host.calls.empty());
    // Just under the limit the text goes to the page whole, and no second notice is given.
    host.clipboard.assign(PageBridge::kMaxPasteBytes - 1, 'p');
    bridge.PasteClipboard();
    const auto calls = host.TakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text.size(), PageBridge::kMaxPasteBytes - 1);
    EXPECT_EQ(notices.size(), 1u);
}

TEST_F(PageBridgeTest, FailureEmptiesTheClipboardQueue) {
    MakeReady();
    host.busy_attempts = 1000;
    bridge.PasteClipboard();
    bridge.PasteClipboard();
    bridge.Fail("gone");
    // The retry timer outlives the failure, so it still fires once. The bridge must then drop the
    // queue and start no new timer, or it would go on trying the clipboard for a page that is
    // gone.
    ASSERT_TRUE(host.Fire(bridge, Timer::Clipboard));
    EXPECT_EQ(bridge.ClipboardQueueSize(), 0u);
    EXPECT_FALSE(host.IsTimerRunning(Timer::Clipboard));
    bridge.PasteClipboard();
    // A failed bridge does not queue new requests either.
    EXPECT_EQ(bridge.ClipboardQueueSize(), 0u);
}

}  // namespace
}  // namespace terminal::model
