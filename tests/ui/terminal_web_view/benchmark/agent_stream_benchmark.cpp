// What an agent at work costs: its status stream, the keys typed to it and
// the tabs that wait. Part of terminal_web_view_benchmark; under a display:
//   xvfb-run -n <display> -s "-screen 0 1920x1080x24" build/benchmarks/terminal_web_view_benchmark \
//       --gtest_filter='AgentStream.*:KeystrokeEcho.*:IdleTabs.*'
//
// AgentStream.SpinnerAgainstXterm: spinner_stream.py plays an agent's status
//   block (12 lines redrawn in place at 60 Hz, a new line every 6th frame,
//   1 MiB over 20 s) into an agent tab of a real window, through the real
//   session host, and into xterm on the same grid. Processor time over the
//   stream (the first 19 s after its first write) of every process that
//   works for the terminal: for us this process, its WebKit processes and
//   the session host's attach client and daemon; for xterm, xterm. Then the
//   lag from the player's last write to the frame that showed its end (the
//   last change of the terminal's pixels; a focused cursor blinking in its
//   cell after the stream is not counted). The rounds alternate who
//   goes first, each of ours in a fresh process. xterm.js's headless
//   terminal in Node parsing the whole recording is printed as the
//   parse-cost floor.
// AgentStream.TenLinesAgainstPreviousPage: agent_output.py at 10 lines a
//   second (200 coloured lines of 40-150 columns with file:line references,
//   accents and CJK, under a status block redrawn in place) into a shown agent
//   tab of 1600 x 1000 through the real session host, once with this page and
//   once with the terminal page of commit 560235e (taken from this checkout's
//   history into a copy of the built resources), each in a fresh process,
//   which one first alternating by round; then into xterm on the same grid.
//   Processor time of the app, WebKit and the session host over the stream,
//   and the lag from the last write to the last frame, as above.
// KeystrokeEcho.AgainstXterm: 40 keys typed through the X server (XTest)
//   into `cat` running in an agent tab through the session host, and into
//   `cat` in xterm; each key timed from its press until its echo is on the
//   screen (see ScreenWatch::StartTyping).
// IdleTabs.TenShellTabsAgainstTenXterms: 10 terminal tabs with a shell,
//   each having shown some output, the first one shown and focused, against
//   10 xterms running the same shell; processor time and context switches
//   per second over BRISQUEL_BENCH_IDLE_SECONDS (20).
//
// WebKit runs as the application runs it unless BRISQUEL_BENCH_WEBKIT=test.
// Environment: BRISQUEL_BENCH_ROUNDS (3), BRISQUEL_BENCH_THREADS=1 prints
// where the processor time went, thread by thread. A child run by hand
// (BRISQUEL_BENCH_CHILD_AGENT=lines ... --gtest_filter=AgentStream.OneStreamInThisProcess)
// saves its window to BRISQUEL_BENCH_SCREENSHOT after the stream, in the
// light theme with BRISQUEL_BENCH_THEME=light.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <wx/frame.h>
#include <wx/sizer.h>

#include "agent_window.h"
#include "bench_support.h"
#include "process_figures.h"
#include "screen_watch.h"
#include "shared/theme.h"
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/terminal_web_view.h"
#include "ui/terminal_web_view_native.h"

namespace {

using namespace termbench;
using testsupport::Goal;

constexpr double kStreamSeconds = 20;
constexpr double kCpuWindowSeconds = 19;
constexpr int kScrollBarPixels = 32;
constexpr const char* kChildVariable = "BRISQUEL_BENCH_CHILD_AGENT";
constexpr const char* kGridVariable = "BRISQUEL_BENCH_CHILD_GRID";
// For a look at what a stream leaves on the screen: the child saves its
// window there once the stream is over, in the light theme if asked.
constexpr const char* kScreenshotVariable = "BRISQUEL_BENCH_SCREENSHOT";
constexpr const char* kThemeVariable = "BRISQUEL_BENCH_THEME";

std::string BenchmarkDir() { return std::string(BRISQUEL_SOURCE_DIR) + "/tests/ui/terminal_web_view/benchmark"; }
std::string Player() { return BenchmarkDir() + "/spinner_stream.py"; }

// AgentStream.TenLinesAgainstPreviousPage: the shown tab's size, the rate and
// how many lines, and the page it is measured against.
constexpr int kShownTabWidth = 1600;
constexpr int kShownTabHeight = 1000;
constexpr int kLinesPerSecond = 10;
constexpr int kLines = 200;  // kStreamSeconds at kLinesPerSecond
constexpr const char* kPreviousPage = "560235e";
// This page against the previous one: the processor time of the app, its
// web process and the session host together, round by round (the previous
// page copied the whole canvas onto itself at every scrolled line and
// scanned every row into a text key, a quarter of what its web process
// spent), and the lag to the last frame, the previous page's or less.
constexpr double kCpuRatioGoal = 0.85;
constexpr double kLagGainGoalMs = 0;

// The stamp a player left, or -1 while there is none.
double ReadStamp(const std::filesystem::path& file) {
    std::ifstream in(file);
    double value = -1;
    if (!(in >> value)) return -1;
    return value;
}

bool ThreadsWanted() { return EnvInt("BRISQUEL_BENCH_THREADS", 0) > 0; }

// "thread <seconds> <process/thread>" lines, largest first, those above 1 % of the total.
std::string ThreadLines(const Usage& usage) {
    std::vector<std::pair<double, std::string>> sorted;
    for (const auto& [name, seconds] : usage.by_thread) sorted.emplace_back(seconds, name);
    std::sort(sorted.rbegin(), sorted.rend());
    std::string out;
    for (const auto& [seconds, name] : sorted) {
        if (seconds < usage.cpu_seconds * 0.01) break;
        char line[256];
        std::snprintf(line, sizeof line, "thread %.3f %s\n", seconds, name.c_str());
        out += line;
    }
    return out;
}

void PrintThreadLines(const std::string& text, const char* who) {
    if (!ThreadsWanted()) return;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        double seconds = 0;
        char name[200] = {0};
        if (std::sscanf(line.c_str(), "thread %lf %199[^\n]", &seconds, name) == 2)
            std::printf("      %s %-44s %7.3f s\n", who, name, seconds);
    }
}

// ---- our side: a window with terminal tabs in this process ---------------------

ScreenRect RectOf(wxWindow* window) {
    const wxRect r = window->GetScreenRect();
    return ScreenRect{r.x, r.y, r.width, r.height};
}

std::string GridOf(ui::TerminalWebView* view) {
    std::string grid;
    ui::ExecuteTerminalScriptUtf8(view->GetWebView(), "brisquel.gridSize()",
                                  [&](bool ok, const wxString& text) { grid = ok ? text.utf8_string() : "?"; });
    RunLoopUntil([&] { return !grid.empty(); }, std::chrono::seconds(5));
    return grid;
}

// This process, its WebKit processes and the session host's processes of `socket`.
std::vector<ProcessFigures> OurProcesses(const std::string& socket) {
    std::vector<ProcessFigures> all = SelfAndWebKit();
    if (!socket.empty())
        for (pid_t pid : ProcessesWithArgument(socket)) all.push_back(Read(pid));
    return all;
}

// Processor seconds of each group: this process, WebKit, the session host.
struct Groups {
    double app = 0, web = 0, host = 0;
};

Groups GroupsBetween(const std::vector<ProcessFigures>& before, const std::vector<ProcessFigures>& after) {
    Groups g;
    for (const auto& a : after) {
        for (const auto& b : before) {
            if (a.pid != b.pid) continue;
            const double spent = a.cpu_seconds - b.cpu_seconds;
            if (a.pid == getpid())
                g.app += spent;
            else if (IsWebKitProcess(a.name))
                g.web += spent;
            else
                g.host += spent;
        }
    }
    return g;
}

// ---- the peer: xterm ----------------------------------------------------------------

void SleepUntil(double monotonic) {
    const double wait = monotonic - MonotonicSeconds();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(wait * 1e6)));
}

// ---- one stream ------------------------------------------------------------------

struct StreamFigures {
    double cpu_percent = -1;  // of a core, all processes
    double app_percent = 0, web_percent = 0, host_percent = 0;
    double switches_per_second = 0;
    double lag_ms = -1;
    std::string threads;
};

// The width of a cell of `grid` ("<cols>x<rows>") across `width` pixels,
// rounded up; 0 when the grid is not known.
int CellPixels(int width, const std::string& grid) {
    int cols = 0, rows = 0;
    if (std::sscanf(grid.c_str(), "%dx%d", &cols, &rows) != 2 || cols <= 0) return 0;
    return (width + cols - 1) / cols;
}

// Waits (running `wait` between looks) for the started stamp, measures
// processor time over the window, then watches `rect` until the last frame
// is drawn. `read` gives the processes at a moment. A change within one cell
// `cell_pixels` wide, a focused cursor blinking once the output stopped, is
// not a frame of the stream.
template <typename Wait, typename ReadProcesses, typename RectFn>
std::optional<StreamFigures> MeasureStream(const std::filesystem::path& started_file,
                                           const std::filesystem::path& done_file, Wait wait, ReadProcesses read,
                                           RectFn rect, int cell_pixels) {
    double started = -1;
    wait([&] { return (started = ReadStamp(started_file)) > 0; }, 60.0);
    if (started < 0) {
        std::printf("  the stream did not start\n");
        return std::nullopt;
    }
    const auto before = read();
    const double from = MonotonicSeconds();
    wait([&] { return MonotonicSeconds() >= started + kCpuWindowSeconds; }, kStreamSeconds + 30);
    const auto after = read();
    const double seconds = MonotonicSeconds() - from;

    StreamFigures f;
    const Usage usage = UsageBetween(before, after);
    f.cpu_percent = 100 * usage.cpu_seconds / seconds;
    f.switches_per_second = usage.wakeups / seconds;
    f.threads = ThreadLines(usage);
    const Groups groups = GroupsBetween(before, after);
    f.app_percent = 100 * groups.app / seconds;
    f.web_percent = 100 * groups.web / seconds;
    f.host_percent = 100 * groups.host / seconds;

    ScreenWatch watch(rect());
    if (!watch.Ok()) return std::nullopt;
    watch.StartWatching(cell_pixels);
    double done = -1;
    // Until the last write and half a second without a change after it.
    wait(
        [&] {
            done = ReadStamp(done_file);
            return done > 0 && watch.LastCapture() > std::max(done, watch.LastChange()) + 0.5;
        },
        kStreamSeconds + 30);
    watch.Stop();
    if (done < 0) {
        std::printf("  the stream did not end\n");
        return std::nullopt;
    }
    if (watch.LastChange() <= 0) {
        std::printf("  the screen did not change at the end of the stream\n");
        return std::nullopt;
    }
    f.lag_ms = 1000 * (watch.LastChange() - done);
    return f;
}

std::vector<std::string> PlayerCommand(const std::filesystem::path& dir) {
    return {"python3",  Player(), "play", "--started", (dir / "started").string(), "--done", (dir / "done").string(),
            "--linger", "60"};
}

// Realistic agent output at kLinesPerSecond: coloured lines with file:line
// references, accents and CJK under a status block redrawn in place.
std::vector<std::string> LinesCommand(const std::filesystem::path& dir) {
    return {"python3",   BenchmarkDir() + "/agent_output.py",
            "--rate",    std::to_string(kLinesPerSecond),
            "--lines",   std::to_string(kLines),
            "--started", (dir / "started").string(),
            "--done",    (dir / "done").string(),
            "--linger",  "60"};
}

std::string Joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + Quote(w);
    return out;
}

// `cat` after a line of its own (an agent tab shows its loading overlay until the first output).
std::vector<std::string> EchoCommand() { return {"/bin/sh", "-c", "echo type here; exec cat"}; }

// Ours, in a fresh process: prints "figures ..." and "thread ..." lines.
// `mode` is the child's stream ("spinner" or "lines"); a `resources` folder
// takes the place of the built one.
std::optional<std::pair<StreamFigures, std::string>> RunOurStream(const std::string& mode = "spinner",
                                                                  const std::string& resources = "") {
    const std::string command = (resources.empty() ? "" : "BRISQUEL_RESOURCES_DIR=" + Quote(resources) + " ") +
                                std::string(kChildVariable) + "=" + mode + " /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_filter=AgentStream.OneStreamInThisProcess";
    const std::string text = RunAndRead(command);
    const std::size_t at = text.find("figures ");
    StreamFigures f;
    char grid[32] = {0};
    if (at == std::string::npos ||
        std::sscanf(text.c_str() + at, "figures %lf %lf %lf %lf %lf %lf %31s", &f.cpu_percent, &f.app_percent,
                    &f.web_percent, &f.host_percent, &f.switches_per_second, &f.lag_ms, grid) != 7) {
        std::printf("  our stream failed:\n%s\n", text.c_str());
        return std::nullopt;
    }
    f.threads = text;
    return std::make_pair(f, std::string(grid));
}

std::optional<StreamFigures> RunXtermStream(
    const std::string& grid,
    const std::function<std::vector<std::string>(const std::filesystem::path&)>& player = PlayerCommand) {
    testsupport::TempDir dir("xterm-stream");
    const pid_t xterm = StartXterm(grid, Joined(player(dir.path())), (dir / "window").string());
    const unsigned long window = WaitForWindowId(dir / "window");
    auto wait = [](const std::function<bool()>& done, double timeout) {
        const double end = MonotonicSeconds() + timeout;
        while (!done() && MonotonicSeconds() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    auto read = [xterm] { return std::vector<ProcessFigures>{Read(xterm)}; };
    auto rect = [window] { return WindowRect(window).value_or(ScreenRect{0, 0, 1, 1}); };
    std::optional<StreamFigures> f;
    if (window) f = MeasureStream(dir / "started", dir / "done", wait, read, rect, CellPixels(rect().width, grid));
    EndXterm(xterm);
    return f;
}

double ParseFloorSeconds(const std::string& recording, const std::string& grid) {
    int cols = 0, rows = 0;
    if (std::sscanf(grid.c_str(), "%dx%d", &cols, &rows) != 2) return -1;
    const std::string modules = std::string(BRISQUEL_SOURCE_DIR) + "/web/node_modules";
    const std::string text =
        RunAndRead("node " + Quote(BenchmarkDir() + "/xterm_headless_peer.js") + " " + Quote(modules) + " " +
                   Quote(recording) + " 874 " + std::to_string(cols) + " " + std::to_string(rows));
    double seconds = -1;
    std::sscanf(text.c_str(), "parse_seconds=%lf", &seconds);
    return seconds;
}

std::string Ratio(double ours, double peer) {
    if (peer <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ours / peer);
    return text;
}

}  // namespace

TEST(AgentStream, SpinnerAgainstXterm) {
    const int rounds = EnvInt("BRISQUEL_BENCH_ROUNDS", 3);
    const bool peer = XtermInstalled();
    testsupport::TempDir dir("agent-stream");
    const std::string recording = (dir / "stream.bin").string();
    ASSERT_EQ(std::system(("python3 " + Quote(Player()) + " record " + Quote(recording)).c_str()), 0);
    std::printf(
        "Agent status stream: 1 MiB in 1200 writes over %.0f s into an agent tab (WebKit as %s)%s; "
        "%d rounds\n",
        kStreamSeconds, WebKitMode("app") == "app" ? "the application runs it" : "the tests run it",
        peer ? " and into xterm" : " (xterm not installed: no peer)", rounds);
    std::vector<double> cpu, app, web, host, switches, lag, xcpu, xswitches, xlag, cpu_ratio, floor;
    std::string grid;
    for (int r = 0; r < rounds; ++r) {
        const bool ours_first = r % 2 == 0 || grid.empty();
        std::optional<std::pair<StreamFigures, std::string>> our;
        std::optional<StreamFigures> their;
        const std::string load = LoadAverage();
        if (ours_first) {
            our = RunOurStream();
            if (our) grid = our->second;
            if (peer && our) their = RunXtermStream(grid);
        } else {
            if (peer) their = RunXtermStream(grid);
            our = RunOurStream();
        }
        ASSERT_TRUE(our);
        const StreamFigures& o = our->first;
        cpu.push_back(o.cpu_percent);
        app.push_back(o.app_percent);
        web.push_back(o.web_percent);
        host.push_back(o.host_percent);
        switches.push_back(o.switches_per_second);
        lag.push_back(o.lag_ms);
        std::printf(
            "  round %d (%s first, grid %s, load %s): ours %.1f %% of a core (app %.1f, WebKit %.1f, "
            "session host %.1f), %.0f switches/s, lag %.0f ms",
            r + 1, ours_first ? "ours" : "xterm", our->second.c_str(), load.c_str(), o.cpu_percent, o.app_percent,
            o.web_percent, o.host_percent, o.switches_per_second, o.lag_ms);
        if (their) {
            xcpu.push_back(their->cpu_percent);
            xswitches.push_back(their->switches_per_second);
            xlag.push_back(their->lag_ms);
            cpu_ratio.push_back(their->cpu_percent > 0 ? o.cpu_percent / their->cpu_percent : 0);
            std::printf("; xterm %.1f %%, %.0f switches/s, lag %.0f ms; ratio %s", their->cpu_percent,
                        their->switches_per_second, their->lag_ms, Ratio(o.cpu_percent, their->cpu_percent).c_str());
        }
        std::printf("\n");
        PrintThreadLines(o.threads, "ours ");
        if (their) PrintThreadLines(their->threads, "xterm");
        const double parse = ParseFloorSeconds(recording, grid);
        if (parse > 0) floor.push_back(100 * parse / kStreamSeconds);
        std::fflush(stdout);
    }
    PrintSpread("ours, % of a core", cpu, "%", Goal::AtMost(25));
    PrintSpread("  app", app, "%");
    PrintSpread("  WebKit", web, "%");
    PrintSpread("  session host", host, "%");
    PrintSpread("ours, switches per second", switches, "/s");
    PrintSpread("ours, lag to last frame", lag, "ms", Goal::Below(50));
    if (!xcpu.empty()) {
        PrintSpread("xterm, % of a core", xcpu, "%");
        PrintSpread("xterm, switches per second", xswitches, "/s");
        PrintSpread("xterm, lag to last frame", xlag, "ms");
        PrintSpread("ratio ours/xterm processor", cpu_ratio, "");
    }
    PrintSpread("xterm.js headless parse, % of stream", floor, "%");
}

namespace {

// A copy of the built resources whose terminal page is the one of `commit`
// in this checkout's history; empty when git cannot give its files.
std::string ResourcesWithPageOf(const std::string& commit, const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    const fs::path to = dir / "resources";
    std::error_code error;
    fs::copy(testsupport::BinDir() / "resources", to, fs::copy_options::recursive, error);
    if (error) return "";
    const std::string git = "git -C " + Quote(BRISQUEL_SOURCE_DIR) + " ";
    std::istringstream paths(RunAndRead(git + "ls-tree --name-only " + Quote(commit) + " resources/terminal/"));
    int taken = 0;
    for (std::string path; std::getline(paths, path);) {
        const fs::path file = to / "terminal" / fs::path(path).filename();
        if (std::system((git + "show " + Quote(commit + ":" + path) + " > " + Quote(file.string())).c_str()) != 0)
            return "";
        ++taken;
    }
    return taken ? to.string() : "";
}

// One page's figures over the rounds.
struct PageRounds {
    std::vector<double> cpu, app, web, host, lag;

    void Add(const StreamFigures& f) {
        cpu.push_back(f.cpu_percent);
        app.push_back(f.app_percent);
        web.push_back(f.web_percent);
        host.push_back(f.host_percent);
        lag.push_back(f.lag_ms);
    }
    void Print(const std::string& who, std::optional<Goal> goal = std::nullopt) const {
        PrintSpread((who + ", % of a core").c_str(), cpu, "%", goal);
        PrintSpread("  app", app, "%");
        PrintSpread("  WebKit", web, "%");
        PrintSpread("  session host", host, "%");
        PrintSpread((who + ", lag to last frame").c_str(), lag, "ms");
    }
};

std::string Described(const StreamFigures& f) {
    char text[160];
    std::snprintf(text, sizeof text, "%.1f %% (app %.1f, WebKit %.1f, host %.1f), lag %.0f ms", f.cpu_percent,
                  f.app_percent, f.web_percent, f.host_percent, f.lag_ms);
    return text;
}

}  // namespace

TEST(AgentStream, TenLinesAgainstPreviousPage) {
    const int rounds = EnvInt("BRISQUEL_BENCH_ROUNDS", 3);
    const bool peer = XtermInstalled();
    testsupport::TempDir dir("previous-page");
    const std::string previous = ResourcesWithPageOf(kPreviousPage, dir.path());
    std::printf(
        "One shown tab at %d lines/s: %d lines of agent output into an agent tab of %d x %d through the session "
        "host (WebKit as %s); this page against the page of %s%s%s; %d rounds\n",
        kLinesPerSecond, kLines, kShownTabWidth, kShownTabHeight,
        WebKitMode("app") == "app" ? "the application runs it" : "the tests run it", kPreviousPage,
        previous.empty() ? " (not in this checkout: left out)" : "", peer ? " and xterm" : "", rounds);
    PageRounds current, before, xterm;
    std::vector<double> cpu_ratio;
    std::string grid;
    for (int r = 0; r < rounds; ++r) {
        // Which page goes first alternates; each runs in a fresh process.
        const bool current_first = r % 2 == 0;
        const std::string load = LoadAverage();
        std::optional<std::pair<StreamFigures, std::string>> ours, theirs;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == current_first)
                ours = RunOurStream("lines");
            else if (!previous.empty())
                theirs = RunOurStream("lines", previous);
        }
        ASSERT_TRUE(ours);
        grid = ours->second;
        current.Add(ours->first);
        std::printf("  round %d (%s first, grid %s, load %s): this page %s", r + 1,
                    current_first ? "this page" : "previous page", grid.c_str(), load.c_str(),
                    Described(ours->first).c_str());
        if (theirs) {
            before.Add(theirs->first);
            cpu_ratio.push_back(ours->first.cpu_percent / std::max(0.01, theirs->first.cpu_percent));
            std::printf("; previous page %s", Described(theirs->first).c_str());
        }
        if (peer) {
            if (const auto x = RunXtermStream(grid, LinesCommand)) {
                xterm.Add(*x);
                std::printf("; xterm %.1f %%, lag %.0f ms", x->cpu_percent, x->lag_ms);
            }
        }
        std::printf("\n");
        PrintThreadLines(ours->first.threads, "this ");
        if (theirs) PrintThreadLines(theirs->first.threads, "prev ");
        std::fflush(stdout);
    }
    // One tab printing an agent's output is a small part of a core; xterm's figure is beside it.
    current.Print("this page", Goal::Below(30));
    if (!before.lag.empty()) {
        before.Print("previous page");
        PrintSpread("processor, this page / previous", cpu_ratio, "", Goal::AtMost(kCpuRatioGoal));
        // The two figures, not the rounds' differences: each round's lag is
        // one stream's last frame, whose time varies by a display frame.
        PrintSpread("lag, median this - median previous", {Median(current.lag) - Median(before.lag)}, "ms",
                    Goal::AtMost(kLagGainGoalMs));
    }
    if (!xterm.cpu.empty()) {
        PrintSpread("xterm, % of a core", xterm.cpu, "%");
        PrintSpread("xterm, lag to last frame", xterm.lag, "ms");
    }
}

// The child of AgentStream.SpinnerAgainstXterm, AgentStream.TenLinesAgainstPreviousPage and
// KeystrokeEcho.AgainstXterm;
// does nothing when run on its own.
TEST(AgentStream, OneStreamInThisProcess) {
    const char* mode = std::getenv(kChildVariable);
    if (!mode) GTEST_SKIP() << "run by AgentStream.SpinnerAgainstXterm and KeystrokeEcho.AgainstXterm";
    PrepareWebKit(WebKitMode("app"));
    if (const char* theme = std::getenv(kThemeVariable); theme && std::string(theme) == "light")
        shared::currentTheme = shared::Theme::Light();
    testsupport::TempDir dir("agent-child");
    const std::string socket = (dir / "s" / "agent.sock").string();
    const bool echo = std::string(mode) == "echo";
    const bool lines = std::string(mode) == "lines";
    Window w = MakeWindow(echo ? "Echo benchmark" : "Stream benchmark");
    ui::TerminalPane* pane = lines ? StartAgentTab(w, socket, LinesCommand(dir.path()), kShownTabWidth, kShownTabHeight)
                                   : StartAgentTab(w, socket, echo ? EchoCommand() : PlayerCommand(dir.path()));
    ASSERT_NE(pane, nullptr);
    ui::TerminalWebView* view = pane->WebView();
    const std::string grid = GridOf(view);

    if (!echo) {
        auto wait = [](const std::function<bool()>& done, double timeout) {
            RunLoopUntil(done, std::chrono::milliseconds(static_cast<long>(timeout * 1000)), 50);
        };
        auto read = [&] { return OurProcesses(socket); };
        // The text, not the scroll bar at the right edge, which hides itself
        // half a second after the last line scrolled in.
        auto rect = [&] {
            ScreenRect r = RectOf(view);
            r.width = std::max(1, r.width - kScrollBarPixels);
            return r;
        };
        const auto f =
            MeasureStream(dir / "started", dir / "done", wait, read, rect, CellPixels(view->GetSize().x, grid));
        ASSERT_TRUE(f);
        std::printf("%sfigures %.3f %.3f %.3f %.3f %.1f %.2f %s\n", f->threads.c_str(), f->cpu_percent, f->app_percent,
                    f->web_percent, f->host_percent, f->switches_per_second, f->lag_ms, grid.c_str());
    } else {
        RunLoopUntil([&] { return !pane->IsLoading(); }, std::chrono::seconds(10));
        RunLoopFor(std::chrono::milliseconds(1000));
        w.frame->Raise();
        pane->SetFocus();
        std::system("xdotool search --name '^Echo benchmark$' windowfocus --sync >/dev/null 2>&1");
        RunLoopFor(std::chrono::milliseconds(500));
        int cols = 0, rows = 0;
        std::sscanf(grid.c_str(), "%dx%d", &cols, &rows);
        const ScreenRect rect = RectOf(view);
        ScreenWatch watch(rect);
        ASSERT_TRUE(watch.Ok());
        watch.StartTyping(std::getenv(kGridVariable) ? std::getenv(kGridVariable) : "", 2,
                          cols > 0 ? static_cast<double>(rect.width - 14) / cols : 8, 80);
        RunLoopUntil([&] { return watch.Finished(); }, std::chrono::seconds(120));
        watch.Stop();
        std::printf("echo %s", grid.c_str());
        for (double ms : watch.Latencies()) std::printf(" %.2f", ms);
        std::printf("\n");
    }
    std::fflush(stdout);
    if (const char* shot = std::getenv(kScreenshotVariable); shot && *shot)
        testsupport::gui::SaveScreenshot(w.frame, shot);
    pane->Stop();
    CloseWindow(w);
}

// ---- keystroke echo ------------------------------------------------------------------

namespace {

const std::string kKeys = "qwertyuiopasdfghjklzxcvbnmqwertyuiopasdfgh";  // 2 warm-up keys, then 40

std::optional<std::pair<std::vector<double>, std::string>> RunOurEcho() {
    const std::string command = std::string(kChildVariable) + "=echo " + kGridVariable + "=" + kKeys + " /proc/" +
                                std::to_string(getpid()) + "/exe --gtest_filter=AgentStream.OneStreamInThisProcess";
    const std::string text = RunAndRead(command);
    const std::size_t at = text.find("echo ");
    if (at == std::string::npos) {
        std::printf("  our echo failed:\n%s\n", text.c_str());
        return std::nullopt;
    }
    std::istringstream in(text.substr(at + 5));
    std::string grid;
    in >> grid;
    std::vector<double> latencies;
    for (double ms; in >> ms;) latencies.push_back(ms);
    return std::make_pair(latencies, grid);
}

std::vector<double> RunXtermEcho(const std::string& grid) {
    testsupport::TempDir dir("xterm-echo");
    const pid_t xterm = StartXterm(grid, Joined(EchoCommand()), (dir / "window").string());
    const unsigned long window = WaitForWindowId(dir / "window");
    std::vector<double> latencies;
    const auto rect = window ? WindowRect(window) : std::nullopt;
    int cols = 0, rows = 0;
    std::sscanf(grid.c_str(), "%dx%d", &cols, &rows);
    if (rect && cols > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::system(("xdotool windowfocus --sync " + std::to_string(window) + " >/dev/null 2>&1").c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ScreenWatch watch(*rect);
        watch.StartTyping(kKeys, 2, static_cast<double>(rect->width - 4) / cols, 80);
        while (!watch.Finished()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        latencies = watch.Latencies();
    }
    EndXterm(xterm);
    return latencies;
}

// Median and worst of one round's keys; a key never echoed counts as a second.
std::pair<double, double> MedianAndWorst(std::vector<double> latencies) {
    for (double& ms : latencies)
        if (ms < 0) ms = 1000;
    if (latencies.empty()) return {-1, -1};
    return {Median(latencies), *std::max_element(latencies.begin(), latencies.end())};
}

}  // namespace

TEST(KeystrokeEcho, AgainstXterm) {
    const int rounds = EnvInt("BRISQUEL_BENCH_ROUNDS", 3);
    const bool peer = XtermInstalled();
    std::printf(
        "Keystroke echo: %zu keys into cat in an agent tab through the session host (WebKit as %s)%s; "
        "%d rounds\n",
        kKeys.size() - 2, WebKitMode("app") == "app" ? "the application runs it" : "the tests run it",
        peer ? " and in xterm" : " (xterm not installed: no peer)", rounds);
    std::vector<double> medians, worsts, xmedians, xworsts, ratios;
    std::string grid;
    for (int r = 0; r < rounds; ++r) {
        const bool ours_first = r % 2 == 0 || grid.empty();
        std::optional<std::pair<std::vector<double>, std::string>> our;
        std::vector<double> their;
        const std::string load = LoadAverage();
        if (ours_first) {
            our = RunOurEcho();
            if (our) grid = our->second;
            if (peer && our) their = RunXtermEcho(grid);
        } else {
            if (peer) their = RunXtermEcho(grid);
            our = RunOurEcho();
        }
        ASSERT_TRUE(our);
        const auto [median, worst] = MedianAndWorst(our->first);
        medians.push_back(median);
        worsts.push_back(worst);
        std::printf("  round %d (%s first, grid %s, load %s): ours median %.1f ms, worst %.1f ms (%zu keys)", r + 1,
                    ours_first ? "ours" : "xterm", grid.c_str(), load.c_str(), median, worst, our->first.size());
        if (!their.empty()) {
            const auto [xmedian, xworst] = MedianAndWorst(their);
            xmedians.push_back(xmedian);
            xworsts.push_back(xworst);
            ratios.push_back(xmedian > 0 ? median / xmedian : 0);
            std::printf("; xterm median %.1f ms, worst %.1f ms; ratio %s", xmedian, xworst,
                        Ratio(median, xmedian).c_str());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    PrintSpread("ours, median", medians, "ms", Goal::Below(10));
    PrintSpread("ours, worst", worsts, "ms", Goal::Below(50));
    if (!xmedians.empty()) {
        PrintSpread("xterm, median", xmedians, "ms");
        PrintSpread("xterm, worst", xworsts, "ms");
        PrintSpread("ratio of medians ours/xterm", ratios, "");
    }
}

// ---- idle tabs -----------------------------------------------------------------------

namespace {

struct IdleFigures {
    double app_percent = 0, web_percent = 0, switches = 0;
    std::string threads;
};

std::optional<IdleFigures> RunOurIdle(int seconds) {
    const std::string command = std::string(kChildVariable) +
                                "=idle BRISQUEL_BENCH_IDLE_SECONDS=" + std::to_string(seconds) + " /proc/" +
                                std::to_string(getpid()) + "/exe --gtest_filter=IdleTabs.OneWindowInThisProcess";
    const std::string text = RunAndRead(command);
    const std::size_t at = text.find("figures ");
    IdleFigures f;
    if (at == std::string::npos ||
        std::sscanf(text.c_str() + at, "figures %lf %lf %lf", &f.app_percent, &f.web_percent, &f.switches) != 3) {
        std::printf("  our idle window failed:\n%s\n", text.c_str());
        return std::nullopt;
    }
    f.threads = text;
    return f;
}

std::optional<IdleFigures> RunXtermIdle(int seconds) {
    testsupport::TempDir dir("xterm-idle");
    std::vector<pid_t> xterms;
    const char* shell = std::getenv("SHELL");
    const std::string login = shell && *shell ? shell : "/bin/sh";
    for (int i = 0; i < 10; ++i)
        xterms.push_back(StartXterm("120x40", Quote(login) + " -i", (dir / ("window" + std::to_string(i))).string()));
    for (int i = 0; i < 10; ++i) WaitForWindowId(dir / ("window" + std::to_string(i)));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    auto read = [&] {
        std::vector<ProcessFigures> all;
        for (pid_t pid : xterms) all.push_back(Read(pid));
        return all;
    };
    const auto before = read();
    const double from = MonotonicSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto after = read();
    const double elapsed = MonotonicSeconds() - from;
    for (pid_t pid : xterms) EndXterm(pid);
    const Usage usage = UsageBetween(before, after);
    IdleFigures f;
    f.app_percent = 100 * usage.cpu_seconds / elapsed;
    f.switches = usage.wakeups / elapsed;
    f.threads = ThreadLines(usage);
    return f;
}

}  // namespace

TEST(IdleTabs, TenShellTabsAgainstTenXterms) {
    const int rounds = EnvInt("BRISQUEL_BENCH_ROUNDS", 3);
    const int seconds = EnvInt("BRISQUEL_BENCH_IDLE_SECONDS", 20);
    const bool peer = XtermInstalled();
    std::printf("Idle: 10 shell tabs, the first shown, over %d s (WebKit as %s)%s; %d rounds\n", seconds,
                WebKitMode("app") == "app" ? "the application runs it" : "the tests run it",
                peer ? ", against 10 idle xterms" : "", rounds);
    std::vector<double> total, app, web, switches, xcpu, xswitches;
    for (int r = 0; r < rounds; ++r) {
        const bool ours_first = r % 2 == 0;
        std::optional<IdleFigures> our, their;
        const std::string load = LoadAverage();
        if (ours_first) {
            our = RunOurIdle(seconds);
            if (peer) their = RunXtermIdle(seconds);
        } else {
            if (peer) their = RunXtermIdle(seconds);
            our = RunOurIdle(seconds);
        }
        ASSERT_TRUE(our);
        total.push_back(our->app_percent + our->web_percent);
        app.push_back(our->app_percent);
        web.push_back(our->web_percent);
        switches.push_back(our->switches);
        std::printf("  round %d (%s first, load %s): ours %.2f %% of a core (app %.2f, WebKit %.2f), %.1f switches/s",
                    r + 1, ours_first ? "ours" : "xterm", load.c_str(), total.back(), our->app_percent,
                    our->web_percent, our->switches);
        if (their) {
            xcpu.push_back(their->app_percent);
            xswitches.push_back(their->switches);
            std::printf("; xterms %.2f %%, %.1f switches/s", their->app_percent, their->switches);
        }
        std::printf("\n");
        PrintThreadLines(our->threads, "ours ");
        std::fflush(stdout);
    }
    PrintSpread("ours, % of a core", total, "%", Goal::Below(2));
    PrintSpread("  app", app, "%");
    PrintSpread("  WebKit", web, "%");
    PrintSpread("ours, switches per second", switches, "/s");
    if (!xcpu.empty()) {
        PrintSpread("10 xterms, % of a core", xcpu, "%");
        PrintSpread("10 xterms, switches per second", xswitches, "/s");
    }
}

// The child of IdleTabs.TenShellTabsAgainstTenXterms; does nothing when run on its own.
TEST(IdleTabs, OneWindowInThisProcess) {
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "run by IdleTabs.TenShellTabsAgainstTenXterms";
    const int seconds = EnvInt("BRISQUEL_BENCH_IDLE_SECONDS", 20);
    PrepareWebKit(WebKitMode("app"));
    Window w = MakeWindow("Idle benchmark");
    std::vector<ui::TerminalPane*> panes;
    for (int i = 0; i < 10; ++i) panes.push_back(w.tabs->NewTab("", true, nullptr, std::nullopt));
    const bool all_ready = RunLoopUntil(
        [&] {
            return std::all_of(panes.begin(), panes.end(), [](ui::TerminalPane* p) { return p->WebView()->IsReady(); });
        },
        std::chrono::seconds(120));
    ASSERT_TRUE(all_ready);
    for (std::size_t i = 0; i < panes.size(); ++i) {
        w.tabs->SetSelection(i);
        panes[i]->Write("for i in $(seq 1 100); do echo \"line $i of some ordinary shell output\"; done\r");
        RunLoopFor(std::chrono::milliseconds(300));
    }
    w.tabs->SetSelection(0);
    panes[0]->SetFocus();
    RunLoopFor(std::chrono::seconds(5));

    const auto before = SelfAndWebKit();
    const double from = MonotonicSeconds();
    RunLoopFor(std::chrono::seconds(seconds));
    const auto after = SelfAndWebKit();
    const double elapsed = MonotonicSeconds() - from;
    const Groups groups = GroupsBetween(before, after);
    const Usage usage = UsageBetween(before, after);
    std::printf("%sfigures %.4f %.4f %.2f\n", ThreadLines(usage).c_str(), 100 * groups.app / elapsed,
                100 * groups.web / elapsed, usage.wakeups / elapsed);
    std::fflush(stdout);
    CloseWindow(w);
}
