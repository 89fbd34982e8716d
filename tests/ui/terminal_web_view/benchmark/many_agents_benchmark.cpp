// Many agents at once: what the tab the user looks at suffers from the tabs
// that are not shown, and whether the screen keeps pace with its program.
// Part of terminal_web_view_benchmark; under a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/benchmarks/terminal_web_view_benchmark \
//       --gtest_filter='ManyAgents.*'
//
// Every case runs in a fresh process with a 1600 × 1000 window of agent tabs
// attached to running sessions of the real session host, as the application
// restores them after a restart. "Realistic agent output" is agent_output.py:
// coloured lines of 40 to 150 columns with file:line references, accents and
// CJK, under a status block of four lines redrawn in place after each line.
//
// ManyAgents.TypingWhileHiddenTabsStream: ten restored tabs, the shown one
//   running cat, nine hidden ones printing realistic agent output as fast as
//   their tabs take it (BRISQUEL_BENCH_HIDDEN_RATE: so many lines a second
//   each instead). 40 keys typed through the X server (XTest)
//   with everything idle, then 40 while the nine stream: each key from its
//   press until its echo is on the screen. Goals: median within 1.5 × the
//   idle median, no key over 250 ms. Also the longest gap between turns of the
//   window's event loop in the first 5 s of the streams.
// ManyAgents.ShownTabWhileHiddenTabsDrainFloods: the shown tab prints 10
//   lines a second while the nine hidden ones each print 10 MiB as fast as
//   they can (their programs started beforehand and wait for the signal, so
//   that starting them is not measured): the longest time the shown tab's
//   pixels went without a change
//   (goal under 250 ms) and how far the line it shows trails the line its
//   program wrote last (goal under 1 s), until every hidden tab has drawn its
//   10 MiB (or BRISQUEL_BENCH_DRAIN_SECONDS, default 180, are over).
// ManyAgents.CtrlCDuringAFlood: `seq 1 2000000` in the shown tab, Ctrl+C
//   typed through the X server 2 s later: the time from the program's exit
//   to the last change of the tab's pixels (goal under 0.5 s), and the output
//   drawn after the Ctrl+C in bytes.
// ManyAgents.KeysOnABusyMachine: as many CPU-bound processes as twice the
//   cores (BRISQUEL_BENCH_HOGS), each in a session of its own as a build or
//   a test run started from another terminal is; ten restored tabs, the
//   shown one printing realistic agent output at 10 lines a second and
//   reading what is typed, the nine hidden ones printing at 10 lines a second
//   each (BRISQUEL_BENCH_HIDDEN_RATE). 20 keys typed through the X server at
//   10 a second, each timed from its press until the program has read it
//   (its own log); then the tab switched four times with Ctrl+PageDown, each
//   timed from the press until the new tab shows its program's latest line.
//   Goals: keys within 100 ms at the median and 250 ms at p99, no key more
//   than 50 ms later than the key before it; the shown tab under 1 s behind
//   its program; a switch under 300 ms with no gap over 250 ms in the
//   window's event loop. xterm with the same program and the same keys, on
//   the same busy machine, beside it.
//
// Environment: BRISQUEL_BENCH_WEBKIT=test runs WebKit as the GUI tests do.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <wx/frame.h>
#include <wx/timer.h>

#include "agent_window.h"
#include "bench_support.h"
#include "process_figures.h"
#include "screen_watch.h"
#include "support/host_run.h"
#include "support/temp_dir.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/terminal_web_view.h"
#include "ui/terminal_web_view/web_view_test_support.h"

namespace {

using namespace termbench;
using testsupport::Goal;
using testsupport::webview::DrawnText;
using testsupport::webview::LastNumberedLine;
using testsupport::webview::LastNumberLine;

constexpr const char* kChildVariable = "BRISQUEL_BENCH_CHILD_MANY";
constexpr int kWidth = 1600;
constexpr int kHeight = 1000;
constexpr int kScrollBarPixels = 32;
constexpr int kTabs = 10;

std::string BenchmarkDir() { return std::string(BRISQUEL_SOURCE_DIR) + "/tests/ui/terminal_web_view/benchmark"; }
std::string AgentOutput() { return BenchmarkDir() + "/agent_output.py"; }

// ---- figures passed from the child to the parent --------------------------------

// "figure <name> <value>" lines.
void PrintFigure(const std::string& name, double value) { std::printf("figure %s %.3f\n", name.c_str(), value); }

std::map<std::string, double> ReadFigures(const std::string& text) {
    std::map<std::string, double> figures;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        char name[128] = {0};
        double value = 0;
        if (std::sscanf(line.c_str(), "figure %127s %lf", name, &value) == 2) figures[name] = value;
    }
    return figures;
}

// Runs `test` of this program in a fresh process; its figures, or nothing
// (with its output printed) when it printed none.
std::optional<std::map<std::string, double>> RunChild(const std::string& test) {
    const std::string command = std::string(kChildVariable) + "=1 /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_filter=ManyAgents." + test + " 2>&1";
    const std::string text = RunAndRead(command);
    auto figures = ReadFigures(text);
    if (figures.empty() || text.find("[  FAILED  ]") != std::string::npos) {
        std::printf("  the measurement failed:\n%s\n", text.c_str());
        return std::nullopt;
    }
    return figures;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const double at = p * static_cast<double>(values.size() - 1);
    const std::size_t low = static_cast<std::size_t>(std::floor(at));
    const std::size_t high = std::min(values.size() - 1, low + 1);
    return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

// ---- sessions --------------------------------------------------------------------

// Sessions started in the background before the window opens, as a restart
// finds them; ended (with their files) when the fixture goes.
class Sessions {
public:
    explicit Sessions(const std::filesystem::path& dir) : dir_(dir) { testsupport::BecomeSubreaper(); }
    ~Sessions() { testsupport::EndDaemons(sockets_); }

    // A session running `script` through /bin/sh; its socket.
    std::string Start(const std::string& script) {
        const std::string socket = (dir_ / "s" / ("a" + std::to_string(sockets_.size()))).string();
        std::filesystem::create_directories(dir_ / "s");
        ::chmod((dir_ / "s").c_str(), 0700);
        {
            testsupport::HostRun client({"start", socket, "/bin/sh", "-c", script}, {}, 50, 200);
            // The daemon is up once it answers; the client goes with this scope.
            for (int i = 0; i < 500 && testsupport::DaemonPid(socket) < 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        sockets_.push_back(socket);
        return socket;
    }

    const std::vector<std::string>& Sockets() const { return sockets_; }

private:
    std::filesystem::path dir_;
    std::vector<std::string> sockets_;
};

std::string Quoted(const std::string& text) { return Quote(text); }

// The window, its ten tabs attached to `sockets` (each selected while it
// starts, as the restore shows them), then the first one shown and focused.
struct RestoredWindow {
    Window w;
    std::vector<ui::TerminalPane*> panes;
};

std::optional<RestoredWindow> Restore(const std::vector<std::string>& sockets, const char* title) {
    RestoredWindow r;
    r.w = MakeWindow(title, kWidth, kHeight);
    for (const std::string& socket : sockets) {
        ui::TerminalPane* pane = AttachAgentTab(r.w, socket);
        if (!pane) return std::nullopt;
        r.panes.push_back(pane);
    }
    if (!RunLoopUntil(
            [&] {
                return std::none_of(r.panes.begin(), r.panes.end(), [](ui::TerminalPane* p) { return p->IsLoading(); });
            },
            std::chrono::seconds(60)))
        std::printf("  some tabs are still loading\n");
    r.w.tabs->SetSelection(0);
    RunLoopFor(std::chrono::milliseconds(1500));
    r.w.frame->Raise();
    r.panes[0]->SetFocus();
    std::system("xdotool search --name '^Many agents' windowfocus --sync >/dev/null 2>&1");
    RunLoopFor(std::chrono::milliseconds(500));
    return r;
}

ScreenRect RectOf(wxWindow* window) {
    const wxRect rect = window->GetScreenRect();
    return ScreenRect{rect.x, rect.y, std::max(1, rect.width - kScrollBarPixels), rect.height};
}

// "<n> <monotonic seconds>" lines of agent_output.py's log.
std::map<long, double> ReadLog(const std::filesystem::path& file) {
    std::map<long, double> times;
    std::ifstream in(file);
    long n = 0;
    double at = 0;
    while (in >> n >> at) times[n] = at;
    return times;
}

// When the oldest line `log`'s program wrote that `view` does not show yet
// was written (MonotonicSeconds); -1 when the view shows all that was written.
double OldestUnshown(ui::TerminalWebView* view, const std::filesystem::path& log) {
    const long shown_line = LastNumberedLine(DrawnText(view->GetWebView()));
    const auto written = ReadLog(log);
    if (shown_line < 0 || written.empty()) return written.empty() ? -1.0 : written.begin()->second;
    const auto next = written.upper_bound(shown_line);
    return next == written.end() ? -1.0 : next->second;
}

// Waits until the view shows a line its program wrote in the last half
// second, or all of them (a restored tab catches up with what its program
// wrote before the window opened); false when a minute was not enough.
// The page is asked between turns of the loop, never from inside one: asking
// runs a loop of its own, and on a busy machine an answer can take longer
// than the outer loop's own timer.
bool CaughtUp(ui::TerminalWebView* view, const std::filesystem::path& log) {
    const double until = MonotonicSeconds() + 60;
    for (;;) {
        const double unshown = OldestUnshown(view, log);
        if (unshown < 0 || MonotonicSeconds() - unshown < 0.5) return true;
        if (MonotonicSeconds() > until) return false;
        RunLoopFor(std::chrono::milliseconds(200));
    }
}

double ReadStamp(const std::filesystem::path& file) {
    std::ifstream in(file);
    double value = -1;
    if (!(in >> value)) return -1;
    return value;
}

// The longest gap between turns of the event loop: a timer that asks to run
// every 5 ms notes how long it really waited.
class LoopGaps {
public:
    LoopGaps() {
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            const auto now = Clock::now();
            longest_ = std::max(longest_, std::chrono::duration<double, std::milli>(now - last_).count());
            last_ = now;
        });
    }
    void Start() {
        longest_ = 0;
        last_ = Clock::now();
        timer_.Start(5);
    }
    double Stop() {
        timer_.Stop();
        return longest_;
    }

private:
    wxTimer timer_;
    Clock::time_point last_ = Clock::now();
    double longest_ = 0;
};

// The width of a cell of `view`'s grid in screen pixels, rounded up.
int CellWidth(ui::TerminalWebView* view) {
    const std::string grid = testsupport::webview::EvaluateInPage(view->GetWebView(), "brisquel.gridSize()", 10000);
    int cols = 0, rows = 0;
    std::sscanf(grid.c_str(), "%dx%d", &cols, &rows);
    return cols > 0 ? (view->GetSize().x + cols - 1) / cols : 10;
}

std::vector<double> TypeKeys(ui::TerminalPane* pane, const std::string& keys) {
    const ScreenRect rect = RectOf(pane->WebView());
    int cols = 0, rows = 0;
    const std::string grid =
        testsupport::webview::EvaluateInPage(pane->WebView()->GetWebView(), "brisquel.gridSize()", 10000);
    std::sscanf(grid.c_str(), "%dx%d", &cols, &rows);
    ScreenWatch watch(rect);
    if (!watch.Ok()) return {};
    watch.StartTyping(keys, 2, cols > 0 ? static_cast<double>(rect.width + kScrollBarPixels - 14) / cols : 8, 80, 5.0);
    RunLoopUntil([&] { return watch.Finished(); }, std::chrono::seconds(600));
    watch.Stop();
    std::vector<double> latencies = watch.Latencies();
    for (double& ms : latencies)
        if (ms < 0) ms = 5000;  // not echoed within 5 s
    return latencies;
}

const std::string kKeys = "qwertyuiopasdfghjklzxcvbnmqwertyuiopasdfgh";  // 2 warm-up keys, then 40

}  // namespace

// ---- typing while hidden tabs stream ----------------------------------------------

TEST(ManyAgents, TypingWhileHiddenTabsStream) {
    const int rate = EnvInt("BRISQUEL_BENCH_HIDDEN_RATE", 0);
    std::printf(
        "Typing in the shown tab of ten restored agent tabs while nine hidden ones print realistic agent "
        "output (%s; WebKit as %s; load %s)\n",
        rate == 0 ? "as fast as their tabs take it" : (std::to_string(rate) + " lines a second each").c_str(),
        WebKitMode("app") == "app" ? "the application runs it" : "the tests run it", LoadAverage().c_str());
    const auto f = RunChild("TypingInThisProcess");
    ASSERT_TRUE(f);
    auto at = [&](const char* name) { return f->count(name) ? f->at(name) : -1.0; };
    const double idle = at("idle_median");
    std::printf("  idle:      median %6.1f ms, p99 %6.1f ms, worst %6.1f ms\n", idle, at("idle_p99"), at("idle_worst"));
    std::printf("  streaming: median %6.1f ms, p99 %6.1f ms, worst %6.1f ms, %0.f keys over 250 ms\n",
                at("busy_median"), at("busy_p99"), at("busy_worst"), at("busy_over_250"));
    PrintSpread("median while streaming / idle", {idle > 0 ? at("busy_median") / idle : -1}, "x", Goal::AtMost(1.5));
    PrintSpread("worst key while streaming", {at("busy_worst")}, "ms", Goal::Below(250));
    PrintSpread("event loop gap as streams start", {at("start_gap")}, "ms");
}

TEST(ManyAgents, TypingInThisProcess) {
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "run by ManyAgents.TypingWhileHiddenTabsStream";
    PrepareWebKit(WebKitMode("app"));
    const int rate = EnvInt("BRISQUEL_BENCH_HIDDEN_RATE", 0);
    testsupport::TempDir dir("many-typing");
    const auto go = dir / "go";
    Sessions sessions(dir.path());
    sessions.Start("echo type here; exec cat");
    const std::string stream = "python3 " + Quoted(AgentOutput()) + " --go " + Quoted(go.string()) +
                               (rate > 0 ? " --rate " + std::to_string(rate) : "");
    for (int i = 1; i < kTabs; ++i)
        sessions.Start("python3 " + Quoted(AgentOutput()) + " --lines 200; exec " + stream);
    auto restored = Restore(sessions.Sockets(), "Many agents typing");
    ASSERT_TRUE(restored);
    ui::TerminalPane* shown = restored->panes[0];

    const std::vector<double> idle = TypeKeys(shown, kKeys);
    ASSERT_FALSE(idle.empty());

    LoopGaps gaps;
    gaps.Start();
    std::ofstream(go.string()) << "go\n";
    RunLoopFor(std::chrono::seconds(5));
    const double start_gap = gaps.Stop();

    const std::vector<double> busy = TypeKeys(shown, kKeys);
    ASSERT_FALSE(busy.empty());
    PrintFigure("idle_median", Median(idle));
    PrintFigure("idle_p99", Percentile(idle, 0.99));
    PrintFigure("idle_worst", *std::max_element(idle.begin(), idle.end()));
    PrintFigure("busy_median", Median(busy));
    PrintFigure("busy_p99", Percentile(busy, 0.99));
    PrintFigure("busy_worst", *std::max_element(busy.begin(), busy.end()));
    PrintFigure("busy_over_250",
                static_cast<double>(std::count_if(busy.begin(), busy.end(), [](double ms) { return ms > 250; })));
    PrintFigure("start_gap", start_gap);
    std::fflush(stdout);
    CloseWindow(restored->w);
}

// ---- the shown tab while hidden tabs drain floods ------------------------------------

TEST(ManyAgents, ShownTabWhileHiddenTabsDrainFloods) {
    std::printf(
        "The shown tab printing 10 lines a second while nine hidden tabs each print 10 MiB of realistic "
        "agent output (WebKit as %s; load %s)\n",
        WebKitMode("app") == "app" ? "the application runs it" : "the tests run it", LoadAverage().c_str());
    const auto f = RunChild("DrainInThisProcess");
    ASSERT_TRUE(f);
    auto at = [&](const char* name) { return f->count(name) ? f->at(name) : -1.0; };
    if (at("caught_up") > 0)
        std::printf("  the shown tab caught up with its program %.1f s after the window opened\n",
                    at("catch_up_seconds"));
    else
        std::printf("  the shown tab had not caught up with its program %.1f s after the window opened\n",
                    at("catch_up_seconds"));
    std::printf(
        "  5 s before the floods: longest drawing gap %.0f ms, trailing its program by up to %.0f ms (counted "
        "from the start of those 5 s)\n",
        at("calm_gap"), at("calm_lag"));
    std::printf(
        "  hidden tabs drew their 10 MiB in %.1f s (%.1f MiB/s in all)%s; the event loop's longest gap %.0f ms\n",
        at("drain_seconds"), at("drain_seconds") > 0 ? 90 / at("drain_seconds") : 0.0,
        at("drained") > 0 ? "" : " — not all of it in the time given", at("loop_gap"));
    PrintSpread("shown tab's longest drawing gap", {at("gap")}, "ms", Goal::Below(250));
    PrintSpread("shown tab behind its program, from the floods' start", {at("lag")}, "ms", Goal::Below(1000));
    PrintSpread("nine floods of 10 MiB drawn in", {at("drain_seconds")}, "s",
                Goal::AtMost(20));
}

TEST(ManyAgents, DrainInThisProcess) {
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "run by ManyAgents.ShownTabWhileHiddenTabsDrainFloods";
    PrepareWebKit(WebKitMode("app"));
    const int drain_limit = EnvInt("BRISQUEL_BENCH_DRAIN_SECONDS", 180);
    testsupport::TempDir dir("many-drain");
    const auto go = dir / "go";
    const auto log = dir / "shown.log";
    Sessions sessions(dir.path());
    sessions.Start("exec python3 " + Quoted(AgentOutput()) + " --rate 10 --log " + Quoted(log.string()));
    for (int i = 1; i < kTabs; ++i)
        sessions.Start("python3 " + Quoted(AgentOutput()) + " --go " + Quoted(go.string()) +
                       " --bytes 10485760; sleep 3600");
    auto restored = Restore(sessions.Sockets(), "Many agents drain");
    ASSERT_TRUE(restored);
    ui::TerminalPane* shown = restored->panes[0];
    ui::TerminalWebView* view = shown->WebView();

    ScreenWatch watch(RectOf(view));
    ASSERT_TRUE(watch.Ok());
    watch.StartWatching();
    auto oldest_unshown = [&] { return OldestUnshown(view, log); };
    // The tab starts from its session's replay and then catches up with
    // what the program wrote meanwhile (it started before the window): the
    // measures below begin once it has.
    const double opened = MonotonicSeconds();
    const bool caught_up = CaughtUp(view, log);
    PrintFigure("caught_up", caught_up ? 1 : 0);
    PrintFigure("catch_up_seconds", MonotonicSeconds() - opened);
    // How far the shown line trails the program, looked at every 200 ms,
    // counted from the start of the measure: a line written before it
    // counts as written at its start.
    auto lag_over = [&](double seconds, double& longest_gap) {
        double worst = 0;
        const double from = MonotonicSeconds();
        watch.MeasureGapsFrom(from);
        const double end = from + seconds;
        bool drained = false;
        while (MonotonicSeconds() < end && !drained) {
            RunLoopFor(std::chrono::milliseconds(200));
            // The lines written after the one shown: the oldest of them has
            // waited since it was written.
            const double unshown = oldest_unshown();
            if (unshown >= 0) worst = std::max(worst, MonotonicSeconds() - std::max(from, unshown));
            if (seconds > 60) {
                drained = std::all_of(restored->panes.begin() + 1, restored->panes.end(),
                                      [](ui::TerminalPane* p) { return p->Flow().bytes_written >= 10485760u; });
            }
        }
        longest_gap = watch.LongestGap();
        return std::make_pair(worst, drained);
    };
    double calm_gap = 0;
    const double calm_lag = lag_over(5, calm_gap).first;
    const double flood_from = MonotonicSeconds();
    LoopGaps loop;
    loop.Start();
    std::ofstream(go.string()) << "go\n";
    double gap = 0;
    const auto [lag, drained] = lag_over(drain_limit, gap);
    const double drain_seconds = MonotonicSeconds() - flood_from;
    PrintFigure("loop_gap", loop.Stop());
    watch.Stop();
    PrintFigure("calm_gap", 1000 * calm_gap);
    PrintFigure("calm_lag", 1000 * calm_lag);
    PrintFigure("gap", 1000 * gap);
    PrintFigure("lag", 1000 * lag);
    PrintFigure("drain_seconds", drain_seconds);
    PrintFigure("drained", drained ? 1 : 0);
    std::fflush(stdout);
    CloseWindow(restored->w);
}

// ---- Ctrl+C during a flood -----------------------------------------------------------

namespace {

// Runs seq as its child; once seq has ended (Ctrl+C ends both), stamps the
// time of that end, how seq ended (its exit code, or minus the signal that
// ended it, as Python gives it) and the bytes it wrote (read before it is
// reaped), then stays so the tab keeps its screen.
const char* kSeqDriver = R"(
import subprocess, sys, time, os
stamp = sys.argv[1]
sys.stdout.write("press return\r\n"); sys.stdout.flush()
sys.stdin.readline()
child = subprocess.Popen(["seq", "1", "2000000"])
with open(stamp + ".started", "w") as f: f.write("%.6f\n" % time.monotonic())
while True:
    try:
        os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOWAIT); break
    except KeyboardInterrupt:
        pass
ended = time.monotonic()
wrote = -1
try:
    with open("/proc/%d/io" % child.pid) as f:
        for line in f:
            if line.startswith("wchar:"): wrote = int(line.split()[1])
except OSError:
    pass
while True:
    try:
        code = child.wait(); break
    except KeyboardInterrupt:
        pass
with open(stamp + ".tmp", "w") as f: f.write("%.6f %d %d\n" % (ended, code, wrote))
os.rename(stamp + ".tmp", stamp)
try:
    time.sleep(3600)
except KeyboardInterrupt:
    time.sleep(3600)
)";

}  // namespace

TEST(ManyAgents, CtrlCDuringAFlood) {
    std::printf("seq 1 2000000 in the shown tab, Ctrl+C 2 s later (WebKit as %s; load %s)\n",
                WebKitMode("app") == "app" ? "the application runs it" : "the tests run it", LoadAverage().c_str());
    const auto f = RunChild("CtrlCInThisProcess");
    ASSERT_TRUE(f);
    auto at = [&](const char* name) { return f->count(name) ? f->at(name) : -1.0; };
    // Python gives the signal that ended a child as a negative code.
    const int code = static_cast<int>(at("code"));
    const char* signal = code < 0 && f->count("code") ? sigabbrev_np(-code) : nullptr;
    const std::string end = !f->count("code") ? "ended in an unknown way after"
                            : code < 0        ? std::string("ended by SIG") + (signal ? signal : "?") + " after"
                            : code == 0       ? "was not stopped: it ended by itself (exit code 0) after"
                                              : "ended with exit code " + std::to_string(code) + " after";
    const double wrote = at("seq_lines_written");
    std::printf("  seq %s %.2f s, having written %s; the screen showed %.0f at Ctrl+C and %.0f at the end\n",
                end.c_str(), at("ran_seconds"),
                wrote >= 0 ? ("lines 1 to " + std::to_string(static_cast<long>(wrote))).c_str() : "an unknown amount",
                at("number_at_ctrl_c"), at("last_number"));
    std::printf("  drawn after Ctrl+C: %.0f KiB\n", at("bytes_after_ctrl_c") / 1024);
    PrintSpread("program's exit to last frame", {at("exit_to_last_frame")}, "ms", Goal::Below(500));

    // The relay the terminal's output comes through, against dtach's.
    const std::string relay = RunAndRead(
        Quote((testsupport::BinDir().parent_path() / "tests" / "session_host_benchmark").string()) + " 3 relay 2>&1");
    auto median = [&](const char* figure) {
        const std::size_t line = relay.find(figure);
        double min = -1, med = -1;
        if (line != std::string::npos) std::sscanf(relay.c_str() + line + std::strlen(figure), "%lf %lf", &min, &med);
        return med;
    };
    const double host = median("host throughput MiB/s"), dtach = median("dtach throughput MiB/s");
    if (host <= 0 || dtach <= 0) {
        std::printf("  the relay benchmark gave no figures:\n%s\n", relay.c_str());
        return;
    }
    std::printf("  relay throughput, medians of 3 rounds: session host %.1f MiB/s, dtach %.1f MiB/s\n", host, dtach);
    PrintSpread("relay, dtach's throughput / ours", {dtach / host}, "", Goal::AtMost(1));
}

TEST(ManyAgents, CtrlCInThisProcess) {
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "run by ManyAgents.CtrlCDuringAFlood";
    PrepareWebKit(WebKitMode("app"));
    testsupport::TempDir dir("many-ctrl-c");
    const auto driver = dir / "driver.py";
    std::ofstream(driver.string()) << kSeqDriver;
    const auto stamp = dir / "ended";
    Sessions sessions(dir.path());
    sessions.Start("exec python3 " + Quoted(driver.string()) + " " + Quoted(stamp.string()));
    auto restored = Restore(sessions.Sockets(), "Many agents ctrl-c");
    ASSERT_TRUE(restored);
    ui::TerminalWebView* view = restored->panes[0]->WebView();

    ScreenWatch watch(RectOf(view));
    ASSERT_TRUE(watch.Ok());
    // The cursor blinks for a while after the output stops: not drawing.
    watch.StartWatching(CellWidth(view));
    PressKey("Return");
    ASSERT_TRUE(RunLoopUntil([&] { return ReadStamp(dir / "ended.started") > 0; }, std::chrono::seconds(30)));
    const double started = ReadStamp(dir / "ended.started");
    RunLoopUntil([&] { return MonotonicSeconds() >= started + 2; }, std::chrono::seconds(10));
    const long at_ctrl_c = LastNumberLine(DrawnText(view->GetWebView()));
    PressKey("c", true);
    ASSERT_TRUE(RunLoopUntil([&] { return ReadStamp(stamp) > 0; }, std::chrono::seconds(60)));
    double ended = 0;
    int code = 0;
    long long wrote = -1;
    {
        std::ifstream in(stamp);
        in >> ended >> code >> wrote;
    }
    // seq's bytes are its numbers from 1, each with a line end.
    long lines_written = -1;
    if (wrote >= 0) {
        lines_written = 0;
        for (long long bytes = 0;; ++lines_written) {
            bytes += static_cast<long long>(std::to_string(lines_written + 1).size()) + 1;
            if (bytes > wrote) break;
        }
    }
    // Until the screen has been still for 2 s (or a minute is over).
    RunLoopUntil([&] { return watch.LastCapture() > std::max(ended, watch.LastChange()) + 2; },
                 std::chrono::seconds(60));
    watch.Stop();
    const long last = LastNumberLine(DrawnText(view->GetWebView()));
    // Lines of seq's output from just after the one shown at Ctrl+C to the
    // last one: each is its digits and a line end.
    double bytes = 0;
    for (long n = std::max(1L, at_ctrl_c + 1); n <= last; ++n) bytes += std::to_string(n).size() + 1;
    PrintFigure("ran_seconds", ended - started);
    PrintFigure("code", code);
    PrintFigure("seq_lines_written", static_cast<double>(lines_written));
    PrintFigure("last_number", static_cast<double>(last));
    PrintFigure("number_at_ctrl_c", static_cast<double>(at_ctrl_c));
    PrintFigure("bytes_after_ctrl_c", bytes);
    PrintFigure("exit_to_last_frame", 1000 * (watch.LastChange() - ended));
    std::fflush(stdout);
    CloseWindow(restored->w);
}

// ---- keys on a busy machine ----------------------------------------------------------

namespace {

// Processes that only spin, each in a session of its own (as a build started
// from another terminal runs): the scheduler gives each session its share.
// They end with this object, or with the process that made them.
class CpuHogs {
public:
    explicit CpuHogs(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                setsid();
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~CpuHogs() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    int Count() const { return static_cast<int>(pids_.size()); }

private:
    std::vector<pid_t> pids_;
};

const std::string kTypedKeys = "qwxcvbnmasdfghjklzxcvbnm";  // 2 warm-up keys, then 22
constexpr int kWarmUpKeys = 2;
constexpr int kKeyGapMs = 100;

// The times `log` (agent_output.py --keys) says its program read each byte.
std::vector<double> ReadKeyLog(const std::filesystem::path& file) {
    std::vector<double> times;
    std::ifstream in(file);
    int byte = 0;
    double at = 0;
    while (in >> byte >> at) times.push_back(at);
    return times;
}

// Each counted key's delay from its press to its read in ms; a key never
// read counts as 5 s.
std::vector<double> KeyDelays(const std::vector<double>& presses, const std::vector<double>& reads) {
    std::vector<double> delays;
    for (std::size_t i = kWarmUpKeys; i < presses.size(); ++i)
        delays.push_back(i < reads.size() ? 1000 * (reads[i] - presses[i]) : 5000);
    return delays;
}

// How much later a key came than the one before it, at most.
double LargestStepUp(const std::vector<double>& delays) {
    double most = 0;
    for (std::size_t i = 1; i < delays.size(); ++i) most = std::max(most, delays[i] - delays[i - 1]);
    return most;
}

// Types the keys from a thread of its own while `wait` runs the caller's
// loop (or sleeps), until the program has read them all or 10 s passed the
// last press; the delays.
std::vector<double> TypeAndTime(const std::filesystem::path& key_log,
                                const std::function<void(const std::function<bool()>&)>& wait) {
    std::vector<double> presses;
    std::atomic<bool> typed{false};
    std::thread typer([&] {
        presses = TypeAtPace(kTypedKeys, kKeyGapMs);
        typed = true;
    });
    const double started = MonotonicSeconds();
    const double last_press = started + kTypedKeys.size() * kKeyGapMs / 1000.0;
    wait([&] {
        return typed && (ReadKeyLog(key_log).size() >= kTypedKeys.size() || MonotonicSeconds() > last_press + 10);
    });
    typer.join();
    return KeyDelays(presses, ReadKeyLog(key_log));
}

std::string ShownAgent(const std::filesystem::path& log, const std::filesystem::path& keys) {
    return "python3 " + Quoted(AgentOutput()) + " --rate 10 --log " + Quoted(log.string()) + " --keys " +
           Quoted(keys.string());
}

}  // namespace

TEST(ManyAgents, KeysOnABusyMachine) {
    const int hogs = EnvInt("BRISQUEL_BENCH_HOGS", 2 * static_cast<int>(std::thread::hardware_concurrency()));
    const int rate = EnvInt("BRISQUEL_BENCH_HIDDEN_RATE", 10);
    CpuHogs busy(hogs);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf(
        "Keys and tab switches in ten restored agent tabs on a busy machine: %d CPU-bound processes, each in a "
        "session of its own, on %u cores; the shown tab printing 10 lines a second, nine hidden ones %d lines "
        "a second each (WebKit as %s; load %s)\n",
        busy.Count(), std::thread::hardware_concurrency(), rate,
        WebKitMode("app") == "app" ? "the application runs it" : "the tests run it", LoadAverage().c_str());
    const auto f = RunChild("BusyInThisProcess");
    ASSERT_TRUE(f);
    auto at = [&](const char* name) { return f->count(name) ? f->at(name) : -1.0; };
    std::printf("  the shown tab caught up with its program %.1f s after the window opened\n", at("catch_up_seconds"));
    std::printf("  keys, press to read: median %.0f ms, p99 %.0f ms, worst %.0f ms, %.0f of %zu not read\n",
                at("key_median"), at("key_p99"), at("key_worst"), at("keys_lost"),
                kTypedKeys.size() - kWarmUpKeys);
    std::printf("  tab switches (4): median %.0f ms, worst %.0f ms\n", at("switch_median"), at("switch_worst"));

    // xterm with the same program and keys, the same processes spinning.
    double xterm_median = -1, xterm_p99 = -1, xterm_step = -1;
    if (XtermInstalled() && f->count("cols")) {
        testsupport::TempDir dir("busy-xterm");
        const std::string grid =
            std::to_string(static_cast<int>(at("cols"))) + "x" + std::to_string(static_cast<int>(at("rows")));
        const pid_t xterm = StartXterm(grid, ShownAgent(dir / "log", dir / "keys"), (dir / "window").string());
        if (const unsigned long window = WaitForWindowId(dir / "window")) {
            // Keys typed before the program has set its terminal raw are
            // thrown away as it does so: wait for its first line.
            for (int waited = 0; waited < 300 && ReadLog(dir / "log").empty(); ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::this_thread::sleep_for(std::chrono::seconds(1));
            std::system(("xdotool windowfocus --sync " + std::to_string(window) + " >/dev/null 2>&1").c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const auto delays = TypeAndTime(dir / "keys", [](const std::function<bool()>& done) {
                while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            });
            xterm_median = Median(delays);
            xterm_p99 = Percentile(delays, 0.99);
            xterm_step = LargestStepUp(delays);
            std::printf("  xterm, keys press to read: median %.0f ms, p99 %.0f ms, worst %.0f ms\n", xterm_median,
                        xterm_p99, *std::max_element(delays.begin(), delays.end()));
        }
        EndXterm(xterm);
    }
    PrintSpread("keys, press to read, median", {at("key_median")}, "ms", Goal::Below(100));
    PrintSpread("keys, press to read, p99", {at("key_p99")}, "ms", Goal::Below(250));
    PrintSpread("key later than the one before, at most", {at("key_step")}, "ms", Goal::AtMost(50));
    if (xterm_median >= 0) {
        PrintSpread("xterm, keys press to read, median", {xterm_median}, "ms");
        PrintSpread("xterm, keys press to read, p99", {xterm_p99}, "ms");
        PrintSpread("xterm, key later than the one before", {xterm_step}, "ms");
    }
    PrintSpread("shown tab behind its program, at most", {at("lag")}, "ms", Goal::Below(1000));
    PrintSpread("tab switch, worst of 4", {at("switch_worst")}, "ms", Goal::Below(300));
    PrintSpread("event loop's longest gap over the switches", {at("switch_loop_gap")}, "ms", Goal::AtMost(250));
}

TEST(ManyAgents, BusyInThisProcess) {
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "run by ManyAgents.KeysOnABusyMachine";
    PrepareWebKit(WebKitMode("app"));
    const int rate = EnvInt("BRISQUEL_BENCH_HIDDEN_RATE", 10);
    testsupport::TempDir dir("many-busy");
    const auto log = dir / "shown.log";
    const auto keys = dir / "keys.log";
    Sessions sessions(dir.path());
    sessions.Start("exec " + ShownAgent(log, keys));
    std::vector<std::filesystem::path> hidden_logs;
    for (int i = 1; i < kTabs; ++i) {
        hidden_logs.push_back(dir / ("hidden" + std::to_string(i) + ".log"));
        sessions.Start("exec python3 " + Quoted(AgentOutput()) + " --rate " + std::to_string(rate) + " --log " +
                       Quoted(hidden_logs.back().string()));
    }
    auto restored = Restore(sessions.Sockets(), "Many agents busy");
    ASSERT_TRUE(restored);
    ui::TerminalWebView* view = restored->panes[0]->WebView();
    {
        const std::string grid = testsupport::webview::EvaluateInPage(view->GetWebView(), "brisquel.gridSize()", 10000);
        int cols = 0, rows = 0;
        if (std::sscanf(grid.c_str(), "%dx%d", &cols, &rows) == 2) {
            PrintFigure("cols", cols);
            PrintFigure("rows", rows);
        }
    }
    const double opened = MonotonicSeconds();
    CaughtUp(view, log);
    PrintFigure("catch_up_seconds", MonotonicSeconds() - opened);

    // Keys, with the shown tab's lag looked at every 200 ms meanwhile (from
    // the start of typing: a line written before counts as written then).
    double lag = 0;
    const double from = MonotonicSeconds();
    const auto delays = TypeAndTime(keys, [&](const std::function<bool()>& done) {
        while (!done()) {
            RunLoopFor(std::chrono::milliseconds(200));
            const double unshown = OldestUnshown(view, log);
            if (unshown >= 0) lag = std::max(lag, MonotonicSeconds() - std::max(from, unshown));
        }
    });
    PrintFigure("key_median", Median(delays));
    PrintFigure("key_p99", Percentile(delays, 0.99));
    PrintFigure("key_worst", *std::max_element(delays.begin(), delays.end()));
    PrintFigure("key_step", LargestStepUp(delays));
    PrintFigure("keys_lost", static_cast<double>(std::count(delays.begin(), delays.end(), 5000.0)));
    PrintFigure("lag", 1000 * lag);

    // Tab switches: Ctrl+PageDown, to each of the next four tabs.
    std::vector<double> switches;
    LoopGaps gaps;
    gaps.Start();
    for (int i = 1; i <= 4; ++i) {
        ui::TerminalPane* next = restored->panes[i];
        const auto written = ReadLog(hidden_logs[i - 1]);
        const long latest = written.empty() ? 0 : written.rbegin()->first;
        const double pressed = MonotonicSeconds();
        PressKey("Next", true);
        // The page is asked between turns of the loop (asking runs a loop of
        // its own), not too often: each question is work for the web process.
        bool shown = false;
        while (!shown && MonotonicSeconds() < pressed + 10) {
            RunLoopFor(std::chrono::milliseconds(next->IsShownOnScreen() ? 50 : 5));
            shown = next->IsShownOnScreen() && LastNumberedLine(DrawnText(next->WebView()->GetWebView())) >= latest;
        }
        switches.push_back(shown ? 1000 * (MonotonicSeconds() - pressed) : 10000);
        RunLoopFor(std::chrono::milliseconds(1500));
    }
    PrintFigure("switch_loop_gap", gaps.Stop());
    PrintFigure("switch_median", Median(switches));
    PrintFigure("switch_worst", *std::max_element(switches.begin(), switches.end()));
    std::fflush(stdout);
    CloseWindow(restored->w);
}
