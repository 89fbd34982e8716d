#include "host_process.h"

#include "agents/application/provider_subagent_host.h"
#include "agents/model/subagent_state_file.h"
#include "agents/model/subagent_trace.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using agents::model::SubagentState;
namespace fs = std::filesystem;

namespace {

// Looks before it sleeps, so a condition that already holds costs no delay, and returns false once
// the limit has passed.
bool WaitFor(std::function<bool()> const& done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct ProviderFixture {
    testsupport::TempDir dir;
    std::string state = (dir / "s.agents").string();
    fs::path bin = dir / "bin";
    HostOptions options;

    ProviderFixture() {
        options.workDir = dir.str();
        fs::create_directory(bin);
        options.env["PATH"] = bin.string() + ":" + std::getenv("PATH");
        options.env["STAND_IN_DIR"] = dir.str();
        options.env["COPILOT_HOME"] = (dir / "copilot").string();
        options.env["XDG_DATA_HOME"] = (dir / "data").string();
        options.env["BRISQUEL_ACTIVITY_DB"] = std::nullopt;
    }
    void Script(std::string const& name, std::string const& text) {
        testsupport::WriteFile(bin / name, text);
        fs::permissions(bin / name, fs::perms::owner_all);
    }
    std::string Recorded(std::string const& name = "run") const { return testsupport::ReadFile(dir / name); }
    SubagentState State() const {
        SubagentState s;
        agents::application::LoadSubagentStateFile(state, s);
        return s;
    }
    // An id that is not listed gives an empty string, so tests can poll for a subagent before the
    // host has seen it.
    std::string Status(std::string const& id) const {
        SubagentState s = State();
        for (auto const& r : s.agents)
            if (r.id == id) return r.status;
        return "";
    }
    std::vector<agents::model::SubagentTraceEvent> Trace() const {
        std::vector<agents::model::SubagentTraceEvent> events;
        std::istringstream in(testsupport::ReadFile(state + ".trace"));
        for (std::string line; std::getline(in, line);)
            events.push_back(agents::model::TraceEventFromObject(boost::json::parse(line).as_object()));
        return events;
    }
    void Finish() const { testsupport::WriteFile(dir / "finish", ""); }
};

// Records its arguments and environment, writes its session log, then waits
// for the test to allow it to end with $STAND_IN_EXIT. Like the real tool it
// refuses a name for a resumed session.
constexpr const char* kCopilot = R"SH(#!/bin/sh
out="$STAND_IN_DIR"
for a in "$@"; do case "$a" in --name|-n) named=1;; --resume|-r|--resume=*) resumed=1;; esac; done
if [ -n "$named" ] && [ -n "$resumed" ]; then
  echo "error: the argument '--name <name>' cannot be used with '--resume [<value>]'" >&2
  exit 1
fi
{
  for a in "$@"; do printf 'arg=%s\n' "$a"; done
  printf 'session=%s\nstate=%s\n' "$BRISQUEL_SUBAGENT_SESSION" "$BRISQUEL_SUBAGENT_STATE"
  printf 'sigign=%s\n' "$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)"
} > "$out/run.tmp"
mv "$out/run.tmp" "$out/run"
log="$COPILOT_HOME/session-state/$BRISQUEL_SUBAGENT_SESSION/events.jsonl"
mkdir -p "$(dirname "$log")"
echo '{"id":"1","type":"subagent.started","agentId":"a1","data":{"agentName":"Explorer","toolCallId":"t1"}}' >> "$log"
echo '{"id":"2","type":"subagent.started","agentId":"a2","data":{"agentName":"Left open"}}' >> "$log"
while [ ! -e "$out/finish" ]; do sleep 0.01; done
exit "${STAND_IN_EXIT:-0}"
)SH";

std::vector<std::string> Args(std::string const& recorded) {
    std::vector<std::string> args;
    std::istringstream in(recorded);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("arg=", 0) == 0) args.push_back(line.substr(4));
    return args;
}

// Takes the first "name=" anywhere in the text, not only at a line start. Without a newline after
// it, find gives npos and the huge count makes substr take the rest.
std::string Field(std::string const& recorded, std::string const& name) {
    auto at = recorded.find(name + "=");
    if (at == std::string::npos) return "";
    at += name.size() + 1;
    return recorded.substr(at, recorded.find('\n', at) - at);
}

// The length test comes first because the others read positions 14 and 19. These hold the version,
// 4, and the variant, one of 8, 9, a or b; capital letters are refused.
bool IsUuid(std::string const& id) {
    if (id.size() != 36 || id[14] != '4' || std::string("89ab").find(id[19]) == std::string::npos) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        bool const dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? id[i] != '-' : std::string("0123456789abcdef").find(id[i]) == std::string::npos) return false;
    }
    return true;
}

}  // namespace

TEST(ProviderHostUnits, CopilotSessionArguments) {
    using agents::application::CopilotSessionIdFromArguments;
    struct Case {
        std::vector<std::string> args;
        bool found;
        std::string id;
    };
    // What the cases fix: the last id given wins, "--" ends the options, a trailing --resume
    // without a value does not count, -r takes no "=" form, and "--resume=" counts as found with
    // an empty id.
    const Case cases[] = {
        {{"--resume", "abc"}, true, "abc"},
        {{"--session-id=abc"}, true, "abc"},
        {{"-r", "x", "--model", "m"}, true, "x"},
        {{"--model", "m"}, false, ""},
        {{"--", "--resume", "abc"}, false, ""},
        {{"--resume"}, false, ""},
        {{"-r=abc"}, false, ""},
        {{"--resume", "a", "--session-id=b"}, true, "b"},
        {{"--resume="}, true, ""},
    };
    for (auto const& c : cases) {
        std::string id;
        EXPECT_EQ(CopilotSessionIdFromArguments(c.args, id), c.found) << c.args[0];
        EXPECT_EQ(id, c.id) << c.args[0];
    }
    // The new option goes in front of the user's arguments, since after "--" it would no longer be
    // read as an option.
    EXPECT_EQ(agents::application::CopilotArguments({"--", "--resume", "abc"}, "U", false),
              (std::vector<std::string>{"copilot", "--session-id", "U", "--", "--resume", "abc"}));
    EXPECT_EQ(agents::application::CopilotArguments({"--resume", "abc"}, "abc", true),
              (std::vector<std::string>{"copilot", "--resume", "abc"}));

    std::string const a = agents::application::NewSessionId(), b = agents::application::NewSessionId();
    EXPECT_TRUE(IsUuid(a)) << a;
    EXPECT_NE(a, b);
}

TEST(ProviderHostUnits, ShortensTexts) {
    SubagentState state;
    state.agents.push_back({"x", "", std::string(150, 'l'), "a\nb", std::string(180, 'd'), "active", ""});
    agents::application::ShortenSubagentTexts(state);
    // 150 letters become 100 and an ellipsis, which is three bytes in UTF-8. The second pass below
    // must not cut that text again, though it is now longer than 100.
    EXPECT_EQ(state.agents[0].label, std::string(100, 'l') + "\xE2\x80\xA6");
    EXPECT_EQ(state.agents[0].model, "a b");
    EXPECT_EQ(state.agents[0].detail, std::string(180, 'd'));
    SubagentState again = state;
    agents::application::ShortenSubagentTexts(again);
    EXPECT_EQ(again, state);
}

TEST(ProviderHost, CopilotRunFollowsItsLogAndEndsWithTheToolsStatus) {
    ProviderFixture f;
    f.Script("copilot", kCopilot);
    f.options.env["STAND_IN_EXIT"] = "3";
    pid_t host = StartHost({"copilot", f.state, "--model", "m"}, f.options, "host");
    ASSERT_TRUE(WaitFor([&] { return f.Status(f.Recorded().empty() ? "" : Field(f.Recorded(), "session") + "/a1") == "active"; }));
    std::string const recorded = f.Recorded();
    std::string const session = Field(recorded, "session");
    EXPECT_TRUE(IsUuid(session)) << session;
    EXPECT_EQ(Args(recorded), (std::vector<std::string>{"--session-id", session, "--model", "m"}));
    EXPECT_EQ(Field(recorded, "state"), f.state);
    // Signal n is bit n - 1 of the mask, so 0x1000, bit 12, is SIGPIPE with number 13. An ignored
    // signal stays ignored across execve, so the tool would inherit that setting from a host that
    // did not reset it.
    EXPECT_EQ(std::stoull(Field(recorded, "sigign"), nullptr, 16) & 0x1000, 0u);

    // A new line reaches the state file well within the fallback poll.
    std::string const log = (f.dir / "copilot" / "session-state" / session / "events.jsonl").string();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the host settle into its wait
    auto const start = std::chrono::steady_clock::now();
    // The line names no agent, only the tool call t1, so the host has to find a1 through its
    // started record.
    std::ofstream(log, std::ios::app) << R"({"id":"3","type":"subagent.completed","data":{"toolCallId":"t1"}})" << "\n";
    ASSERT_TRUE(WaitFor([&] { return f.Status(session + "/a1") == "completed"; }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));

    f.Finish();
    HostRun run = WaitHost(host, f.options, "host");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(f.Status(session + "/a1"), "completed");
    EXPECT_EQ(f.Status(session + "/a2"), "unknown");
    auto trace = f.Trace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back().agentId, session + "/a2");
    EXPECT_EQ(trace.back().title, "Session disconnected");
    int disconnects = 0;
    for (auto const& e : trace) disconnects += e.title == "Session disconnected";
    // a1 was already completed, so the end of the session adds a line for a2 alone.
    EXPECT_EQ(disconnects, 1);
}

TEST(ProviderHost, CopilotSessionIdFromArgumentsNamesTheLog) {
    ProviderFixture f;
    f.Script("copilot", kCopilot);
    struct Case {
        std::vector<std::string> args;
        bool plain;
    };
    // The last two ids cannot serve as a directory name, so the host uses a new id for the session
    // while the tool still gets its arguments unchanged.
    const Case cases[] = {{{"--resume", "abc"}, true}, {{"--resume", "../../escape"}, false}, {{"--resume="}, false}};
    for (auto const& c : cases) {
        fs::remove(f.dir / "finish");
        fs::remove(f.dir / "run");
        f.Finish();
        std::vector<std::string> args{"copilot", f.state};
        args.insert(args.end(), c.args.begin(), c.args.end());
        HostRun run = RunHost(args, f.options);
        EXPECT_EQ(run.status, 0);
        std::string const recorded = f.Recorded();
        EXPECT_EQ(Args(recorded), c.args);  // no --session-id added
        std::string const session = Field(recorded, "session");
        if (c.plain) EXPECT_EQ(session, c.args[1]);
        else EXPECT_TRUE(IsUuid(session)) << session;
        EXPECT_EQ(f.Status(session + "/a1"), "unknown");  // its log was followed
    }
    // Taken as it stands, the id would lead from copilot/session-state/../../escape to this path.
    EXPECT_FALSE(fs::exists(f.dir / "escape"));
}

TEST(ProviderHost, StopSignalsAreForwardedOnceAndInterruptsAreNot) {
    ProviderFixture f;
    f.Script("copilot", R"SH(#!/bin/sh
out="$STAND_IN_DIR"
trap 'echo INT >> "$out/signals"' INT
trap 'echo TERM >> "$out/signals"' TERM
trap 'echo HUP >> "$out/signals"; exit 5' HUP
echo ready > "$out/ready"
while :; do sleep 0.01; done
)SH");
    pid_t host = StartHost({"copilot", f.state}, f.options, "host");
    // ready is written after the traps are set; a signal sent earlier could end the shell.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(f.dir / "ready"); }));
    ::kill(host, SIGINT);
    ::kill(host, SIGTERM);
    ASSERT_TRUE(WaitFor([&] { return f.Recorded("signals") == "TERM\n"; })) << f.Recorded("signals");
    ::kill(host, SIGHUP);
    HostRun run = WaitHost(host, f.options, "host");
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(f.Recorded("signals"), "TERM\nHUP\n");
}

TEST(ProviderHost, ExitStatusOfAKilledOrMissingTool) {
    ProviderFixture f;
    f.Script("copilot", "#!/bin/sh\necho $$ > \"$STAND_IN_DIR/pid\"\nwhile :; do sleep 0.01; done\n");
    pid_t host = StartHost({"copilot", f.state}, f.options, "host");
    ASSERT_TRUE(WaitFor([&] { return !f.Recorded("pid").empty(); }));
    ::kill(std::stoi(f.Recorded("pid")), SIGKILL);
    // The tool was killed, not the host, which reports it as a shell does: 128 + 9.
    EXPECT_EQ(WaitHost(host, f.options, "host").status, 137);

    fs::remove(f.bin / "copilot");
    // With no other directory in PATH, an installed copilot cannot be found in its place.
    f.options.env["PATH"] = f.bin.string();
    HostRun run = RunHost({"copilot", f.state}, f.options);
    EXPECT_EQ(run.status, 127);
    EXPECT_EQ(run.error.rfind("Brisquel: command not found: copilot.", 0), 0u) << run.error;
}

TEST(ProviderHost, MuseRunFindsItsOwnSessionOnly) {
    ProviderFixture f;
    f.Script("muse", R"SH(#!/bin/sh
out="$STAND_IN_DIR"
{ for a in "$@"; do printf 'arg=%s\n' "$a"; done; printf 'session=%s\n' "$BRISQUEL_SUBAGENT_SESSION"; } > "$out/run"
day="$XDG_DATA_HOME/muse/sessions/$(date +%Y/%m/%d)"
mkdir -p "$day/mine" "$day/decoy"
printf 'pid=%s\n' "$$" > "$day/mine/.session.lock"
printf 'pid=1\n' > "$day/decoy/.session.lock"
echo '{"id":"1","stream":{"id":"decoy"},"payload":{"kind":"subagent_control","record":{"kind":"spawn_accepted","subagent_id":"d1"}}}' > "$day/decoy/session.jsonl"
echo '{"id":"1","stream":{"id":"mine"},"payload":{"kind":"subagent_control","record":{"kind":"spawn_accepted","subagent_id":"w1","agent_path":"root/worker"}}}' >> "$day/mine/session.jsonl"
while [ ! -e "$out/finish" ]; do sleep 0.01; done
)SH");
    pid_t host = StartHost({"muse", f.state, "--resume", "abc"}, f.options, "host");
    ASSERT_TRUE(WaitFor([&] { return f.Status("w1") == "active"; }));
    f.Finish();
    EXPECT_EQ(WaitHost(host, f.options, "host").status, 0);
    EXPECT_EQ(Args(f.Recorded()), (std::vector<std::string>{"--resume", "abc"}));
    EXPECT_TRUE(IsUuid(Field(f.Recorded(), "session")));
    SubagentState state = f.State();
    ASSERT_EQ(state.agents.size(), 1u);
    // The session comes from the log and not from the id in the environment, and the label is the
    // last part of root/worker.
    EXPECT_EQ(state.agents[0], (agents::model::Subagent{"w1", "mine", "worker", "", "", "unknown", ""}));
}

TEST(ProviderHost, OpenCodeRunsThroughItsLaunchScript) {
    ProviderFixture f;
    f.Script("opencode", R"SH(#!/bin/sh
{ printf 'zero=%s\n' "$0"; for a in "$@"; do printf 'arg=%s\n' "$a"; done; printf 'state=%s\n' "$BRISQUEL_SUBAGENT_STATE"; } > "$STAND_IN_DIR/run"
exit 4
)SH");
    std::string const script = (testsupport::BinDir() / "resources" / "terminal" / "opencode-launch.sh").string();
    HostRun run = RunHost({"opencode", f.state, script, "--model", "opencode/x"}, f.options);
    EXPECT_EQ(run.status, 4);
    // The launch script's path does not reach the tool as an argument, while the tool's exit
    // status does come back through the script.
    EXPECT_EQ(Args(f.Recorded()), (std::vector<std::string>{"--model", "opencode/x"}));
    EXPECT_EQ(Field(f.Recorded(), "state"), f.state);
    EXPECT_EQ(testsupport::ReadFile(f.state), "{\"version\":1,\"agents\":[],\"transcripts\":{}}");
    EXPECT_FALSE(fs::exists(f.state + ".trace"));

    // Without the script argument the host refuses to run, with status 2.
    EXPECT_EQ(RunHost({"opencode", f.state}, f.options).status, 2);
}
