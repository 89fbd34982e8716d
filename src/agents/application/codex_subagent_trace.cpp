/*
 * Turns one JSON-RPC message into trace steps and leaves the subagent records unchanged.
 * CodexSubagentTrace reads the shared ids once, adds a step for each recorded receiver of a
 * delegation, and then at most one more step chosen by the method. With `activity` false, that
 * further step needs a thread with a record; CodexActivitySteps lifts this condition and then
 * removes the steps of recorded threads, which leaves RecordCodexActivity the others. The start
 * and the completion of one item get the same step id, built from the turn and item ids.
 */
#include "agents/application/codex_subagent_trace.h"
#include "agents/application/claude_transcript.h"
#include "agents/model/subagent_trace_file.h"

#include <array>
#include <string>
#include <string_view>

#include <boost/json/serialize.hpp>

namespace agents::application {
namespace {

using agents::model::SubagentObject;
using agents::model::SubagentState;
using agents::model::SubagentText;
using agents::model::SubagentTraceEvent;

bool IsRecord(SubagentState const& state, std::string_view id) {
    for (auto const& record : state.agents)
        if (record.id == id) return true;
    return false;
}

// Input, output and status stay at their defaults for the caller to fill in.
SubagentTraceEvent Step(std::string agentId, std::string id, char const* kind, std::string title) {
    SubagentTraceEvent event;
    event.agentId = std::move(agentId);
    event.id = std::move(id);
    event.kind = kind;
    event.title = std::move(title);
    return event;
}

// Apart from userMessage and agentMessage, an item type missing from this list produces no step of
// its own.
bool IsToolItem(std::string const& type) {
    static constexpr std::array<std::string_view, 6> kTools = {
        "commandExecution", "fileChange", "mcpToolCall", "dynamicToolCall", "webSearch", "collabAgentToolCall"};
    for (auto tool : kTools)
        if (type == tool) return true;
    return false;
}

// These steps belong to the receivers, not to the calling thread, so they need no thread id.
void AddDelegations(std::vector<SubagentTraceEvent>& steps, SubagentState const& state,
                    std::string const& method, boost::json::object const& item, std::string const& item_id,
                    std::string const& turn_id) {
    if (method != "item/started" && method != "item/completed") return;
    if (SubagentText(item, "type") != "collabAgentToolCall") return;
    std::string tool = SubagentText(item, "tool");
    if (tool != "spawnAgent" && tool != "sendInput") return;
    auto const* receivers = item.if_contains("receiverThreadIds");
    if (!receivers || !receivers->is_array()) return;
    // Item "c1" in turn "t1" gives "delegation/c1/t1" at its start and at its completion. Several
    // receivers share that id and differ by agentId.
    std::string id = item_id.empty() ? std::string() : "delegation/" + item_id + "/" + turn_id;
    for (auto const& receiver : receivers->get_array()) {
        // A receiver without a record is skipped, so a new spawn is traced only if its record was
        // made before this call.
        if (!receiver.is_string() || !IsRecord(state, receiver.get_string())) continue;
        SubagentTraceEvent step = Step(std::string(receiver.get_string()), id, "input", "Delegated task");
        step.input = SubagentText(item, "prompt");
        step.status = "completed";
        steps.push_back(std::move(step));
    }
}

// The whole params object becomes the output, so the error's details are kept whatever their
// shape.
SubagentTraceEvent ErrorStep(std::string const& thread_id, std::string id, boost::json::object const& params) {
    SubagentTraceEvent step = Step(thread_id, std::move(id), "error", "Error");
    step.output = boost::json::serialize(params);
    step.status = "failed";
    return step;
}

bool AddItemStep(std::vector<SubagentTraceEvent>& steps, std::string const& method,
                 std::string const& thread_id, boost::json::object const& item, std::string const& item_id,
                 std::string const& turn_id) {
    bool started = method == "item/started";
    std::string type = SubagentText(item, "type");
    // Item "i7" in turn "t1" gives "item/t1/i7" for both notifications. Without an item id the
    // step id stays empty, so unrelated items do not share one.
    std::string id = item_id.empty() ? std::string() : "item/" + turn_id + "/" + item_id;
    std::string status = started ? "active" : "completed";
    if (type == "userMessage") {
        SubagentTraceEvent step = Step(thread_id, id, "input", "Input");
        if (auto const* content = item.if_contains("content")) step.input = TraceContent(*content);
        step.status = status;
        steps.push_back(std::move(step));
        return true;
    }
    if (type == "agentMessage") {
        SubagentTraceEvent step = Step(thread_id, id, "output", "Response");
        step.output = SubagentText(item, "text");
        step.status = status;
        steps.push_back(std::move(step));
        return true;
    }
    if (!IsToolItem(type)) return false;
    std::string tool = SubagentText(item, "tool");
    // An item that names no tool is titled by its type, such as "commandExecution".
    SubagentTraceEvent step = Step(thread_id, id, "tool", tool.empty() ? type : tool);
    // The input is a copy of the item without its result members, so it shows the call alone.
    // Erasing a member that is absent does nothing.
    boost::json::object input = item;
    for (char const* result_member :
         {"aggregatedOutput", "result", "content", "error", "exitCode", "durationMs", "status"})
        input.erase(result_member);
    step.input = boost::json::serialize(input);
    if (!started) {
        // The first of the three that gives text becomes the output. If none does, the whole item
        // is used, so an item that holds only an "error" member still shows it.
        for (char const* result_member : {"aggregatedOutput", "result", "content"}) {
            step.output = TraceValue(item, result_member);
            if (!step.output.empty()) break;
        }
        if (step.output.empty()) step.output = boost::json::serialize(item);
    }
    std::string item_status = SubagentText(item, "status");
    // The item's own status wins over the one derived from the method.
    step.status = item_status.empty() ? status : item_status;
    auto const* exit_code = item.if_contains("exitCode");
    // A non-zero exit code overrides both: status "completed" with exitCode 2 becomes "failed". A
    // null or missing code changes nothing.
    if (exit_code && exit_code->is_int64() && exit_code->get_int64() != 0) step.status = "failed";
    steps.push_back(std::move(step));
    return true;
}

}  // namespace

std::vector<SubagentTraceEvent> CodexSubagentTrace(boost::json::object const& message,
                                                   SubagentState const& state, bool activity) {
    std::vector<SubagentTraceEvent> steps;
    std::string method = SubagentText(message, "method");
    auto const& params = SubagentObject(message, "params");
    std::string thread_id = SubagentText(params, "threadId");
    auto const& item = SubagentObject(params, "item");
    std::string item_id = SubagentText(item, "id");
    std::string turn_id = SubagentText(params, "turnId");

    // This comes before the thread checks because a caller without a record, such as the main
    // thread, can delegate to a thread that has one.
    AddDelegations(steps, state, method, item, item_id, turn_id);
    // A message without a threadId in its params ends here, as a plain JSON-RPC response does.
    if (thread_id.empty()) return steps;
    if (!activity && !IsRecord(state, thread_id)) return steps;

    // "turn/start" carries the input of a turn, while "turn/started" below reports that the turn
    // runs. The two names must not be merged.
    if (method == "turn/start") {
        if (auto const* input = params.if_contains("input")) {
            SubagentTraceEvent step = Step(thread_id, "", "input", "Input");
            step.input = TraceContent(*input);
            step.status = "completed";
            steps.push_back(std::move(step));
        }
    } else if (method == "turn/started" || method == "turn/completed") {
        auto const& turn = SubagentObject(params, "turn");
        std::string turn_status = SubagentText(turn, "status");
        std::string turn_number = SubagentText(turn, "id");
        // Failure is tested before the method, so it covers both notifications. A failed
        // completion of turn "t1" gets the id "turn/completed/t1", the same one the "Finished"
        // step would have.
        if (turn_status == "failed") {
            steps.push_back(ErrorStep(thread_id, method + "/" + turn_number, params));
        } else if (method == "turn/started") {
            SubagentTraceEvent step = Step(thread_id, "turn/started/" + turn_number, "lifecycle", "Started");
            step.status = "active";
            steps.push_back(std::move(step));
        } else {
            SubagentTraceEvent step =
                Step(thread_id, "turn/completed/" + turn_number, "lifecycle", "Finished");
            // The turn's status is passed on as it stands, so "interrupted" stays distinct from
            // "completed".
            step.status = turn_status;
            steps.push_back(std::move(step));
        }
    } else if (method == "error") {
        std::string turn_number = SubagentText(SubagentObject(params, "turn"), "id");
        steps.push_back(ErrorStep(thread_id, "error/" + turn_number, params));
    } else if (method == "item/started" || method == "item/completed") {
        AddItemStep(steps, method, thread_id, item, item_id, turn_id);
    }
    return steps;
}

std::vector<SubagentTraceEvent> CodexActivitySteps(boost::json::object const& message, SubagentState const& state) {
    std::vector<SubagentTraceEvent> steps = CodexSubagentTrace(message, state, true);
    // Delegation steps exist only for recorded receivers, so this removes them too. The call with
    // `activity` false already returns them, and keeping them here would record them twice.
    std::erase_if(steps, [&](SubagentTraceEvent const& step) { return IsRecord(state, step.agentId); });
    return steps;
}

void RecordCodexActivity(boost::json::object const& message, SubagentState const& state) {
    // A message that yields no steps records nothing; otherwise the steps go out one by one in the
    // order they were built.
    for (auto const& step : CodexActivitySteps(message, state)) RecordAgentTrace(step);
}

}  // namespace agents::application
