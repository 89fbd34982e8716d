#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/webview.h>

#include "platform/web_view.h"
#include "support/cpu_load.h"
#include "support/gui/gui_test.h"
#include "shared/language.h"
#include "support/temp_dir.h"
#include "ui/terminal_web_view.h"
#include "ui/terminal_web_view_native.h"
#include "terminal_view_fixture.h"
#include "web_view_test_support.h"

namespace ui {
namespace {

using namespace ui::test;
using testsupport::webview::EvaluateInPage;

class TerminalWebViewTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::webview::PrepareWebViewTests(); }
    void TearDown() override { testsupport::webview::PrepareWebViewTests(); }

    // Points the view at a resources folder of the test's own.
    void UseResources(const std::string& dir) { setenv("BRISQUEL_RESOURCES_DIR", dir.c_str(), 1); }
};

TEST_F(TerminalWebViewTest, RealShellTypedIntoShowsItsOutput) {
    ViewFixture f;
    ShellFeed feed(f);
    ASSERT_TRUE(feed.shell.Started());

    ASSERT_TRUE(PumpUntil([&] { return f.ready > 0 || !f.failures.empty(); }, kReadyTimeoutMs));
    ASSERT_TRUE(f.failures.empty()) << f.failures[0];
    EXPECT_TRUE(PumpUntil([&] { return f.cols > 0; }, 5000));
    EXPECT_GE(f.cols, 40);
    EXPECT_GE(f.rows, 10);
    EXPECT_GT(f.cell_width, 0);

    EXPECT_TRUE(PumpUntil([&] { return VisibleText(f.view).find('$') != std::string::npos; }, 10000))
        << VisibleText(f.view);

    // Real key presses into the focused page. No window manager runs under the
    // test display: give the frame the X input focus ourselves.
    ASSERT_EQ(std::system("xdotool search --name '^Terminal test$' windowfocus --sync >/dev/null 2>&1"), 0);
    PumpFor(200);
    f.view->FocusTerminal();
    PumpFor(200);
    EXPECT_TRUE(f.view->OwnsFocus());
    ASSERT_EQ(std::system("xdotool type --delay 5 'echo hi-$((6*7))' && xdotool key Return"), 0);
    EXPECT_TRUE(PumpUntil([&] { return VisibleText(f.view).find("hi-42\n") != std::string::npos; }, 10000))
        << "typed: " << feed.typed << "\nscreen:\n"
        << VisibleText(f.view);
    EXPECT_NE(feed.typed.find("echo hi-$((6*7))\r"), std::string::npos);
    EXPECT_GT(feed.acknowledged, 0);

    PumpFor(300);
    EXPECT_TRUE(
        testsupport::gui::SaveScreenshot(f.frame, testsupport::gui::ScreenshotDir() / "terminal_web_view_shell.png"));

    // The native edit commands reach the page: select everything, copy it to the clipboard.
    EXPECT_FALSE(f.view->GetWebView()->CanCut());
    EXPECT_TRUE(f.view->GetWebView()->CanCopy());
    f.view->GetWebView()->SelectAll();
    f.view->GetWebView()->Copy();
    const std::string copied = ClipboardTextOnceItHolds("hi-42");
    EXPECT_NE(copied.find("hi-42"), std::string::npos) << copied;

    EXPECT_TRUE(f.failures.empty());
}

// The terminal extension loaded into the terminals' web process finds the
// engine's collection functions and collects on request.
TEST_F(TerminalWebViewTest, TheTerminalsWebProcessCollectsItsGarbageOnRequest) {
    CountingView f;
    ASSERT_TRUE(f.Ready());
    ASSERT_TRUE(f.WriteAndWait("some output\r\n"));
    for (const auto kind : {platform::GarbageCollection::Recent, platform::GarbageCollection::Full}) {
        auto answer = std::make_shared<std::pair<bool, bool>>(false, false);  // answered, ok
        platform::CollectWebViewGarbage(f.view->GetWebView(), kind, [answer](bool ok, double) { *answer = {true, ok}; });
        ASSERT_TRUE(PumpUntil([&] { return answer->first; }, 10000));
        EXPECT_TRUE(answer->second) << (kind == platform::GarbageCollection::Full ? "full" : "recent");
    }
    EXPECT_TRUE(f.WriteAndWait("more output\r\n"));
    EXPECT_TRUE(f.failures.empty());
}

TEST_F(TerminalWebViewTest, OutputAndMarkersArriveInOrder) {
    ViewFixture f;
    std::vector<std::string> events;
    f.view->on_replay = [&](bool started) { events.push_back(started ? "replay:start" : "replay:end"); };
    f.view->on_task_progress = [&](int p) { events.push_back("progress:" + std::to_string(p)); };
    f.view->on_title = [&](const std::string& t) { events.push_back("title:" + t); };
    f.view->on_agent_state = [&](const std::string& k, const std::string& v) {
        events.push_back("state:" + k + "=" + v);
    };
    f.view->on_task_cancel = [&] { events.push_back("cancel"); };
    int acks = 0;
    f.view->on_write_acknowledged = [&] { ++acks; };
    ASSERT_TRUE(PumpUntil([&] { return f.ready > 0 || !f.failures.empty(); }, kReadyTimeoutMs));
    ASSERT_TRUE(f.failures.empty()) << f.failures[0];

    // The replay end marker is split across two writes, and its CAN never reaches the screen.
    // A character cut between writes arrives whole; a NUL is dropped and a stray byte drawn as U+FFFD.
    const std::vector<std::string> chunks = {
        "\x1b]777;brisquel;replay-start\x07old \x1b]9;4;1;50\x07output\r\n\x18\x1b]777;bris",
        "quel;replay-end\x07live \x1b]0;caf\xc3\xa9\x07\x1b]777;brisquel;agent-state;claude;ready\x07"
        "\x1b]777;brisquel-ssh-ready-abc\x07\x1b]9;4;0\x07\x1b]777;brisquel;task-cancel\x07text\r\nna\xc3",
        std::string("\xafve\0 \xff!\r\n", 9),
    };
    for (const std::string& chunk : chunks) {
        const int before = acks;
        ASSERT_TRUE(f.view->Write(chunk));
        EXPECT_FALSE(f.view->Write("refused while in flight"));
        ASSERT_TRUE(PumpUntil([&] { return acks > before; }, 5000));
    }
    EXPECT_EQ(events, (std::vector<std::string>{"replay:start", "progress:1", "replay:end", "title:caf\xc3\xa9",
                                                "state:claude=ready", "progress:0", "cancel"}));
    const std::string text = VisibleText(f.view);
    EXPECT_NE(text.find("old output\nlive text\nna\xc3\xafve \xef\xbf\xbd!"), std::string::npos) << text;
    EXPECT_EQ(text.find("brisquel"), std::string::npos) << text;
}

// A page that answers but never says ready is given every start-up window
// (it may be slow), and no more. Fewer and shorter windows than in use, each
// still long enough that a loaded machine cannot hold one answer of the web
// process past it (500 ms was not, beside a second test run on two
// processors: a window without any sign is a stall, and fails at once).
TEST_F(TerminalWebViewTest, PageThatNeverSaysReadyTimesOut) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "terminal/index.html",
                           "<!DOCTYPE html><html><body><script>"
                           "window.brisquel = { configure() {} };"
                           "window.webkit.messageHandlers.brisquelHost.postMessage('loaded');"
                           "</script></body></html>");
    UseResources(dir.str());
    ViewFixture f;
    constexpr int kWindowMs = 2500;
    constexpr int kWindows = 4;
    f.view->SetTimeLimitsForTesting(kWindowMs, 30000, kWindows);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(PumpUntil([&] { return !f.failures.empty(); }, 60000));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds((kWindows - 1) * kWindowMs));
    EXPECT_EQ(f.view->StartWindowsForTesting(), kWindows);
    EXPECT_EQ(f.failures, std::vector<wxString>{shared::Tr("Terminal initialization timed out.")});
    EXPECT_EQ(f.ready, 0);
    EXPECT_FALSE(f.view->Write("x"));
}

// Holds this test's web processes back: each is stopped for `stopped` out of
// every `stopped` + `running` (a machine so busy that the page gets a fifth
// of its time), or for good while `running` is zero. Every process it
// stopped goes on when it ends.
class WebProcessBrake {
public:
    WebProcessBrake(std::chrono::milliseconds stopped, std::chrono::milliseconds running)
        : stopped_(stopped), running_(running), thread_([this] { Run(); }) {}
    ~WebProcessBrake() {
        done_ = true;
        thread_.join();
        for (pid_t pid : braked_) ::kill(pid, SIGCONT);
    }
    bool Braked() const { return braked_count_ > 0; }

private:
    void Run() {
        using Clock = std::chrono::steady_clock;
        while (!done_) {
            // Only processes past their start: WebKit ends the application
            // when one is held up before that.
            for (pid_t pid : testsupport::webview::StartedWebProcesses())
                if (std::find(braked_.begin(), braked_.end(), pid) == braked_.end()) {
                    braked_.push_back(pid);
                    ++braked_count_;
                }
            for (pid_t pid : braked_) ::kill(pid, SIGSTOP);
            const auto until = Clock::now() + (running_.count() ? stopped_ : std::chrono::milliseconds(5));
            while (!done_ && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (running_.count() == 0) continue;
            for (pid_t pid : braked_) ::kill(pid, SIGCONT);
            std::this_thread::sleep_for(running_);
        }
    }

    std::chrono::milliseconds stopped_, running_;
    std::atomic<bool> done_{false};
    std::atomic<int> braked_count_{0};
    std::vector<pid_t> braked_;  // the thread's own until it has ended
    std::thread thread_;
};

// The real page on a starved web process (stopped four fifths of the time)
// still gets ready and draws: its process keeps answering. (How windows
// add up is the bridge's own test; a window here is as long as in use, so
// that a loaded machine cannot starve the process past one.) A web process
// that stops answering altogether fails the view.
TEST_F(TerminalWebViewTest, SlowPageStartIsWaitedForAndAStalledOneFails) {
    using namespace std::chrono_literals;
    constexpr int kStalledWindowMs = 1000;
    {
        // The view goes after the brake: its process runs freely again first.
        ViewFixture f;
        auto brake = std::make_unique<WebProcessBrake>(80ms, 20ms);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(PumpUntil([&] { return f.ready > 0 || !f.failures.empty(); }, 120000));
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(brake->Braked());
        brake.reset();
        EXPECT_TRUE(f.failures.empty()) << f.failures[0] << " after "
                                        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                        << " ms";
        f.view->Write("still \x1b[1mworks\x1b[0m\r\n");
        EXPECT_TRUE(PumpUntil([&] { return VisibleText(f.view).find("still works") != std::string::npos; }, 20000));
    }
    {
        ViewFixture f;
        auto brake = std::make_unique<WebProcessBrake>(1ms, 0ms);
        f.view->SetTimeLimitsForTesting(kStalledWindowMs, 30000);
        // Counted in the view's own windows: on a busy machine each of its
        // timers comes late, and this test's clock would count that too.
        PumpUntil(
            [&] {
                return f.ready > 0 || !f.failures.empty() ||
                       f.view->StartWindowsForTesting() > terminal::model::PageBridge::kInitWindows;
            },
            120000);
        const int windows = f.view->StartWindowsForTesting();
        EXPECT_TRUE(brake->Braked());
        brake.reset();
        EXPECT_EQ(f.failures, std::vector<wxString>{shared::Tr("Terminal initialization timed out.")});
        EXPECT_LE(windows, terminal::model::PageBridge::kInitWindows);
    }
}

TEST_F(TerminalWebViewTest, ScriptsReportTheirOutcome) {
    ViewFixture f;
    ASSERT_TRUE(PumpUntil([&] { return f.ready > 0 || !f.failures.empty(); }, kReadyTimeoutMs));
    struct Outcome {
        bool called = false, ok = false;
        wxString text;
    };
    Outcome good, bad;
    ExecuteTerminalScript(f.view->GetWebView(), "6 * 7", [&](bool ok, const wxString& text) {
        good = {true, ok, text};
    });
    ExecuteTerminalScript(f.view->GetWebView(), "throw new Error('boom')", [&](bool ok, const wxString& text) {
        bad = {true, ok, text};
    });
    ExecuteTerminalScript(f.view->GetWebView(), "window.ranWithoutCompletion = 'yes'", {});
    ASSERT_TRUE(PumpUntil([&] { return good.called && bad.called; }, 5000));
    EXPECT_TRUE(good.ok);
    EXPECT_EQ(good.text, "42");
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.text.Find("boom"), wxNOT_FOUND) << bad.text;
    EXPECT_EQ(EvaluateInPage(f.view->GetWebView(), "window.ranWithoutCompletion"), "yes");
    EXPECT_TRUE(f.failures.empty());
}

TEST_F(TerminalWebViewTest, ForeignNavigationIsRefusedWithoutFailing) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "other.html", "<html><body>other</body></html>");
    ViewFixture f;
    ASSERT_TRUE(PumpUntil([&] { return f.ready > 0 || !f.failures.empty(); }, kReadyTimeoutMs));
    const std::string other =
        wxFileName::FileNameToURL(wxFileName(wxString::FromUTF8((dir / "other.html").string()))).utf8_string();
    ExecuteTerminalScript(f.view->GetWebView(), wxString::FromUTF8("location.href = '" + other + "'"), {});
    ExecuteTerminalScript(f.view->GetWebView(), wxString::FromUTF8("window.open('" + other + "')"), {});
    PumpFor(800);
    EXPECT_EQ(f.view->GetWebView()->GetCurrentURL(), f.view->PageUrl());
    EXPECT_TRUE(f.failures.empty()) << f.failures[0];
    EXPECT_TRUE(f.view->IsReady());
    EXPECT_TRUE(f.view->Write("still here"));
}

TEST_F(TerminalWebViewTest, MissingPageIsReported) {
    testsupport::TempDir dir;
    UseResources(dir.str());
    ViewFixture f;
    // Not ready: the edit commands are not offered and do nothing.
    wxWebView* web = f.view->GetWebView();
    EXPECT_FALSE(web->CanCut() || web->CanCopy() || web->CanPaste());
    web->Copy();
    web->Paste();
    web->SelectAll();
    ASSERT_TRUE(PumpUntil([&] { return !f.failures.empty(); }, 5000));
    EXPECT_EQ(f.failures,
              std::vector<wxString>{shared::Tr("Terminal assets or native message bridge are unavailable.")});
    PumpFor(200);
    EXPECT_EQ(f.failures.size(), 1u);
}

// The WebKit web processes started for this test process (children or deeper).
std::vector<pid_t> WebProcessesOfThisProcess() {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    auto parent_of = [](pid_t pid, std::string* comm) -> pid_t {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return 0;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) return 0;
        if (comm) *comm = line.substr(open + 1, close - open - 1);
        pid_t ppid = 0;
        char state;
        std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid);
        return ppid;
    };
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 1) continue;
        std::string comm;
        pid_t ppid = parent_of(pid, &comm);
        if (comm.rfind("WebKitWebProces", 0) != 0) continue;
        for (int depth = 0; ppid > 1 && depth < 8; ++depth) {
            if (ppid == getpid()) {
                found.push_back(pid);
                break;
            }
            ppid = parent_of(ppid, nullptr);
        }
    }
    closedir(proc);
    return found;
}

TEST_F(TerminalWebViewTest, KilledWebProcessIsReported) {
    ViewFixture f;
    ASSERT_TRUE(PumpUntil([&] { return f.ready > 0 || !f.failures.empty(); }, kReadyTimeoutMs));
    ASSERT_TRUE(f.failures.empty()) << f.failures[0];
    const std::vector<pid_t> web = WebProcessesOfThisProcess();
    ASSERT_FALSE(web.empty());
    for (pid_t pid : web) kill(pid, SIGKILL);
    ASSERT_TRUE(PumpUntil([&] { return !f.failures.empty(); }, 10000));
    EXPECT_EQ(f.failures[0], shared::Tr("Terminal renderer exited. Use Restart terminal to try again."));
    EXPECT_FALSE(f.view->IsReady());
    EXPECT_FALSE(f.view->GetWebView()->CanCopy());
    PumpFor(300);
    EXPECT_EQ(f.failures.size(), 1u);
}

TEST_F(TerminalWebViewTest, ViewsShareOneWebProcessAndFailTogether) {
    ViewFixture first;
    ASSERT_TRUE(PumpUntil([&] { return first.ready > 0 || !first.failures.empty(); }, kReadyTimeoutMs));
    const std::size_t processes_with_one = WebProcessesOfThisProcess().size();
    ViewFixture second;
    ASSERT_TRUE(PumpUntil([&] { return second.ready > 0 || !second.failures.empty(); }, kReadyTimeoutMs));
    ASSERT_TRUE(first.failures.empty() && second.failures.empty());
    EXPECT_EQ(WebProcessesOfThisProcess().size(), processes_with_one);

    // Each page still answers only for itself.
    ASSERT_TRUE(second.view->Write("only in the second\r\n"));
    ASSERT_TRUE(
        PumpUntil([&] { return VisibleText(second.view).find("only in the second") != std::string::npos; }, 5000));
    EXPECT_EQ(VisibleText(first.view).find("only in the second"), std::string::npos);

    for (pid_t pid : WebProcessesOfThisProcess()) kill(pid, SIGKILL);
    ASSERT_TRUE(PumpUntil([&] { return !first.failures.empty() && !second.failures.empty(); }, 10000));
    EXPECT_EQ(second.failures[0], shared::Tr("Terminal renderer exited. Use Restart terminal to try again."));
}

// Busy processes in the window's own session (a build started from the
// terminal the window was started from; a test run's suites): a terminal
// opened then must still come up. Its web process is started and run like
// any other process of the window's. (Made a session of its own at its
// start, it was left runnable but never run for minutes on end in most tries
// here.) Each view here gets a web process of its own, started while three
// busy processes of this session share the two processors it may use.
TEST_F(TerminalWebViewTest, TerminalsComeUpBesideBusyProcessesOfTheWindowsSession) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    // Every thread of this process, so that what it starts inherits the pair.
    auto pin_all = [](const cpu_set_t& set) {
        if (DIR* tasks = opendir("/proc/self/task")) {
            while (dirent* entry = readdir(tasks))
                if (entry->d_name[0] != '.') sched_setaffinity(std::atoi(entry->d_name), sizeof set, &set);
            closedir(tasks);
        }
    };
    pin_all(two);
    struct Unpin {
        std::function<void()> unpin;
        ~Unpin() { unpin(); }
    } unpin{[&] { pin_all(allowed); }};
    const testsupport::CpuLoad busy(3, testsupport::CpuLoad::Session::Callers);

    std::vector<pid_t> seen;
    for (int round = 0; round < 5; ++round) {
        ViewFixture f;
        // A loaded machine (a test run beside this one) may take a while;
        // a process left unrun took minutes.
        EXPECT_TRUE(PumpUntil([&] { return (f.ready > 0 && f.rows > 0) || !f.failures.empty(); }, 45000))
            << "round " << round << ": the page never said it was ready and sized";
        EXPECT_TRUE(f.failures.empty()) << f.failures[0];
        ASSERT_TRUE(f.view->Write("drawn beside busy processes\r\n"));
        EXPECT_TRUE(PumpUntil(
            [&] { return VisibleText(f.view).find("drawn beside busy processes") != std::string::npos; }, 10000));
        for (pid_t pid : WebProcessesOfThisProcess())
            if (std::find(seen.begin(), seen.end(), pid) == seen.end()) seen.push_back(pid);
    }
    // More than one start was tried.
    EXPECT_GE(seen.size(), 2u);
}

TEST_F(TerminalWebViewTest, WarmUpStartsTheProcessTerminalsThenUse) {
    const std::vector<pid_t> before = WebProcessesOfThisProcess();
    auto started_since = [&] {
        std::vector<pid_t> started;
        for (pid_t pid : WebProcessesOfThisProcess())
            if (std::find(before.begin(), before.end(), pid) == before.end()) started.push_back(pid);
        return started;
    };
    auto* holder = new wxFrame(nullptr, wxID_ANY, "Warm-up holder");
    PrewarmTerminalRenderer(holder);
    // The process starts with no terminal asking for it.
    ASSERT_TRUE(PumpUntil([&] { return started_since().size() == 1; }, kReadyTimeoutMs));

    {
        ViewFixture f;
        ASSERT_TRUE(PumpUntil([&] { return f.ready > 0 || !f.failures.empty(); }, kReadyTimeoutMs));
        ASSERT_TRUE(f.failures.empty()) << f.failures[0];
        EXPECT_EQ(started_since().size(), 1u);
        ASSERT_TRUE(f.view->Write("after the warm-up\r\n"));
        EXPECT_TRUE(
            PumpUntil([&] { return VisibleText(f.view).find("after the warm-up") != std::string::npos; }, 5000));
    }
    holder->Destroy();
    PumpFor(50);
}

// The page says how long a write took its task, so that hidden writes are
// sized by the page's own work, not by the round trips around it.
TEST_F(TerminalWebViewTest, AWriteParsedInItsTaskIsAcknowledgedWithTheTimeItTook) {
    ViewFixture f;
    std::optional<std::chrono::microseconds> task;
    int acks = 0;
    f.view->on_write_acknowledged = [&] {
        ++acks;
        task = f.view->LastWriteTaskTime();
    };
    ASSERT_TRUE(PumpUntil([&] { return f.ready > 0 || !f.failures.empty(); }, kReadyTimeoutMs));
    ASSERT_TRUE(f.failures.empty()) << f.failures[0];
    // A write whose parsing a loaded machine stretches past xterm.js's slice
    // of a task goes on in a task of its own and is not timed: some are.
    int timed = 0;
    for (int i = 0; i < 40 && timed < 3; ++i) {
        std::string chunk;
        for (int line = 0; line < 5; ++line) chunk += "\x1b[33mwrite " + std::to_string(i) + "\x1b[0m line\r\n";
        const int before = acks;
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(f.view->Write(chunk));
        ASSERT_TRUE(PumpUntil([&] { return acks > before; }, 10000));
        const auto wall = std::chrono::steady_clock::now() - sent;
        if (!task) continue;  // parsing went on past its task (a loaded machine)
        ++timed;
        EXPECT_GE(task->count(), 0);
        EXPECT_LE(*task, wall) << "the page's own time is part of the round trip";
    }
    EXPECT_GE(timed, 3) << "small writes are parsed in the task that brings them";
}

TEST_F(TerminalWebViewTest, FloodEndsWithItsLastScreenDrawn) {
    ViewFixture f;
    int acks = 0;
    f.view->on_write_acknowledged = [&] { ++acks; };
    ASSERT_TRUE(PumpUntil([&] { return f.ready > 0 || !f.failures.empty(); }, kReadyTimeoutMs));
    ASSERT_TRUE(f.failures.empty()) << f.failures[0];

    // Writes large enough to count as a flood, whose frames the page spaces out.
    std::string line;
    for (int i = 0; line.size() < 65536; ++i) line += "\x1b[32mflood line " + std::to_string(i) + "\x1b[0m\r\n";
    for (int i = 0; i < 8; ++i) {
        const std::string chunk = i == 7 ? line + "the last screen of the flood\r\n" : line;
        const int before = acks;
        ASSERT_TRUE(f.view->Write(chunk));
        ASSERT_TRUE(PumpUntil([&] { return acks > before; }, 10000));
    }
    // What is drawn, not only what is parsed: the rows of the renderer.
    auto drawn = [&] { return EvaluateInPage(f.view->GetWebView(), "brisquel.drawnText()"); };
    ASSERT_TRUE(PumpUntil([&] { return drawn().find("the last screen of the flood") != std::string::npos; }, 5000))
        << drawn();
    EXPECT_TRUE(
        testsupport::gui::SaveScreenshot(f.frame, testsupport::gui::ScreenshotDir() / "terminal_web_view_flood.png"));
}

// An agent's status block: ten lines redrawn in place, a spinner turning on
// one of them, and every third frame a log line scrolling the screen up.
std::string StatusBlockFrames(int frames) {
    const char* spin[] = {"|", "/", "-", "\\"};
    std::string out;
    for (int frame = 0; frame < frames; ++frame) {
        if (frame) out += "\x1b[10A\r\x1b[J";
        if (frame && frame % 3 == 0)
            out += "\x1b[2mlog\x1b[0m \x1b[36mline " + std::to_string(frame / 3) + "\x1b[0m of the agent\r\n";
        for (int line = 0; line < 10; ++line) {
            if (line == 4)
                out += std::string("\x1b[33m") + spin[frame % 4] + "\x1b[0m Editing files (frame " +
                       std::to_string(frame) + ")";
            else
                out += "\x1b[4" + std::to_string(line % 7) + "m status line " + std::to_string(line) + " \x1b[0m";
            out += "\r\n";
        }
    }
    return out;
}

// A small digest of the drawn screen's pixels, computed in the page.
const std::string kCanvasDigest = std::string("(function () {") + kScreenCanvas + R"(
  const canvas = screenCanvas();
  if (!canvas) return 'no canvas';
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  let h = 2166136261;
  for (let i = 0; i < data.length; i += 1) h = Math.imul(h ^ data[i], 16777619) >>> 0;
  return canvas.width + 'x' + canvas.height + ':' + h;
})())";

TEST_F(TerminalWebViewTest, TheScreenDrawnRowByRowIsTheScreenDrawnWhole) {
    CountingView f;
    ASSERT_TRUE(f.Ready()) << (f.failures.empty() ? wxString("no ready") : f.failures[0]);
    wxWebView* page = f.view->GetWebView();
    ASSERT_EQ(EvaluateInPage(page, "String(!!document.querySelector('" + std::string(kRowCanvases) + "'))"), "true");

    // Output arrives as it does from an agent: a frame at a time, some drawn
    // on their own, some together, with lines scrolling in between.
    const std::string frames = StatusBlockFrames(90);
    const std::size_t piece = frames.size() / 90;
    for (std::size_t at = 0; at < frames.size(); at += piece) {
        ASSERT_TRUE(f.WriteAndWait(frames.substr(at, piece)));
        if (at / piece % 4 == 0) PumpFor(20);
    }
    auto drawn = [&] { return EvaluateInPage(page, "brisquel.drawnText()"); };
    ASSERT_TRUE(PumpUntil([&] { return drawn().find("Editing files (frame 89)") != std::string::npos; }, 5000))
        << drawn();
    EXPECT_NE(drawn().find("line 29 of the agent"), std::string::npos) << drawn();
    EXPECT_EQ(drawn().find("frame 88"), std::string::npos) << "an old frame is still drawn:\n" << drawn();
    // Every row drawn as the buffer has it: on a busy machine the frames
    // after the one that drew the spinner's row come later.
    const std::string buffered = EvaluateInPage(
        page, "brisquel.visibleText().split('\\n').map((line) => line.replace(/\\s+$/, '')).join('\\n')");
    ASSERT_TRUE(PumpUntil([&] { return drawn() == buffered; }, 10000)) << drawn() << "\n----\n" << buffered;
    PumpFor(200);
    const std::string row_by_row = EvaluateInPage(page, kCanvasDigest);

    // The same screen drawn from nothing: hidden, the page lets its canvases
    // go; shown again, it draws every row on new ones.
    f.frame->Hide();
    ASSERT_TRUE(PumpUntil([&] { return EvaluateInPage(page, "String(document.hidden)") == "true"; }, 5000));
    f.frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return EvaluateInPage(page, "String(document.hidden)") == "false"; }, 5000));
    // Drawn in the page's first frame once shown, which a busy machine may
    // hold back a while: a screen that differs never comes to match.
    std::string whole;
    PumpUntil([&] { return (whole = EvaluateInPage(page, kCanvasDigest)) == row_by_row; }, 10000);
    EXPECT_EQ(row_by_row, whole) << "the rows drawn as they changed differ from the screen drawn whole";
    EXPECT_TRUE(
        testsupport::gui::SaveScreenshot(f.frame, testsupport::gui::ScreenshotDir() / "terminal_canvas_status.png"));
}

// Output that scrolls a line at a time under a status block, each line in a
// frame of its own, as an agent prints: the rows that stay keep their
// pixels and the page scrolls under them. What the screen shows then is
// what it shows once the same screen is drawn whole.
TEST_F(TerminalWebViewTest, LinesScrolledOneAtATimeShowAsTheScreenDrawnWhole) {
    CountingView f;
    ASSERT_TRUE(f.Ready()) << (f.failures.empty() ? wxString("no ready") : f.failures[0]);
    wxWebView* page = f.view->GetWebView();
    const std::string status_block = [] {
        std::string block;
        for (int line = 0; line < 4; ++line)
            block += "\x1b[4" + std::to_string(line + 1) + "m status line " + std::to_string(line) + " \x1b[0m\r\n";
        return block;
    }();
    // No cursor: a blink between the two looks is not what is compared.
    ASSERT_TRUE(f.WriteAndWait("\x1b[?25l" + status_block));
    const int lines = 2 * std::max(10, f.rows);
    for (int n = 1; n <= lines; ++n) {
        ASSERT_TRUE(f.WriteAndWait("\x1b[4A\r\x1b[J\x1b[3" + std::to_string(n % 7 + 1) + "mline " + std::to_string(n) +
                                   "\x1b[0m of the agent's output\r\n" + status_block));
        PumpFor(20);
    }
    auto drawn = [&] { return EvaluateInPage(page, "brisquel.drawnText()"); };
    ASSERT_TRUE(
        PumpUntil([&] { return drawn().find("line " + std::to_string(lines) + " of") != std::string::npos; }, 5000))
        << drawn();
    PumpFor(300);
    // The view from its left edge to the grid's right one (the scroll bar,
    // which shows and hides by itself, to the right of that is left out).
    const std::string right = EvaluateInPage(page,
                                             "String(Math.round(document.querySelector('.xterm-screen')"
                                             ".getBoundingClientRect().right))");
    const wxRect grid(0, 0, std::atoi(right.c_str()), page->GetClientSize().GetHeight());
    ASSERT_GT(grid.width * grid.height, 0) << right;
    EXPECT_NE(EvaluateInPage(page, "String(window.scrollY)"), "0") << "the page did not scroll under the rows";
    const std::vector<unsigned char> scrolled = testsupport::gui::ScreenPixels(page, grid);
    ASSERT_FALSE(scrolled.empty());
    EXPECT_TRUE(
        testsupport::gui::SaveScreenshot(f.frame, testsupport::gui::ScreenshotDir() / "terminal_scrolled_lines.png"));

    // Hidden and shown again, the page draws every row afresh, from its top.
    f.frame->Hide();
    ASSERT_TRUE(PumpUntil([&] { return EvaluateInPage(page, "String(document.hidden)") == "true"; }, 5000));
    f.frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return EvaluateInPage(page, "String(document.hidden)") == "false"; }, 5000));
    PumpFor(400);
    const std::vector<unsigned char> whole = testsupport::gui::ScreenPixels(page, grid);
    ASSERT_EQ(whole.size(), scrolled.size());
    std::size_t differing = 0, first = whole.size();
    for (std::size_t i = 0; i < whole.size(); i += 3) {
        if (std::equal(whole.begin() + i, whole.begin() + i + 3, scrolled.begin() + i)) continue;
        ++differing;
        first = std::min(first, i);
    }
    EXPECT_EQ(differing, 0u) << "the screen scrolled a line at a time differs from the screen drawn whole, first at "
                                "pixel row "
                             << (first / 3) / grid.width;
}

// A character made of several code points keeps its cell as it is when only
// its combining mark changes: the row is drawn again all the same.
TEST_F(TerminalWebViewTest, ARowWhoseOnlyChangeIsACombiningMarkIsDrawnAgain) {
    CountingView f;
    ASSERT_TRUE(f.Ready()) << (f.failures.empty() ? wxString("no ready") : f.failures[0]);
    const std::string acute = "cafe\xcc\x81";  // e and U+0301
    const std::string grave = "cafe\xcc\x80";  // e and U+0300
    ASSERT_TRUE(f.WriteAndWait(acute));
    ASSERT_TRUE(PumpUntil([&] { return FirstRowDrawn(f.view) == acute; }, 5000)) << FirstRowDrawn(f.view);
    ASSERT_TRUE(f.WriteAndWait("\r" + grave));
    EXPECT_TRUE(PumpUntil([&] { return FirstRowDrawn(f.view) == grave; }, 5000)) << FirstRowDrawn(f.view);
}

// Each cell is drawn in the colours and style its attributes give it: a
// row of each kind, with a palette of the test's own, and the pixels of that
// row's canvas counted by colour.
TEST_F(TerminalWebViewTest, CellsAreDrawnInTheColoursAndStylesOfTheirAttributes) {
    CountingView f;
    ASSERT_TRUE(f.Ready()) << (f.failures.empty() ? wxString("no ready") : f.failures[0]);
    wxWebView* page = f.view->GetWebView();
    EvaluateInPage(page,
                   "brisquel.setTheme('#101820', '#b4b4b4', '#3070f0', true, ['#202020', '#c03030', '#30a030', "
                   "'#c0a020', '#3050c0', '#a040a0', '#20a0a0', '#d0d0d0', '#606060', '#ff5050', '#50ff50', "
                   "'#ffff50', '#5080ff', '#ff50ff', '#50ffff', '#ffffff']), 'set'");

    // Opaque pixels; pixels at all (thin strokes may have no opaque one);
    // only see-through ones; none at all.
    enum class Seen { Solid, Drawn, Faint, None };
    struct Expect {
        const char* colour;
        Seen seen;
    };
    struct Row {
        const char* what;
        std::string sgr;
        std::string text;
        std::vector<Expect> expect;
    };
    const std::vector<Row> rows = {
        {"palette colour", "31", "MMMM", {{"#c03030", Seen::Solid}, {"#ff5050", Seen::None}}},
        {"bold palette colour, drawn bright", "1;31", "MMMM", {{"#ff5050", Seen::Solid}, {"#c03030", Seen::None}}},
        {"24-bit colour", "38;2;10;200;90", "MMMM", {{"#0ac85a", Seen::Solid}}},
        {"256-colour background", "48;5;4", "MMMM", {{"#3050c0", Seen::Solid}, {"#b4b4b4", Seen::Solid}}},
        {"inverse of the defaults", "7", "MMMM", {{"#b4b4b4", Seen::Solid}, {"#101820", Seen::Solid}}},
        {"inverse of colours", "7;32;45", "MMMM", {{"#a040a0", Seen::Solid}, {"#30a030", Seen::Solid}}},
        {"invisible", "8;33", "MMMM", {{"#c0a020", Seen::None}}},
        {"dim", "2;36", "MMMM", {{"#20a0a0", Seen::Faint}}},
        {"spaces draw nothing", "33", "    ", {{"#c0a020", Seen::None}}},
        {"underline", "4;33", "    ", {{"#c0a020", Seen::Solid}}},
        {"curly underline (extended attributes)", "4:3;33", "    ", {{"#c0a020", Seen::Solid}}},
        {"strikethrough", "9;33", "    ", {{"#c0a020", Seen::Solid}}},
        {"overline", "53;33", "    ", {{"#c0a020", Seen::Solid}}},
        {"wide character", "35", "\xe7\x95\x8c", {{"#a040a0", Seen::Drawn}}},
        {"combining mark", "34", "Me\xcc\x81", {{"#3050c0", Seen::Solid}}},
    };
    std::string out = "\x1b[H\x1b[2J";
    for (const Row& row : rows) out += "\x1b[" + row.sgr + "m" + row.text + "\x1b[0m\r\n";
    ASSERT_TRUE(f.WriteAndWait(out));
    auto drawn = [&] { return EvaluateInPage(page, "brisquel.drawnText()"); };
    ASSERT_TRUE(PumpUntil([&] { return drawn().find("Me\xcc\x81") != std::string::npos; }, 5000)) << drawn();
    PumpFor(200);

    // "solid any": the pixels of row y in `colour` (give or take a little),
    // opaque and all.
    const std::string count = std::string(R"((function (y, colour) {)") + kScreenCanvas + R"(
  const canvas = rowCanvases()[y];
  if (!canvas || !canvas.width) return 'no row';
  const d = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  const want = [1, 3, 5].map((at) => parseInt(colour.slice(at, at + 2), 16));
  let solid = 0, any = 0;
  for (let i = 0; i < d.length; i += 4) {
    if (!d[i + 3] || want.some((v, k) => Math.abs(d[i + k] - v) > 12)) continue;
    any++;
    if (d[i + 3] >= 250) solid++;
  }
  return solid + ' ' + any;
}))";
    std::istringstream lines(drawn());
    std::vector<std::string> drawn_rows;
    for (std::string line; std::getline(lines, line);) drawn_rows.push_back(line);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        const Row& row = rows[y];
        std::string trimmed = row.text;
        trimmed.erase(trimmed.find_last_not_of(' ') + 1);
        EXPECT_EQ(y < drawn_rows.size() ? drawn_rows[y] : "", trimmed) << row.what;
        for (const Expect& e : row.expect) {
            const std::string got =
                EvaluateInPage(page, count + "(" + std::to_string(y) + ", '" + e.colour + "')");
            int solid = -1, any = -1;
            std::sscanf(got.c_str(), "%d %d", &solid, &any);
            switch (e.seen) {
                case Seen::Solid: EXPECT_GE(solid, 3) << row.what << ": " << e.colour << " (" << got << ")"; break;
                case Seen::Drawn: EXPECT_GE(any, 3) << row.what << ": " << e.colour << " (" << got << ")"; break;
                case Seen::Faint:
                    EXPECT_TRUE(solid == 0 && any >= 3) << row.what << ": " << e.colour << " (" << got << ")";
                    break;
                case Seen::None: EXPECT_EQ(any, 0) << row.what << ": " << e.colour << " (" << got << ")"; break;
            }
        }
    }
    EXPECT_TRUE(
        testsupport::gui::SaveScreenshot(f.frame, testsupport::gui::ScreenshotDir() / "terminal_cell_styles.png"));
}

TEST_F(TerminalWebViewTest, TheCursorBlinksOnTheCanvasWhileFocused) {
    CountingView f;
    ASSERT_TRUE(f.Ready()) << (f.failures.empty() ? wxString("no ready") : f.failures[0]);
    wxWebView* page = f.view->GetWebView();
    ASSERT_TRUE(f.WriteAndWait("$ "));
    f.view->FocusTerminal();
    ASSERT_TRUE(PumpUntil([&] { return f.view->OwnsFocus(); }, 5000));

    // The middle of the cursor's cell (the third column) against that of an
    // empty cell (the last column): "lit" or "dark".
    const std::string cursor_cell = std::string("(function () {") + kScreenCanvas + R"(
  const canvas = screenCanvas();
  if (!canvas) return 'nothing drawn';
  const cell = canvas.width / %d, line = canvas.height / %d;
  const at = (col) => canvas.getContext('2d').getImageData(Math.floor((col + 0.5) * cell), Math.floor(0.5 * line), 1, 1).data.join(',');
  return at(2) === at(%d - 1) ? 'dark' : 'lit';
})())";
    const wxString script = wxString::Format(wxString(cursor_cell), f.cols, f.rows, f.cols);
    // Focused, the cursor is a filled block (unfocused, an outline, empty in
    // the middle); then it goes dark and comes back.
    ASSERT_TRUE(PumpUntil([&] { return EvaluateInPage(page, script) == "lit"; }, 3000)) << "the cursor was never drawn";
    EXPECT_TRUE(PumpUntil([&] { return EvaluateInPage(page, script) == "dark"; }, 2000)) << "the cursor never blinked";
    EXPECT_TRUE(PumpUntil([&] { return EvaluateInPage(page, script) == "lit"; }, 2000)) << "the cursor stayed dark";
}

TEST_F(TerminalWebViewTest, AHiddenPageKeepsItsPixelsAWhileAndDrawsItWholeWhenShown) {
    CountingView f;
    ASSERT_TRUE(f.Ready()) << (f.failures.empty() ? wxString("no ready") : f.failures[0]);
    wxWebView* page = f.view->GetWebView();
    ASSERT_TRUE(f.WriteAndWait(StatusBlockFrames(7)));
    auto drawn = [&] { return EvaluateInPage(page, "brisquel.drawnText()"); };
    ASSERT_TRUE(PumpUntil([&] { return drawn().find("(frame 6)") != std::string::npos; }, 5000)) << drawn();
    PumpFor(200);
    const std::string shown = EvaluateInPage(page, kCanvasDigest);
    // The pixels the page keeps for its screen.
    const std::string size = "(function () { const rows = document.querySelectorAll('" + std::string(kRowCanvases) +
                             "'); let height = 0; for (const c of rows) height += c.height; "
                             "return (rows.length ? rows[0].width : 0) + 'x' + height; })()";
    const std::string drawn_size = EvaluateInPage(page, size);
    ASSERT_NE(drawn_size, "0x0");

    // Hidden (a tab in the background) for a moment, the page keeps its
    // pixels...
    f.frame->Hide();
    ASSERT_TRUE(PumpUntil([&] { return EvaluateInPage(page, "String(document.hidden)") == "true"; }, 5000));
    PumpFor(500);
    EXPECT_EQ(EvaluateInPage(page, size), drawn_size);
    // ...and what arrives meanwhile is drawn when it is shown again.
    ASSERT_TRUE(f.WriteAndWait("\x1b[10A\r\x1b[Jwritten while hidden\r\n"));
    f.frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return drawn().find("written while hidden") != std::string::npos; }, 5000)) << drawn();
    EXPECT_NE(EvaluateInPage(page, kCanvasDigest), shown);

    // Hidden longer, it lets them go; shown again with nothing new, the
    // same pixels as before.
    PumpFor(200);
    const std::string again = EvaluateInPage(page, kCanvasDigest);
    EvaluateInPage(page, "window.brisquelPixelsKeptMs = 300");
    f.frame->Hide();
    EXPECT_TRUE(PumpUntil([&] { return EvaluateInPage(page, size) == "0x0"; }, 5000)) << EvaluateInPage(page, size);
    f.frame->Show();
    EXPECT_TRUE(PumpUntil([&] { return EvaluateInPage(page, kCanvasDigest) == again; }, 5000));
}

// `f` ready in the focused test window, its terminal with the keyboard;
// what is typed into it is added to `typed`.
void ReadyForKeys(CountingView& f, std::string& typed) {
    f.view->on_input = [&typed](const std::string& bytes) {
        typed += bytes;
        return true;
    };
    ASSERT_TRUE(f.Ready()) << (f.failures.empty() ? wxString("no ready") : f.failures[0]);
    ASSERT_TRUE(f.WriteAndWait("$ "));
    ASSERT_EQ(std::system("xdotool search --name '^Terminal test$' windowfocus --sync >/dev/null 2>&1"), 0);
    PumpFor(200);
    f.view->FocusTerminal();
    ASSERT_TRUE(PumpUntil([&] { return f.view->OwnsFocus(); }, 5000));
}

TEST_F(TerminalWebViewTest, AFocusedTerminalLeftAloneBlinksNoCaretAndStillTakesKeys) {
    CountingView f;
    std::string typed;
    ASSERT_NO_FATAL_FAILURE(ReadyForKeys(f, typed));
    wxWebView* page = f.view->GetWebView();

    // Once the cursor has stopped blinking (10 s without output or keys), the
    // field xterm.js reads keys from keeps the focus without a caret for
    // WebKit to blink, and without a selection (which WebKit would offer to
    // the desktop as its primary selection).
    const char* field_has_caret =
        "(function () { const t = document.activeElement;"
        " if (!t || t.tagName !== 'TEXTAREA') return 'no field';"
        " return String(document.getSelection().type === 'Caret'); })()";
    EXPECT_EQ(EvaluateInPage(page, field_has_caret), "true");
    EXPECT_TRUE(PumpUntil([&] { return EvaluateInPage(page, field_has_caret) == "false"; }, 15000))
        << EvaluateInPage(page, field_has_caret);

    // Keys reach the program as before. The ones the window types itself
    // leave the field alone; one that the page takes (an arrow) finds the
    // field an empty one again.
    ASSERT_EQ(std::system("xdotool type --delay 20 'ab'"), 0);
    EXPECT_TRUE(PumpUntil([&] { return typed == "ab"; }, 5000)) << "typed: " << typed;
    ASSERT_EQ(std::system("xdotool key Left"), 0);
    EXPECT_TRUE(PumpUntil([&] { return typed == "ab\x1b[D"; }, 5000)) << "typed: " << typed;
    EXPECT_EQ(EvaluateInPage(page, field_has_caret), "true");

    // So does a composition (an input method's, or a dead key's) that starts
    // in the still field.
    ASSERT_TRUE(PumpUntil([&] { return EvaluateInPage(page, field_has_caret) == "false"; }, 15000));
    EXPECT_EQ(EvaluateInPage(page, R"((function () {
  const field = document.activeElement;
  field.dispatchEvent(new CompositionEvent('compositionstart', { data: '' }));
  field.setRangeText('\u00e9', field.selectionStart, field.selectionEnd, 'end');
  field.dispatchEvent(new CompositionEvent('compositionupdate', { data: '\u00e9' }));
  field.dispatchEvent(new CompositionEvent('compositionend', { data: '\u00e9' }));
  return 'composed';
})())"),
              "composed");
    EXPECT_TRUE(PumpUntil([&] { return typed == "ab\x1b[D\xC3\xA9"; }, 5000)) << "typed: " << typed;
}

// The page's process may be slow to get to a key (a busy machine, a frame
// that takes long): the keys whose bytes the window knows reach the program
// meanwhile, and a key only the page can translate keeps its place, the keys
// after it waiting behind it.
TEST_F(TerminalWebViewTest, KeysReachTheProgramWhileThePageIsBusyAndKeepTheirOrder) {
    CountingView f;
    std::string typed;
    ASSERT_NO_FATAL_FAILURE(ReadyForKeys(f, typed));
    wxWebView* page = f.view->GetWebView();
    PumpFor(300);  // the page says its terminal has the keyboard

    // Keeps the page's process busy for a while; `free` once it is done.
    const auto keep_busy = [&](bool& free) {
        free = false;
        platform::RunWebViewScript(page, "(function () { const t = performance.now(); "
                                         "while (performance.now() - t < 6000) {} return 1; })()",
                                   [&free](bool, const wxString&) { free = true; });
        PumpFor(300);
    };
    bool free = true;
    keep_busy(free);
    ASSERT_EQ(std::system("xdotool type --delay 20 'ls -l' && xdotool key Return"), 0);
    EXPECT_TRUE(PumpUntil([&] { return typed == "ls -l\r" || free; }, 10000));
    EXPECT_EQ(typed, "ls -l\r");
    EXPECT_FALSE(free) << "the keys waited for the page";
    ASSERT_TRUE(PumpUntil([&] { return free; }, 10000));

    typed.clear();
    keep_busy(free);
    ASSERT_EQ(std::system("xdotool type 'a' && xdotool key Left && xdotool type 'b'"), 0);
    std::string when_free;
    ASSERT_TRUE(PumpUntil(
        [&] {
            if (free && when_free.empty()) when_free = typed + "|";
            return free && typed.size() >= 5;
        },
        15000))
        << typed;
    EXPECT_EQ(when_free, "a|") << "b went before the arrow";
    EXPECT_EQ(typed, "a\x1b[Db");
    EXPECT_TRUE(f.failures.empty());
}

}  // namespace
}  // namespace ui
