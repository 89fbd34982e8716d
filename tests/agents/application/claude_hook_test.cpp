/*
 * Feeds hook events as JSON text to ProcessClaudeEvent and checks what it leaves on disk: a state
 * file with the subagent records and known transcripts, and a trace file beside it that grows by
 * one entry per step. Each event is a complete round of loading, changing and saving under a lock
 * file, so later events build on what earlier ones stored. Records are keyed by session and agent,
 * as in "s/a"; the main conversation uses "s/main" and appears in the trace and transcripts but
 * not among the agents. One test skips the files and calls ApplyClaudeHook on a state in memory.
 */
#include "agents/application/claude_hook.h"
#include "agents/application/claude_subagent_event.h"

#include "trace_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

using agents::application::ProcessClaudeEvent;
using agents::model::Subagent;
using agents::model::SubagentState;
using agents::model::SubagentTraceEvent;
namespace fs = std::filesystem;

namespace {

// Transcript writes a file holding a single user message and replaces one of the same name. The
// uuid passed in comes back in the trace id: "m1" gives "message/m1/0". It is pasted into the JSON
// unescaped, so it must be plain text.
struct HookFixture : TraceFixture {
    void Send(std::string const& json) { ProcessClaudeEvent(state, json); }
    std::string Transcript(std::string const& name, std::string const& uuid) {
        std::string path = (dir / name).string();
        testsupport::WriteFile(path, "{\"type\":\"user\",\"uuid\":\"" + uuid + "\",\"message\":{\"role\":\"user\",\"content\":\"hi\"}}\n");
        return path;
    }
};

// Trace events without the filled-in id and stamp of id-less steps.
SubagentTraceEvent Shape(SubagentTraceEvent e, bool keepId = true) {
    // The stamp differs on every run and is cleared in both cases. The id is kept by default
    // because ids such as "tool/t1" are derived from the event and worth comparing.
    e.timestamp.clear();
    if (!keepId) e.id.clear();
    return e;
}

}  // namespace

TEST(ClaudeHook, SubagentLifecycle) {
    HookFixture f;
    f.Send(R"({"hook_event_name":"SubagentStart","session_id":"s","agent_id":"a","agent_type":"Explore","model":"m","prompt":"look"})");
    SubagentState state = f.State();
    ASSERT_EQ(state.agents.size(), 1u);
    EXPECT_EQ(state.agents[0], (Subagent{"s/a", "s", "Explore", "m", "", "active", ""}));
    auto trace = f.Trace();
    ASSERT_EQ(trace.size(), 1u);
    // The start prompt ends up in the trace step; the record above has no place for it.
    EXPECT_EQ(Shape(trace[0], false), (SubagentTraceEvent{"s/a", "", "", "lifecycle", "Started", "look", "", "active"}));
    EXPECT_FALSE(trace[0].id.empty());
    EXPECT_FALSE(trace[0].timestamp.empty());

    // A second start without a type keeps the label; the model is taken even when empty.
    f.Send(R"({"hook_event_name":"SubagentStart","session_id":"s","agent_id":"a"})");
    EXPECT_EQ(f.State().agents[0], (Subagent{"s/a", "s", "Explore", "", "", "active", ""}));
    f.Send(R"({"hook_event_name":"SubagentStart","session_id":"s","agent_id":"b","agent_type":""})");
    // An empty type on a first start falls back to a fixed label, unlike the repeated start above,
    // which had an old label to keep.
    EXPECT_EQ(f.State().agents[1].label, "Subagent");

    f.Send(R"({"hook_event_name":"PreToolUse","session_id":"s","agent_id":"a","tool_name":"Read","tool_use_id":"t1","tool_input":{"f":1}})");
    EXPECT_EQ(f.State().agents[0].detail, "Read");
    f.Send(R"({"hook_event_name":"PermissionRequest","session_id":"s","agent_id":"a","tool_name":"Bash","tool_use_id":"t2"})");
    EXPECT_EQ(f.State().agents[0].status, "waiting");
    // A permission request changes the status only: the detail stays at the last tool begun,
    // although the request names Bash.
    EXPECT_EQ(f.State().agents[0].detail, "Read");
    f.Send(R"({"hook_event_name":"PreToolUse","session_id":"s","agent_id":"a","tool_name":"","tool_use_id":"t3"})");
    // The next tool step ends the waiting. Its empty tool name does not wipe the detail.
    EXPECT_EQ(f.State().agents[0].status, "active");
    EXPECT_EQ(f.State().agents[0].detail, "Read");
    f.Send(R"({"hook_event_name":"PostToolUse","session_id":"s","agent_id":"a","tool_name":"Read","tool_use_id":"t1","tool_input":{"f":1},"tool_response":"body"})");
    f.Send(R"({"hook_event_name":"PostToolUseFailure","session_id":"s","agent_id":"a","tool_name":"Bash","tool_use_id":"t2","error":{"code":1}})");
    f.Send(R"({"hook_event_name":"PreToolUse","session_id":"s","agent_id":"a","tool_name":"Grep"})");

    trace = f.Trace();
    // Three starts (a twice, b once) and six tool events make nine. Indexes 0 to 2 are the starts,
    // so the tool steps begin at 3.
    ASSERT_EQ(trace.size(), 9u);
    EXPECT_EQ(Shape(trace[3]), (SubagentTraceEvent{"s/a", "tool/t1", "", "tool", "Read", "{\"f\":1}", "", "active"}));
    EXPECT_EQ(Shape(trace[4]), (SubagentTraceEvent{"s/a", "tool/t2", "", "tool", "Bash", "", "", "waiting"}));
    // The result is a new entry with the same id as trace[3], not a change to that entry, so the
    // id is what ties the two together. A text response is stored as it is, while the error object
    // in the next entry becomes compact JSON.
    EXPECT_EQ(Shape(trace[6]), (SubagentTraceEvent{"s/a", "tool/t1", "", "tool", "Read", "{\"f\":1}", "body", "completed"}));
    EXPECT_EQ(Shape(trace[7]), (SubagentTraceEvent{"s/a", "tool/t2", "", "tool", "Bash", "", "{\"code\":1}", "failed"}));
    // Without a tool_use_id the append gives the step an id of its own.
    EXPECT_FALSE(trace[8].id.empty());
    EXPECT_EQ(trace[8].id.find("tool/"), std::string::npos);

    // Stop events of a subagent add no step and change no record.
    f.Send(R"({"hook_event_name":"Stop","session_id":"s","agent_id":"a"})");
    f.Send(R"({"hook_event_name":"StopFailure","session_id":"s","agent_id":"a"})");
    f.Send(R"({"hook_event_name":"UserPromptSubmit","session_id":"s","agent_id":"a","prompt":"p"})");
    EXPECT_EQ(f.Trace().size(), 9u);
    EXPECT_EQ(f.State().agents[0].status, "active");

    // The euro sign takes three bytes, so 178 + 3 + 2 + 317 = 500. It occupies bytes 179 to 181,
    // placed so that shortening the text could split it.
    std::string message = std::string(178, 'x') + "\xE2\x82\xAC" + "\n\t" + std::string(317, 'y');
    ASSERT_EQ(message.size(), 500u);
    // Inside JSON the line break and tab must be sent as escapes; parsing turns them back into the
    // two bytes held in message.
    f.Send(R"({"hook_event_name":"SubagentStop","session_id":"s","agent_id":"a","last_assistant_message":")" +
           std::string(178, 'x') + "\xE2\x82\xAC" + "\\n\\t" + std::string(317, 'y') + "\"}");
    EXPECT_EQ(f.State().agents[0].status, "completed");
    // The detail keeps the 178 bytes before the euro sign and adds an ellipsis, dropping the sign
    // whole instead of leaving broken UTF-8. The trace entry below still holds all 500 bytes.
    EXPECT_EQ(f.State().agents[0].detail, std::string(178, 'x') + "\xE2\x80\xA6");
    EXPECT_EQ(Shape(f.Trace().back()),
              (SubagentTraceEvent{"s/a", "final-response", "", "output", "Response", "", message, "completed"}));
}

TEST(ClaudeHook, ModelComesFromTheFirstEventThatNamesOne) {
    // claude's start event has no model; the subagent's tool events carry it.
    HookFixture f;
    f.Send(R"({"hook_event_name":"SubagentStart","session_id":"s","agent_id":"a","agent_type":"general-purpose"})");
    EXPECT_EQ(f.State().agents[0].model, "");
    f.Send(R"({"hook_event_name":"PostToolUseFailure","session_id":"s","agent_id":"a","tool_name":"Read"})");
    EXPECT_EQ(f.State().agents[0].model, "");
    f.Send(R"({"hook_event_name":"PreToolUse","session_id":"s","agent_id":"a","tool_name":"Read","model":"sonnet"})");
    EXPECT_EQ(f.State().agents[0].model, "sonnet");
    f.Send(R"({"hook_event_name":"PostToolUse","session_id":"s","agent_id":"a","tool_name":"Read","model":"opus"})");
    // Tool events fill the model only while it is empty, so "opus" comes too late. A repeated
    // start behaves differently and overwrites it even with nothing, as the lifecycle test shows.
    EXPECT_EQ(f.State().agents[0].model, "sonnet");
    // The main conversation's events name its own model, never a subagent's.
    f.Send(R"({"hook_event_name":"SubagentStart","session_id":"s","agent_id":"b"})");
    f.Send(R"({"hook_event_name":"Stop","session_id":"s","model":"opus"})");
    EXPECT_EQ(f.State().agents[1].model, "");
}

TEST(ClaudeHook, StopDetailBecomesOneLine) {
    SubagentState state;
    state.agents.push_back({"s/a", "s", "L", "", "", "active", ""});
    boost::json::object event = boost::json::parse(
        R"({"hook_event_name":"SubagentStop","session_id":"s","agent_id":"a","last_assistant_message":"a\nb\tc"})").as_object();
    // Works on the parsed object and the state in memory, so no file, lock or trace is involved.
    agents::application::ApplyClaudeHook(state, event);
    EXPECT_EQ(state.agents[0].detail, "a b c");
    event.erase("last_assistant_message");
    agents::application::ApplyClaudeHook(state, event);
    // A second stop still applies to a completed record, and a missing message clears the old
    // detail instead of keeping "a b c".
    EXPECT_EQ(state.agents[0].detail, "");
}

TEST(ClaudeHook, EventsOfUnknownSubagentsChangeNothing) {
    HookFixture f;
    // Agent "x" was not started, and none of these events creates a record for it. With no record
    // there is no step either, so the trace file does not even come into being.
    for (const char* hook : {"PreToolUse", "PermissionRequest", "PostToolUse", "SubagentStop", "Stop", "Whatever"})
        f.Send(std::string(R"({"hook_event_name":")") + hook + R"(","session_id":"s","agent_id":"x","tool_name":"Read"})");
    EXPECT_TRUE(f.State().agents.empty());
    EXPECT_FALSE(fs::exists(f.state + ".trace"));
    // The state is still saved, as a valid empty file.
    EXPECT_EQ(testsupport::ReadFile(f.state), "{\"version\":1,\"agents\":[],\"transcripts\":{}}");
}

TEST(ClaudeHook, MainConversationReachesTheTraceOnlyThroughItsTranscript) {
    HookFixture f;
    std::string const transcript = f.Transcript("main.jsonl", "m1");
    for (const char* hook : {"UserPromptSubmit", "Stop", "PreToolUse"})
        f.Send(std::string(R"({"hook_event_name":")") + hook + R"(","session_id":"s","transcript_path":")" +
               transcript + R"(","prompt":"p","tool_name":"Read","last_assistant_message":"done"})");
    auto trace = f.Trace();
    // Three events name the same one-line transcript, yet there is one entry: a line already read
    // is not added again. The prompt, tool name and last message carried by the events themselves
    // leave no step.
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(Shape(trace[0]), (SubagentTraceEvent{"s/main", "message/m1/0", "", "input", "Input", "hi", "", "completed"}));
    SubagentState state = f.State();
    EXPECT_TRUE(state.agents.empty());
    // The path is remembered although there is no agent record, which lets a later event without a
    // path find the file.
    EXPECT_EQ(state.transcripts.at("s/main").path, transcript);
}

TEST(ClaudeHook, EventWithoutNameStillCapturesTranscripts) {
    HookFixture f;
    f.Send(R"({"hook_event_name":"SubagentStart","session_id":"s","agent_id":"a"})");
    std::string const transcript = f.Transcript("a.jsonl", "q");
    std::string const before = testsupport::ReadFile(f.state);
    // With no event name there is no status change to apply, but the transcript is still read and
    // stored under the agent.
    f.Send(R"({"session_id":"s","agent_id":"a","agent_transcript_path":")" + transcript + "\"}");
    EXPECT_EQ(f.Trace().back().id, "message/q/0");
    SubagentState state = f.State();
    EXPECT_EQ(state.agents[0].status, "active");
    EXPECT_EQ(state.transcripts.at("s/a").path, transcript);
}

TEST(ClaudeHook, SessionEndDisconnectsDrainsAndNormalises) {
    HookFixture f;
    f.Send(R"({"hook_event_name":"SubagentStart","session_id":"s","agent_id":"a"})");
    f.Send(R"({"hook_event_name":"SubagentStart","session_id":"s","agent_id":"b"})");
    f.Send(R"({"hook_event_name":"SubagentStart","session_id":"s","agent_id":"c"})");
    f.Send(R"({"hook_event_name":"SubagentStart","session_id":"t","agent_id":"a"})");
    // Together with the next line this gives every case at the end of a session: s/a active, s/b
    // waiting, s/c completed, and t/a active in another session.
    f.Send(R"({"hook_event_name":"PermissionRequest","session_id":"s","agent_id":"b"})");
    f.Send(R"({"hook_event_name":"SubagentStop","session_id":"s","agent_id":"c"})");

    // Both transcripts were seen before and have grown since.
    std::string const main = f.Transcript("main.jsonl", "m1");
    std::string const sub = f.Transcript("a.jsonl", "a1");
    // An unfamiliar event name serves to register the transcripts and read their first lines, so
    // that these are already counted in before.
    f.Send(R"({"hook_event_name":"Other","session_id":"s","transcript_path":")" + main + "\"}");
    f.Send(R"({"hook_event_name":"Other","session_id":"s","agent_id":"a","agent_transcript_path":")" + sub + "\"}");
    // The old content is written back first and one line added behind it, so the part already read
    // stays the same and a single new line is left to pick up.
    testsupport::WriteFile(main, testsupport::ReadFile(main) + "{\"type\":\"user\",\"uuid\":\"m2\",\"message\":{\"role\":\"user\",\"content\":\"x\"}}\n");
    testsupport::WriteFile(sub, testsupport::ReadFile(sub) + "{\"type\":\"user\",\"uuid\":\"a2\",\"message\":{\"role\":\"user\",\"content\":\"x\"}}\n");
    std::size_t const before = f.Trace().size();

    // This event names no transcript; both paths have to come from the saved state.
    f.Send(R"({"hook_event_name":"SessionEnd","session_id":"s"})");
    auto trace = f.Trace();
    std::vector<std::string> added;
    for (std::size_t i = before; i < trace.size(); ++i) added.push_back(trace[i].agentId + " " + trace[i].title);
    // The disconnect steps come ahead of the remaining transcript lines. The completed s/c gets
    // none, and neither does t/a, whose session did not end.
    EXPECT_EQ(added, (std::vector<std::string>{"s/a Session disconnected", "s/b Session disconnected",
                                               "s/a Input", "s/main Input"}));
    std::vector<std::string> statuses;
    for (auto const& r : f.State().agents) statuses.push_back(r.id + "=" + r.status);
    // The statuses are normalised over the whole state, so t/a reads unknown as well, although it
    // got no disconnect step. A completed record keeps its status.
    EXPECT_EQ(statuses, (std::vector<std::string>{"s/a=unknown", "s/b=unknown", "s/c=completed", "t/a=unknown"}));
}

TEST(ClaudeHook, BadInputAndCorruptState) {
    HookFixture f;
    testsupport::WriteFile(f.state, "previous");
    // In turn: no JSON at all, an array where an object is needed, a trailing comma, a byte that
    // is not valid UTF-8, and empty input.
    for (std::string input : {std::string("not json"), std::string("[1]"), std::string("{\"a\":1,}"),
                              std::string("{\"s\":\"\xff\"}"), std::string()})
        f.Send(input);
    EXPECT_EQ(testsupport::ReadFile(f.state), "previous");
    // Bad input is turned away before the lock is taken, so not even the lock file is created.
    EXPECT_FALSE(fs::exists(f.state + ".lock"));

    // A corrupt state file is replaced by what this event alone produces.
    f.Send(R"({"hook_event_name":"SubagentStart","session_id":"s","agent_id":"a"})");
    EXPECT_EQ(f.State().agents.size(), 1u);

    // An empty state path does nothing.
    ProcessClaudeEvent("", R"({"hook_event_name":"SubagentStart","session_id":"s","agent_id":"a"})");
}

TEST(ClaudeHook, GivesUpWhenTheStateLockIsHeld) {
    HookFixture f;
    int fd = ::open((f.state + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // A flock belongs to the opened file, not to the process, so this one also blocks a second
    // open of the same path from within the test.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    ProcessClaudeEvent(f.state, R"({"hook_event_name":"SubagentStart","session_id":"s","agent_id":"a"})",
                       std::chrono::milliseconds(50));
    // After 50 ms the event is dropped: without the lock nothing is written, rather than risking a
    // clash with the holder.
    EXPECT_FALSE(fs::exists(f.state));
    ::close(fd);
    // Closing the descriptor released the lock. The lock file itself is still there, which shows
    // that a leftover file does not block; a held lock does.
    ProcessClaudeEvent(f.state, R"({"hook_event_name":"SubagentStart","session_id":"s","agent_id":"a"})",
                       std::chrono::milliseconds(50));
    EXPECT_EQ(f.State().agents.size(), 1u);
}

TEST(ClaudeHook, LockFileIsNeverFollowed) {
    HookFixture f;
    testsupport::WriteFile(f.dir / "victim", "");
    // The link points to an existing file that could be opened and locked, so the event can fail
    // only because the link itself is refused. With no lock, no state is saved.
    fs::create_symlink(f.dir / "victim", f.state + ".lock");
    ProcessClaudeEvent(f.state, R"({"hook_event_name":"SubagentStart","session_id":"s","agent_id":"a"})");
    EXPECT_FALSE(fs::exists(f.state));
}
