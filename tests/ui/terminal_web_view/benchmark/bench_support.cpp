/*
 * Gives the benchmarks their settings, statistics, event loop waits, WebKit setup and an xterm to
 * compare with. Figures pass through PrintSpread, which hands medians that have a goal to the
 * shared GoalReport; a listener registered before main prints that report at the end. Waits run a
 * nested wx loop that a timer ends. An xterm is used in the order StartXterm, WaitForWindowId,
 * EndXterm.
 */
#include "bench_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/timer.h>

#include "platform/web_view.h"
#include "agent_window.h"
#include "process_figures.h"
#include "support/temp_dir.h"
#include "../web_view_test_support.h"

namespace termbench {

int EnvInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    // atoi gives 0 for text that does not start with a number, so unset, zero, negative and
    // unreadable values all yield the fallback, while "12x" counts as 12.
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

Spread SpreadOf(const std::vector<double>& values) {
    Spread s;
    // min_element on an empty range returns its end, which must not be dereferenced; the caller
    // gets zeros.
    if (values.empty()) return s;
    s.min = *std::min_element(values.begin(), values.end());
    s.max = *std::max_element(values.begin(), values.end());
    s.median = Median(values);
    return s;
}

namespace {

// The summary of the goals comes after gtest's own, as the last lines.
class GoalSummary : public ::testing::EmptyTestEventListener {
    // gtest prints its totals when an iteration ends, which comes before this event.
    void OnTestProgramEnd(const ::testing::UnitTest&) override { testsupport::GoalReport::Get().PrintSummary(stdout); }
};
// Initializing this constant registers the listener, which gtest then owns and deletes.
const bool kGoalSummary = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new GoalSummary);
    return true;
}();

}  // namespace

void PrintSpread(const char* label, const std::vector<double>& values, const char* unit,
                 std::optional<testsupport::Goal> goal) {
    const Spread s = SpreadOf(values);
    std::string verdict;
    if (goal) {
        std::string name = label;
        // Null outside a running test; the goal is then filed under the label alone.
        if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info())
            name = std::string(test->test_suite_name()) + "." + test->name() + ": " + name;
        // Without values the median is 0, which would pass for an excellent time, so nothing is
        // judged.
        verdict = values.empty() ? "goal " + goal->Text() + ": no figure"
                                 : testsupport::GoalReport::Get().Judge(name, s.median, unit, *goal);
    }
    std::printf("  %-34s min %9.2f  median %9.2f  max %9.2f  %-6s %s\n", label, s.min, s.median, s.max, unit,
                verdict.c_str());
}

bool RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout, int check_ms) {
    if (done()) return true;
    wxGUIEventLoop loop;
    const auto end = Clock::now() + timeout;
    wxTimer check;
    check.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // The timeout is noticed only at a tick, so the wait can overrun it by about `check_ms`.
        if (done() || Clock::now() >= end) loop.ScheduleExit();
    });
    check.Start(check_ms);
    loop.Run();
    // Asked once more after the loop, so `done` must bear repeated calls.
    return done();
}

void RunLoopFor(std::chrono::milliseconds duration) {
    wxGUIEventLoop loop;
    wxTimer stop;
    stop.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.ScheduleExit(); });
    stop.StartOnce(static_cast<int>(duration.count()));
    loop.Run();
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

std::string WebKitMode(const char* fallback) {
    const char* text = std::getenv("BRISQUEL_BENCH_WEBKIT");
    const std::string mode = text && *text ? text : fallback;
    // Any word other than "test", even a misspelt one, means "app".
    return mode == "test" ? "test" : "app";
}

void PrepareWebKit(const std::string& mode) {
    // A resources folder the parent chose for this child stays.
    const char* chosen = std::getenv("BRISQUEL_RESOURCES_DIR");
    // Copied before the setup below and set again after it, so this folder holds whatever the
    // setup does to the variable.
    const std::string resources = chosen && *chosen ? chosen : (testsupport::BinDir() / "resources").string();
    if (mode == "test")
        testsupport::webview::PrepareWebViewTests();
    else
        platform::PreferProcessorPainting();  // as the application does before its first web view
    setenv("BRISQUEL_RESOURCES_DIR", resources.c_str(), 1);
}

std::string RunAndRead(const std::string& command) {
    // Only standard output is captured, so callers add 2>&1 for errors. The exit status is
    // dropped, and a pipe that fails to open looks like a command that printed nothing.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::string();
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    pclose(pipe);
    return text;
}

// ---- xterm ----

bool XtermInstalled() { return std::system("command -v xterm >/dev/null 2>&1") == 0; }

pid_t StartXterm(const std::string& grid, const std::string& shell_command, const std::string& window_file) {
    // xterm sets WINDOWID for its child. The command goes in unquoted so that the shell splits its
    // arguments, and exec puts it in the shell's place.
    const std::string inner = "echo $WINDOWID > " + Quote(window_file) + "; exec " + shell_command;
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string geometry = grid + "+0+0";
        execlp("xterm", "xterm", "-geometry", geometry.c_str(), "-fa", "JetBrains Mono", "-fs", "13", "+sb", "-e",
               "/bin/sh", "-c", inner.c_str(), static_cast<char*>(nullptr));
        // Reached only when xterm could not be run; _exit keeps the child from running the
        // parent's exit handlers or flushing its copied buffers.
        _exit(127);
    }
    return pid;
}

void EndXterm(pid_t pid) {
    // A failed fork gives -1, and kill with -1 would signal every process the user may signal.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    // Blocks until xterm has ended and reaps it, so no zombie stays.
    waitpid(pid, &status, 0);
}

unsigned long WaitForWindowId(const std::filesystem::path& file) {
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(file);
        unsigned long id = 0;
        // The shell creates the file before echo fills it, so an empty read means try again.
        if (in >> id && id) return id;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

}  // namespace termbench
