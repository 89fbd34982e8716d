/*
 * Runs the real host binary as separate processes and checks what each leaves behind: the exit
 * status, stderr, the state file, the ".trace" file beside it and the activity database.
 * HostFixture gives each test its own temporary directory, with a bin folder placed first on PATH
 * so that scripts stand in for the agent tools. A test sets the options, starts the host through
 * RunHost or StartHost, then reads the files back through the application's own parsers. The
 * launcher modes come first, followed by the "claude-event" mode, which takes one JSON event on
 * its input per process.
 */
#include "host_process.h"

#include "agents/application/subagent_reader.h"
#include "agents/model/subagent_state_file.h"
#include "agents/model/subagent_trace.h"
#include "shared/model/activity_store.h"

#include "support/leftover_signals.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using agents::model::SubagentState;
using agents::model::SubagentTraceEvent;
namespace fs = std::filesystem;

namespace {

struct HostFixture {
    testsupport::TempDir dir;
    std::string state = (dir / "s.agents").string();
    fs::path bin = dir / "bin";
    // Shared by every run of one fixture: an environment entry or input set for one run stays in
    // force for the next until it is overwritten.
    HostOptions options;

    HostFixture() {
        options.workDir = dir.str();
        fs::create_directory(bin);
        // The fixture's bin comes first, so a script in it wins over an installed tool of the same
        // name, while the rest of PATH still supplies sh, sed and awk.
        options.env["PATH"] = bin.string() + ":" + std::getenv("PATH");
    }
    // Replaces the file's permissions with read, write and execute for the owner; without the
    // execute bit the PATH lookup could not start the script.
    void Script(std::string const& name, std::string const& text) {
        testsupport::WriteFile(bin / name, text);
        fs::permissions(bin / name, fs::perms::owner_all);
    }
    HostRun Event(std::string const& json) {
        options.input = json;
        return RunHost({"claude-event", state}, options);
    }
    // The result of the load is not checked, so a test notices a failed load only through what it
    // then expects of the returned state.
    SubagentState State() const {
        SubagentState s;
        agents::application::LoadSubagentStateFile(state, s);
        return s;
    }
    // Reads one JSON object per line, in file order. A line that is blank, malformed or not an
    // object throws and so fails the calling test.
    std::vector<SubagentTraceEvent> Trace() const {
        std::vector<SubagentTraceEvent> events;
        std::istringstream in(testsupport::ReadFile(state + ".trace"));
        for (std::string line; std::getline(in, line);)
            events.push_back(agents::model::TraceEventFromObject(boost::json::parse(line).as_object()));
        return events;
    }
};

// Records what `claude` was started with: its arguments, the two variables
// and whether SIGPIPE reached it ignored.
constexpr const char* kRecordingClaude = R"SH(#!/bin/sh
out="$(dirname "$0")/../claude-run"
{
  for a in "$@"; do printf 'arg=%s\n' "$a"; done
  printf 'helper=%s\nstate=%s\n' "$BRISQUEL_SUBAGENT_HELPER" "$BRISQUEL_SUBAGENT_STATE"
  printf 'sigign=%s\n' "$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)"
  printf 'umask=%s\n' "$(umask)"
} > "$out"
exit 7
)SH";

}  // namespace

TEST(SubagentHostEntry, ExitStatusesOfTheEntry) {
    HostFixture f;
    f.Script("claude", kRecordingClaude);
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // No arguments, a missing state path, a wrongly capitalised mode and an unknown mode all give
    // 2. An empty state path for "claude-event" gives 0, so a hook that has no state to write does
    // not report failure.
    const Case cases[] = {
        {{}, 2}, {{"claude"}, 2}, {{"Claude", f.state}, 2}, {{"nonsense", f.state}, 2}, {{"claude-event", ""}, 0},
    };
    for (auto const& c : cases) {
        HostRun run = RunHost(c.args, f.options);
        EXPECT_EQ(run.status, c.status) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(run.error, "");
    }
    EXPECT_FALSE(fs::exists(f.dir / "claude-run"));
    EXPECT_FALSE(fs::exists(f.state));
}

TEST(SubagentHostEntry, ClaudeLauncherEmptiesTheStateAndExecsClaude) {
    HostFixture f;
    f.Script("claude", kRecordingClaude);
    SubagentState old;
    // The state starts with one agent and one transcript position, so the empty file expected
    // below can only come from the launcher resetting it.
    old.agents.push_back({"s/a", "s", "L", "", "", "active", ""});
    old.transcripts["s/main"] = {"/x", 9};
    agents::application::SaveSubagentState(f.state, old);
    testsupport::WriteFile(f.state + ".trace", "kept\n");

    HostRun run = RunHost({"claude", f.state, "--model", "m"}, f.options);
    EXPECT_EQ(run.status, 7);  // the process became `claude`
    EXPECT_EQ(testsupport::ReadFile(f.state), "{\"version\":1,\"agents\":[],\"transcripts\":{}}");
    EXPECT_EQ(testsupport::ReadFile(f.state + ".trace"), "kept\n");
    std::string const recorded = testsupport::ReadFile(f.dir / "claude-run");
    // The adjacent lines check order as well as content: the arguments after the state path arrive
    // unchanged, and the state path itself is not among them.
    EXPECT_NE(recorded.find("arg=--model\narg=m\nhelper=" + HostPath() + "\nstate=" + f.state + "\n"), std::string::npos)
        << recorded;
    // The search starts one character past the start of "arg=m", so it skips that match and finds
    // only a further argument.
    EXPECT_EQ(recorded.find("arg=", recorded.find("arg=m") + 1), std::string::npos);
    // SIGPIPE (signal 13, bit 0x1000) is not ignored in the agent.
    std::string const sigign = recorded.substr(recorded.find("sigign=") + 7, 16);
    EXPECT_EQ(std::stoull(sigign, nullptr, 16) & 0x1000, 0u) << recorded;
}

// Every tool the host starts, missing from PATH: one line in the agent's
// terminal that names the command and how to fix it, in the interface
// language the window passed on, and status 127.
TEST(SubagentHostEntry, MissingToolSaysWhichCommandAndHowToFixIt) {
    struct Case {
        std::vector<std::string> args;
        std::string tool;
    };
    std::string const script = (testsupport::BinDir() / "resources" / "terminal" / "opencode-launch.sh").string();
    ASSERT_TRUE(fs::exists(script));
    for (auto const& c : std::vector<Case>{{{"claude"}, "claude"},
                                           {{"copilot", "--model", "m"}, "copilot"},
                                           {{"muse"}, "muse"},
                                           {{"opencode", script, "opencode", "--model", "x/y"}, "opencode"}}) {
        for (const char* language : {"en", "es"}) {
            SCOPED_TRACE(c.tool + " in " + language);
            HostFixture f;
            // PATH holds nothing but the empty bin folder, so a tool installed on the test machine
            // cannot be found.
            f.options.env["PATH"] = f.bin.string();
            f.options.env["BRISQUEL_LANGUAGE"] = language;
            // The state path goes in right after the mode: {"copilot", "--model", "m"} becomes
            // copilot, state path, --model, m.
            std::vector<std::string> args = {c.args[0], f.state};
            args.insert(args.end(), c.args.begin() + 1, c.args.end());
            HostRun run = RunHost(args, f.options);
            EXPECT_EQ(run.status, 127);
            EXPECT_EQ(run.error,
                      language == std::string("en")
                          ? "Brisquel: command not found: " + c.tool +
                                ". Agent tools are found on your login shell's PATH: add the folder that holds " +
                                c.tool + " to PATH in ~/.zprofile or ~/.zshrc, then start the agent again.\r\n"
                          : "Brisquel: no se encontr\u00F3 el comando: " + c.tool +
                                ". Las herramientas de los agentes se buscan en el PATH de tu shell de inicio de "
                                "sesi\u00F3n: a\u00F1ade la carpeta que contiene " +
                                c.tool + " al PATH en ~/.zprofile o ~/.zshrc y vuelve a iniciar el agente.\r\n");
            // The state is reset even when the tool cannot be started.
            EXPECT_EQ(testsupport::ReadFile(f.state), "{\"version\":1,\"agents\":[],\"transcripts\":{}}");
        }
    }
}

// The session (or whatever started it) may leave SIGCHLD ignored and
// signals blocked. Each mode still sees its tool end, and the tool starts
// with the default actions and nothing blocked.
TEST(SubagentHostEntry, WhatTheCallerLeftNeitherHidesTheToolsEndNorReachesTheTool) {
    // awk, unlike a shell, keeps the dispositions it was started with. The
    // modes chosen start it without arguments (awk would read them as its
    // own); muse runs through the same waiting host as copilot.
    constexpr const char* kTool =
        "#!/usr/bin/awk -f\n"
        "BEGIN { while ((getline l < \"/proc/self/status\") > 0) print l > (ENVIRON[\"STAND_IN_DIR\"] \"/status\"); "
        "exit 3 }\n";
    struct Case {
        std::string mode;
        bool recordsStatus;
    };
    for (auto const& c : std::vector<Case>{{"claude", true}, {"muse", true}, {"codex", false}}) {
        SCOPED_TRACE(c.mode);
        HostFixture f;
        f.Script(c.mode, kTool);
        f.options.env["STAND_IN_DIR"] = f.dir.str();
        f.options.env["COPILOT_HOME"] = (f.dir / "copilot").string();
        f.options.env["XDG_DATA_HOME"] = (f.dir / "data").string();
        if (c.mode == "codex") {
            // The stand-in terminal ends with 3; its app-server waits.
            testsupport::WriteFile(f.dir / "terminal.script", "exit 3\n");
            testsupport::WriteFile(f.dir / "server.script", "hang\n");
            f.options.env["PATH"] = std::string(CODEX_STAND_IN_DIR) + ":" + std::getenv("PATH");
            f.options.env["BRISQUEL_CODEX_SCENARIO"] = f.dir.str();
        }
        pid_t host;
        {
            // Lives only while the host is started, so the host inherits these signal settings but
            // the wait below runs without them. With SIGCHLD still ignored here, the kernel would
            // discard the exit status and waitpid would fail.
            testsupport::LeftoverSignals leftover;
            host = StartHost({c.mode, f.state}, f.options, "host");
        }
        int status = 0;
        bool ended = false;
        // Polls every 10 ms for up to 1000 rounds, about ten seconds, so a host that misses its
        // tool's end fails the test instead of hanging it.
        for (int i = 0; i < 1000 && !ended; ++i) {
            ended = ::waitpid(host, &status, WNOHANG) == host;
            if (!ended) ::usleep(10000);
        }
        if (!ended) {
            ::kill(host, SIGKILL);
            ::waitpid(host, nullptr, 0);
            ADD_FAILURE() << "the host never saw its tool end";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3)
            << status << " " << testsupport::ReadFile(f.dir / "stderr-host");
        if (!c.recordsStatus) continue;
        std::string const tool = testsupport::ReadFile(f.dir / "status");
        EXPECT_EQ(testsupport::IgnoredSignals(tool), 0u) << tool;
        EXPECT_EQ(testsupport::BlockedSignals(tool), 0u) << tool;
    }
}

TEST(SubagentHostClaudeEvent, InputLimitIs32MiB) {
    HostFixture f;
    std::string event = R"({"hook_event_name":"SubagentStart","session_id":"s","agent_id":"a"})";
    std::size_t const limit = 32u * 1024 * 1024;
    // Trailing spaces keep the JSON valid at exactly 33554432 bytes. One more space goes over the
    // limit, and that run goes first so the missing state file proves it was dropped.
    event.resize(limit, ' ');
    EXPECT_EQ(f.Event(event + " ").status, 0);
    EXPECT_FALSE(fs::exists(f.state));
    EXPECT_EQ(f.Event(event).status, 0);
    EXPECT_EQ(f.State().agents.size(), 1u);
    // A new process numbers its id-less steps from 1.
    auto trace = f.Trace();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].id.substr(trace[0].id.rfind('/')), "/1");
    // Input that cannot be parsed still gives status 0.
    EXPECT_EQ(f.Event("garbage").status, 0);
}

TEST(SubagentHostClaudeEvent, ParallelEventsLoseNoUpdateAndReadersNeverSeeATornFile) {
    HostFixture f;
    // Gives the reading loop a valid file to parse before the first process has written one.
    agents::application::SaveSubagentState(f.state, SubagentState{});
    constexpr int kEvents = 50;
    std::vector<pid_t> pids;
    for (int i = 0; i < kEvents; ++i) {
        f.options.input = R"({"hook_event_name":"SubagentStart","session_id":"s","agent_id":"a)" + std::to_string(i) +
                          R"(","agent_type":")" + std::string(300, 'L') + "\"}";
        pids.push_back(StartHost({"claude-event", f.state}, f.options, std::to_string(i)));
    }
    int reads = 0;
    std::size_t running = pids.size();
    std::vector<bool> done(pids.size(), false);
    while (running > 0) {
        std::string text = testsupport::ReadFile(f.state);
        SubagentState seen;
        ASSERT_TRUE(agents::model::ParseSubagentState(text, seen)) << "torn state file: " << text;
        ++reads;
        for (std::size_t i = 0; i < pids.size(); ++i) {
            int status = 0;
            // A process already collected is skipped, because waiting for it again would not
            // return its pid.
            if (!done[i] && ::waitpid(pids[i], &status, WNOHANG) == pids[i]) {
                done[i] = true;
                --running;
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            }
        }
    }
    EXPECT_GT(reads, 0);
    SubagentState state = f.State();
    // The count shows that no update was lost, and the set of ids below shows that none was stored
    // twice in another's place.
    ASSERT_EQ(state.agents.size(), static_cast<std::size_t>(kEvents));
    std::set<std::string> ids;
    for (auto const& r : state.agents) ids.insert(r.id);
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kEvents));
    EXPECT_EQ(f.Trace().size(), static_cast<std::size_t>(kEvents));
    // Only the state, its lock, the trace and the test's own files remain: no temporary files.
    for (auto const& e : fs::directory_iterator(f.dir.path()))
        EXPECT_EQ(e.path().extension() == ".tmp", false) << e.path();
}

TEST(SubagentHostClaudeEvent, RecordsStepsInTheActivityDatabase) {
    HostFixture f;
    std::string const db = (f.dir / "activity.db").string();
    std::string owner;
    {
        // The inner scope destroys this store before the host processes start using the database.
        shared::model::ActivityStore store(db);
        owner = store.Owner("/p", "agent");
        shared::model::ActivityRun run;
        run.id = "run1";
        run.owner = owner;
        ASSERT_TRUE(store.Begin(run));
    }
    std::string const transcript = (f.dir / "main.jsonl").string();
    f.options.env["BRISQUEL_ACTIVITY_DB"] = db;
    f.options.env["BRISQUEL_ACTIVITY_RUN"] = "run1";
    f.Event(R"({"hook_event_name":"UserPromptSubmit","session_id":"s","prompt":"hello","transcript_path":")" + transcript + "\"}");
    f.Event(R"({"hook_event_name":"SubagentStart","session_id":"s","agent_id":"a","prompt":"go"})");
    f.Event(R"({"hook_event_name":"Stop","session_id":"s","last_assistant_message":"done"})");
    // The repeated Stop adds no second row: the run ends with three events, only one of them a
    // response.
    f.Event(R"({"hook_event_name":"Stop","session_id":"s","last_assistant_message":"done"})");
    // Without a run id the step for agent b reaches the trace file but not the database run.
    f.options.env["BRISQUEL_ACTIVITY_RUN"] = std::nullopt;
    f.Event(R"({"hook_event_name":"SubagentStart","session_id":"s","agent_id":"b","prompt":"go"})");

    shared::model::ActivityStore store(db);
    auto events = store.Events(owner, "run1", "", 0, 200);
    std::vector<std::string> seen;
    // Walks the events backwards to get the order in which they were sent, which makes events[0]
    // the latest, the response checked below.
    for (auto it = events.rbegin(); it != events.rend(); ++it) seen.push_back(it->actor + " " + it->kind + " " + it->title);
    EXPECT_EQ(seen, (std::vector<std::string>{"s/main input Prompt", "s/a lifecycle Started", "s/main output Response"}));
    ASSERT_EQ(events.size(), 3u);
    auto payload = boost::json::parse(store.Read(events[0].id).payload).as_object();
    EXPECT_EQ(agents::model::TraceEventFromObject(payload),
              (SubagentTraceEvent{"s/main", "final-response", "", "output", "Response", "", "done", "completed"}));
    // The trace file holds only the subagent steps.
    std::vector<std::string> trace;
    for (auto const& e : f.Trace()) trace.push_back(e.agentId);
    EXPECT_EQ(trace, (std::vector<std::string>{"s/a", "s/b"}));
}
