/*
 * Maps one Claude hook event onto two results: a change to the subagent state and a step for the
 * subagent's trace. The two functions do not call each other, but both build the same id from
 * session and agent id, so a step can be matched to its record. In the state a start event creates
 * the record, and later events only update it.
 */
#include "agents/application/claude_hook.h"

#include "agents/application/claude_transcript.h"

namespace agents::application {

using agents::model::SubagentText;
using agents::model::SubagentTraceEvent;

void ApplyClaudeHook(agents::model::SubagentState& state, boost::json::object const& event) {
    std::string const hook = SubagentText(event, "hook_event_name");
    // Handled before the ids are read, because it concerns the whole state and no single subagent.
    if (hook == "SessionEnd") {
        agents::model::NormalizeSubagentStatus(state);
        return;
    }
    std::string const sessionId = SubagentText(event, "session_id");
    std::string const agentId = SubagentText(event, "agent_id");
    if (sessionId.empty() || agentId.empty()) return;
    // Session s1 and agent a7 give s1/a7, so equal agent ids in two sessions stay apart.
    std::string const id = sessionId + "/" + agentId;

    if (hook == "SubagentStart") {
        agents::model::Subagent& record = agents::model::EnsureSubagent(state, id);
        record.parentId = sessionId;
        // A repeated start keeps the known label when the event has none, but replaces the model
        // even with an empty one.
        if (std::string label = SubagentText(event, "agent_type"); !label.empty()) record.label = std::move(label);
        record.model = SubagentText(event, "model");
        record.status = "active";
        return;
    }
    agents::model::Subagent* record = agents::model::FindSubagent(state, id);
    // Events of a subagent that has no record yet are dropped.
    if (!record) return;
    // claude's start event names no model; the subagent's own later events
    // do, and the first one that does gives it.
    if (record->model.empty()) record->model = SubagentText(event, "model");
    if (hook == "SubagentStop") {
        record->status = "completed";
        record->detail = agents::model::OneLineText(SubagentText(event, "last_assistant_message"),
                                                    agents::model::kSubagentDetailBytes);
    } else if (hook == "PreToolUse") {
        // A tool call also ends a wait for permission. The tool's name stays as the detail until
        // another tool or the final message replaces it.
        record->status = "active";
        if (std::string tool = SubagentText(event, "tool_name"); !tool.empty()) record->detail = std::move(tool);
    } else if (hook == "PermissionRequest") {
        record->status = "waiting";
    }
}

std::vector<SubagentTraceEvent> ClaudeHookTrace(boost::json::object const& event) {
    std::string const sessionId = SubagentText(event, "session_id");
    std::string const agentId = SubagentText(event, "agent_id");
    if (sessionId.empty() || agentId.empty()) return {};
    std::string const hook = SubagentText(event, "hook_event_name");

    SubagentTraceEvent step;
    step.agentId = sessionId + "/" + agentId;
    auto toolStep = [&](char const* status, char const* outputMember) {
        step.kind = "tool";
        step.title = SubagentText(event, "tool_name");
        // Events before and after a tool run share this id when they carry the same tool_use_id;
        // t1 gives tool/t1 in each.
        if (std::string use = SubagentText(event, "tool_use_id"); !use.empty()) step.id = "tool/" + use;
        step.input = TraceValue(event, "tool_input");
        step.output = TraceValue(event, outputMember);
        step.status = status;
    };
    if (hook == "PreToolUse") toolStep("active", "tool_response");
    else if (hook == "PermissionRequest") toolStep("waiting", "tool_response");
    else if (hook == "PostToolUse") toolStep("completed", "tool_response");
    else if (hook == "PostToolUseFailure") toolStep("failed", "error");
    else if (hook == "SubagentStart") {
        step.kind = "lifecycle";
        step.title = "Started";
        step.input = SubagentText(event, "prompt");
        step.status = "active";
    } else if (hook == "SubagentStop") {
        step.kind = "output";
        step.title = "Response";
        // A fixed id, so a second stop of the same subagent yields the same step id.
        step.id = "final-response";
        step.output = SubagentText(event, "last_assistant_message");
        step.status = "completed";
    } else {
        return {};
    }
    return {std::move(step)};
}

}  // namespace agents::application
