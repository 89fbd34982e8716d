// What the terminal views cost a user, against a yardstick in the same run.
// Not part of the test run; under a display:
//   xvfb-run -n <display> build/benchmarks/terminal_web_view_benchmark
//
// TerminalDrawing: 64 MiB of mixed output through the terminal web view into
//   the real renderer page, in acknowledged writes of the size a terminal pane
//   makes during a flood (256 KiB), against xterm.js's
//   own headless terminal in Node on the same bytes and chunks. Each round
//   starts a fresh view (a cold page) and a fresh Node process; the two take
//   turns going first. The rate is from the first write until the page has
//   parsed the last byte; Node's is from its first write to its last callback.
// TerminalTabs: proportional memory (PSS) of this process and its WebKit
//   processes with 1, 10 and 20 terminal tabs running shells, each count in a
//   fresh process, counts interleaved; then, with 10 tabs, what the idle
//   window spends on the processor and how often its processes wake.
// TerminalFirstOutput: from opening a terminal to its first output drawn, for
//   a plain terminal (first and second tab) and a stand-in agent, each sample
//   in a fresh process, alternating with and without the renderer warm-up the
//   application runs once its window is up.
//
// Environment: BRISQUEL_BENCH_ROUNDS (3; first output: 10), BRISQUEL_BENCH_MIB (64),
// BRISQUEL_BENCH_CHUNK (bytes per write),
// BRISQUEL_BENCH_IDLE_SECONDS (10).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/sizer.h>

#include "bench_support.h"
#include "process_figures.h"
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "terminal/model/drain_pace.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/terminal_web_view.h"
#include "ui/terminal_web_view_native.h"
#include "../web_view_test_support.h"

namespace {

using namespace termbench;
using testsupport::Goal;

// Plain lines, coloured and bold runs, UTF-8 and wide characters, cursor
// movement and erasing, as an agent's output mixes them.
std::string MixedOutput(std::size_t total) {
    std::string out;
    out.reserve(total + 256);
    unsigned line = 0;
    while (out.size() < total) {
        switch (line % 6) {
            case 0:
                out +=
                    "plain line " + std::to_string(line) + " with ordinary ASCII text and some numbers 0123456789\r\n";
                break;
            case 1:
                out +=
                    "\x1b[1;32m+ added\x1b[0m \x1b[31m- removed\x1b[0m \x1b[38;5;208mindexed\x1b[0m "
                    "\x1b[38;2;10;200;90mtruecolour\x1b[0m\r\n";
                break;
            case 2:
                out +=
                    "caf\xc3\xa9 na\xc3\xafve \xe2\x9c\x93 \xe4\xbd\xa0\xe5\xa5\xbd \xf0\x9f\x99\x82 "
                    "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80 box\r\n";
                break;
            case 3:
                out += "\x1b[2K\rprogress " + std::to_string(line % 100) + "%\x1b[1A\x1b[1B\r\n";
                break;
            case 4:
                out += "\x1b[7mreverse\x1b[27m \x1b[4munderline\x1b[24m \x1b[3mitalic\x1b[23m tab\there\r\n";
                break;
            default:
                out += std::string(100, 'x') + "\r\n";
                break;
        }
        ++line;
    }
    out.resize(total);
    return out;
}

double CpuOf(const std::vector<termbench::ProcessFigures>& all, bool webkit) {
    double total = 0;
    for (const auto& p : all)
        if (termbench::IsWebKitProcess(p.name) == webkit) total += p.cpu_seconds;
    return total;
}

// ---- drawing -------------------------------------------------------------------

struct OurRound {
    double seconds = 0;
    double web_cpu = 0;  // processor time of the WebKit processes during the writes
    double app_cpu = 0;  // and of this process
    int cols = 0, rows = 0;
    std::size_t writes = 0;
};

std::optional<OurRound> RunOurs(const std::string& output, std::size_t chunk) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Terminal benchmark", wxPoint(0, 0), wxSize(1000, 600));
    auto* view = new ui::TerminalWebView(frame);
    // A loaded machine can take longer than the interactive limits to start a page.
    view->SetTimeLimitsForTesting(120000, 120000);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(view, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();

    OurRound round;
    bool ready = false;
    wxString failure;
    view->on_ready = [&] { ready = true; };
    view->on_failure = [&](const wxString& reason) { failure = reason; };
    view->on_size = [&](int rows, int cols, int, int) {
        round.rows = rows;
        round.cols = cols;
    };
    testsupport::gui::PumpUntil([&] { return (ready && round.cols > 0) || !failure.empty(); },
                                std::chrono::seconds(60));
    // Let the first layout settle so that the grid no longer changes under the writes.
    testsupport::gui::PumpEvents(std::chrono::milliseconds(300));
    if (!ready) {
        std::printf("  the page did not start: %s\n", failure.utf8_string().c_str());
        frame->Destroy();
        return std::nullopt;
    }

    std::size_t sent = 0;
    bool done = false;
    Clock::time_point finish;
    // The page acknowledges a write once it is queued for parsing: the round
    // ends when the page has parsed everything it took.
    std::function<void()> await_parsed = [&] {
        ui::ExecuteTerminalScriptUtf8(view->GetWebView(), "brisquel.unparsed()", [&](bool ok, const wxString& text) {
            if (!ok || text == "0") {
                finish = Clock::now();
                done = true;
                if (!ok) failure = text;
                return;
            }
            await_parsed();
        });
    };
    auto next = [&] {
        if (sent >= output.size()) {
            await_parsed();
            return;
        }
        const std::size_t n = std::min(chunk, output.size() - sent);
        if (view->Write(output.substr(sent, n))) {
            sent += n;
            ++round.writes;
        }
    };
    view->on_write_acknowledged = next;

    const auto before = termbench::SelfAndWebKit();
    const auto start = Clock::now();
    next();
    RunLoopUntil([&] { return done || !failure.empty(); }, std::chrono::minutes(15));
    round.seconds = std::chrono::duration<double>(finish - start).count();
    const auto after = termbench::SelfAndWebKit();
    round.web_cpu = CpuOf(after, true) - CpuOf(before, true);
    round.app_cpu = CpuOf(after, false) - CpuOf(before, false);
    frame->Destroy();
    testsupport::gui::PumpEvents(std::chrono::milliseconds(500));
    if (!done) {
        std::printf("  the writes did not finish: %s\n", failure.utf8_string().c_str());
        return std::nullopt;
    }
    return round;
}

struct PeerRound {
    double parse_seconds = 0;
    double process_seconds = 0;  // the whole Node process, as this process waits for it
};

std::optional<PeerRound> RunPeer(const std::string& file, std::size_t chunk, int cols, int rows) {
    const std::string modules = std::string(BRISQUEL_SOURCE_DIR) + "/web/node_modules";
    const std::string script =
        std::string(BRISQUEL_SOURCE_DIR) + "/tests/ui/terminal_web_view/benchmark/xterm_headless_peer.js";
    const std::string command = "node '" + script + "' '" + modules + "' '" + file + "' " + std::to_string(chunk) +
                                " " + std::to_string(cols) + " " + std::to_string(rows);
    const auto start = Clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    const int status = pclose(pipe);
    PeerRound round;
    round.process_seconds = Seconds(start);
    if (status != 0 || std::sscanf(text.c_str(), "parse_seconds=%lf", &round.parse_seconds) != 1) {
        std::printf("  the xterm.js peer failed (%d): %s\n", status, text.c_str());
        return std::nullopt;
    }
    return round;
}

// ---- tabs -----------------------------------------------------------------------

struct TabsFigures {
    double app_mib = 0;
    double webkit_mib = 0;
    int webkit_processes = 0;
    double idle_app_cpu_percent = -1;
    double idle_web_cpu_percent = -1;
    double idle_app_wakeups = -1;  // per second
    double idle_web_wakeups = -1;
    double Total() const { return app_mib + webkit_mib; }
};

constexpr const char* kChildTabsVariable = "BRISQUEL_BENCH_CHILD_TABS";
constexpr const char* kChildIdleVariable = "BRISQUEL_BENCH_CHILD_IDLE";

// Runs this benchmark again in a fresh process for one count of tabs.
std::optional<TabsFigures> MeasureTabsInChild(int tabs, int idle_seconds) {
    std::string command = std::string(kChildTabsVariable) + "=" + std::to_string(tabs) + " " + kChildIdleVariable +
                          "=" + std::to_string(idle_seconds) + " /proc/" + std::to_string(getpid()) +
                          "/exe --gtest_filter=TerminalTabs.OneCountInThisProcess";
    const std::string text = RunAndRead(command);
    const std::size_t at = text.find("figures ");
    TabsFigures f;
    if (at == std::string::npos ||
        std::sscanf(text.c_str() + at, "figures %lf %lf %d %lf %lf %lf %lf", &f.app_mib, &f.webkit_mib,
                    &f.webkit_processes, &f.idle_app_cpu_percent, &f.idle_web_cpu_percent, &f.idle_app_wakeups,
                    &f.idle_web_wakeups) != 7) {
        std::printf("  the %d-tab process failed:\n%s\n", tabs, text.c_str());
        return std::nullopt;
    }
    return f;
}

}  // namespace

TEST(TerminalDrawing, AgainstXtermHeadless) {
    testsupport::webview::PrepareWebViewTests();
    const int rounds = EnvInt("BRISQUEL_BENCH_ROUNDS", 3);
    const std::size_t mib = static_cast<std::size_t>(EnvInt("BRISQUEL_BENCH_MIB", 64));
    // The writes a terminal pane makes during a flood.
    const std::size_t chunk =
        static_cast<std::size_t>(EnvInt("BRISQUEL_BENCH_CHUNK", terminal::model::DrainPace::kLargestWrite));
    const std::string output = MixedOutput(mib * 1024 * 1024);
    testsupport::TempDir dir("terminal-benchmark");
    const std::string file = (dir / "output.bin").string();
    testsupport::WriteFile(file, output);

    std::printf("Terminal drawing: %zu MiB of mixed output in %zu-byte writes, %d rounds\n", mib, chunk, rounds);
    std::vector<double> ours, peer, peer_process, ratio, web_cpu, app_cpu;
    // The grid of the page decides the peer's; the first round learns it.
    int cols = 0, rows = 0;
    for (int r = 0; r < rounds; ++r) {
        std::optional<OurRound> our;
        std::optional<PeerRound> their;
        const bool ours_first = r % 2 == 0 || cols == 0;
        if (ours_first) {
            our = RunOurs(output, chunk);
            if (our) cols = our->cols, rows = our->rows;
            if (cols) their = RunPeer(file, chunk, cols, rows);
        } else {
            their = RunPeer(file, chunk, cols, rows);
            our = RunOurs(output, chunk);
        }
        ASSERT_TRUE(our && their);
        const double our_rate = mib / our->seconds;
        const double peer_rate = mib / their->parse_seconds;
        ours.push_back(our_rate);
        peer.push_back(peer_rate);
        peer_process.push_back(mib / their->process_seconds);
        ratio.push_back(our->seconds / their->parse_seconds);
        web_cpu.push_back(our->web_cpu);
        app_cpu.push_back(our->app_cpu);
        std::printf(
            "  round %d (%s first, %dx%d): ours %.2f s = %.2f MiB/s (WebKit %.2f s, app %.2f s of processor); "
            "xterm.js headless %.2f s = %.2f MiB/s (whole process %.2f s); ours/peer time %.2f\n",
            r + 1, ours_first ? "ours" : "peer", our->cols, our->rows, our->seconds, our_rate, our->web_cpu,
            our->app_cpu, their->parse_seconds, peer_rate, their->process_seconds, ratio.back());
        std::fflush(stdout);
    }
    PrintSpread("ours (MiB/s)", ours, "MiB/s");
    PrintSpread("xterm.js headless (MiB/s)", peer, "MiB/s");
    PrintSpread("xterm.js whole process (MiB/s)", peer_process, "MiB/s");
    PrintSpread("ratio ours/peer time", ratio, "", Goal::AtMost(3));
    PrintSpread("WebKit processor time", web_cpu, "s");
    PrintSpread("app processor time", app_cpu, "s");
}

TEST(TerminalTabs, PssAndIdle) {
    const int rounds = EnvInt("BRISQUEL_BENCH_ROUNDS", 3);
    const int idle_seconds = EnvInt("BRISQUEL_BENCH_IDLE_SECONDS", 10);
    const std::vector<int> counts{1, 10, 20};
    std::map<int, std::vector<TabsFigures>> figures;
    std::printf("Terminal tabs: PSS of this process and its WebKit processes, %d rounds\n", rounds);
    for (int r = 0; r < rounds; ++r) {
        for (int tabs : counts) {
            const auto f = MeasureTabsInChild(tabs, tabs == 10 ? idle_seconds : 0);
            ASSERT_TRUE(f);
            figures[tabs].push_back(*f);
            std::printf("  round %d, %2d tabs: %.1f MiB in all (app %.1f, WebKit %.1f in %d processes)", r + 1, tabs,
                        f->Total(), f->app_mib, f->webkit_mib, f->webkit_processes);
            if (f->idle_app_cpu_percent >= 0)
                std::printf("; idle: app %.2f %% of a core, %.1f wake-ups/s; WebKit %.2f %%, %.1f wake-ups/s",
                            f->idle_app_cpu_percent, f->idle_app_wakeups, f->idle_web_cpu_percent, f->idle_web_wakeups);
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    for (int tabs : counts) {
        std::vector<double> total;
        for (const auto& f : figures[tabs]) total.push_back(f.Total());
        const std::string label = std::to_string(tabs) + " tabs, PSS in all (MiB)";
        PrintSpread(label.c_str(), total, "MiB", tabs == 20 ? std::optional<Goal>(Goal::Below(1024)) : std::nullopt);
    }
    for (int tabs : {10, 20}) {
        std::vector<double> added;
        for (std::size_t i = 0; i < figures[tabs].size() && i < figures[1].size(); ++i)
            added.push_back((figures[tabs][i].Total() - figures[1][i].Total()) / (tabs - 1));
        const std::string label = "each tab after the first, " + std::to_string(tabs);
        PrintSpread(label.c_str(), added, "MiB", Goal::Below(30));
    }
    const std::vector<TabsFigures>& idle = figures[10];
    std::printf("Idle window with 10 tabs over %d s:\n", idle_seconds);
    PrintSpread("app, % of a core", Column(idle, &TabsFigures::idle_app_cpu_percent), "%");
    PrintSpread("app, wake-ups per second", Column(idle, &TabsFigures::idle_app_wakeups), "/s");
    PrintSpread("WebKit, % of a core", Column(idle, &TabsFigures::idle_web_cpu_percent), "%");
    PrintSpread("WebKit, wake-ups per second", Column(idle, &TabsFigures::idle_web_wakeups), "/s");
}

// The child of TerminalTabs.PssAndIdle; does nothing when run on its own.
TEST(TerminalTabs, OneCountInThisProcess) {
    const int tabs = EnvInt(kChildTabsVariable, 0);
    if (tabs == 0) GTEST_SKIP() << "run by TerminalTabs.PssAndIdle";
    const int idle_seconds = EnvInt(kChildIdleVariable, 0);
    testsupport::webview::PrepareWebViewTests();

    auto* frame = new wxFrame(nullptr, wxID_ANY, "Terminal tabs benchmark", wxPoint(0, 0), wxSize(1200, 800));
    auto* tabs_window = new ui::TerminalTabs(frame);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(tabs_window, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();

    std::vector<ui::TerminalPane*> panes;
    for (int i = 0; i < tabs; ++i) panes.push_back(tabs_window->NewTab("", true, nullptr, std::nullopt));
    auto views = [&] { return testsupport::gui::FindWindowsOfType<ui::TerminalWebView>(tabs_window); };
    const bool all_ready = testsupport::gui::PumpUntil(
        [&] {
            const auto found = views();
            return static_cast<int>(found.size()) == tabs &&
                   std::all_of(found.begin(), found.end(), [](ui::TerminalWebView* v) { return v->IsReady(); });
        },
        std::chrono::seconds(120));
    ASSERT_TRUE(all_ready);

    // Some screens of output in every tab, each tab looked at once, then back to the first.
    for (std::size_t i = 0; i < panes.size(); ++i) {
        tabs_window->SetSelection(i);
        panes[i]->Write("for i in $(seq 1 400); do echo \"line $i of some ordinary shell output\"; done\r");
        testsupport::gui::PumpEvents(std::chrono::milliseconds(300));
    }
    tabs_window->SetSelection(0);
    RunLoopFor(std::chrono::seconds(5));

    TabsFigures f;
    for (const auto& p : termbench::SelfAndWebKit()) {
        if (termbench::IsWebKitProcess(p.name)) {
            f.webkit_mib += p.pss_kib / 1024.0;
            ++f.webkit_processes;
        } else {
            f.app_mib += p.pss_kib / 1024.0;
        }
    }

    if (idle_seconds > 0) {
        const auto before = termbench::SelfAndWebKit();
        const auto start = Clock::now();
        RunLoopFor(std::chrono::seconds(idle_seconds));
        const double seconds = Seconds(start);
        const auto after = termbench::SelfAndWebKit();
        double app_wakeups = 0, web_wakeups = 0, app_cpu = 0, web_cpu = 0;
        for (const auto& a : after) {
            for (const auto& b : before) {
                if (a.pid != b.pid) continue;
                const bool webkit = termbench::IsWebKitProcess(a.name);
                (webkit ? web_wakeups : app_wakeups) += static_cast<double>(termbench::WakeupsBetween(b, a));
                (webkit ? web_cpu : app_cpu) += a.cpu_seconds - b.cpu_seconds;
            }
        }
        f.idle_app_cpu_percent = 100 * app_cpu / seconds;
        f.idle_web_cpu_percent = 100 * web_cpu / seconds;
        f.idle_app_wakeups = app_wakeups / seconds;
        f.idle_web_wakeups = web_wakeups / seconds;
    }
    std::printf("figures %.3f %.3f %d %.4f %.4f %.2f %.2f\n", f.app_mib, f.webkit_mib, f.webkit_processes,
                f.idle_app_cpu_percent, f.idle_web_cpu_percent, f.idle_app_wakeups, f.idle_web_wakeups);
    std::fflush(stdout);
    tabs_window->CloseAllTabs();
    frame->Destroy();
}

// ---- first output -----------------------------------------------------------------
//
// TerminalFirstOutput: from asking for a terminal to its first output drawn
// (the visible text of the page is no longer empty), in a fresh process each
// sample: a plain terminal (the login shell's prompt) opened as the first tab
// (the web process starts with it) and then as a second tab, and a stand-in
// agent that prints at once. Each figure is broken down into: the page ready,
// the program's first output reaching the pane, and the output drawn.

namespace {

constexpr const char* kChildFirstOutputVariable = "BRISQUEL_BENCH_CHILD_FIRST_OUTPUT";

struct FirstOutput {
    double call_ms = -1;    // opening the tab returned
    double ready_ms = -1;   // the page said ready
    double output_ms = -1;  // the program's first bytes reached the pane
    double drawn_ms = -1;   // the page shows them
};

// Opens a tab with `start` and times it; every figure from the call on.
FirstOutput TimeFirstOutput(const std::function<ui::TerminalPane*()>& start) {
    FirstOutput f;
    const auto began = Clock::now();
    auto ms = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - began).count(); };
    ui::TerminalPane* pane = start();
    f.call_ms = ms();
    ui::TerminalWebView* view = testsupport::gui::FindWindowsOfType<ui::TerminalWebView>(pane).front();
    bool asking = false;
    std::string visible;
    testsupport::gui::PumpUntil(
        [&] {
            if (f.ready_ms < 0 && view->IsReady()) f.ready_ms = ms();
            const auto flow = pane->Flow();
            if (f.output_ms < 0 && (flow.peak_pending > 0 || flow.bytes_written > 0)) f.output_ms = ms();
            if (f.output_ms >= 0 && view->IsReady() && !asking) {
                asking = true;
                ui::ExecuteTerminalScriptUtf8(view->GetWebView(), "brisquel.visibleText()",
                                              [&](bool ok, const wxString& text) {
                                                  asking = false;
                                                  if (ok && !text.Strip(wxString::both).empty() && f.drawn_ms < 0)
                                                      f.drawn_ms = ms();
                                              });
            }
            return f.drawn_ms >= 0;
        },
        std::chrono::seconds(60));
    return f;
}

// `drawn` is the goal of the time until the first output is drawn.
void PrintFirstOutput(const char* label, const std::vector<FirstOutput>& samples,
                      std::optional<Goal> drawn = std::nullopt) {
    std::printf("%s\n", label);
    PrintSpread("opening call returned", Column(samples, &FirstOutput::call_ms), "ms");
    PrintSpread("page ready", Column(samples, &FirstOutput::ready_ms), "ms");
    PrintSpread("first output at the pane", Column(samples, &FirstOutput::output_ms), "ms");
    PrintSpread("first output drawn", Column(samples, &FirstOutput::drawn_ms), "ms", drawn);
}

}  // namespace

TEST(TerminalFirstOutput, PromptAndAgent) {
    const int rounds = EnvInt("BRISQUEL_BENCH_ROUNDS", 10);
    std::vector<FirstOutput> first_tab, second_tab, agent, cold_first_tab, cold_second_tab, cold_agent;
    std::printf(
        "First output: %d samples each with and without the renderer warm-up, each in a fresh process, "
        "3 s after the window shows\n",
        rounds);
    for (int r = 0; r < 2 * rounds; ++r) {
        const bool prewarm = r % 2 == 0;
        const std::string command = std::string(kChildFirstOutputVariable) + (prewarm ? "=2" : "=1") + " /proc/" +
                                    std::to_string(getpid()) +
                                    "/exe --gtest_filter=TerminalFirstOutput.OneSampleInThisProcess";
        const std::string text = RunAndRead(command);
        const std::size_t at = text.find("sample ");
        FirstOutput a, b, c;
        ASSERT_TRUE(at != std::string::npos &&
                    std::sscanf(text.c_str() + at, "sample %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &a.call_ms,
                                &a.ready_ms, &a.output_ms, &a.drawn_ms, &b.call_ms, &b.ready_ms, &b.output_ms,
                                &b.drawn_ms, &c.call_ms, &c.ready_ms, &c.output_ms, &c.drawn_ms) == 12)
            << text;
        (prewarm ? first_tab : cold_first_tab).push_back(a);
        (prewarm ? second_tab : cold_second_tab).push_back(b);
        (prewarm ? agent : cold_agent).push_back(c);
        std::printf("  sample %d (%s): first tab drawn %.0f ms, second tab %.0f ms, agent %.0f ms (load %s)\n",
                    r / 2 + 1, prewarm ? "warm-up" : "no warm-up", a.drawn_ms, b.drawn_ms, c.drawn_ms,
                    LoadAverage().c_str());
        std::fflush(stdout);
    }
    PrintFirstOutput("With the warm-up: plain terminal, first tab:", first_tab, Goal::Below(1000));
    PrintFirstOutput("With the warm-up: plain terminal, second tab:", second_tab);
    PrintFirstOutput("With the warm-up: stand-in agent printing at once, third tab:", agent);
    PrintFirstOutput("Without: plain terminal, first tab:", cold_first_tab);
    PrintFirstOutput("Without: plain terminal, second tab:", cold_second_tab);
    PrintFirstOutput("Without: stand-in agent printing at once, third tab:", cold_agent);
}

// The child of TerminalFirstOutput.PromptAndAgent; does nothing when run on its own.
TEST(TerminalFirstOutput, OneSampleInThisProcess) {
    if (EnvInt(kChildFirstOutputVariable, 0) == 0) GTEST_SKIP() << "run by TerminalFirstOutput.PromptAndAgent";
    testsupport::webview::PrepareWebViewTests();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Terminal first output", wxPoint(0, 0), wxSize(1200, 800));
    auto* tabs = new ui::TerminalTabs(frame);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(tabs, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();
    // As the application does once its window is up; the samples alternate
    // with and without, after the same pause.
    const bool prewarm = EnvInt(kChildFirstOutputVariable, 0) == 2;
    if (prewarm) ui::PrewarmTerminalRenderer(frame);
    RunLoopFor(std::chrono::seconds(3));

    auto open_shell = [&] {
        ui::TerminalPane* pane = tabs->NewTab("", true, nullptr, std::nullopt);
        tabs->SetSelection(tabs->TabCount() - 1);
        return pane;
    };
    const FirstOutput a = TimeFirstOutput(open_shell);
    const FirstOutput b = TimeFirstOutput(open_shell);
    const FirstOutput c = TimeFirstOutput([&] {
        ui::TerminalPane* pane = tabs->NewTab("Agent", false, nullptr, std::nullopt);
        tabs->SetSelection(tabs->TabCount() - 1);
        std::unique_ptr<terminal::application::SshPassword> none;
        pane->StartProcess("/bin/sh", {"-c", "printf 'agent ready\\n'; exec sleep 30"}, std::string(), none,
                           std::string(), nullptr);
        return pane;
    });
    std::printf("sample %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f\n", a.call_ms, a.ready_ms,
                a.output_ms, a.drawn_ms, b.call_ms, b.ready_ms, b.output_ms, b.drawn_ms, c.call_ms, c.ready_ms,
                c.output_ms, c.drawn_ms);
    std::fflush(stdout);
    tabs->CloseAllTabs();
    frame->Destroy();
}
