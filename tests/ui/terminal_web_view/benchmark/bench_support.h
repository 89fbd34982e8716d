#pragma once

// Helpers shared by the terminal benchmarks.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/bench_goals.h"

namespace termbench {

using Clock = std::chrono::steady_clock;

// A positive integer from the environment, or `fallback`.
int EnvInt(const char* name, int fallback);

double Seconds(Clock::time_point from);

struct Spread {
    double min = 0, median = 0, max = 0;
};
Spread SpreadOf(const std::vector<double>& values);

// One figure of every sample, in sample order.
template <typename Sample>
std::vector<double> Column(const std::vector<Sample>& samples, double Sample::*figure) {
    std::vector<double> values;
    for (const Sample& sample : samples) values.push_back(sample.*figure);
    return values;
}

// One line: the figure's least, median and greatest value over the rounds.
// With a goal, the median is judged against it ("met" or "MISSED" on the
// line, and in the summary printed after the last test).
void PrintSpread(const char* label, const std::vector<double>& values, const char* unit,
                 std::optional<testsupport::Goal> goal = std::nullopt);

// Runs the toolkit's own event loop, which sleeps until something arrives as
// the application's loop does, until `done` holds or `timeout` passes.
// `done` is checked every `check` milliseconds.
bool RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout, int check_ms = 20);

// Runs the toolkit's own event loop for `duration` with nothing of its own
// waking it in between.
void RunLoopFor(std::chrono::milliseconds duration);

// The first number of /proc/loadavg.
std::string LoadAverage();

// How WebKit is set up for a measurement: "app" as the application runs it
// (WebKit chooses how to composite), "test" as the GUI tests run it (no
// compositing mode, no DMA-BUF renderer). BRISQUEL_BENCH_WEBKIT overrides
// `fallback`.
std::string WebKitMode(const char* fallback);
// Points the views at the built resources (in "app" mode, unless
// BRISQUEL_RESOURCES_DIR names others) and applies `mode`; call before the
// first web view is made.
void PrepareWebKit(const std::string& mode);

// Runs `command` through the shell and returns what it printed.
std::string RunAndRead(const std::string& command);

// ---- xterm, the peer the terminals are measured against ----

bool XtermInstalled();
// Starts xterm on a `grid` ("<cols>x<rows>") at the top left of the screen
// running `shell_command`; its window id is written to `window_file`.
pid_t StartXterm(const std::string& grid, const std::string& shell_command, const std::string& window_file);
void EndXterm(pid_t pid);
// The window id StartXterm wrote to `file` (waits up to 10 s); 0 when none came.
unsigned long WaitForWindowId(const std::filesystem::path& file);

}  // namespace termbench
