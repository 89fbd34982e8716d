// What a working day of many agents costs the terminals' web process. Part
// of terminal_web_view_benchmark; under a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/benchmarks/terminal_web_view_benchmark \
//       --gtest_filter='AgentMemory.*'
//
// AgentMemory.TwentyAgentTabsAtTenLinesASecond: twenty agent tabs in a real
// window, each agent behind the real session host. Every agent first fills
// its tab's scrollback (more lines than the 10,000 a tab keeps, as fast as
// the tab takes them), then prints agent_output.py's realistic output at 10
// lines a second for BRISQUEL_BENCH_MINUTES (30), and then goes quiet; the
// first tab is shown, the others are hidden. Figures, in a fresh process:
// - the web process's resident size right after a full collection with the
//   scrollbacks full (asked of the terminal extension), before the stream
//   and after it: what the pages hold;
// - its resident size over the stream (lowest, highest, time above the web
//   process's memory limit) and over BRISQUEL_BENCH_IDLE_SECONDS (120) of
//   quiet after it, sampled every second;
// - the shown tab's longest time without a change on the screen while its
//   agent prints (screen_watch.h, from another thread; the agent prints a
//   line every 100 ms, so anything much longer is a stall), each still over
//   250 ms with when it ended, and the GUI thread's own longest gap: a
//   collection that stops the page shows here;
// - the processor time of the web process (per minute and over the stream)
//   and of the app.
// Goals: highest under 1.3 times the size after a collection, back within
// 10 % of it after the quiet, never above the limit, no still of 250 ms.
// JSC_logGC=1 in the environment has the web process log its collections.
//
// Environment: BRISQUEL_BENCH_MEMORY_TABS (20), BRISQUEL_BENCH_FILL_LINES
// (10200), BRISQUEL_BENCH_MINUTES, BRISQUEL_BENCH_IDLE_SECONDS.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <wx/timer.h>

#include "agent_window.h"
#include "bench_support.h"
#include "platform/web_view.h"
#include "process_figures.h"
#include "screen_watch.h"
#include "support/bench_goals.h"
#include "support/temp_dir.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/terminal_web_view.h"
#include "ui/terminal_web_view/web_view_test_support.h"

namespace {

using namespace termbench;
using testsupport::Goal;

constexpr const char* kChildVariable = "BRISQUEL_BENCH_CHILD_AGENT_MEMORY";
constexpr double kMemoryLimitMiB = 2048;  // the terminals' web process's limit (platform/web_view.cpp)
constexpr double kHighGoal = 1.3;         // highest over the stream, times the size after a collection
constexpr double kIdleGoal = 1.1;         // after the quiet, times that size
constexpr double kStillGoalMs = 250;
constexpr int kAfterStreamSeconds = 20;
constexpr int kScrollBarPixels = 32;
constexpr int kWatchedBandPixels = 240;  // the bottom of the shown tab: the newest lines and the status block

std::string AgentOutput() {
    return std::string(BRISQUEL_SOURCE_DIR) + "/tests/ui/terminal_web_view/benchmark/agent_output.py";
}

double WebResidentMiB() {
    long long kib = 0;
    for (pid_t pid : WebContentProcesses()) kib += ResidentKiB(pid);
    return static_cast<double>(kib) / 1024.0;
}

double WebCpuSeconds() {
    double seconds = 0;
    for (pid_t pid : WebContentProcesses()) seconds += Read(pid).cpu_seconds;
    return seconds;
}

// What a script in the page evaluates to; empty when it fails or does not
// answer within 30 s.
std::string PageText(ui::TerminalWebView* view, const char* script) {
    return testsupport::webview::EvaluateInPage(view->GetWebView(), script, 30000);
}

// Whether every tab shows the end of its agent's output, within `timeout`.
bool AgentsEnded(const std::vector<ui::TerminalPane*>& panes, std::chrono::milliseconds timeout) {
    return RunLoopUntil(
        [&] {
            return std::all_of(panes.begin(), panes.end(), [](ui::TerminalPane* pane) {
                return PageText(pane->WebView(), "brisquel.visibleText()").find("stream-done") != std::string::npos;
            });
        },
        timeout, 2000);
}

// A full collection through the terminal extension, then the resident size
// once the freed memory has gone back; -1 without the extension or an
// answer within 2 minutes.
double SizeAfterCollection(ui::TerminalWebView* view, double* collection_ms) {
    struct Answer {
        bool answered = false, ok = false;
        double ms = 0;
    };
    // Shared with the answer, which may come after the wait gave up.
    auto answer = std::make_shared<Answer>();
    platform::CollectWebViewGarbage(view->GetWebView(), platform::GarbageCollection::Full,
                                    [answer](bool ok, double ms) {
                                        *answer = Answer{true, ok, ms};
                                    });
    RunLoopUntil([&] { return answer->answered; }, std::chrono::seconds(120));
    if (!answer->ok) return -1;
    *collection_ms = answer->ms;
    RunLoopFor(std::chrono::seconds(5));
    return WebResidentMiB();
}

ScreenRect WatchedBand(ui::TerminalWebView* view) {
    const wxRect r = view->GetScreenRect();
    const int band = std::min(kWatchedBandPixels, r.height);
    return ScreenRect{r.x, r.y + r.height - band, std::max(1, r.width - kScrollBarPixels), band};
}

struct Range {
    double low = 1e18, high = 0;
    void Add(double value) {
        low = std::min(low, value);
        high = std::max(high, value);
    }
};

void RunInThisProcess() {
    PrepareWebKit(WebKitMode("app"));
    const int tabs = EnvInt("BRISQUEL_BENCH_MEMORY_TABS", 20);
    const int fill_lines = EnvInt("BRISQUEL_BENCH_FILL_LINES", 10200);
    const int minutes = EnvInt("BRISQUEL_BENCH_MINUTES", 30);
    const int idle_seconds = EnvInt("BRISQUEL_BENCH_IDLE_SECONDS", 120);
    testsupport::TempDir dir("agent-memory");
    Window w = MakeWindow("Agent memory benchmark");
    // However the run ends, the agents and their session hosts end with it.
    struct Closing {
        Window& w;
        ~Closing() { CloseWindow(w); }
    } closing{w};
    std::vector<ui::TerminalPane*> panes;
    for (int i = 0; i < tabs; ++i) {
        const std::string socket = (dir / "s" / ("agent" + std::to_string(i) + ".sock")).string();
        // The shell takes two commands: the fill, then the stream.
        ui::TerminalPane* pane = StartAgentTab(w, socket, {"/bin/sh", "-c", "read -r command && eval \"$command\""});
        ASSERT_NE(pane, nullptr);
        panes.push_back(pane);
    }
    w.tabs->SetSelection(0);
    const std::string agent = "python3 " + Quote(AgentOutput());
    for (ui::TerminalPane* pane : panes)
        ASSERT_TRUE(pane->Write(agent + " --lines " + std::to_string(fill_lines) +
                                " && read -r command && eval \"$command\"\r"));
    const auto fill_started = Clock::now();
    ASSERT_TRUE(AgentsEnded(panes, std::chrono::minutes(30))) << "the scrollbacks did not fill";
    std::printf("%d agent tabs, %d lines each to fill the scrollbacks (%.0f s), then %d lines/s each for %d min:\n",
                tabs, fill_lines, Seconds(fill_started), 10, minutes);
    RunLoopFor(std::chrono::seconds(5));

    ui::TerminalWebView* shown = panes[0]->WebView();
    double first_ms = 0;
    const double size_before = SizeAfterCollection(shown, &first_ms);
    ASSERT_GT(size_before, 0) << "the terminal extension did not collect (is it built beside the resources?)";
    std::printf("  web process after a full collection: %.0f MiB (the collection took %.0f ms)\n", size_before,
                first_ms);
    std::fflush(stdout);

    // The agents start within a second of each other, not in step, and
    // print on for some seconds after the stream's minutes (the shown tab
    // never rests while it is watched).
    const int lines = (minutes * 60 + kAfterStreamSeconds) * 10;
    for (ui::TerminalPane* pane : panes) {
        ASSERT_TRUE(
            pane->Write("exec " + agent + " --rate 10 --lines " + std::to_string(lines) + " --linger 100000\r"));
        RunLoopFor(std::chrono::milliseconds(1000 / tabs));
    }
    // Measured once every agent prints.
    RunLoopFor(std::chrono::seconds(5));
    ScreenWatch watch(WatchedBand(shown));
    ASSERT_TRUE(watch.Ok());
    // Captures 5 ms apart (enough to see a stall, and no core spent on
    // capturing for half an hour); a change within a cell is the cursor's.
    int cols = 0, rows = 0;
    std::sscanf(PageText(shown, "brisquel.gridSize()").c_str(), "%dx%d", &cols, &rows);
    watch.StartWatching(cols > 0 ? (shown->GetSize().x + cols - 1) / cols : 10, 5);
    watch.MeasureGapsFrom(MonotonicSeconds());
    // The GUI thread's own longest gap, to tell a stall of the app from one of the page.
    double gui_last = MonotonicSeconds(), gui_gap = 0;
    wxTimer gui_tick;
    gui_tick.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        const double now = MonotonicSeconds();
        gui_gap = std::max(gui_gap, now - gui_last);
        gui_last = now;
    });
    gui_tick.Start(20);
    const double web_cpu_start = WebCpuSeconds();
    const double app_cpu_start = Read(getpid()).cpu_seconds;
    const auto started = Clock::now();
    Range stream, minute;
    double above_limit_seconds = 0, minute_cpu = web_cpu_start;
    int minute_shown = 0;
    std::size_t stills_seen = 0;
    RunLoopUntil(
        [&] {
            const double rss = WebResidentMiB();
            stream.Add(rss);
            minute.Add(rss);
            if (rss > kMemoryLimitMiB) above_limit_seconds += 1;
            const double elapsed = Seconds(started);
            if (elapsed >= (minute_shown + 1) * 60.0) {
                ++minute_shown;
                const double cpu = WebCpuSeconds();
                std::printf("  minute %2d: web process %5.0f to %5.0f MiB, %3.0f %% of a core", minute_shown,
                            minute.low, minute.high, 100 * (cpu - minute_cpu) / 60);
                const auto stills = watch.Gaps(kStillGoalMs / 1000);
                if (stills.size() > stills_seen) {
                    std::printf("; the shown tab still for");
                    for (std::size_t i = stills_seen; i < stills.size(); ++i)
                        std::printf(" %.0f ms (to %.1f s)", 1000 * stills[i].seconds, stills[i].ended);
                    stills_seen = stills.size();
                }
                std::printf("\n");
                std::fflush(stdout);
                minute = Range();
                minute_cpu = cpu;
            }
            return elapsed >= minutes * 60.0;
        },
        std::chrono::minutes(minutes + 1), 1000);
    const double stream_seconds = Seconds(started);
    const double web_cpu = WebCpuSeconds() - web_cpu_start;
    const double app_cpu = Read(getpid()).cpu_seconds - app_cpu_start;
    const double longest_still_ms = 1000 * watch.LongestGap();
    const std::size_t long_stills = watch.Gaps(kStillGoalMs / 1000).size();
    watch.Stop();
    gui_tick.Stop();
    std::printf("  over the stream: lowest %.0f MiB, highest %.0f MiB, %.0f s above the %.0f MiB limit\n", stream.low,
                stream.high, above_limit_seconds, kMemoryLimitMiB);
    std::printf("  processor over the stream: web process %.1f %% of a core, app %.1f %%\n",
                100 * web_cpu / stream_seconds, 100 * app_cpu / stream_seconds);
    std::printf("  shown tab: longest still %.0f ms, %zu stills over %.0f ms; the GUI thread's longest gap %.0f ms\n",
                longest_still_ms, long_stills, kStillGoalMs, 1000 * gui_gap);
    std::fflush(stdout);

    ASSERT_TRUE(AgentsEnded(panes, std::chrono::minutes(5))) << "the agents did not end";
    const auto quiet = Clock::now();
    double back_after = -1;
    std::printf("  quiet:");
    int reading = 0;
    RunLoopUntil(
        [&] {
            const double rss = WebResidentMiB();
            const double elapsed = Seconds(quiet);
            if (back_after < 0 && rss <= kIdleGoal * size_before) back_after = elapsed;
            if (elapsed >= (reading + 1) * 30.0) std::printf(" %d s %.0f MiB;", 30 * ++reading, rss);
            return elapsed >= idle_seconds;
        },
        std::chrono::seconds(idle_seconds + 60), 1000);
    const double idle_rss = WebResidentMiB();
    std::printf("\n");
    if (back_after >= 0)
        std::printf("  quiet: within %.0f %% of the collected size after %.0f s\n", 100 * (kIdleGoal - 1), back_after);
    else
        std::printf("  quiet: not within %.0f %% of the collected size in %d s\n", 100 * (kIdleGoal - 1), idle_seconds);
    double last_ms = 0;
    const double size_after = SizeAfterCollection(shown, &last_ms);
    if (size_after > 0)
        std::printf("  web process after a full collection at the end: %.0f MiB (%.0f ms)\n", size_after, last_ms);
    else
        std::printf("  the web process did not answer a collection at the end within 2 minutes\n");
    const double size = std::max(size_before, size_after);
    std::printf("agent-memory-figures %.3f %.3f %.3f %.3f\n", stream.high, size, idle_rss, longest_still_ms);
    std::fflush(stdout);
}

}  // namespace

TEST(AgentMemory, TwentyAgentTabsAtTenLinesASecond) {
    // A fresh process, so that the web process holds these tabs alone.
    const std::string command = std::string(kChildVariable) + "=1 /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_filter=AgentMemory.OneRunInThisProcess";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    bool table = false;
    double high = 0, size = 0, idle = 0, still_ms = 0;
    int found = 0;
    char line[1024];
    while (std::fgets(line, sizeof line, child)) {
        const std::string text = line;
        if (text.find(" agent tabs, ") != std::string::npos) table = true;
        if (text.rfind("agent-memory-figures", 0) == 0) {
            table = false;
            found = std::sscanf(line, "agent-memory-figures %lf %lf %lf %lf", &high, &size, &idle, &still_ms);
        }
        if (table) {
            std::fputs(line, stdout);
            std::fflush(stdout);
        }
    }
    const int status = pclose(child);
    ASSERT_TRUE(found == 4 && size > 0) << "the run failed (status " << status << ")";
    auto& goals = testsupport::GoalReport::Get();
    std::printf(
        "  highest over the stream / size after a collection: %.2f, %s\n", high / size,
        goals.Judge("20 agent tabs, highest / collected size", high / size, "", Goal::Below(kHighGoal)).c_str());
    std::printf("  after the quiet / size after a collection: %.2f, %s\n", idle / size,
                goals.Judge("20 agent tabs, quiet / collected size", idle / size, "", Goal::AtMost(kIdleGoal)).c_str());
    std::printf("  highest over the stream: %.0f MiB, %s\n", high,
                goals.Judge("20 agent tabs, highest", high, "MiB", Goal::Below(kMemoryLimitMiB)).c_str());
    std::printf(
        "  shown tab's longest still while its agent prints: %.0f ms, %s\n", still_ms,
        goals.Judge("20 agent tabs, shown tab's longest still", still_ms, "ms", Goal::Below(kStillGoalMs)).c_str());
}

// The child of AgentMemory.TwentyAgentTabsAtTenLinesASecond; does nothing when run on its own.
TEST(AgentMemory, OneRunInThisProcess) {
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "run by AgentMemory.TwentyAgentTabsAtTenLinesASecond";
    RunInThisProcess();
}
