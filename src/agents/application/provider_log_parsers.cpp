/*
 * Turns parsed JSON records from two kinds of agent session log into changes to one
 * ProviderSubagentState. Copilot and Muse each filter a record by session, register it through
 * RememberProviderRecord, create or update a Subagent entry, and may append one trace event to
 * state.pending. Only the start records create an entry; later ones look it up, so records have to
 * be fed in log order. The maps toolCalls, childLabels and childSessions carry identities from one
 * record to the records after it.
 */
#include "agents/application/provider_log_parsers.h"

#include "agents/application/claude_transcript.h"

#include <boost/json/parse.hpp>

namespace agents::application {

namespace json = boost::json;
using agents::model::ProviderSubagentState;
using agents::model::Subagent;
using agents::model::SubagentObject;
using agents::model::SubagentText;
using agents::model::SubagentTraceEvent;

namespace {

// Longest agent, tool call or subagent id accepted, which bounds the entry keys built from them.
constexpr std::size_t kMaxIdBytes = 256;
// Depths 0 to 8 are handled and a record at depth 9 is ignored, so nested containers cannot
// recurse without end.
constexpr int kMaxMuseDepth = 8;

// A known id passes even when the list is full, so a repeated start record can still refresh its
// entry. It has to be asked before EnsureSubagent, which returns a reference and so cannot report
// a full list.
bool CanAddEntry(ProviderSubagentState const& state, std::string const& id) {
    for (auto const& record : state.agents)
        if (record.id == id) return true;
    return state.agents.size() < agents::model::kMaxSubagentRecords;
}

}  // namespace

// Entries are keyed by session and agent, so agent "a7" of session "s1" is "s1/a7" and equal agent
// ids in two sessions stay apart. A start record creates its entry and then runs on into the
// shared part below, which builds its trace event.
void Copilot(ProviderSubagentState& state, json::object const& record, std::string const& sessionId) {
    std::string const type = SubagentText(record, "type");
    json::object const& data = SubagentObject(record, "data");
    std::string const dataSession = SubagentText(data, "sessionId");
    // A record that names no session counts as this session's; only a different id excludes it.
    if (!dataSession.empty() && dataSession != sessionId) return;
    std::string const recordId = SubagentText(record, "id");
    if (!agents::model::RememberProviderRecord(state, sessionId, recordId)) return;
    std::string agent = SubagentText(record, "agentId");
    std::string const toolCall = SubagentText(data, "toolCallId");
    if (agent.size() > kMaxIdBytes || toolCall.size() > kMaxIdBytes) return;

    if (type == "subagent.started") {
        // The tool call id stands in for a missing agent id. With both empty there is nothing to
        // key an entry by.
        if (agent.empty()) agent = toolCall;
        if (agent.empty()) return;
        std::string const key = sessionId + "/" + agent;
        if (!CanAddEntry(state, key)) return;
        // Lets the end record, which may carry only the tool call id, find the agent that the call
        // started.
        if (!toolCall.empty()) state.toolCalls[sessionId + "/" + toolCall] = agent;
        Subagent& entry = agents::model::EnsureSubagent(state, key);
        std::string const parent = SubagentText(data, "parentId");
        // The parent is written in the same form as an entry key: parent "a1" in session "s1"
        // becomes "s1/a1", and no parent becomes "s1", the session itself.
        entry.parentId = parent.empty() ? sessionId : sessionId + "/" + parent;
        entry.label = SubagentText(data, "agentDisplayName");
        if (entry.label.empty()) entry.label = SubagentText(data, "agentName");
        if (entry.label.empty()) entry.label = "Subagent";
        entry.model = SubagentText(data, "model");
        entry.detail = SubagentText(data, "agentDescription");
        entry.status = "active";
    }
    // The agent remembered for the tool call takes precedence over the record's own agentId, which
    // is kept only when the call is unknown.
    if (type == "subagent.completed" || type == "subagent.failed") {
        if (auto it = state.toolCalls.find(sessionId + "/" + toolCall); it != state.toolCalls.end()) agent = it->second;
    }
    // A record without an agent looks up "s1/", which matches no Copilot entry because a start
    // needs a non-empty id, so it ends here.
    Subagent* entry = agents::model::FindSubagent(state, sessionId + "/" + agent);
    if (!entry) return;
    if (std::string model = SubagentText(data, "model"); !model.empty()) entry->model = std::move(model);
    if (type == "subagent.completed") {
        // Only a JSON true means cancelled; a missing or non-boolean value counts as completed.
        auto cancelled = data.find("cancelled");
        bool const wasCancelled =
            cancelled != data.end() && cancelled->value().is_bool() && cancelled->value().get_bool();
        entry->status = wasCancelled ? "interrupted" : "completed";
    } else if (type == "subagent.failed") {
        entry->status = "failed";
        entry->detail = SubagentText(data, "error");
    }

    SubagentTraceEvent event;
    event.agentId = entry->id;
    event.timestamp = SubagentText(record, "timestamp");
    // The event copies the entry's label, detail and status, so it must be built after the updates
    // above. A failure therefore shows its error text as output.
    if (type == "subagent.started" || type == "subagent.completed" || type == "subagent.failed") {
        event.kind = "lifecycle";
        event.id = recordId;
        event.title = entry->label;
        event.output = entry->detail;
        event.status = entry->status;
    } else if (type == "user.message") {
        // The subagent's task, as its parent handed it over.
        event.kind = "input";
        event.id = recordId;
        event.title = "Input";
        event.input = SubagentText(data, "content");
        event.status = "completed";
        if (event.input.empty()) return;
    } else if (type == "assistant.message") {
        // A message that only asks for tools says nothing: its tools make
        // their own steps. A written message is whole; what the subagent
        // said last is what its card shows.
        event.kind = "output";
        event.id = recordId;
        event.title = "Response";
        event.output = SubagentText(data, "content");
        event.status = "completed";
        if (event.output.empty()) return;
        entry->detail = event.output;
    } else if (type == "tool.execution_start" || type == "tool.execution_complete") {
        event.kind = "tool";
        // The id comes from the tool call, not the record, so the start and the completion of call
        // "c5" both carry "tool/c5" and can be matched.
        event.id = "tool/" + toolCall;
        event.title = SubagentText(data, "toolName");
        event.input = TraceValue(data, "arguments");
        event.output = TraceValue(data, "result");
        if (type == "tool.execution_start") {
            event.status = "active";
            entry->detail = event.title;
        } else {
            // The error text is used only when there is no result. The status depends on success
            // alone: anything but a JSON false is "completed".
            if (event.output.empty()) event.output = TraceValue(data, "error");
            auto success = data.find("success");
            bool const failed = success != data.end() && success->value().is_bool() && !success->value().get_bool();
            event.status = failed ? "failed" : "completed";
        }
    } else {
        // Other record types leave no trace event, though a model they named has already been
        // stored in the entry.
        return;
    }
    state.pending.push_back(std::move(event));
}

// A record with a children array is only a container: each child holds its own record as JSON
// text, which is parsed and passed back in one level deeper. The container itself is neither
// registered nor applied. A child that does not parse is skipped and its siblings still run.
void Muse(ProviderSubagentState& state, json::object const& record, std::string const& sessionId,
          std::string const& rootSessionId, int depth) {
    if (depth > kMaxMuseDepth) return;
    if (auto children = record.find("children"); children != record.end() && children->value().is_array()) {
        for (auto const& child : children->value().get_array()) {
            if (!child.is_object()) continue;
            std::string const text = SubagentText(child.get_object(), "record_json");
            boost::system::error_code ec;
            json::value parsed = json::parse(json::string_view(text.data(), text.size()), ec);
            if (!ec && parsed.is_object()) Muse(state, parsed.get_object(), sessionId, rootSessionId, depth + 1);
        }
        return;
    }
    if (SubagentText(SubagentObject(record, "stream"), "id") != sessionId) return;
    // A child session counts only once a control record has bound it to a subagent; the root
    // session needs no binding. The test precedes RememberProviderRecord, so a record turned away
    // here is not registered.
    bool const childSession = sessionId != rootSessionId;
    if (childSession && !state.childSessions.count(sessionId)) return;
    std::string const recordId = SubagentText(record, "id");
    if (!agents::model::RememberProviderRecord(state, sessionId, recordId)) return;

    json::object const& payload = SubagentObject(record, "payload");
    json::object const& inner = SubagentObject(payload, "record");
    json::object const& event = SubagentObject(payload, "event");
    std::string const payloadType = SubagentText(record, "payload_type");

    // For a bound child session this supplies the model of the subagent behind it. An unbound
    // session, such as the root, falls through to the checks below.
    if (payloadType == "runtime.session.metadata") {
        if (auto bound = state.childSessions.find(sessionId); bound != state.childSessions.end()) {
            if (Subagent* entry = agents::model::FindSubagent(state, bound->second)) {
                if (std::string model = SubagentText(inner, "model_id"); !model.empty()) entry->model = std::move(model);
            }
            return;
        }
    }

    if (SubagentText(event, "kind") == "workflow_child_lifecycle") {
        std::string const child = SubagentText(event, "child_id");
        if (child.empty()) return;
        // The label is kept even when no entry exists yet, because spawn_accepted reads it from
        // childLabels when it creates one. A full map still takes a new label for a child it
        // already holds.
        std::string const label = SubagentText(event, "label");
        if (!label.empty() && (state.childLabels.count(child) || state.childLabels.size() < agents::model::kMaxMuseChildLabels))
            state.childLabels[child] = label;
        Subagent* entry = agents::model::FindSubagent(state, child);
        if (!entry) return;
        if (!label.empty()) entry->label = label;
        if (std::string model = SubagentText(event, "model_id"); !model.empty()) entry->model = std::move(model);
        std::string status = SubagentText(event, "status");
        // "terminal" only says that the child ended; the outcome is in the field of that name.
        // Status "terminal" with terminal "cancelled" gives "interrupted", and an unlisted word
        // leaves the entry's status as it was.
        if (status == "terminal") status = SubagentText(event, "terminal");
        if (status == "started") entry->status = "active";
        else if (status == "completed" || status == "failed") entry->status = status;
        else if (status == "cancelled" || status == "interrupted") entry->status = "interrupted";
        if (std::string error = SubagentText(event, "error"); !error.empty()) entry->detail = std::move(error);
        return;
    }

    if (SubagentText(payload, "kind") != "subagent_control") return;
    std::string const control = SubagentText(inner, "kind");
    std::string const subagent = SubagentText(inner, "subagent_id");
    if (subagent.empty() || subagent.size() > kMaxIdBytes) return;

    if (control == "spawn_accepted") {
        json::object const& admission = SubagentObject(inner, "agent_lineage_admission");
        std::string const root = SubagentText(admission, "root_agent_id");
        // An admission that names another root belongs to a different session tree; one that names
        // none is accepted.
        if (!root.empty() && root != rootSessionId) return;
        if (!CanAddEntry(state, subagent)) return;
        Subagent& entry = agents::model::EnsureSubagent(state, subagent);
        entry.parentId = SubagentText(admission, "immediate_parent_agent_id");
        // Without a stated parent, the session the record came from decides. In the root session
        // that is the root id; in child session "c1" bound to agent "a1" it is "a1".
        // FindProviderSessionFiles compares this parentId to locate the child's log.
        if (entry.parentId.empty()) {
            if (sessionId == rootSessionId) entry.parentId = rootSessionId;
            else if (auto bound = state.childSessions.find(sessionId); bound != state.childSessions.end())
                entry.parentId = bound->second;
        }
        if (auto known = state.childLabels.find(subagent); known != state.childLabels.end()) {
            entry.label = known->second;
        } else {
            // The last path part becomes the label, so "team/tester" gives "tester". An empty
            // result falls back to the role, then to "Subagent".
            std::string path = SubagentText(inner, "agent_path");
            if (auto slash = path.rfind('/'); slash != std::string::npos) path = path.substr(slash + 1);
            entry.label = path;
        }
        if (entry.label.empty()) entry.label = SubagentText(inner, "role");
        if (entry.label.empty()) entry.label = "Subagent";
        entry.detail = SubagentText(inner, "objective");
        entry.status = "active";
    }

    // Found again for every control kind, including a spawn just handled. A binding for an unknown
    // subagent is dropped here and never reaches childSessions.
    Subagent* entry = agents::model::FindSubagent(state, subagent);
    if (!entry) return;
    // This record and start_attested both bind a child session to its subagent. That binding lets
    // the child's records past the session check above and lets its log be searched for.
    if (control == "child_session_bound") {
        if (std::string child = SubagentText(inner, "child_session_id"); !child.empty()) state.childSessions[child] = subagent;
    } else if (control == "start_attested") {
        if (std::string child = SubagentText(inner, "subagent_session_id"); !child.empty())
            state.childSessions[child] = subagent;
        entry->status = "active";
    } else if (control == "status_updated") {
        std::string const status = SubagentText(inner, "control_status");
        if (status == "accepted" || status == "starting" || status == "running") entry->status = "active";
        else if (status == "recovery_pending" || status == "manual_reconciliation") entry->status = "unknown";
    } else if (control == "wait_parked") {
        entry->status = "waiting";
    } else if (control == "result_ready") {
        std::string const error = SubagentText(inner, "error_kind");
        // No error gives "completed", "cancelled" gives "interrupted" and any other error kind
        // gives "failed".
        entry->status = error.empty() ? "completed" : error == "cancelled" ? "interrupted" : "failed";
        entry->detail = SubagentText(inner, "summary");
    } else if (control == "cancel_outcome") {
        if (SubagentText(inner, "outcome") == "cancelled") entry->status = "interrupted";
    } else if (control == "closed") {
        // Closing tells no outcome, so only an entry still open becomes "unknown"; one already
        // completed, failed or interrupted keeps its status.
        if (entry->status == "active" || entry->status == "waiting") entry->status = "unknown";
    }

    // The remaining control kinds change the entry or a binding without leaving a trace event.
    if (control != "spawn_accepted" && control != "result_ready" && control != "closed" && control != "status_updated")
        return;
    SubagentTraceEvent trace;
    trace.agentId = subagent;
    trace.id = recordId;
    trace.title = entry->label;
    trace.status = entry->status;
    if (control == "spawn_accepted") {
        trace.kind = "input";
        trace.input = SubagentText(inner, "objective");
    } else {
        trace.kind = "lifecycle";
        // The trace carries the result's text, while the entry's detail holds its summary.
        if (control == "result_ready") trace.output = SubagentText(inner, "text");
    }
    state.pending.push_back(std::move(trace));
}

}  // namespace agents::application
