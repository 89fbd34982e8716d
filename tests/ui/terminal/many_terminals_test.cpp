#include "terminal_fixture.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include <signal.h>
#include <sys/stat.h>

#include "hosts/session_host/numbered_lines.h"
#include "support/gui/x_input.h"
#include "support/host_run.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/terminal_web_view.h"
#include "ui/terminal_web_view/web_view_test_support.h"

namespace ui::testing {
namespace {

std::string AgentOutput() {
    return std::string(BRISQUEL_SOURCE_DIR) + "/tests/ui/terminal_web_view/benchmark/agent_output.py";
}

std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// agent_output.py's log: line number → when it was written (CLOCK_MONOTONIC,
// the steady clock here).
std::map<long, double> Written(const std::string& log) {
    std::map<long, double> lines;
    std::ifstream in(log);
    long n = 0;
    double at = 0;
    while (in >> n >> at) lines[n] = at;
    return lines;
}

// Tabs in `frame`, the first shown and `hidden` more behind it, each of
// those pouring out an agent's kind of output; returned once every hidden
// tab took its first megabyte. `run_shell` starts a script in a tab.
void OpenTabsWithHiddenFloods(wxFrame* frame, int hidden, bool (*run_shell)(TerminalPane*, const std::string&),
                              TerminalTabs*& tabs, std::vector<TerminalPane*>& panes) {
    tabs = new TerminalTabs(frame);
    frame->GetSizer()->Add(tabs, 1, wxEXPAND);
    frame->SetSize(wxSize(1400, 900));
    frame->Layout();
    for (int i = 0; i <= hidden; ++i) {
        panes.push_back(tabs->NewTab(wxString::Format("agent %d", i), false, nullptr, std::nullopt));
        ASSERT_TRUE(PumpUntil([&] { return panes.back()->WebView()->IsReady(); }, 30s));
    }
    tabs->SetSelection(0);
    PumpEvents(300ms);
    ASSERT_TRUE(panes[0]->IsShownOnScreen());
    for (int i = 1; i <= hidden; ++i)
        ASSERT_TRUE(run_shell(panes[i], "exec python3 " + Quoted(AgentOutput()) + " --bytes 60000000"));
    ASSERT_TRUE(PumpUntil(
        [&] {
            return std::all_of(panes.begin() + 1, panes.end(),
                               [](TerminalPane* p) { return p->Flow().bytes_written > 1000000; });
        },
        60s));
}

// The hidden tabs of `panes` with a page write in flight.
std::size_t HiddenWritesInFlight(const std::vector<TerminalPane*>& panes) {
    return std::count_if(panes.begin() + 1, panes.end(),
                         [](TerminalPane* p) { return p->WebView()->IsWriteInFlight(); });
}

// Each hidden tab of `panes` takes more output within `wait`.
void ExpectEveryHiddenTabTakesOutput(const std::vector<TerminalPane*>& panes, std::chrono::seconds wait) {
    for (std::size_t i = 1; i < panes.size(); ++i) {
        const std::size_t before = panes[i]->Flow().bytes_written;
        EXPECT_TRUE(PumpUntil([&] { return panes[i]->Flow().bytes_written > before; }, wait))
            << "hidden tab " << i << " stopped taking output";
    }
}

}  // namespace

// Six agents pour out their output in tabs that are not shown while the
// user watches a seventh: the shown one draws each of its lines a moment
// after its program printed it, however much the others print. (All pages
// share one web process that runs one task at a time; without the shown
// tab's priority its writes waited behind the hidden pages' large ones, and
// the tab trailed its program by seconds.) The hidden agents still go on.
TEST_F(TerminalTest, TheShownTabKeepsPaceWhileHiddenTabsPourOutOutput) {
    testsupport::TempDir dir("many-terminals");
    const std::string log = (dir / "shown.log").string();
    constexpr int kHidden = 6;
    constexpr int kLines = 120;  // 6 s at 20 lines a second
    TerminalTabs* tabs = nullptr;
    std::vector<TerminalPane*> panes;
    // The hidden floods are under way before the shown agent starts.
    ASSERT_NO_FATAL_FAILURE(OpenTabsWithHiddenFloods(frame_, kHidden, RunShell, tabs, panes));
    TerminalPane* shown = panes[0];
    ASSERT_TRUE(RunShell(shown, "python3 " + Quoted(AgentOutput()) + " --rate 20 --lines " + std::to_string(kLines) +
                                    " --log " + Quoted(log) + "; sleep 60"));

    double worst = 0;
    long last = -1;
    std::size_t most_in_flight = 0;  // hidden pages with a write at once
    const double give_up = Now() + 60;
    while (last < kLines - 1 && Now() < give_up) {
        PumpEvents(100ms);
        most_in_flight = std::max(most_in_flight, HiddenWritesInFlight(panes));
        last = std::max(last, testsupport::webview::LastNumberedLine(
                                  testsupport::webview::DrawnText(shown->WebView()->GetWebView())));
        const double now = Now();
        const auto written = Written(log);
        // The oldest line written and not shown yet has waited this long.
        const auto next = written.upper_bound(last);
        if (next != written.end()) worst = std::max(worst, now - next->second);
    }
    EXPECT_EQ(last, kLines - 1) << "the shown tab never drew its program's last line";
    // Seconds, not the fraction of one a free machine gives: beside another
    // test run on two processors every step from the program to the screen
    // waits for one (1.9 to 2.9 s were seen there). That the hidden pages do
    // not take the web process's turns is checked below, whatever the load.
    EXPECT_LT(worst, 4.0) << "the shown tab trailed its program by " << worst << " s";
    // The hidden pages write in turns, one at a time: the shown page waits
    // behind one short write at the most, never behind all of theirs.
    EXPECT_LE(most_in_flight, 2u) << "hidden pages wrote at once";
    ExpectEveryHiddenTabTakesOutput(panes, 20s);
    tabs->CloseAllTabs();
    PumpEvents(300ms);
}

// Hidden agents flood their tabs while the web process that draws every
// page is held still for seconds, as a busy machine holds it: the hidden
// pages do not write one after another into it, a second at a time, but
// wait behind the one or two writes it already has. Once it goes on, every
// hidden tab takes output again.
TEST_F(TerminalTest, HiddenWritesDoNotPileUpInAWebProcessHeldStill) {
    TerminalTabs* tabs = nullptr;
    std::vector<TerminalPane*> panes;
    ASSERT_NO_FATAL_FAILURE(OpenTabsWithHiddenFloods(frame_, 5, RunShell, tabs, panes));
    const std::vector<pid_t> web = testsupport::ChildrenNamed("WebKitWebProces");
    ASSERT_FALSE(web.empty());
    for (pid_t pid : web) ::kill(pid, SIGSTOP);
    // Five seconds of the process taking nothing: five hidden turns' worth
    // if each stuck write gave way after its second.
    std::size_t most_in_flight = 0;
    const double until = Now() + 5;
    while (Now() < until) {
        PumpEvents(50ms);
        most_in_flight = std::max(most_in_flight, HiddenWritesInFlight(panes));
    }
    for (pid_t pid : web) ::kill(pid, SIGCONT);
    EXPECT_LE(most_in_flight, 2u) << "hidden pages wrote into the held web process one after another";
    ExpectEveryHiddenTabTakesOutput(panes, 30s);
    tabs->CloseAllTabs();
    PumpEvents(300ms);
}

// An agent floods its terminal while the page cannot draw (its web process
// held still, as a busy machine holds it): the program gets only a moment
// ahead of what the page was given, not megabytes: the session host and the
// pane stop reading it. Once the page goes on, Ctrl+C ends the program and
// the page draws its last line with nothing lost.
TEST_F(TerminalTest, WhileThePageDrawsNothingTheProgramGetsOnlyAMomentAheadAndCtrlCEndsIt) {
    namespace lines = session_host_testing;
    // The daemon is ours to reap while the test runs, and only then (later
    // tests count this process's children).
    testsupport::BecomeSubreaper();
    const std::shared_ptr<void> no_longer(nullptr, [](void*) {
        testsupport::BecomeSubreaper(false);
        testsupport::ReapFinished();
    });
    TerminalPane* pane = MakePane();
    testsupport::TempDir dir("read-ahead");
    std::filesystem::create_directories(dir / "s");
    ::chmod((dir / "s").c_str(), 0700);
    const std::string socket = (dir / "s" / "agent").string();
    const std::string pid_file = (dir / "cat.pid").string();
    // The session goes with the test, however the test ends.
    const std::shared_ptr<void> end_session(nullptr, [socket](void*) { testsupport::EndDaemons({socket}); });
    pane->session_socket = socket;
    pane->agent = true;
    ASSERT_TRUE(Run(pane, SessionHost(), {"start", socket, "/bin/sh", "-c", lines::NumberedLinesCommand(pid_file)}));
    ASSERT_TRUE(PumpUntil([&] { return pane->Flow().bytes_written > 4000000; }, 60s)) << "the flood never came";
    pid_t writer = 0;
    std::ifstream(pid_file) >> writer;
    ASSERT_GT(writer, 1);

    const std::vector<pid_t> web = testsupport::ChildrenNamed("WebKitWebProces");
    ASSERT_FALSE(web.empty());
    for (pid_t pid : web) ::kill(pid, SIGSTOP);
    // Until the program is held: it wrote nothing for half a second.
    long long written = lines::BytesWritten(writer), before = -1;
    for (int i = 0; i < 100 && written != before; ++i) {
        before = written;
        PumpEvents(500ms);
        written = lines::BytesWritten(writer);
    }
    // Through the terminal each line ends in CR LF.
    const long long ahead = written / 9 * 10 - static_cast<long long>(pane->Flow().bytes_written);
    for (pid_t pid : web) ::kill(pid, SIGCONT);
    EXPECT_EQ(written, before) << "the program was never held";
    EXPECT_LT(ahead, 3 << 20) << "the program got " << ahead << " bytes ahead of the page";

    // Ctrl+C, typed: the program ends, and its last line is drawn.
    pane->SetFocus();
    PumpEvents(500ms);
    ASSERT_TRUE(testsupport::gui::XdotoolInto(pane, "key ctrl+c"));
    // Gone, or a zombie this process (their reaper) has yet to reap.
    auto ended = [](pid_t pid) {
        testsupport::ReapFinished();
        // Read so that a process reaped between opening and reading reads as gone.
        const std::string text = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/stat");
        const auto close = text.rfind(')');
        return close == std::string::npos || text.compare(close + 2, 1, "Z") == 0;
    };
    ASSERT_TRUE(PumpUntil([&] { return ended(writer); }, 20s)) << "Ctrl+C did not end the program";
    ASSERT_TRUE(PumpUntil([&] { return !pane->IsRunning(); }, 20s));
    // Ctrl+C makes the terminal driver throw away what the program wrote and
    // the session host has not read yet, as in any terminal: at most what
    // the kernel queues for a pseudo-terminal's reader (64 KiB, and the 4 KiB
    // its line discipline took). On a busy machine the page may still be
    // behind the moment the program was held, so that much of what it had
    // written then may never reach the terminal; everything before it must.
    constexpr long long kDriverQueue = 68 << 10;
    const long long last_line = lines::kFirstNumberedLine + (written - kDriverQueue) / 9 - 1;
    // Beside another test run on two processors the page draws a few
    // hundred kilobytes a second: it is waited for as long as it moves on.
    long long drawn = 0, moved_at = 0;
    double moved = Now();
    ASSERT_TRUE(PumpUntil(
        [&] {
            drawn =
                testsupport::webview::LastNumberLine(testsupport::webview::DrawnText(pane->WebView()->GetWebView()));
            if (drawn > moved_at) {
                moved_at = drawn;
                moved = Now();
            }
            return drawn >= last_line || Now() - moved > 20;
        },
        300s) && drawn >= last_line)
        << "the page's last line is " << drawn << ", not at least " << last_line << "; it last moved "
        << Now() - moved << " s ago";
}

// On a busy machine the web process may take seconds to get to anything.
// Keys typed with Shift or Ctrl held go straight to the program all the same:
// a capital letter, a space, Return, and Ctrl+C, all while the pane's web
// process is held still.
TEST_F(TerminalTest, KeysTypedWithShiftOrCtrlReachTheProgramWhileItsWebProcessIsHeldStill) {
    TerminalPane* pane = MakePane();
    testsupport::TempDir dir("modifier-keys");
    const std::string typed = (dir / "typed").string();
    ASSERT_TRUE(RunShell(pane, "echo ready; exec cat > " + Quoted(typed)));
    ASSERT_TRUE(WaitForText(pane, "ready"));
    // The page has the keyboard, and has said so.
    pane->SetFocus();
    ASSERT_TRUE(testsupport::gui::XdotoolInto(pane, "type warm"));
    ASSERT_TRUE(testsupport::gui::XdotoolInto(pane, "key Return"));
    ASSERT_TRUE(PumpUntil([&] { return testsupport::ReadFile(typed) == "warm\n"; }, 10s)) << testsupport::ReadFile(typed);
    ASSERT_EQ(testsupport::webview::EvaluateInPage(
                  pane->WebView()->GetWebView(),
                  "String(document.hasFocus() && !!document.activeElement && "
                  "document.activeElement.classList.contains('xterm-helper-textarea'))",
                  10000),
              "true")
        << "the terminal's input does not have the keyboard";
    PumpEvents(300ms);

    const std::vector<pid_t> web = testsupport::ChildrenNamed("WebKitWebProces");
    ASSERT_FALSE(web.empty());
    for (pid_t pid : web) ::kill(pid, SIGSTOP);
    const std::shared_ptr<void> go_on(nullptr, [web](void*) {
        for (pid_t pid : web) ::kill(pid, SIGCONT);
    });
    ASSERT_TRUE(testsupport::gui::XdotoolInto(pane, "type 'Hi There'"));
    ASSERT_TRUE(testsupport::gui::XdotoolInto(pane, "key Return"));
    EXPECT_TRUE(PumpUntil([&] { return testsupport::ReadFile(typed) == "warm\nHi There\n"; }, 10s))
        << "the program read: " << testsupport::ReadFile(typed);
    ASSERT_TRUE(testsupport::gui::XdotoolInto(pane, "key ctrl+c"));
    EXPECT_TRUE(PumpUntil([&] { return !pane->IsRunning(); }, 10s)) << "Ctrl+C did not end the program";
}

// Keys typed while a terminal's page is not ready yet are held, then handed
// to the page: a capital letter among them (Shift pressed with it) leaves
// nothing for later keys to wait on, so they go straight to the program again
// even while the web process is held still.
TEST_F(TerminalTest, KeysHeldUntilThePageIsReadyLeaveLaterKeysTheirStraightWay) {
    // A first terminal, ready: the web process that every page shares runs.
    ASSERT_NE(MakePane(), nullptr);
    const std::vector<pid_t> web = testsupport::ChildrenNamed("WebKitWebProces");
    ASSERT_FALSE(web.empty());
    const auto hold = [&web](int signal) {
        for (pid_t pid : web) ::kill(pid, signal);
    };
    const std::shared_ptr<void> go_on(nullptr, [hold](void*) { hold(SIGCONT); });

    // A second one opens while that process is held still: its page cannot
    // get ready, and what is typed into it waits.
    hold(SIGSTOP);
    auto* pane = new TerminalPane(frame_);
    frame_->GetSizer()->Add(pane, 1, wxEXPAND);
    frame_->Layout();
    testsupport::TempDir dir("held-keys");
    const std::string typed = (dir / "typed").string();
    ASSERT_TRUE(RunShell(pane, "exec cat > " + Quoted(typed)));
    PumpEvents(300ms);
    pane->SetFocus();
    PumpEvents(200ms);
    ASSERT_TRUE(testsupport::gui::XdotoolInto(pane, "type Warm"));
    ASSERT_TRUE(testsupport::gui::XdotoolInto(pane, "key Return"));
    PumpEvents(300ms);
    ASSERT_TRUE(pane->WebView()->HoldingKeys()) << "the page got ready while its process was held";
    EXPECT_EQ(testsupport::ReadFile(typed), "");

    hold(SIGCONT);
    ASSERT_TRUE(PumpUntil([&] { return testsupport::ReadFile(typed) == "Warm\n"; }, 20s))
        << "the program read: " << testsupport::ReadFile(typed);
    PumpEvents(300ms);

    hold(SIGSTOP);
    ASSERT_TRUE(testsupport::gui::XdotoolInto(pane, "type hi"));
    ASSERT_TRUE(testsupport::gui::XdotoolInto(pane, "key Return"));
    EXPECT_TRUE(PumpUntil([&] { return testsupport::ReadFile(typed) == "Warm\nhi\n"; }, 5s))
        << "the program read: " << testsupport::ReadFile(typed);
    hold(SIGCONT);
}

}  // namespace ui::testing
