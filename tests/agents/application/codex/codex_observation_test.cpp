/*
 * Feeds JSON notifications to `agents::application::Codex` and compares the subagent records it
 * leaves in a `SubagentState` with expected ones. A parameterized suite gives each case its own
 * state and a single message, so a failure points at one rule. A second test sends several
 * messages through one state, where the outcome depends on their order. The last test reads the
 * activity kinds out of a schema fixture and compares them with a hand-kept table, so a changed
 * schema shows up as a failure.
 */
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "agents/application/codex_subagent_observation.h"
#include "support/temp_dir.h"

namespace agents::model {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `Subagent`. It prints the six values that `Rec` takes as parameters, in the same order, which
// lets a failure message be read directly against a `Rec(...)` call in the table.
void PrintTo(Subagent const& r, std::ostream* out) {
    *out << "{" << r.id << " | " << r.parentId << " | " << r.label << " | " << r.model << " | " << r.detail
         << " | " << r.status << "}";
}
}  // namespace agents::model

namespace {

using agents::model::Subagent;
using Records = std::vector<Subagent>;

// Builds a record by position. All six parameters are strings, so swapping two of them still
// compiles and only shows up as a failed comparison. Keep the order id, parent, label, model,
// detail, status.
Subagent Rec(std::string id, std::string parent, std::string label, std::string model, std::string detail,
             std::string status) {
    // The braces fill the members in their declaration order, so reordering the members of
    // `Subagent` would silently move these values. The last value is always empty, for expected
    // and starting records alike.
    return {std::move(id), std::move(parent), std::move(label), std::move(model), std::move(detail),
            std::move(status), ""};
}

// One row of the table: the records before, one message, and the records after. A row with both
// lists empty states that the message must not create a record. A row with equal, non-empty lists
// states that it must leave the known record alone.
struct ObservationCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    char const* name;
    Records before;
    // Not owned. The rows point at string literals or at the buffers of the constant strings
    // below, which live until the program ends; a pointer into a temporary string would dangle by
    // the time the test runs. The text has to parse to a JSON object, because `as_object` throws
    // on anything else.
    char const* message;
    // The complete list, not just the touched record: the vectors are compared by length and order
    // too, so an extra, missing or reordered record fails the case. For receivers
    // `["R1",5,"R2",""]` exactly R1 and R2 are expected, in that order.
    Records after;
};

class CodexObservation : public ::testing::TestWithParam<ObservationCase> {};

TEST_P(CodexObservation, AppliesMessageToRecords) {
    auto const& c = GetParam();
    agents::model::SubagentState state;
    // The starting records go straight into the state, so a case does not depend on other messages
    // having produced them first.
    state.agents = c.before;
    agents::application::Codex(state, boost::json::parse(c.message).as_object());
    EXPECT_EQ(state.agents, c.after);
}

// The known subagent most cases start from: thread T2, spawned by T1. Messages with `threadId` T1
// speak for the parent, those with T2 for the subagent itself. The non-empty model "m" and detail
// "d" make it visible when a message wipes or replaces a field it should keep.
const Subagent kActive = Rec("T2", "T1", "worker", "m", "d", "active");

// A one-record list that differs from `kActive` in status alone. Used on both sides of a case it
// says that nothing but the status may change: idle turns "active" into "idle" but leaves
// "completed", and notLoaded turns "active" into "unknown" but leaves "idle".
Records With(std::string status) {
    // A copy, since `kActive` is shared by the whole table.
    Subagent r = kActive;
    r.status = std::move(status);
    return {r};
}

// The parentheses pick the constructor that takes a count and a character; braces would be read as
// a list of characters. `n` must not be negative, as the cast would turn it into a huge size.
std::string Repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// Three bytes that come on top of the kept text: a prompt cut at 180 bytes is expected as a detail
// of 183.
const std::string kEllipsis = "\xE2\x80\xA6";
// 179 ASCII letters then a three-byte character over bytes 179..181.
const std::string kCutInside = Repeat('a', 179) + "\xE2\x82\xAC" + "tail";
// The prompt is 200 letters, and the matching case expects 180 of them plus `kEllipsis`. The first
// raw literal ends with the opening quote of the JSON string and the second begins with the
// closing one, so the text between them goes in unescaped and must hold no quote, backslash or
// control character.
const std::string kLongPrompt = R"({"method":"item/started","params":{"threadId":"T1","item":{"type":"collabAgentToolCall","tool":"spawnAgent","receiverThreadIds":["T2"],"prompt":")" + Repeat('p', 200) + R"("}}})";
// The prompt is 179 + 3 + 4 = 186 bytes, so a cut at 180 would keep one byte of the three-byte
// character. The case expects that character dropped whole: 179 letters, then `kEllipsis`.
// `kCutInside` has to stay defined above this line, because these strings are initialized in order
// of definition.
const std::string kCutPrompt = R"({"method":"item/started","params":{"threadId":"T1","item":{"type":"collabAgentToolCall","tool":"spawnAgent","receiverThreadIds":["T2"],"prompt":")" + kCutInside + R"("}}})";

// The rows also pin rules that are easy to break. A label is the text after the last slash of
// `agentPath`: "root/explorer" gives "explorer", "solo" stays whole, "a/" gives an empty label. An
// `item/updated` message is ignored for a subagent activity but accepted for a spawn call. A null
// model keeps the earlier one, while a spawn without a prompt empties the detail. A user message
// fills the detail only when it is empty. Tabs and newlines become spaces. The lambda at the end
// names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Rules, CodexObservation,
    ::testing::Values(
        // Sub-agent activity items.
        ObservationCase{
            "activity_started_creates",
            {},
            R"({"method":"item/started","params":{"threadId":"T1","item":{"type":"subAgentActivity","agentThreadId":"T2","agentPath":"root/explorer","model":"m1","kind":"started"}}})",
            {Rec("T2", "T1", "explorer", "m1", "", "active")}},
        ObservationCase{
            "activity_resumed_reactivates",
            With("completed"),
            R"({"method":"item/completed","params":{"threadId":"T9","item":{"type":"subAgentActivity","agentThreadId":"T2","agentPath":"a/b","kind":"resumed"}}})",
            {Rec("T2", "T9", "b", "m", "d", "active")}},
        ObservationCase{
            "activity_completed", With("active"),
            R"({"method":"item/completed","params":{"threadId":"T1","item":{"type":"subAgentActivity","agentThreadId":"T2","kind":"completed"}}})",
            With("completed")},
        ObservationCase{
            "activity_failed_without_thread_id_clears_parent",
            With("active"),
            R"({"method":"item/completed","params":{"item":{"type":"subAgentActivity","agentThreadId":"T2","kind":"failed"}}})",
            {Rec("T2", "", "worker", "m", "d", "failed")}},
        ObservationCase{
            "activity_interrupted", With("active"),
            R"({"method":"item/completed","params":{"threadId":"T1","item":{"type":"subAgentActivity","agentThreadId":"T2","kind":"interrupted"}}})",
            With("interrupted")},
        ObservationCase{
            "activity_interacted_keeps_status", With("waiting"),
            R"({"method":"item/completed","params":{"threadId":"T1","item":{"type":"subAgentActivity","agentThreadId":"T2","kind":"interacted"}}})",
            With("waiting")},
        ObservationCase{
            "activity_other_kind_keeps_status_path_without_slash",
            With("idle"),
            R"({"method":"item/started","params":{"threadId":"T1","item":{"type":"subAgentActivity","agentThreadId":"T2","agentPath":"solo","kind":"waiting"}}})",
            {Rec("T2", "T1", "solo", "m", "d", "idle")}},
        ObservationCase{
            "activity_path_ending_in_slash_empties_label",
            With("active"),
            R"({"method":"item/started","params":{"threadId":"T1","item":{"type":"subAgentActivity","agentThreadId":"T2","agentPath":"a/"}}})",
            {Rec("T2", "T1", "", "m", "d", "active")}},
        ObservationCase{
            "activity_needs_thread_and_method",
            {},
            R"({"method":"item/updated","params":{"threadId":"T1","item":{"type":"subAgentActivity","agentThreadId":"T2","kind":"started"}}})",
            {}},
        ObservationCase{
            "activity_empty_agent_thread",
            {},
            R"({"method":"item/started","params":{"threadId":"T1","item":{"type":"subAgentActivity","agentThreadId":"","kind":"started"}}})",
            {}},
        // Threads that start.
        ObservationCase{
            "thread_without_parent_makes_no_record",
            {},
            R"({"method":"thread/started","params":{"thread":{"id":"T2","agentNickname":"nick","model":"m"}}})",
            {}},
        ObservationCase{
            "thread_parent_from_spawn_source",
            {},
            R"({"method":"thread/started","params":{"thread":{"id":"T2","model":"m2","source":{"subAgent":{"thread_spawn":{"parent_thread_id":"T1","agent_nickname":"scout"}}}}}})",
            {Rec("T2", "T1", "scout", "m2", "", "active")}},
        ObservationCase{
            "thread_parent_on_thread_wins",
            {},
            R"({"method":"thread/started","params":{"thread":{"id":"T2","parentThreadId":"P","agentNickname":"nick","source":{"subAgent":{"thread_spawn":{"parent_thread_id":"Q","agent_nickname":"other"}}}}}})",
            {Rec("T2", "P", "nick", "", "", "active")}},
        // The real app-server sends a null model when it has none to tell:
        // the model an earlier message named stays.
        ObservationCase{
            "thread_restart_without_model_keeps_model_and_label",
            With("idle"),
            R"({"method":"thread/started","params":{"thread":{"id":"T2","parentThreadId":"T1","model":null}}})",
            {Rec("T2", "T1", "worker", "m", "d", "idle")}},
        ObservationCase{
            "thread_restart_with_model_replaces_it",
            With("idle"),
            R"({"method":"thread/started","params":{"thread":{"id":"T2","parentThreadId":"T1","model":"m9"}}})",
            {Rec("T2", "T1", "worker", "m9", "d", "idle")}},
        // Spawn calls.
        ObservationCase{
            "spawn_makes_each_string_receiver",
            {},
            R"({"method":"item/updated","params":{"threadId":"T1","item":{"type":"collabAgentToolCall","tool":"spawnAgent","receiverThreadIds":["R1",5,"R2",""],"model":"m3","prompt":"go\nnow"}}})",
            {Rec("R1", "T1", "Subagent", "m3", "go now", "active"),
             Rec("R2", "T1", "Subagent", "m3", "go now", "active")}},
        ObservationCase{
            "spawn_without_model_overwrites_detail_keeps_model_and_status",
            With("completed"),
            R"({"method":"item/completed","params":{"threadId":"T1","item":{"type":"collabAgentToolCall","tool":"spawnAgent","receiverThreadIds":["T2"],"model":null}}})",
            {Rec("T2", "T1", "worker", "m", "", "completed")}},
        ObservationCase{
            "send_input_changes_nothing", With("idle"),
            R"({"method":"item/started","params":{"threadId":"T1","item":{"type":"collabAgentToolCall","tool":"sendInput","receiverThreadIds":["T2","T3"],"prompt":"x"}}})",
            With("idle")},
        ObservationCase{"long_prompt_cut_at_180",
                        {},
                        kLongPrompt.c_str(),
                        {Rec("T2", "T1", "Subagent", "", Repeat('p', 180) + kEllipsis, "active")}},
        ObservationCase{"prompt_cut_before_split_character",
                        {},
                        kCutPrompt.c_str(),
                        {Rec("T2", "T1", "Subagent", "", Repeat('a', 179) + kEllipsis, "active")}},
        // Status changes of a known thread.
        ObservationCase{
            "status_system_error", With("active"),
            R"({"method":"thread/status/changed","params":{"threadId":"T2","status":{"type":"systemError"}}})",
            With("failed")},
        ObservationCase{
            "status_active_with_flag_waits", With("idle"),
            R"({"method":"thread/status/changed","params":{"threadId":"T2","status":{"type":"active","activeFlags":["waitingOnApproval"]}}})",
            With("waiting")},
        ObservationCase{
            "status_active_without_flags", With("waiting"),
            R"({"method":"thread/status/changed","params":{"threadId":"T2","status":{"type":"active","activeFlags":[]}}})",
            With("active")},
        ObservationCase{"status_idle_keeps_completed", With("completed"),
                        R"({"method":"thread/status/changed","params":{"threadId":"T2","status":{"type":"idle"}}})",
                        With("completed")},
        ObservationCase{"status_idle_from_active", With("active"),
                        R"({"method":"thread/status/changed","params":{"threadId":"T2","status":{"type":"idle"}}})",
                        With("idle")},
        ObservationCase{
            "status_not_loaded_keeps_idle", With("idle"),
            R"({"method":"thread/status/changed","params":{"threadId":"T2","status":{"type":"notLoaded"}}})",
            With("idle")},
        ObservationCase{
            "status_not_loaded_makes_active_unknown", With("active"),
            R"({"method":"thread/status/changed","params":{"threadId":"T2","status":{"type":"notLoaded"}}})",
            With("unknown")},
        ObservationCase{"status_other_type", With("waiting"),
                        R"({"method":"thread/status/changed","params":{"threadId":"T2","status":"idle"}})",
                        With("waiting")},
        // Turns and items of a known thread.
        ObservationCase{"turn_started_reactivates", With("completed"),
                        R"({"method":"turn/started","params":{"threadId":"T2","turn":{"id":"u"}}})", With("active")},
        ObservationCase{"turn_started_of_main_thread_changes_nothing", With("idle"),
                        R"({"method":"turn/started","params":{"threadId":"T1","turn":{"id":"u"}}})", With("idle")},
        ObservationCase{"turn_completed", With("active"),
                        R"({"method":"turn/completed","params":{"threadId":"T2","turn":{"status":"completed"}}})",
                        With("completed")},
        ObservationCase{"turn_failed", With("active"),
                        R"({"method":"turn/completed","params":{"threadId":"T2","turn":{"status":"failed"}}})",
                        With("failed")},
        ObservationCase{"turn_interrupted", With("active"),
                        R"({"method":"turn/completed","params":{"threadId":"T2","turn":{"status":"interrupted"}}})",
                        With("interrupted")},
        ObservationCase{"turn_other_status_interrupted", With("active"),
                        R"({"method":"turn/completed","params":{"threadId":"T2","turn":{"status":"weird"}}})",
                        With("interrupted")},
        ObservationCase{"turn_without_turn_interrupted", With("active"),
                        R"({"method":"turn/completed","params":{"threadId":"T2"}})", With("interrupted")},
        ObservationCase{"command_started_activates", With("idle"),
                        R"({"method":"item/started","params":{"threadId":"T2","item":{"type":"commandExecution"}}})",
                        With("active")},
        ObservationCase{"command_completed_changes_nothing", With("idle"),
                        R"({"method":"item/completed","params":{"threadId":"T2","item":{"type":"commandExecution"}}})",
                        With("idle")},
        ObservationCase{
            "commentary_becomes_detail",
            With("active"),
            R"({"method":"item/completed","params":{"threadId":"T2","item":{"type":"agentMessage","phase":"commentary","text":"look\tat it"}}})",
            {Rec("T2", "T1", "worker", "m", "look at it", "active")}},
        ObservationCase{
            "final_answer_becomes_detail",
            With("active"),
            R"({"method":"item/completed","params":{"threadId":"T2","item":{"type":"agentMessage","phase":"final","text":"done"}}})",
            {Rec("T2", "T1", "worker", "m", "done", "active")}},
        ObservationCase{
            "empty_answer_keeps_detail", With("active"),
            R"({"method":"item/completed","params":{"threadId":"T2","item":{"type":"agentMessage","text":""}}})",
            With("active")},
        ObservationCase{
            "first_turn_task_fills_an_empty_detail",
            {Rec("T2", "T1", "worker", "m", "", "active")},
            R"({"method":"item/completed","params":{"threadId":"T2","item":{"type":"userMessage","content":[{"type":"text","text":"read\nit"}]}}})",
            {Rec("T2", "T1", "worker", "m", "read it", "active")}},
        ObservationCase{
            "later_input_keeps_detail", With("active"),
            R"({"method":"item/completed","params":{"threadId":"T2","item":{"type":"userMessage","content":[{"type":"text","text":"more"}]}}})",
            With("active")},
        ObservationCase{"unknown_method", With("active"), R"({"method":"thread/archived","params":{"threadId":"T2"}})",
                        With("active")},
        ObservationCase{"params_not_an_object", With("active"), R"({"method":"turn/completed","params":[1]})",
                        With("active")}),
    [](auto const& info) { return std::string(info.param.name); });

// Follows one subagent from spawn to finish. The spawn call creates S with the prompt "review" as
// detail, `thread/started` supplies the label, the commentary replaces the detail with "reading",
// and the finished turn sets "completed". The last message starts a turn on M, the main thread,
// and must not reactivate S.
TEST(CodexObservationSequence, SpawnedThreadFollowsItsOwnNotifications) {
    // Declared outside the loop so that each message works on what the earlier ones left.
    agents::model::SubagentState state;
    for (char const* message : {
             R"({"method":"item/completed","params":{"threadId":"M","item":{"type":"collabAgentToolCall","tool":"spawnAgent","receiverThreadIds":["S"],"model":"m","prompt":"review"}}})",
             R"({"method":"thread/started","params":{"thread":{"id":"S","parentThreadId":"M","agentNickname":"Reviewer","model":"m"}}})",
             R"({"method":"turn/started","params":{"threadId":"S","turn":{"id":"1"}}})",
             R"({"method":"item/completed","params":{"threadId":"S","item":{"type":"agentMessage","phase":"commentary","text":"reading"}}})",
             R"({"method":"turn/completed","params":{"threadId":"S","turn":{"id":"1","status":"completed"}}})",
             R"({"method":"turn/started","params":{"threadId":"M","turn":{"id":"2"}}})"})
        agents::application::Codex(state, boost::json::parse(message).as_object());
    // Only the end result is checked. The single expected record also shows that M, although it
    // sends messages and starts a turn, gets no record of its own.
    EXPECT_EQ(state.agents, Records{Rec("S", "M", "Reviewer", "m", "reading", "completed")});
}

}  // namespace

namespace {

// Every subagent activity kind that the real app-server's schema lists, and
// the status it leaves on a record that was "waiting".
TEST(CodexObservationFixture, EveryActivityKindOfTheRealSchemaIsHandled) {
    // `auto` stores the object by value, so it outlives the temporary that `parse` returns.
    auto schema = boost::json::parse(testsupport::ReadFile(testsupport::SourceDir() / "tests" / "agents" / "fixtures" /
                                                           "tools" / "codex-app-server-schema.json"))
                      .as_object();
    // Each status is the result for a record that starts as "waiting", so "interacted" maps to
    // "waiting" because it changes nothing. The table above also sends "resumed" and "failed";
    // they can be listed here only if the schema's enum has them, since the two sets must be
    // equal.
    std::map<std::string, std::string> const expected = {
        {"started", "active"}, {"interacted", "waiting"}, {"interrupted", "interrupted"}, {"completed", "completed"}};
    // A set, so neither the order of the enum nor a repeated entry matters.
    std::set<std::string> kinds;
    for (auto const& kind : schema.at("SubAgentActivityKind").as_object().at("enum").as_array())
        kinds.insert(std::string(kind.as_string()));
    std::set<std::string> handled;
    for (auto const& [kind, status] : expected) handled.insert(kind);
    // Fails in both directions: for a kind the schema gained and for one it dropped. As an EXPECT
    // it does not stop the test, so the statuses below are still checked.
    EXPECT_EQ(kinds, handled) << "the tool's activity kinds changed";

    for (auto const& [kind, status] : expected) {
        // A new state for each kind, so that the status left by one does not become the start of
        // the next.
        agents::model::SubagentState state;
        // "waiting" differs from the three statuses that the other kinds set, so a kind that was
        // ignored cannot pass by chance.
        state.agents = {Rec("T2", "T1", "worker", "m", "d", "waiting")};
        agents::application::Codex(
            state, boost::json::parse(R"({"method":"item/completed","params":{"threadId":"T1","item":{"type":"subAgentActivity","agentThreadId":"T2","kind":")" +
                                      kind + R"("}}})")
                       .as_object());
        EXPECT_EQ(state.agents[0].status, status) << kind;
    }
}

}  // namespace
