#include "host_process.h"

#include "agents/application/subagent_reader.h"
#include "agents/model/subagent_trace.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <filesystem>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

fs::path Fixtures() { return testsupport::SourceDir() / "tests" / "agents" / "fixtures" / "tools"; }

std::vector<json::object> JsonLines(std::string const& text) {
    std::vector<json::object> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(json::parse(line).as_object());
    return lines;
}

std::string Text(json::object const& o, char const* key) {
    auto it = o.find(key);
    return it != o.end() && it->value().is_string() ? std::string(it->value().get_string()) : std::string();
}

// The uuids of the records that are conversation turns.
std::set<std::string> TurnUuids(std::vector<json::object> const& records) {
    std::set<std::string> uuids;
    for (auto const& r : records)
        if (Text(r, "type") == "user" || Text(r, "type") == "assistant") uuids.insert(Text(r, "uuid"));
    return uuids;
}

// Puts the recorded transcripts where the hook events say they are and runs
// one "claude-event" process of the real host per hook, in the order claude
// sent them. Returns the state path; false in `ok` when a run failed.
std::string ReplayRecordedSession(testsupport::TempDir const& dir, std::vector<json::object> const& hooks,
                                  std::string const& session, std::string const& agent, bool& ok) {
    fs::path const mainPath = dir / "project" / (session + ".jsonl");
    fs::path const subPath = dir / "project" / session / "subagents" / ("agent-" + agent + ".jsonl");
    testsupport::WriteFile(mainPath, testsupport::ReadFile(Fixtures() / "claude-transcript.jsonl"));
    testsupport::WriteFile(subPath, testsupport::ReadFile(Fixtures() / "claude-subagent-transcript.jsonl"));
    std::string const state = (dir / "s.agents").string();
    HostOptions options;
    options.workDir = dir.str();
    options.env["BRISQUEL_ACTIVITY_DB"] = std::nullopt;
    ok = true;
    for (json::object event : hooks) {
        event["transcript_path"] = mainPath.string();
        if (event.contains("agent_transcript_path")) event["agent_transcript_path"] = subPath.string();
        options.input = json::serialize(event);
        if (RunHost({"claude-event", state}, options).status != 0) ok = false;
    }
    return state;
}

}  // namespace

// Replays a session recorded from the real claude (one turn that started one
// subagent; hook events in the order claude sent them, both transcripts) through
// the real host, one "claude-event" process per hook as claude runs them.
TEST(RecordedClaudeSession, SubagentGetsItsModelAndTheTraceHoldsOnlyConversationTurns) {
    auto const hooks = JsonLines(testsupport::ReadFile(Fixtures() / "claude-hooks.jsonl"));
    auto const mainRecords = JsonLines(testsupport::ReadFile(Fixtures() / "claude-transcript.jsonl"));
    auto const subRecords = JsonLines(testsupport::ReadFile(Fixtures() / "claude-subagent-transcript.jsonl"));
    ASSERT_FALSE(hooks.empty());

    // What the fixture must still show for this test to mean anything.
    std::string session, agent;
    for (auto const& e : hooks)
        if (Text(e, "hook_event_name") == "SubagentStart") {
            session = Text(e, "session_id");
            agent = Text(e, "agent_id");
            EXPECT_FALSE(e.contains("model")) << "the real start event now names the model";
        }
    ASSERT_FALSE(agent.empty());
    int requestCopies = 0;
    for (auto const& r : mainRecords)
        if (Text(r, "type") != "user" && Text(r, "type") != "assistant" && r.contains("message")) ++requestCopies;
    EXPECT_GT(requestCopies, 0) << "no record besides the turns carries message content";

    std::string expectedModel;
    for (auto const& event : hooks)
        if (Text(event, "agent_id") == agent && expectedModel.empty()) expectedModel = Text(event, "model");
    ASSERT_FALSE(expectedModel.empty());
    testsupport::TempDir dir;
    bool ok = false;
    std::string const state = ReplayRecordedSession(dir, hooks, session, agent, ok);
    ASSERT_TRUE(ok);

    std::string signature;
    std::vector<agents::model::Subagent> list;
    ASSERT_TRUE(agents::application::ReadSubagents(state, signature, list, true));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, session + "/" + agent);
    EXPECT_EQ(list[0].label, "general-purpose");
    EXPECT_EQ(list[0].model, expectedModel);
    EXPECT_EQ(list[0].status, "completed");

    // Every transcript step comes from a turn; the user's prompt shows once.
    std::set<std::string> const mainTurns = TurnUuids(mainRecords), subTurns = TurnUuids(subRecords);
    std::string prompt;
    for (auto const& e : hooks)
        if (Text(e, "hook_event_name") == "UserPromptSubmit" && prompt.empty()) prompt = Text(e, "prompt");
    int promptSteps = 0;
    for (auto const& line : JsonLines(testsupport::ReadFile(state + ".trace"))) {
        auto const step = agents::model::TraceEventFromObject(line);
        if (step.id.rfind("message/", 0) == 0) {
            std::string const uuid = step.id.substr(8, step.id.rfind('/') - 8);
            auto const& turns = step.agentId == session + "/main" ? mainTurns : subTurns;
            EXPECT_TRUE(turns.count(uuid)) << step.agentId << " " << step.id << " " << step.title;
        }
        if (step.kind == "input" && step.input == prompt) ++promptSteps;
    }
    EXPECT_EQ(promptSteps, 1);
}

// The same recorded session as the agents view shows it: what the user and
// the model said, once each.
TEST(RecordedClaudeSession, HistoriesHoldNoRecordsOfClaudesOwnAndOneAnswerPerSubagent) {
    auto const hooks = JsonLines(testsupport::ReadFile(Fixtures() / "claude-hooks.jsonl"));
    auto const mainRecords = JsonLines(testsupport::ReadFile(Fixtures() / "claude-transcript.jsonl"));

    // What the fixture must still show: turns that claude wrote itself (a
    // reminder marked as meta, a task notification sent as a system prompt),
    // and a subagent answer that both the transcript and the stop event carry.
    int ownRecords = 0;
    for (auto const& r : mainRecords) {
        bool const meta = r.contains("isMeta") && r.at("isMeta").is_bool() && r.at("isMeta").as_bool();
        if (Text(r, "type") == "user" && (meta || Text(r, "promptSource") == "system")) ++ownRecords;
    }
    EXPECT_GE(ownRecords, 2);
    std::string session, agent, answer;
    for (auto const& e : hooks)
        if (Text(e, "hook_event_name") == "SubagentStop") {
            session = Text(e, "session_id");
            agent = Text(e, "agent_id");
            answer = Text(e, "last_assistant_message");
        }
    ASSERT_FALSE(answer.empty());

    testsupport::TempDir dir;
    bool ok = false;
    std::string const state = ReplayRecordedSession(dir, hooks, session, agent, ok);
    ASSERT_TRUE(ok);

    std::vector<std::string> mainInputs, subAnswers;
    for (auto const& line : JsonLines(testsupport::ReadFile(state + ".trace"))) {
        auto const step = agents::model::TraceEventFromObject(line);
        if (step.agentId == session + "/main" && step.kind == "input") mainInputs.push_back(step.input);
        if (step.agentId == session + "/" + agent && step.kind == "output") subAnswers.push_back(step.output);
        for (char const* own : {"<system-reminder>", "<task-notification>"})
            EXPECT_EQ(step.input.find(own), std::string::npos) << step.agentId << " " << step.title;
    }
    EXPECT_EQ(mainInputs, std::vector<std::string>{"Please delegate: start one subagent to read notes.txt."});
    EXPECT_EQ(subAnswers, (std::vector<std::string>{"Reading the notes.", answer}));
}
