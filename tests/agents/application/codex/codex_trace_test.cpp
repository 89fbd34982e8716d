/*
 * Table tests for turning Codex JSON-RPC messages into the trace steps of subagents. Each row
 * gives the thread ids already on record, a mode flag, one message and the exact steps expected
 * from it; a single test body builds the state, parses the message and compares the two lists. The
 * printer and the small builders keep the rows short and a failed comparison readable. One
 * separate test covers the activity variant, which leaves out the steps of threads that have a
 * record.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "agents/application/codex_subagent_trace.h"

namespace agents::model {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SubagentTraceEvent; in the unnamed namespace below it would no longer be found. An empty field
// shows as nothing between two bars.
void PrintTo(SubagentTraceEvent const& e, std::ostream* out) {
    *out << "{" << e.agentId << " | " << e.id << " | " << e.timestamp << " | " << e.kind << " | " << e.title
         << " | " << e.input << " | " << e.output << " | " << e.status << "}";
}
}  // namespace agents::model

namespace {

using agents::model::SubagentTraceEvent;
using Steps = std::vector<SubagentTraceEvent>;

// Builds one expected step. The timestamp is not a parameter but fixed to empty, the value that
// the last test also expects from the converter.
SubagentTraceEvent Ev(std::string agent, std::string id, std::string kind, std::string title, std::string input,
                      std::string output, std::string status) {
    // The values go in by position and are all strings, so two swapped ones would still compile
    // and show up only as failing rows.
    return {std::move(agent), std::move(id), "", std::move(kind), std::move(title),
            std::move(input), std::move(output), std::move(status)};
}

// Makes a state in which just the given ids are known subagents, by registering them in a fresh
// object. An empty list gives a state without records.
agents::model::SubagentState StateWith(std::vector<std::string> const& ids) {
    agents::model::SubagentState state;
    for (auto const& id : ids) agents::model::EnsureSubagent(state, id);
    return state;
}

struct TraceCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    char const* name;
    // Thread ids that already have a subagent record. In the rows S is such a thread, M the main
    // thread without a record, and R1 a receiver of delegated work.
    std::vector<std::string> records;
    // False keeps only the steps of threads on record; true adds those of others. The same prompt
    // to M gives nothing with false and one input step with true.
    bool activity;
    // Has to be the text of a JSON object: parse() throws on bad JSON and as_object() on another
    // kind of value, which fails the row before anything is compared.
    char const* message;
    // Compared as a whole vector, so order, number and repeats count. The receivers R1, R2, 3, R1
    // must give two equal steps for R1 and none for R2 or the number.
    Steps steps;
};

class CodexTrace : public ::testing::TestWithParam<TraceCase> {};

// Runs once per row. The state is built anew inside the call, so no row sees records left by
// another.
TEST_P(CodexTrace, ConvertsMessage) {
    auto const& c = GetParam();
    EXPECT_EQ(agents::application::CodexSubagentTrace(boost::json::parse(c.message).as_object(),
                                                      StateWith(c.records), c.activity),
              c.steps);
}

// The whole params object as compact text, with the keys in the order of the message. It is the
// expected output for both turn/started and turn/completed, because the failed status makes the
// step an error, not the method.
constexpr char kFailedTurn[] = R"({"threadId":"S","turn":{"id":"t1","status":"failed","error":{"message":"boom"}}})";

// Step ids come from the message: turn t1 and item i1 give "item/t1/i1", a missing turn leaves
// "turn/completed/", and an empty item id leaves the whole id empty. A tool's input is its item
// without status, output and timing fields, so it stays the same from start to end. For its output
// an empty aggregatedOutput falls through to result, and a completed item with no output field
// gives the whole item. An integer exitCode of 2 turns a completed command into a failed one, but
// 2.0 does not count.
INSTANTIATE_TEST_SUITE_P(
    Rules, CodexTrace,
    ::testing::Values(
        // Prompts from the terminal.
        TraceCase{"prompt_of_main_thread_subagent_mode", {"S"}, false,
                  R"({"method":"turn/start","id":4,"params":{"threadId":"M","input":[{"type":"text","text":"hi"}]}})",
                  {}},
        TraceCase{"prompt_of_main_thread_activity_mode", {"S"}, true,
                  R"({"method":"turn/start","id":4,"params":{"threadId":"M","input":[{"type":"text","text":"hi"}]}})",
                  {Ev("M", "", "input", "Input", "hi", "", "completed")}},
        TraceCase{"prompt_content_joins_text_leaves_reasoning_out", {"S"}, false,
                  R"({"method":"turn/start","params":{"threadId":"S","input":[{"type":"text","text":"a"},{"type":"reasoning","text":"r"},7,{"type":"image","url":"u"},{"type":"text","text":"b"}]}})",
                  {Ev("S", "", "input", "Input", "a\n{\"type\":\"image\",\"url\":\"u\"}\nb", "", "completed")}},
        TraceCase{"prompt_as_plain_string_and_non_string", {"S"}, false,
                  R"({"method":"turn/start","params":{"threadId":"S","input":{"k":1}}})",
                  {Ev("S", "", "input", "Input", "{\"k\":1}", "", "completed")}},
        TraceCase{"turn_start_without_input", {"S"}, false,
                  R"({"method":"turn/start","params":{"threadId":"S"}})", {}},
        // Turns.
        TraceCase{"turn_started", {"S"}, false,
                  R"({"method":"turn/started","params":{"threadId":"S","turn":{"id":"t1","status":"inProgress"}}})",
                  {Ev("S", "turn/started/t1", "lifecycle", "Started", "", "", "active")}},
        TraceCase{"turn_completed", {"S"}, false,
                  R"({"method":"turn/completed","params":{"threadId":"S","turn":{"id":"t1","status":"completed"}}})",
                  {Ev("S", "turn/completed/t1", "lifecycle", "Finished", "", "", "completed")}},
        TraceCase{"turn_interrupted", {"S"}, false,
                  R"({"method":"turn/completed","params":{"threadId":"S","turn":{"id":"t1","status":"interrupted"}}})",
                  {Ev("S", "turn/completed/t1", "lifecycle", "Finished", "", "", "interrupted")}},
        TraceCase{"turn_completed_without_turn", {"S"}, false,
                  R"({"method":"turn/completed","params":{"threadId":"S"}})",
                  {Ev("S", "turn/completed/", "lifecycle", "Finished", "", "", "")}},
        TraceCase{"turn_failed_is_error", {"S"}, false,
                  R"({"method":"turn/completed","params":{"threadId":"S","turn":{"id":"t1","status":"failed","error":{"message":"boom"}}}})",
                  {Ev("S", "turn/completed/t1", "error", "Error", "", kFailedTurn, "failed")}},
        TraceCase{"turn_started_failed_is_error", {"S"}, false,
                  R"({"method":"turn/started","params":{"threadId":"S","turn":{"id":"t1","status":"failed","error":{"message":"boom"}}}})",
                  {Ev("S", "turn/started/t1", "error", "Error", "", kFailedTurn, "failed")}},
        TraceCase{"error_without_turn", {"S"}, false,
                  R"({"method":"error","params":{"threadId":"S","error":{"message":"x"}}})",
                  {Ev("S", "error/", "error", "Error", "", R"({"threadId":"S","error":{"message":"x"}})", "failed")}},
        TraceCase{"error_with_turn", {"S"}, false,
                  R"({"method":"error","params":{"threadId":"S","turn":{"id":"t2"}}})",
                  {Ev("S", "error/t2", "error", "Error", "", R"({"threadId":"S","turn":{"id":"t2"}})", "failed")}},
        TraceCase{"error_of_unknown_thread_subagent_mode", {"S"}, false,
                  R"({"method":"error","params":{"threadId":"M"}})", {}},
        // Messages.
        TraceCase{"user_message_with_content", {"S"}, false,
                  R"({"method":"item/completed","params":{"threadId":"S","turnId":"t1","item":{"type":"userMessage","id":"i1","content":[{"type":"text","text":"do it"}]}}})",
                  {Ev("S", "item/t1/i1", "input", "Input", "do it", "", "completed")}},
        TraceCase{"user_message_without_content", {"S"}, false,
                  R"({"method":"item/started","params":{"threadId":"S","turnId":"t1","item":{"type":"userMessage","id":"i1"}}})",
                  {Ev("S", "item/t1/i1", "input", "Input", "", "", "active")}},
        TraceCase{"agent_message", {"S"}, false,
                  R"({"method":"item/completed","params":{"threadId":"S","turnId":"t1","item":{"type":"agentMessage","id":"i2","text":"done","phase":"final"}}})",
                  {Ev("S", "item/t1/i2", "output", "Response", "", "done", "completed")}},
        TraceCase{"empty_item_id_leaves_id_empty", {"S"}, false,
                  R"({"method":"item/started","params":{"threadId":"S","turnId":"t1","item":{"type":"agentMessage","id":""}}})",
                  {Ev("S", "", "output", "Response", "", "", "active")}},
        TraceCase{"unlisted_item_type", {"S"}, true,
                  R"({"method":"item/completed","params":{"threadId":"S","turnId":"t1","item":{"type":"reasoning","id":"i"}}})",
                  {}},
        // Tools.
        TraceCase{"command_started", {"S"}, false,
                  R"({"method":"item/started","params":{"threadId":"S","turnId":"t1","item":{"type":"commandExecution","id":"c1","command":"ls","status":"inProgress","aggregatedOutput":null}}})",
                  {Ev("S", "item/t1/c1", "tool", "commandExecution", R"({"type":"commandExecution","id":"c1","command":"ls"})", "", "inProgress")}},
        TraceCase{"command_failed_by_exit_code", {"S"}, false,
                  R"({"method":"item/completed","params":{"threadId":"S","turnId":"t1","item":{"type":"commandExecution","id":"c1","command":"false","status":"completed","exitCode":2,"durationMs":5,"aggregatedOutput":"oops"}}})",
                  {Ev("S", "item/t1/c1", "tool", "commandExecution", R"({"type":"commandExecution","id":"c1","command":"false"})", "oops", "failed")}},
        TraceCase{"command_exit_code_zero", {"S"}, false,
                  R"({"method":"item/completed","params":{"threadId":"S","turnId":"t1","item":{"type":"commandExecution","id":"c1","exitCode":0,"aggregatedOutput":"ok"}}})",
                  {Ev("S", "item/t1/c1", "tool", "commandExecution", R"({"type":"commandExecution","id":"c1"})", "ok", "completed")}},
        TraceCase{"command_exit_code_not_integer", {"S"}, false,
                  R"({"method":"item/completed","params":{"threadId":"S","turnId":"t1","item":{"type":"commandExecution","id":"c1","exitCode":2.0,"status":"completed","aggregatedOutput":"ok"}}})",
                  {Ev("S", "item/t1/c1", "tool", "commandExecution", R"({"type":"commandExecution","id":"c1"})", "ok", "completed")}},
        TraceCase{"tool_output_falls_through_empty_to_result", {"S"}, false,
                  R"({"method":"item/completed","params":{"threadId":"S","turnId":"t1","item":{"type":"mcpToolCall","id":"m1","tool":"search","aggregatedOutput":"","result":{"hits":2},"error":null}}})",
                  {Ev("S", "item/t1/m1", "tool", "search", R"({"type":"mcpToolCall","id":"m1","tool":"search"})", R"({"hits":2})", "completed")}},
        TraceCase{"tool_output_from_content", {"S"}, false,
                  R"({"method":"item/completed","params":{"threadId":"S","turnId":"t1","item":{"type":"dynamicToolCall","id":"d1","content":"text"}}})",
                  {Ev("S", "item/t1/d1", "tool", "dynamicToolCall", R"({"type":"dynamicToolCall","id":"d1"})", "text", "completed")}},
        TraceCase{"tool_without_output_gets_whole_item", {"S"}, false,
                  R"({"method":"item/completed","params":{"threadId":"S","turnId":"t1","item":{"type":"webSearch","id":"w1","query":"q"}}})",
                  {Ev("S", "item/t1/w1", "tool", "webSearch", R"({"type":"webSearch","id":"w1","query":"q"})", R"({"type":"webSearch","id":"w1","query":"q"})", "completed")}},
        TraceCase{"file_change_of_main_thread_activity_mode", {}, true,
                  R"({"method":"item/completed","params":{"threadId":"M","turnId":"t1","item":{"type":"fileChange","id":"f1","changes":[]}}})",
                  {Ev("M", "item/t1/f1", "tool", "fileChange", R"({"type":"fileChange","id":"f1","changes":[]})", R"({"type":"fileChange","id":"f1","changes":[]})", "completed")}},
        // Delegations.
        TraceCase{"send_input_delegates_to_known_receivers_only", {"R1"}, false,
                  R"({"method":"item/completed","params":{"threadId":"M","turnId":"t1","item":{"type":"collabAgentToolCall","id":"x1","tool":"sendInput","receiverThreadIds":["R1","R2",3,"R1"],"prompt":"more"}}})",
                  {Ev("R1", "delegation/x1/t1", "input", "Delegated task", "more", "", "completed"),
                   Ev("R1", "delegation/x1/t1", "input", "Delegated task", "more", "", "completed")}},
        TraceCase{"spawn_in_activity_mode_adds_caller_tool_step", {"R1"}, true,
                  R"({"method":"item/started","params":{"threadId":"M","turnId":"t1","item":{"type":"collabAgentToolCall","id":"x1","tool":"spawnAgent","receiverThreadIds":["R1"],"prompt":"go"}}})",
                  {Ev("R1", "delegation/x1/t1", "input", "Delegated task", "go", "", "completed"),
                   Ev("M", "item/t1/x1", "tool", "spawnAgent", R"({"type":"collabAgentToolCall","id":"x1","tool":"spawnAgent","receiverThreadIds":["R1"],"prompt":"go"})", "", "active")}},
        TraceCase{"delegation_without_item_id_or_thread", {"R1"}, false,
                  R"({"method":"item/started","params":{"item":{"type":"collabAgentToolCall","tool":"spawnAgent","receiverThreadIds":["R1"],"prompt":"go"}}})",
                  {Ev("R1", "", "input", "Delegated task", "go", "", "completed")}},
        TraceCase{"other_collab_tool_no_delegation", {"R1"}, false,
                  R"({"method":"item/started","params":{"threadId":"M","item":{"type":"collabAgentToolCall","id":"x","tool":"wait","receiverThreadIds":["R1"]}}})",
                  {}},
        TraceCase{"delegation_only_on_item_methods", {"R1"}, false,
                  R"({"method":"item/updated","params":{"threadId":"M","item":{"type":"collabAgentToolCall","id":"x","tool":"sendInput","receiverThreadIds":["R1"]}}})",
                  {}}),
    [](auto const& info) { return std::string(info.param.name); });

// M sends input to R1 and R2, and only R1 has a record. R1's delegated step is left out because
// the steps of such records arrive through the trace, and R2 gets none because it is unknown, so
// just the caller's own tool step remains.
TEST(CodexActivity, SkipsStepsOfRecordsWhichReachTheDatabaseThroughTheTrace) {
    auto state = StateWith({"R1"});
    // Taken by value: the parsed value is a temporary that ends with this statement, so a
    // reference into it would dangle.
    auto message = boost::json::parse(
                       R"({"method":"item/completed","params":{"threadId":"M","turnId":"t","item":{"type":"collabAgentToolCall","id":"x","tool":"sendInput","receiverThreadIds":["R1","R2"],"prompt":"p","status":"completed"}}})")
                       .as_object();
    Steps steps = agents::application::CodexActivitySteps(message, state);
    // Stops the test when the count is wrong, since the lines below read steps[0] and an empty
    // vector has none.
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].agentId, "M");
    EXPECT_EQ(steps[0].kind, "tool");
    EXPECT_EQ(steps[0].id, "item/t/x");
    // The converter sets no time, so a caller that needs one has to add it.
    EXPECT_EQ(steps[0].timestamp, "");
}

}  // namespace
