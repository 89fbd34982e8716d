// What a day of agent output costs in memory. Part of
// terminal_web_view_benchmark; under a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/benchmarks/terminal_web_view_benchmark \
//       --gtest_filter='TerminalMemory.*'
//
// TerminalMemory.OneGiBThroughOneTabAndTenTabs: 1 GiB of an agent's kind of
// output (tests/ui/terminal_memory/stream_output.py: coloured lines of
// varying width, links, text outside ASCII) printed by agents through the
// real session host into a window of terminal tabs, once by one agent and
// once by ten agents at the same time (102.4 MiB each), each round in a fresh
// process. Read at the start (pages ready, nothing printed), after every
// eighth of the stream (BRISQUEL_BENCH_MEMORY_READINGS), at its end and
// after a rest: the heap this process
// (the app) has in use (malloc), its resident and proportional set size,
// the proportional set size of its WebKit processes, and that of the
// session host's daemons and attach clients. The app's heap is the figure
// that must not grow with output: its goal is to end within 4 MiB of where
// it was at the first reading.
//
// Environment: BRISQUEL_BENCH_MEMORY_MIB (1024) sets the amount,
// BRISQUEL_BENCH_IDLE_SECONDS (10) the rest, BRISQUEL_BENCH_WEBKIT=test
// runs WebKit as the GUI tests do.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "agent_window.h"
#include "bench_support.h"
#include "process_figures.h"
#include "support/bench_goals.h"
#include "support/temp_dir.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/terminal_web_view.h"

namespace {

using namespace termbench;

constexpr const char* kChildTabsVariable = "BRISQUEL_BENCH_CHILD_MEMORY_TABS";
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kHeapGoalMiB = 4;

struct MemoryFigures {
    double written_mib = 0;
    double heap_mib = 0;     // this process: malloc'd and not freed
    double app_rss_mib = 0;  // this process: resident
    double app_pss_mib = 0;
    double web_pss_mib = 0;  // WebKit's processes
    int web_processes = 0;
    double host_pss_mib = 0;  // the session host's daemons and attach clients
};

double HeapMiB() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / kMiB;
}

double ResidentMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

MemoryFigures ReadMemory(double written_mib, const std::vector<std::string>& sockets) {
    MemoryFigures f;
    f.written_mib = written_mib;
    f.heap_mib = HeapMiB();
    f.app_rss_mib = ResidentMiB();
    for (const ProcessFigures& p : SelfAndWebKit()) {
        if (p.pid == getpid()) {
            f.app_pss_mib = static_cast<double>(p.pss_kib) / 1024.0;
        } else {
            f.web_pss_mib += static_cast<double>(p.pss_kib) / 1024.0;
            ++f.web_processes;
        }
    }
    for (const std::string& socket : sockets)
        for (pid_t pid : ProcessesWithArgument(socket))
            f.host_pss_mib += static_cast<double>(Read(pid).pss_kib) / 1024.0;
    return f;
}

void PrintRow(const char* moment, const MemoryFigures& f) {
    std::printf("  %-18s %8.0f %9.1f %9.1f %9.1f %11.1f (%d) %10.1f\n", moment, f.written_mib, f.heap_mib,
                f.app_rss_mib, f.app_pss_mib, f.web_pss_mib, f.web_processes, f.host_pss_mib);
    std::fflush(stdout);
}

std::string StreamScript() { return std::string(BRISQUEL_SOURCE_DIR) + "/tests/ui/terminal_memory/stream_output.py"; }

// Streams in this process; prints the table and, last, a "memory-figures"
// line the parent reads.
void StreamInThisProcess(int tabs) {
    PrepareWebKit(WebKitMode("app"));
    const double total_mib = EnvInt("BRISQUEL_BENCH_MEMORY_MIB", 1024);
    const int idle_seconds = EnvInt("BRISQUEL_BENCH_IDLE_SECONDS", 10);
    const auto each = static_cast<std::size_t>(total_mib * kMiB / tabs);
    testsupport::TempDir dir("memory-bench");
    Window w = MakeWindow("Memory benchmark");
    std::vector<ui::TerminalPane*> panes;
    std::vector<std::string> sockets;
    std::size_t ended = 0;
    // Every page first, so that the start figures hold the pages but no output.
    for (int i = 0; i < tabs; ++i) {
        sockets.push_back((dir / "s" / ("agent" + std::to_string(i) + ".sock")).string());
        ui::TerminalPane* pane =
            StartAgentTab(w, sockets.back(), {"/bin/sh", "-c", "read -r command && eval \"$command\""});
        ASSERT_NE(pane, nullptr);
        pane->on_exit = [&ended](int) { ++ended; };
        panes.push_back(pane);
    }
    // With BRISQUEL_BENCH_MEMORY_HIDDEN=1 a tab of its own is shown in front
    // of them all: every agent prints into a hidden tab.
    if (EnvInt("BRISQUEL_BENCH_MEMORY_HIDDEN", 0) == 1) w.tabs->NewTab("In front", false, nullptr, std::nullopt);
    RunLoopFor(std::chrono::seconds(2));
    auto written = [&] {
        return static_cast<double>(std::accumulate(
                   panes.begin(), panes.end(), std::size_t(0),
                   [](std::size_t sum, ui::TerminalPane* pane) { return sum + pane->Flow().bytes_written; })) /
               kMiB;
    };
    std::printf("%d tab%s, %.0f MiB in all, through the session host:\n", tabs, tabs == 1 ? "" : "s", total_mib);
    std::printf("  %-18s %8s %9s %9s %9s %15s %10s\n", "", "shown", "app heap", "app RSS", "app PSS", "WebKit PSS",
                "host PSS");
    const MemoryFigures start = ReadMemory(0, sockets);
    PrintRow("start", start);
    // The shell waiting in each tab now runs the stream.
    for (ui::TerminalPane* pane : panes)
        ASSERT_TRUE(pane->Write("exec python3 " + Quote(StreamScript()) + " " + std::to_string(each) + "\r"));
    const auto started = Clock::now();
    MemoryFigures first;
    const int readings = EnvInt("BRISQUEL_BENCH_MEMORY_READINGS", 8);
    for (int reading = 1; reading <= readings; ++reading) {
        const double mark = total_mib * reading / readings;
        const bool reached =
            RunLoopUntil([&] { return written() >= mark || ended == panes.size(); }, std::chrono::minutes(30), 200);
        ASSERT_TRUE(reached) << "the stream stalled at " << written() << " MiB";
        const MemoryFigures f = ReadMemory(written(), sockets);
        if (reading == 1) first = f;
        PrintRow(("reading " + std::to_string(reading)).c_str(), f);
    }
    ASSERT_TRUE(RunLoopUntil([&] { return ended == panes.size(); }, std::chrono::minutes(10), 200));
    const double seconds = Seconds(started);
    const MemoryFigures end = ReadMemory(written(), sockets);
    PrintRow("end", end);
    RunLoopFor(std::chrono::seconds(idle_seconds));
    const MemoryFigures rest = ReadMemory(written(), sockets);
    PrintRow(("after " + std::to_string(idle_seconds) + " s of rest").c_str(), rest);
    std::printf("  %.1f MiB/s\n", written() / seconds);
    std::printf("memory-figures %.3f %.3f %.3f %.3f %.3f %.3f %.3f\n", start.heap_mib, first.heap_mib, rest.heap_mib,
                start.web_pss_mib, rest.web_pss_mib, start.app_rss_mib, rest.app_rss_mib);
    std::fflush(stdout);
    CloseWindow(w);
}

}  // namespace

TEST(TerminalMemory, OneGiBThroughOneTabAndTenTabs) {
    for (int tabs : {1, 10}) {
        const std::string command = std::string(kChildTabsVariable) + "=" + std::to_string(tabs) + " /proc/" +
                                    std::to_string(getpid()) +
                                    "/exe --gtest_filter=TerminalMemory.OneRoundInThisProcess";
        const std::string text = RunAndRead(command);
        std::istringstream lines(text);
        bool table = false;
        for (std::string line; std::getline(lines, line);) {
            if (line.find(" in all, through the session host:") != std::string::npos) table = true;
            if (line.rfind("memory-figures", 0) == 0) table = false;
            if (table) std::printf("%s\n", line.c_str());
        }
        double heap_start = 0, heap_first = 0, heap_rest = 0, web_start = 0, web_rest = 0, rss_start = 0, rss_rest = 0;
        const std::size_t at = text.find("memory-figures ");
        ASSERT_TRUE(at != std::string::npos &&
                    std::sscanf(text.c_str() + at, "memory-figures %lf %lf %lf %lf %lf %lf %lf", &heap_start,
                                &heap_first, &heap_rest, &web_start, &web_rest, &rss_start, &rss_rest) == 7)
            << "the " << tabs << "-tab process failed:\n"
            << text;
        const std::string name = std::to_string(tabs) + (tabs == 1 ? " tab" : " tabs") + ", app heap growth";
        std::printf("  app heap from the first reading to the rest: %+.1f MiB, %s\n", heap_rest - heap_first,
                    testsupport::GoalReport::Get()
                        .Judge(name, heap_rest - heap_first, "MiB", testsupport::Goal::Below(kHeapGoalMiB))
                        .c_str());
        std::printf("  WebKit from the start to the rest: %+.1f MiB; app RSS %+.1f MiB\n", web_rest - web_start,
                    rss_rest - rss_start);
        std::fflush(stdout);
    }
}

// The child of TerminalMemory.OneGiBThroughOneTabAndTenTabs; does nothing
// when run on its own.
TEST(TerminalMemory, OneRoundInThisProcess) {
    const int tabs = EnvInt(kChildTabsVariable, 0);
    if (tabs == 0) GTEST_SKIP() << "run by TerminalMemory.OneGiBThroughOneTabAndTenTabs";
    StreamInThisProcess(tabs);
}
