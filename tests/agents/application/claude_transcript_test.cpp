/*
 * Feeds small JSONL transcripts and hook events to the transcript reader and checks the trace
 * steps that come out. One group of tests hands a parsed record straight to ClaudeTranscriptTrace
 * and compares the steps it returns. The other writes a file in a temporary folder, calls
 * CaptureClaudeTranscript and reads the trace back through the fixture. The SubagentState passed
 * in holds a path and byte offset per session and agent, so repeated calls within a test must
 * share one object to continue where the last one stopped.
 */
#include "agents/application/claude_transcript.h"

#include "trace_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include <boost/json/parse.hpp>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using agents::application::CaptureClaudeTranscript;
using agents::application::ClaudeTranscriptTrace;
using agents::model::SubagentState;
using agents::model::SubagentTraceEvent;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// The text goes into the JSON unescaped, so callers must pass text without quotes, backslashes or
// control characters. The closing newline belongs to the record, which lets tests use the size of
// a result as a byte offset.
std::string Line(std::string const& uuid, std::string const& role, std::string const& text) {
    return "{\"type\":\"" + role + "\",\"uuid\":\"" + uuid + "\",\"timestamp\":\"t\",\"message\":{\"role\":\"" + role +
           "\",\"content\":\"" + text + "\"}}\n";
}

// Session "s" and the default agent give the key "s/a1", under which the tests look up the offset
// and which the trace carries as agentId.
json::object Event(std::string const& path, std::string const& agent = "a1") {
    json::object e;
    e["session_id"] = "s";
    e["agent_id"] = agent;
    e["agent_transcript_path"] = path;
    return e;
}

// The stream is a temporary, so it is flushed and closed when the statement ends, before a
// following capture reads the file.
void Append(fs::path const& path, std::string const& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

std::vector<std::string> Ids(std::vector<SubagentTraceEvent> const& events) {
    std::vector<std::string> ids;
    for (auto const& e : events) ids.push_back(e.id);
    return ids;
}

}  // namespace

TEST(ClaudeTranscriptTrace, ConvertsContentParts) {
    auto record = json::parse(R"({"type":"assistant","uuid":"u","timestamp":"2026-01-01T00:00:00Z","message":{"role":"assistant",
        "content":[{"type":"thinking","thinking":"hm"},{"type":"text","text":"Hello"},
                   {"type":"tool_use","id":"c1","name":"Read","input":{"file":"a"}},{"type":"image"}]}})")
                      .as_object();
    auto steps = ClaudeTranscriptTrace(record, "s/a");
    // Four parts give two steps: thinking and image are dropped. The text keeps its position in
    // the content array, hence message/u/1 and not message/u/0.
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0], (SubagentTraceEvent{"s/a", "message/u/1", "2026-01-01T00:00:00Z", "output", "Response", "",
                                            "Hello", "completed"}));
    // A tool call takes its id from the call, not from the record and position. It stays active
    // because the result comes in a later record.
    EXPECT_EQ(steps[1], (SubagentTraceEvent{"s/a", "tool/c1", "2026-01-01T00:00:00Z", "tool", "Read",
                                            "{\"file\":\"a\"}", "", "active"}));

    // Content given as a plain string counts as part 0, and a record without a timestamp gives an
    // empty one.
    auto user = json::parse(R"({"type":"user","uuid":"v","message":{"role":"user","content":"do it"}})").as_object();
    EXPECT_EQ(ClaudeTranscriptTrace(user, "x"),
              (std::vector<SubagentTraceEvent>{{"x", "message/v/0", "", "input", "Input", "do it", "", "completed"}}));

    // The first result names c1, the id used by the tool call above, so both steps get the id
    // tool/c1 and can be matched. In the second result is_error is the string "true", which does
    // not count as a failure; the boolean is needed for that.
    auto result = json::parse(R"({"type":"user","uuid":"w","message":{"role":"user","content":[
        {"type":"tool_result","tool_use_id":"c1","is_error":true,
         "content":[{"type":"text","text":"one"},{"type":"text","text":"two"}]},
        {"type":"tool_result","tool_use_id":"c2","is_error":"true"},
        42]}})")
                      .as_object();
    steps = ClaudeTranscriptTrace(result, "x");
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0], (SubagentTraceEvent{"x", "tool/c1", "", "tool-result", "Tool result", "", "one\ntwo", "failed"}));
    EXPECT_EQ(steps[1].status, "completed");
    EXPECT_EQ(steps[1].output, "");
    // A part that is not an object is text.
    EXPECT_EQ(steps[2], (SubagentTraceEvent{"x", "message/w/2", "", "input", "Input", "42", "", "completed"}));

    // Neither a message without content nor a message that is a string instead of an object may
    // throw; both give no steps.
    EXPECT_TRUE(ClaudeTranscriptTrace(json::parse(R"({"type":"user","message":{"role":"user"}})").as_object(), "x").empty());
    EXPECT_TRUE(ClaudeTranscriptTrace(json::parse(R"({"type":"user","message":"text"})").as_object(), "x").empty());
}

// Every record of transcripts recorded from the real claude: only the
// conversation's turns make steps, although other records (copies of the
// requests sent to the model, system prompt included) carry message content.
TEST(ClaudeTranscriptTrace, OnlyTurnsOfRecordedTranscriptsMakeSteps) {
    fs::path const fixtures = testsupport::SourceDir() / "tests" / "agents" / "fixtures" / "tools";
    // Both maps count per record type: records whose message has content, and records that made at
    // least one step.
    std::map<std::string, int> withContent, withSteps;
    for (char const* name : {"claude-transcript.jsonl", "claude-subagent-transcript.jsonl"}) {
        std::istringstream in(testsupport::ReadFile(fixtures / name));
        for (std::string line; std::getline(in, line);) {
            auto record = json::parse(line).as_object();
            std::string const type = agents::model::SubagentText(record, "type");
            if (agents::model::SubagentObject(record, "message").contains("content")) ++withContent[type];
            if (!ClaudeTranscriptTrace(record, "x").empty()) ++withSteps[type];
        }
    }
    // Without this the test could pass on fixtures that hold no copied requests, and so would
    // prove nothing about leaving them out.
    EXPECT_GT(withContent["api-request-blob"], 0);
    EXPECT_GT(withSteps["user"], 0);
    EXPECT_GT(withSteps["assistant"], 0);
    for (auto const& [type, count] : withSteps) EXPECT_TRUE(type == "user" || type == "assistant") << type;
    // A record with no type makes no step either, even when its message looks like a user turn.
    EXPECT_TRUE(ClaudeTranscriptTrace(json::parse(R"({"uuid":"u","message":{"role":"user","content":"x"}})").as_object(), "x")
                    .empty());
}

TEST(ClaudeTranscriptTrace, DisplayTexts) {
    auto o = json::parse(R"({"n":42,"z":null,"s":"text","o":{"a":[1,true]},
        "parts":[{"type":"reasoning","text":"r"},{"type":"text","text":"a"},"skip",{"type":"x","v":1},{"type":"text","text":""}]})")
                 .as_object();
    using agents::application::TraceValue;
    // Strings come out bare and other values as compact JSON, while null and a missing key both
    // give empty text.
    EXPECT_EQ(TraceValue(o, "n"), "42");
    EXPECT_EQ(TraceValue(o, "z"), "");
    EXPECT_EQ(TraceValue(o, "missing"), "");
    EXPECT_EQ(TraceValue(o, "s"), "text");
    EXPECT_EQ(TraceValue(o, "o"), "{\"a\":[1,true]}");
    // The reasoning part and the bare string are left out. A part of unknown type is shown as its
    // JSON, and so is a text part whose text is empty, so three of the five parts remain, joined
    // by newlines.
    EXPECT_EQ(agents::application::TraceContent(o.at("parts")),
              "a\n{\"type\":\"x\",\"v\":1}\n{\"type\":\"text\",\"text\":\"\"}");
    // Unlike TraceValue, which turns null into empty text, content that is null is written out.
    EXPECT_EQ(agents::application::TraceContent(json::value(nullptr)), "null");
}

TEST(ClaudeTranscriptCapture, TakesCompleteLinesOnceAndWaitsForTheRest) {
    TraceFixture f;
    fs::path const transcript = f.dir / "agent.jsonl";
    std::string const l1 = Line("u1", "user", "one"), l2 = "not json\n", l3 = Line("u3", "assistant", "three");
    // The last record is cut off in the middle and has no newline, as when the file is read while
    // it is still being written.
    testsupport::WriteFile(transcript, l1 + l2 + l3 + "{\"type\":\"user\",\"uuid\":\"u4\",\"message\":{\"role\":\"user\",");
    SubagentState state;
    CaptureClaudeTranscript(f.state, Event(transcript), state);
    // The offset covers the line that is not JSON, so it is not tried again, but stops before the
    // unfinished record.
    EXPECT_EQ(state.transcripts.at("s/a1").offset, l1.size() + l2.size() + l3.size());
    EXPECT_EQ(Ids(f.Trace()), (std::vector<std::string>{"message/u1/0", "message/u3/0"}));
    EXPECT_EQ(f.Trace()[0].agentId, "s/a1");

    CaptureClaudeTranscript(f.state, Event(transcript), state);  // nothing new
    EXPECT_EQ(f.Trace().size(), 2u);

    // Completes the record begun above. Had the offset moved past the first half, this half would
    // be read alone, fail to parse and u4 would be lost.
    Append(transcript, "\"content\":\"four\"}}\n");
    CaptureClaudeTranscript(f.state, Event(transcript), state);
    EXPECT_EQ(Ids(f.Trace()), (std::vector<std::string>{"message/u1/0", "message/u3/0", "message/u4/0"}));
    EXPECT_EQ(state.transcripts.at("s/a1").offset, fs::file_size(transcript));
}

TEST(ClaudeTranscriptCapture, LineOffsetStandsInForAMissingUuid) {
    TraceFixture f;
    fs::path const transcript = f.dir / "agent.jsonl";
    // The text around the padding is 8 characters before and 3 after, newline included, so 1223
    // x's make a line of exactly 1234 bytes. The next record therefore starts at offset 1234.
    std::string const pad = "{\"pad\":\"" + std::string(1234 - 11, 'x') + "\"}\n";
    ASSERT_EQ(pad.size(), 1234u);
    // An empty uuid is treated like a missing one. The two parts share the offset in their ids and
    // differ in the position, 0 and 1.
    testsupport::WriteFile(transcript, pad + "{\"type\":\"user\",\"uuid\":\"\",\"message\":{\"role\":\"user\",\"content\":[\"a\",\"b\"]}}\n");
    SubagentState state;
    CaptureClaudeTranscript(f.state, Event(transcript), state);
    EXPECT_EQ(Ids(f.Trace()), (std::vector<std::string>{"message/1234/0", "message/1234/1"}));
}

TEST(ClaudeTranscriptCapture, RestartsOnAShorterFileOrANewPath) {
    TraceFixture f;
    fs::path const first = f.dir / "a.jsonl", second = f.dir / "b.jsonl";
    testsupport::WriteFile(first, Line("u1", "user", "x") + Line("u2", "user", "y"));
    SubagentState state;
    CaptureClaudeTranscript(f.state, Event(first), state);
    ASSERT_EQ(f.Trace().size(), 2u);

    testsupport::WriteFile(first, Line("v1", "user", "z"));  // replaced by a shorter file
    // The stored offset, the length of two lines, now lies beyond the end of the file, so reading
    // starts again from 0.
    CaptureClaudeTranscript(f.state, Event(first), state);
    EXPECT_EQ(f.Trace().back().id, "message/v1/0");

    testsupport::WriteFile(second, Line("w1", "user", "x") + Line("w2", "user", "y"));
    // The size check cannot notice this change: the offset is within the new file and at a line
    // boundary. Only the different path can cause the restart; without it w1 would be skipped.
    state.transcripts["s/a1"].offset = Line("w1", "user", "x").size();  // an offset that fits the new file too
    CaptureClaudeTranscript(f.state, Event(second), state);
    // A restart resets the reading position but leaves the steps already in the trace.
    EXPECT_EQ(Ids(f.Trace()), (std::vector<std::string>{"message/u1/0", "message/u2/0", "message/v1/0",
                                                        "message/w1/0", "message/w2/0"}));
    EXPECT_EQ(state.transcripts.at("s/a1").path, second.string());
}

TEST(ClaudeTranscriptCapture, DerivesTheSubagentPathFromPlainIdsOnly) {
    TraceFixture f;
    testsupport::WriteFile(f.dir / "s1" / "subagents" / "agent-a7.jsonl", Line("u", "user", "x"));
    // This file exists, so the refusal of "a.b" below comes from the id itself and not from a
    // failed open.
    testsupport::WriteFile(f.dir / "s1" / "subagents" / "agent-a.b.jsonl", Line("u", "user", "x"));
    json::object event;
    event["session_id"] = "s";
    // The event has no agent_transcript_path. The path is built from the session's transcript by
    // dropping .jsonl and adding subagents/agent-<id>.jsonl.
    event["transcript_path"] = (f.dir / "s1.jsonl").string();
    SubagentState state;
    event["agent_id"] = "a.b";
    CaptureClaudeTranscript(f.state, event, state);
    // A refused id leaves no entry in the state at all, not even one with offset 0.
    EXPECT_TRUE(state.transcripts.empty());
    event["agent_id"] = "a7";
    CaptureClaudeTranscript(f.state, event, state);
    EXPECT_EQ(state.transcripts.at("s/a7").path, (f.dir / "s1" / "subagents" / "agent-a7.jsonl").string());
    EXPECT_EQ(f.Trace().size(), 1u);
}

TEST(ClaudeTranscriptCapture, AFailedAppendKeepsTheLineForLater) {
    TraceFixture f;
    fs::path const transcript = f.dir / "agent.jsonl";
    std::string const l1 = Line("u1", "user", "x");
    testsupport::WriteFile(transcript, l1 + Line("u2", "user", "y"));
    fs::create_directory(f.state + ".trace");  // the trace cannot be opened
    SubagentState state;
    CaptureClaudeTranscript(f.state, Event(transcript), state);
    // The offset moves only after a line's steps are stored. Moving it earlier would lose u1 and
    // u2 for good once the trace can be written again.
    EXPECT_EQ(state.transcripts.at("s/a1").offset, 0u);
    fs::remove(f.state + ".trace");
    CaptureClaudeTranscript(f.state, Event(transcript), state);
    EXPECT_EQ(Ids(f.Trace()), (std::vector<std::string>{"message/u1/0", "message/u2/0"}));
}

TEST(ClaudeTranscriptCapture, ReadsOnlyRegularFilesWithoutFollowingLinks) {
    TraceFixture f;
    fs::path const real = f.dir / "real.jsonl", link = f.dir / "link.jsonl", fifo = f.dir / "fifo.jsonl";
    testsupport::WriteFile(real, Line("u1", "user", "x"));
    fs::create_symlink(real, link);
    // Opening a pipe for reading normally waits for a writer, and there is none here, so a plain
    // open would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    SubagentState state;
    CaptureClaudeTranscript(f.state, Event(link), state);  // would block or read if followed
    CaptureClaudeTranscript(f.state, Event(fifo, "a2"), state);
    CaptureClaudeTranscript(f.state, Event(f.dir.path(), "a3"), state);
    EXPECT_TRUE(f.Trace().empty());
    // The path is remembered with offset 0 although nothing was read from it.
    EXPECT_EQ(state.transcripts.at("s/a2"), (agents::model::SubagentTranscript{fifo.string(), 0}));
}

TEST(ClaudeTranscriptCapture, PassesOverALineAboveTheCap) {
    TraceFixture f;
    fs::path const transcript = f.dir / "agent.jsonl";
    {
        // The braces close the stream, so the whole file is on disk before the capture. The
        // content alone is as long as the cap, and the JSON around it takes the line over.
        std::ofstream out(transcript, std::ios::binary);
        out << "{\"type\":\"user\",\"uuid\":\"big\",\"message\":{\"role\":\"user\",\"content\":\"";
        out << std::string(agents::application::kMaxTranscriptLineBytes, 'x') << "\"}}\n";
        out << Line("u2", "user", "y");
    }
    SubagentState state;
    CaptureClaudeTranscript(f.state, Event(transcript), state);
    EXPECT_EQ(Ids(f.Trace()), std::vector<std::string>{"message/u2/0"});
    // The offset passes the long line too, so later captures do not read it again.
    EXPECT_EQ(state.transcripts.at("s/a1").offset, fs::file_size(transcript));
}
