#include "host_process.h"

#include "agents/application/subagent_reader.h"
#include "agents/application/subagent_trace_reader.h"
#include "agents/model/subagent_trace.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Plays a short Claude session: writes transcripts the way the real tool
// does (records typed, with copies of each model request beside the turns)
// and runs every hook command that the --settings file names for each event,
// with the event's JSON on standard input. As in the real tool, the start of
// a subagent names no model; its tool events do.
constexpr const char* kStandInClaude = R"PY(#!/usr/bin/env python3
import json, os, subprocess, sys
args = sys.argv[1:]
settings = json.load(open(args[args.index('--settings') + 1]))
hooks = settings['hooks']
work = os.environ['STAND_IN_DIR']
session = 'sess1'
transcript = os.path.join(work, 'sess1.jsonl')
subagents = os.path.join(work, 'sess1', 'subagents')
os.makedirs(subagents)

def fire(name, **fields):
    event = {'hook_event_name': name, 'session_id': session, 'transcript_path': transcript}
    event.update(fields)
    for group in hooks.get(name, []):
        matcher = group.get('matcher', '')
        if matcher not in ('', '*') and matcher != fields.get('tool_name'):
            continue
        for hook in group['hooks']:
            subprocess.run(hook['command'], shell=True, input=json.dumps(event).encode(), check=True)

def append(path, uuid, ts, role, content):
    with open(path, 'a') as f:
        f.write(json.dumps({'type': role, 'uuid': uuid, 'timestamp': ts,
                            'message': {'role': role, 'content': content}}) + '\n')

def request_copy(path, text):
    with open(path, 'a') as f:
        f.write(json.dumps({'type': 'api-request-blob', 'message': {'role': 'system', 'content': text}}) + '\n')
        f.write(json.dumps({'type': 'api-request-blob',
                            'message': {'role': 'user', 'content': [{'type': 'text', 'text': 'build it'}]}}) + '\n')

sub = os.path.join(subagents, 'agent-a1.jsonl')
append(transcript, 'm1', '2026-01-01T10:00:00.000Z', 'user', 'build it')
fire('UserPromptSubmit', prompt='build it')
request_copy(transcript, 'You are a helpful system prompt.')
fire('SubagentStart', agent_id='a1', agent_type='Explore')
append(sub, 's1', '2026-01-01T10:00:01.000Z', 'assistant',
       [{'type': 'text', 'text': 'reading'},
        {'type': 'tool_use', 'id': 't1', 'name': 'Read', 'input': {'file_path': 'x.txt'}}])
fire('PreToolUse', agent_id='a1', agent_type='Explore', model='haiku', tool_name='Read', tool_use_id='t1',
     tool_input={'file_path': 'x.txt'})
append(sub, 's2', '2026-01-01T10:00:02.000Z', 'user',
       [{'type': 'tool_result', 'tool_use_id': 't1', 'content': 'file body'}])
fire('PostToolUse', agent_id='a1', tool_name='Read', tool_use_id='t1',
     tool_input={'file_path': 'x.txt'}, tool_response='file body')
fire('SubagentStop', agent_id='a1', last_assistant_message='found it')
fire('SubagentStart', agent_id='a2', agent_type='Plan')
append(transcript, 'm2', '2026-01-01T10:00:03.000Z', 'assistant', [{'type': 'text', 'text': 'done'}])
fire('Stop', last_assistant_message='done')
fire('SessionEnd')
)PY";

}  // namespace

TEST(SubagentHostEndToEnd, ClaudeSessionThroughHooksAndTranscripts) {
    testsupport::TempDir dir;
    fs::path const bin = dir / "bin";
    testsupport::WriteFile(bin / "claude", kStandInClaude);
    fs::permissions(bin / "claude", fs::perms::owner_all);
    std::string const state = (dir / "session.agents").string();
    // This is the hook file from the build's own resources, so the commands it names are run here
    // as well.
    fs::path const hooks = testsupport::BinDir() / "resources" / "terminal" / "claude-hooks.json";
    ASSERT_TRUE(fs::exists(hooks));

    HostOptions options;
    options.workDir = dir.str();
    options.env["PATH"] = bin.string() + ":" + std::getenv("PATH");
    options.env["STAND_IN_DIR"] = dir.str();
    // Keeps a value in the test's own environment from reaching the host.
    options.env["BRISQUEL_ACTIVITY_DB"] = std::nullopt;
    HostRun run = RunHost({"claude", state, "--settings", hooks.string(), "--model", "haiku"}, options);
    ASSERT_EQ(run.status, 0) << run.error;

    // The application's reader sees both subagents; the one still working
    // when the session ended is "unknown".
    std::string signature;
    std::vector<agents::model::Subagent> list;
    ASSERT_TRUE(agents::application::ReadSubagents(state, signature, list, true));
    ASSERT_EQ(list.size(), 2u);
    // SubagentStart names the type but no model. The model comes from the PreToolUse event, and
    // "found it" with the completed status from SubagentStop.
    EXPECT_EQ(list[0], (agents::model::Subagent{"sess1/a1", "sess1", "Explore", "haiku", "found it", "completed",
                                                state + ".trace"}));
    // a2 had no tool event and no SubagentStop, so model and detail are empty. The haiku of the
    // command line is not filled in for it.
    EXPECT_EQ(list[1], (agents::model::Subagent{"sess1/a2", "sess1", "Plan", "", "", "unknown", state + ".trace"}));

    // Every line of the trace, in append order.
    std::vector<std::string> lines;
    std::istringstream in(testsupport::ReadFile(state + ".trace"));
    for (std::string line; std::getline(in, line);) {
        auto e = agents::model::TraceEventFromObject(boost::json::parse(line).as_object());
        // Ids are compared for tool calls, messages and final responses; a lifecycle line is
        // listed without one.
        lines.push_back(e.agentId + " " + e.kind + " " + e.title + " " + e.status +
                        (e.id.rfind("tool/", 0) == 0 || e.id.rfind("message/", 0) == 0 || e.id == "final-response"
                             ? " " + e.id
                             : ""));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "sess1/main input Input completed message/m1/0",
                         "sess1/a1 lifecycle Started active",
                         "sess1/a1 output Response completed message/s1/0",
                         "sess1/a1 tool Read active tool/t1",
                         "sess1/a1 tool Read active tool/t1",
                         "sess1/a1 tool-result Tool result completed tool/t1",
                         "sess1/a1 tool Read completed tool/t1",
                         "sess1/a1 output Response completed final-response",
                         "sess1/a2 lifecycle Started active",
                         "sess1/main output Response completed message/m2/0",
                         "sess1/a2 lifecycle Session disconnected unknown",
                     }));

    // The history reader merges the subagent's steps.
    agents::application::SubagentTraceReader reader;
    reader.Open(list[0].trace, "sess1/a1");
    ASSERT_TRUE(reader.Poll());
    std::vector<std::string> steps;
    // The seven lines of a1 come down to four steps, because the four with the id tool/t1 share
    // one step, which ends as completed.
    for (auto const& s : reader.steps) steps.push_back(s.kind + " " + s.title + " " + s.status);
    // By time: the transcript's own stamps come before the hooks' stamps of today.
    EXPECT_EQ(steps, (std::vector<std::string>{"output Response completed", "tool Read completed",
                                               "lifecycle Started active", "output Response completed"}));
    // index leads from an id to its place in steps.
    auto const& tool = reader.steps.at(reader.index.at("tool/t1"));
    // The merged step keeps the time of its first record, s1, and not the 10:00:02 of the result.
    EXPECT_EQ(tool.timestamp, "2026-01-01T10:00:01.000000000Z");
    // The texts are fetched by offset and length, with separate places for input and output, since
    // call and result are different records.
    EXPECT_EQ(reader.ReadAt(tool.outputOffset, tool.outputLength).output, "file body");
    EXPECT_EQ(reader.ReadAt(tool.inputOffset, tool.inputLength).input, "{\"file_path\":\"x.txt\"}");
}
