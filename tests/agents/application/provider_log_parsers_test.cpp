/*
 * Feeds JSON records one at a time to Copilot and Muse and checks the ProviderSubagentState that
 * builds up. Both parsers write to two places in it: `agents` holds the current card of a
 * subagent, and `pending` collects the trace events in order of arrival. The state carries over
 * from one record to the next, so most checks depend on the records sent before them. Copilot is
 * tested with inline records and with fixture logs replayed line by line, Muse with control
 * records, lifecycle events and nested containers. Limits on entries, remembered record ids and
 * nesting depth are checked by going just past them.
 */
#include "agents/application/provider_log_parsers.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

using agents::application::Copilot;
using agents::application::Muse;
using agents::model::ProviderSubagentState;
using agents::model::Subagent;
using agents::model::SubagentTraceEvent;
namespace json = boost::json;

namespace {

// Parses one record and hands it to Copilot as coming from `session`. The default session is why
// the agent ids expected below begin with "S/". The text must be a JSON object, because a parse
// error or another kind of value throws and ends the test.
void C(ProviderSubagentState& state, std::string const& record, std::string const& session = "S") {
    Copilot(state, json::parse(record).as_object(), session);
}

// A Muse control record of `session`.
std::string Control(std::string const& id, std::string const& session, std::string const& inner) {
    // `inner` is spliced in as raw JSON and the two ids go in unescaped, so `inner` must be a
    // complete object and the ids must hold no quotes or backslashes.
    return R"({"id":")" + id + R"(","stream":{"id":")" + session +
           R"("},"payload":{"kind":"subagent_control","record":)" + inner + "}}";
}

// The defaults stand for a record read from the root session's own log. A child session's record
// is sent with its own `session` and the same `root`, as in the "c1" calls further down. `depth`
// starts at 0, which the nesting test counts from.
void M(ProviderSubagentState& state, std::string const& record, std::string const& session = "R",
       std::string const& root = "R", int depth = 0) {
    Muse(state, json::parse(record).as_object(), session, root, depth);
}

}  // namespace

TEST(CopilotParser, SubagentLifecycleAndTools) {
    ProviderSubagentState state;
    C(state, R"({"id":"1","type":"subagent.started","agentId":"a1","timestamp":"T1","data":{"agentName":"Explorer",
        "model":"m","agentDescription":"find files","toolCallId":"t1"}})");
    ASSERT_EQ(state.agents.size(), 1u);
    // The id joins session and agentId, so "a1" becomes "S/a1". With no parentId in the record,
    // the session itself is the parent. The description fills the card's detail as well as the
    // output of the first trace event.
    EXPECT_EQ(state.agents[0], (Subagent{"S/a1", "S", "Explorer", "m", "find files", "active", ""}));
    ASSERT_EQ(state.pending.size(), 1u);
    EXPECT_EQ(state.pending[0], (SubagentTraceEvent{"S/a1", "1", "T1", "lifecycle", "Explorer", "", "find files", "active"}));

    C(state, R"({"id":"2","type":"tool.execution_start","agentId":"a1","data":{"toolCallId":"c9","toolName":"grep","arguments":{"q":"x"}}})");
    // While a tool runs, its name replaces the description as the card's detail.
    EXPECT_EQ(state.agents[0].detail, "grep");
    EXPECT_EQ(state.agents[0].status, "active");
    C(state, R"({"id":"3","type":"tool.execution_complete","agentId":"a1","data":{"toolCallId":"c9","toolName":"grep","success":false,"error":{"code":2}}})");
    C(state, R"({"id":"4","type":"assistant.message","agentId":"a1","data":{"content":"hi"}})");
    // This end names no agentId. It reaches a1 through toolCallId "t1", which the start record
    // carried, so the parser has to keep that link from start to end.
    C(state, R"({"id":"5","type":"subagent.completed","data":{"toolCallId":"t1","model":"m2"}})");
    ASSERT_EQ(state.pending.size(), 5u);
    // The start and the end of a tool call share the entry id "tool/c9", made from toolCallId and
    // not from the record ids 2 and 3. That lets the two events be joined into one step: the first
    // brings the arguments as serialized JSON, the second the outcome. `success` false turns the
    // status into "failed", with the error object serialized as output.
    EXPECT_EQ(state.pending[1], (SubagentTraceEvent{"S/a1", "tool/c9", "", "tool", "grep", "{\"q\":\"x\"}", "", "active"}));
    EXPECT_EQ(state.pending[2], (SubagentTraceEvent{"S/a1", "tool/c9", "", "tool", "grep", "", "{\"code\":2}", "failed"}));
    EXPECT_EQ(state.pending[3], (SubagentTraceEvent{"S/a1", "4", "", "output", "Response", "", "hi", "completed"}));
    EXPECT_EQ(state.pending[4].status, "completed");
    // The end record's model "m2" replaces the "m" given at the start.
    EXPECT_EQ(state.agents[0].model, "m2");
    EXPECT_EQ(state.agents[0].status, "completed");

    // Cancelled and failed ends; a display name and a parent.
    C(state, R"({"id":"6","type":"subagent.started","agentId":"a2","data":{"agentDisplayName":"D","agentName":"N","parentId":"a1"}})");
    // agentDisplayName "D" wins over agentName "N". The parent id gets the session prefix too, so
    // that "a1" matches the card whose id is "S/a1".
    EXPECT_EQ(state.agents[1], (Subagent{"S/a2", "S/a1", "D", "", "", "active", ""}));
    C(state, R"({"id":"7","type":"subagent.completed","agentId":"a2","data":{"cancelled":true}})");
    // A completion flagged as cancelled counts as an interruption, not as a success.
    EXPECT_EQ(state.agents[1].status, "interrupted");
    C(state, R"({"id":"8","type":"subagent.failed","agentId":"a2","data":{"error":"boom"}})");
    // An end that comes after another end still applies, moving the card from "interrupted" to
    // "failed". An error that is a string is shown as plain text, unlike the object above, which
    // was serialized.
    EXPECT_EQ(state.agents[1].status, "failed");
    EXPECT_EQ(state.agents[1].detail, "boom");
    C(state, R"({"id":"9","type":"subagent.started","data":{"toolCallId":"t7"}})");
    // Without an agentId the toolCallId takes its place in the id, and without any name the label
    // falls back to "Subagent".
    EXPECT_EQ(state.agents[2].id, "S/t7");
    EXPECT_EQ(state.agents[2].label, "Subagent");
}

// Events in the shape of the session-events schema that copilot ships: a
// subagent whose start names no model gets the one its own events name.
TEST(CopilotParser, DocumentedEventShapes) {
    std::filesystem::path const fixtures = testsupport::SourceDir() / "tests" / "agents" / "fixtures" / "tools";
    auto const schema = json::parse(testsupport::ReadFile(fixtures / "copilot-session-events.json")).as_object();
    // Tells whether the schema's `list` array for an event type contains `member`. A type or list
    // the schema lacks makes at() throw, so a removed event type fails the test instead of reading
    // as "not documented".
    auto has = [&](char const* type, char const* list, char const* member) {
        for (auto const& m : schema.at(type).as_object().at(list).as_array())
            if (m.as_string() == member) return true;
        return false;
    };
    // Every member the parser reads is one the tool documents.
    for (char const* type : {"subagent.started", "subagent.completed", "subagent.failed", "assistant.message",
                             "tool.execution_start", "tool.execution_complete"})
        for (char const* member : {"id", "type", "agentId", "timestamp", "data"}) EXPECT_TRUE(has(type, "members", member)) << type << " " << member;
    for (char const* member : {"toolCallId", "agentName", "agentDisplayName", "agentDescription", "model", "parentId"})
        EXPECT_TRUE(has("subagent.started", "data", member)) << member;
    // Since the start may leave the model out, the parser has to be able to take it from a later
    // record. Should the schema ever make it required, this check shows that the fallback has lost
    // its reason.
    EXPECT_FALSE(has("subagent.started", "dataRequired", "model"));
    EXPECT_TRUE(has("subagent.completed", "data", "cancelled"));
    EXPECT_TRUE(has("subagent.failed", "data", "error"));
    EXPECT_TRUE(has("assistant.message", "data", "content"));
    for (char const* member : {"toolName", "arguments", "model"}) EXPECT_TRUE(has("tool.execution_start", "data", member)) << member;
    for (char const* member : {"result", "error", "success"})
        EXPECT_TRUE(has("tool.execution_complete", "data", member)) << member;

    ProviderSubagentState state;
    std::istringstream in(testsupport::ReadFile(fixtures / "copilot-events.jsonl"));
    for (std::string line; std::getline(in, line);) C(state, line);
    ASSERT_EQ(state.agents.size(), 1u);
    EXPECT_EQ(state.agents[0], (Subagent{"S/call_1", "S", "Explore", "claude-haiku-4.5",
                                         "The first line is: fixture notes.", "completed", ""}));
    // Flattens each event to kind, title and status. An empty title leaves two spaces in a row,
    // which is why the tool's end is expected as "tool  completed".
    std::vector<std::string> steps;
    for (auto const& e : state.pending) steps.push_back(e.kind + " " + e.title + " " + e.status);
    // The documented completion names no tool; the agents view keeps the
    // start's title for the step they share.
    EXPECT_EQ(steps, (std::vector<std::string>{"lifecycle Explore active", "tool view active", "tool  completed",
                                               "output Response completed", "lifecycle Explore completed"}));
}

// A session recorded from the real copilot: the main agent handed one task to
// a subagent, which viewed a file and answered. Its history holds the task,
// the tool and the answer, every step finished; the card ends with the answer.
TEST(CopilotParser, RecordedSubagentSession) {
    std::filesystem::path const fixtures = testsupport::SourceDir() / "tests" / "agents" / "fixtures" / "tools";
    std::istringstream in(testsupport::ReadFile(fixtures / "copilot-subagent-events.jsonl"));
    // The records are kept because they are gone through twice: first to work out what the
    // recording contains, then to replay it into the parser.
    std::vector<json::object> records;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) records.push_back(json::parse(line).as_object());
    // Has to stop the test here, since the next line reads the first record for its session id.
    // That id goes to Copilot below so that the records count as belonging to the session being
    // read.
    ASSERT_FALSE(records.empty());
    std::string const session(records[0].at("data").at("sessionId").as_string());
    // What the recording must still show: a message that only asks for a tool.
    bool toolOnlyMessage = false;
    std::string model;  // the last one the subagent's records name
    for (auto const& r : records) {
        if (!r.contains("agentId")) continue;
        if (r.at("type") == "assistant.message" && r.at("data").at("content") == "") toolOnlyMessage = true;
        // Later records overwrite earlier ones, so after the loop `model` holds the last model
        // named. The card's model is compared with this value, which keeps the test from fixing a
        // model name of its own.
        if (auto const* named = r.at("data").as_object().if_contains("model"); named && named->is_string())
            model = std::string(named->as_string());
    }
    EXPECT_TRUE(toolOnlyMessage);

    ProviderSubagentState state;
    for (auto const& r : records) Copilot(state, r, session);
    ASSERT_EQ(state.agents.size(), 1u);
    Subagent const& sub = state.agents[0];
    EXPECT_EQ(sub.label, "reader");
    EXPECT_EQ(sub.model, model);
    EXPECT_EQ(sub.status, "completed");
    EXPECT_EQ(sub.detail, "The first line is: fixture notes.");
    std::vector<std::string> steps;
    for (auto const& e : state.pending) {
        EXPECT_EQ(e.agentId, sub.id);
        // Tool arguments and results are left out of the comparison, and other inputs are cut to
        // 40 characters. The long task text therefore ends at "notes file an".
        std::string text = e.kind == "tool" ? std::string() : e.input.substr(0, 40) + e.output;
        steps.push_back(e.kind + " " + e.title + " " + e.status + " " + text);
    }
    // There is one output step, although the recording also has a message with empty content. A
    // message that just asks for a tool must not add an empty answer to the history.
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "lifecycle reader active Read the notes",
                         "input Input completed FIXTURE-SUBAGENT: read the notes file an",
                         "tool view active ",
                         "tool  completed ",
                         "output Response completed The first line is: fixture notes.",
                         "lifecycle reader completed The first line is: fixture notes.",
                     }));
}

TEST(CopilotParser, RecordsThatAreIgnored) {
    ProviderSubagentState state;
    // The one accepted start sets the baseline: a single event and an active a1. The records that
    // follow must leave both unchanged.
    C(state, R"({"id":"1","type":"subagent.started","agentId":"a1","data":{"sessionId":""}})");
    std::size_t const events = state.pending.size();
    ASSERT_EQ(events, 1u);
    // Each entry trips a different check. Several of them name the known agent a1 and would end it
    // or add an event if their check were missing.
    const char* ignored[] = {
        R"({"id":"1","type":"subagent.completed","agentId":"a1"})",                     // repeated id
        R"({"id":"x","type":"subagent.completed","agentId":"a1","data":{"sessionId":"other"}})",
        R"({"type":"assistant.message","data":{"content":"main"}})",                   // no agent
        R"({"type":"assistant.message","agentId":"never","data":{"content":"x"}})",
        R"({"type":"subagent.started","data":{}})",                                    // no agent, no call
        R"({"type":"unknown.kind","agentId":"a1"})",
    };
    for (const char* record : ignored) C(state, record);
    // The second record below names the known agent a1 in an otherwise valid completion, so its
    // 257-character record id is what gets it refused.
    std::string const longId(257, 'x');
    C(state, R"({"type":"subagent.completed","agentId":")" + longId + "\"}");
    C(state, R"({"id":")" + longId + R"(","type":"subagent.completed","agentId":"a1"})");
    EXPECT_EQ(state.pending.size(), events);
    EXPECT_EQ(state.agents[0].status, "active");
    // Records without an id apply every time.
    C(state, R"({"type":"assistant.message","agentId":"a1","data":{"content":"x"}})");
    // With no id there is nothing to recognize a repeat by, so the same text sent twice gives two
    // events.
    C(state, R"({"type":"assistant.message","agentId":"a1","data":{"content":"x"}})");
    EXPECT_EQ(state.pending.size(), events + 2);
}

TEST(CopilotParser, EntryCapAndRecordMemoryWindow) {
    ProviderSubagentState state;
    // Eight starts more than the cap: a0 to a511 get a card, a512 to a519 are dropped. These
    // records have no id, so the duplicate check plays no part.
    for (int i = 0; i < 520; ++i)
        C(state, R"({"type":"subagent.started","agentId":"a)" + std::to_string(i) + "\"}");
    EXPECT_EQ(state.agents.size(), 512u);
    C(state, R"({"type":"subagent.completed","agentId":"a3"})");  // known agents still apply
    EXPECT_EQ(state.agents[3].status, "completed");

    ProviderSubagentState memory;
    // Returns true for a key seen for the first time and false for a repeat. The key includes the
    // session, so "r0" in "T" is new although "S" already has it.
    EXPECT_TRUE(agents::model::RememberProviderRecord(memory, "S", "r0"));
    EXPECT_FALSE(agents::model::RememberProviderRecord(memory, "S", "r0"));
    EXPECT_TRUE(agents::model::RememberProviderRecord(memory, "T", "r0"));
    // Fills the window exactly: r0 in S, r0 in T and r1 to r8190 in S make 2 + 8190 = 8192 keys.
    for (int i = 1; i <= 8190; ++i) agents::model::RememberProviderRecord(memory, "S", "r" + std::to_string(i));
    EXPECT_FALSE(agents::model::RememberProviderRecord(memory, "S", "r0"));  // 8192 keys: still known
    // Key number 8193 pushes out the first one stored, S's r0. Looking r0 up just before did not
    // save it, so age counts from the first insertion and not from the last use.
    agents::model::RememberProviderRecord(memory, "S", "r8191");
    EXPECT_TRUE(agents::model::RememberProviderRecord(memory, "S", "r0"));  // the oldest was forgotten
    EXPECT_EQ(memory.seen.size(), 8192u);
    // The lookup set and the order list must shrink together. If they drifted apart, keys would be
    // evicted wrongly or the memory would grow without bound.
    EXPECT_EQ(memory.seenOrder.size(), 8192u);
}

TEST(MuseParser, SpawnLabelsAndControls) {
    ProviderSubagentState state;
    M(state, Control("1", "R", R"({"kind":"spawn_accepted","subagent_id":"w1","agent_path":"root/planner/worker","objective":"plan"})"));
    ASSERT_EQ(state.agents.size(), 1u);
    // The label is the last part of agent_path, "root/planner/worker" giving "worker". The
    // objective becomes the card's detail and the input of the first event, and the root session
    // is the parent.
    EXPECT_EQ(state.agents[0], (Subagent{"w1", "R", "worker", "", "plan", "active", ""}));
    EXPECT_EQ(state.pending.back(), (SubagentTraceEvent{"w1", "1", "", "input", "worker", "plan", "", "active"}));

    // A label from a child lifecycle event wins over the path.
    M(state, R"({"id":"2","stream":{"id":"R"},"payload":{"event":{"kind":"workflow_child_lifecycle","child_id":"w2","label":"Named"}}})");
    M(state, Control("3", "R", R"({"kind":"spawn_accepted","subagent_id":"w2","agent_path":"a/b","role":"r",
        "agent_lineage_admission":{"root_agent_id":"R","immediate_parent_agent_id":"w1"}})"));
    // The lineage record makes w1 the parent in place of the session. Its root_agent_id must match
    // the root: the spawn of w4 below names another root and adds no card.
    EXPECT_EQ(state.agents[1], (Subagent{"w2", "w1", "Named", "", "", "active", ""}));
    M(state, Control("4", "R", R"({"kind":"spawn_accepted","subagent_id":"w3","role":"reviewer"})"));
    EXPECT_EQ(state.agents[2].label, "reviewer");
    M(state, Control("5", "R", R"({"kind":"spawn_accepted","subagent_id":"w4","agent_lineage_admission":{"root_agent_id":"other"}})"));
    EXPECT_EQ(state.agents.size(), 3u);

    // One control record for w1, the status its card must have afterwards, and whether the record
    // adds a trace event.
    struct Step {
        const char* inner;
        const char* status;
        bool queued;
    };
    // The rows run in order on the same card, so a row's result can depend on those before it.
    // "closed" shows this: after a cancellation it keeps "interrupted", but after a new start,
    // with no outcome known, it gives "unknown". A refused cancel leaves the agent active, and a
    // result's error_kind decides between completed, interrupted and failed.
    const Step steps[] = {
        {R"({"kind":"wait_parked","subagent_id":"w1"})", "waiting", false},
        {R"({"kind":"status_updated","subagent_id":"w1","control_status":"running"})", "active", true},
        {R"({"kind":"status_updated","subagent_id":"w1","control_status":"paused"})", "active", true},
        {R"({"kind":"status_updated","subagent_id":"w1","control_status":"recovery_pending"})", "unknown", true},
        {R"({"kind":"start_attested","subagent_id":"w1","subagent_session_id":"c1"})", "active", false},
        {R"({"kind":"cancel_outcome","subagent_id":"w1","outcome":"refused"})", "active", false},
        {R"({"kind":"cancel_outcome","subagent_id":"w1","outcome":"cancelled"})", "interrupted", false},
        {R"({"kind":"closed","subagent_id":"w1"})", "interrupted", true},
        {R"({"kind":"result_ready","subagent_id":"w1","error_kind":"","summary":"sum","text":"out"})", "completed", true},
        {R"({"kind":"result_ready","subagent_id":"w1","error_kind":"cancelled"})", "interrupted", true},
        {R"({"kind":"result_ready","subagent_id":"w1","error_kind":"timeout"})", "failed", true},
        {R"({"kind":"start_attested","subagent_id":"w1"})", "active", false},
        {R"({"kind":"closed","subagent_id":"w1"})", "unknown", true},
    };
    // Numbering starts at 101, clear of the record ids 1 to 5 used above.
    int id = 100;
    for (auto const& step : steps) {
        std::size_t const before = state.pending.size();
        M(state, Control(std::to_string(++id), "R", step.inner));
        EXPECT_EQ(state.agents[0].status, step.status) << step.inner;
        EXPECT_EQ(state.pending.size(), before + (step.queued ? 1 : 0)) << step.inner;
    }
    // Set by the start_attested row that carried a subagent_session_id. The later one without it
    // did not remove the link.
    EXPECT_EQ(state.childSessions.at("c1"), "w1");
    EXPECT_EQ(state.agents[0].detail, "");  // the last result had no summary
}

TEST(MuseParser, ChildSessionsStreamsAndContainers) {
    ProviderSubagentState state;
    M(state, Control("1", "R", R"({"kind":"spawn_accepted","subagent_id":"w1"})"));
    // A child session's records apply only once it is bound.
    std::string const inChild = Control("2", "c1", R"({"kind":"spawn_accepted","subagent_id":"n1"})");
    M(state, inChild, "c1", "R");
    EXPECT_EQ(state.agents.size(), 1u);
    M(state, Control("3", "R", R"({"kind":"child_session_bound","subagent_id":"w1","child_session_id":"c1"})"));
    M(state, inChild, "c1", "R");
    ASSERT_EQ(state.agents.size(), 2u);
    // An agent spawned inside a child session hangs below the agent that session is bound to: c1
    // belongs to w1, so n1's parent is w1.
    EXPECT_EQ(state.agents[1].parentId, "w1");
    M(state, R"({"id":"4","stream":{"id":"c1"},"payload_type":"runtime.session.metadata","payload":{"record":{"model_id":"big"}}})",
      "c1", "R");
    // Session metadata describes the agent that owns the session, so the model lands on w1.
    EXPECT_EQ(state.agents[0].model, "big");

    // Another stream's records are ignored.
    M(state, Control("5", "X", R"({"kind":"spawn_accepted","subagent_id":"z"})"));
    EXPECT_EQ(state.agents.size(), 2u);

    // Lifecycle events update a known child.
    M(state, R"({"id":"6","stream":{"id":"R"},"payload":{"event":{"kind":"workflow_child_lifecycle","child_id":"w1",
        "status":"terminal","terminal":"cancelled","model_id":"m3","error":"stopped"}}})");
    // A "terminal" status does not say how the child ended. The separate `terminal` value does,
    // and "cancelled" maps to "interrupted".
    EXPECT_EQ(state.agents[0].status, "interrupted");
    EXPECT_EQ(state.agents[0].model, "m3");
    EXPECT_EQ(state.agents[0].detail, "stopped");

    // Containers: eight levels apply, nine do not; bad siblings are skipped.
    auto nest = [](std::string record, int levels) {
        for (int i = 0; i < levels; ++i) {
            json::object child;
            child["record_json"] = record;
            json::array children;
            children.push_back("not an object");
            json::object bad;
            bad["record_json"] = "{not json";
            children.push_back(bad);
            children.push_back(child);
            json::object container;
            container["children"] = children;
            record = json::serialize(container);
        }
        return record;
    };
    M(state, nest(Control("7", "R", R"({"kind":"spawn_accepted","subagent_id":"deep8"})"), 8));
    M(state, nest(Control("8", "R", R"({"kind":"spawn_accepted","subagent_id":"deep9"})"), 9));
    // Both records differ just in their ids and in the number of wrappers, so depth alone explains
    // why deep8 is found and deep9 is not.
    EXPECT_NE(agents::model::FindSubagent(state, "deep8"), nullptr);
    EXPECT_EQ(agents::model::FindSubagent(state, "deep9"), nullptr);
}
