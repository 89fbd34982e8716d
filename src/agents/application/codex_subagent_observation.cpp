#include "agents/application/codex_subagent_observation.h"

#include "agents/application/claude_transcript.h"

#include <string>

namespace agents::application {
namespace {

using agents::model::EnsureSubagent;
using agents::model::Subagent;
using agents::model::SubagentObject;
using agents::model::SubagentState;
using agents::model::SubagentText;

std::string DetailLine(std::string text) {
    return agents::model::OneLineText(std::move(text), agents::model::kSubagentDetailBytes);
}

std::string LastPathSegment(std::string const& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Rule 1: a sub-agent activity item names a thread and its state.
void ApplySubAgentActivity(SubagentState& state, std::string const& method, std::string const& thread_id,
                           boost::json::object const& item) {
    if (method != "item/started" && method != "item/completed") return;
    if (SubagentText(item, "type") != "subAgentActivity") return;
    std::string agent_thread = SubagentText(item, "agentThreadId");
    if (agent_thread.empty()) return;
    Subagent& record = EnsureSubagent(state, agent_thread);
    record.parentId = thread_id;
    std::string path = SubagentText(item, "agentPath");
    if (!path.empty()) record.label = LastPathSegment(path);
    std::string model = SubagentText(item, "model");
    if (!model.empty()) record.model = model;
    std::string kind = SubagentText(item, "kind");
    if (kind == "started" || kind == "resumed")
        record.status = "active";
    else if (kind == "completed")
        record.status = "completed";
    else if (kind == "failed")
        record.status = "failed";
    else if (kind == "interrupted")
        record.status = "interrupted";
    // "interacted" (the parent wrote to it) says nothing about its progress.
}

// Rule 2: a thread that starts with a parent is a sub-agent.
void ApplyThreadStarted(SubagentState& state, std::string const& method, boost::json::object const& params) {
    if (method != "thread/started") return;
    auto const& thread = SubagentObject(params, "thread");
    auto const& spawn =
        SubagentObject(SubagentObject(SubagentObject(thread, "source"), "subAgent"), "thread_spawn");
    std::string parent = SubagentText(thread, "parentThreadId");
    if (parent.empty()) parent = SubagentText(spawn, "parent_thread_id");
    std::string id = SubagentText(thread, "id");
    if (parent.empty() || id.empty()) return;
    Subagent& record = EnsureSubagent(state, id);
    record.parentId = parent;
    std::string nickname = SubagentText(thread, "agentNickname");
    if (nickname.empty()) nickname = SubagentText(spawn, "agent_nickname");
    if (!nickname.empty()) record.label = nickname;
    // The app-server leaves the model out (null) when it has none to tell;
    // a model named by an earlier message stays.
    if (std::string model = SubagentText(thread, "model"); !model.empty()) record.model = std::move(model);
}

// Rule 3: every receiver of a spawn call is a sub-agent of the caller.
void ApplySpawnCall(SubagentState& state, std::string const& thread_id, boost::json::object const& item) {
    if (SubagentText(item, "type") != "collabAgentToolCall") return;
    if (SubagentText(item, "tool") != "spawnAgent") return;
    auto const* receivers = item.if_contains("receiverThreadIds");
    if (!receivers || !receivers->is_array()) return;
    std::string model = SubagentText(item, "model");
    std::string detail = DetailLine(SubagentText(item, "prompt"));
    for (auto const& receiver : receivers->get_array()) {
        // An empty id would make a record that no reader keeps.
        if (!receiver.is_string() || receiver.get_string().empty()) continue;
        Subagent& record = EnsureSubagent(state, std::string(receiver.get_string()));
        record.parentId = thread_id;
        if (!model.empty()) record.model = model;
        record.detail = detail;
    }
}

void ApplyThreadStatus(Subagent& record, boost::json::object const& params) {
    auto const& status = SubagentObject(params, "status");
    std::string type = SubagentText(status, "type");
    if (type == "systemError") {
        record.status = "failed";
    } else if (type == "active") {
        record.status = "active";
        auto const* flags = status.if_contains("activeFlags");
        if (flags && flags->is_array() && !flags->get_array().empty()) record.status = "waiting";
    } else if (type == "notLoaded") {
        if (record.status == "active" || record.status == "waiting") record.status = "unknown";
    } else if (type == "idle") {
        if (record.status != "completed" && record.status != "failed") record.status = "idle";
    }
}

// Rule 4: the notifications of a thread that already has a record.
void ApplyThreadProgress(SubagentState& state, std::string const& method, std::string const& thread_id,
                         boost::json::object const& params, boost::json::object const& item) {
    Subagent* record = agents::model::FindSubagent(state, thread_id);
    if (!record) return;
    std::string item_type = SubagentText(item, "type");
    if (method == "thread/status/changed") {
        ApplyThreadStatus(*record, params);
    } else if (method == "turn/started") {
        record->status = "active";
    } else if (method == "turn/completed") {
        std::string turn_status = SubagentText(SubagentObject(params, "turn"), "status");
        if (turn_status == "completed")
            record->status = "completed";
        else if (turn_status == "failed")
            record->status = "failed";
        else
            record->status = "interrupted";
    } else if (method == "item/started") {
        if (item_type == "commandExecution") record->status = "active";
    } else if (method == "item/completed") {
        // The card tells what the subagent said last: its commentary while it
        // works, its answer once it is done.
        if (item_type == "agentMessage") {
            if (std::string text = SubagentText(item, "text"); !text.empty()) record->detail = DetailLine(text);
        }
        // A spawn that carried no task text (the app-server reports some
        // spawns only as sub-agent activity): the task as its first turn got it.
        if (item_type == "userMessage" && record->detail.empty()) {
            if (auto const* content = item.if_contains("content")) record->detail = DetailLine(TraceContent(*content));
        }
    }
}

}  // namespace

void Codex(SubagentState& state, boost::json::object const& message) {
    std::string method = SubagentText(message, "method");
    auto const& params = SubagentObject(message, "params");
    std::string thread_id = SubagentText(params, "threadId");
    auto const& item = SubagentObject(params, "item");
    ApplySubAgentActivity(state, method, thread_id, item);
    ApplyThreadStarted(state, method, params);
    ApplySpawnCall(state, thread_id, item);
    ApplyThreadProgress(state, method, thread_id, params, item);
}

}  // namespace agents::application
