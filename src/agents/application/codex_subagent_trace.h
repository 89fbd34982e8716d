#pragma once

#include <vector>

#include <boost/json/object.hpp>

#include "agents/model/subagent_state.h"
#include "agents/model/subagent_trace.h"

namespace agents::application {

// The trace steps of one Codex JSON-RPC message (either direction): prompts,
// turns, responses, tool calls, errors and delegations. With `activity` false
// only threads that have a record in `state` get steps; with it true every
// thread does. Delegation steps go to receivers that are records, in both
// modes. Never fails on content.
std::vector<agents::model::SubagentTraceEvent> CodexSubagentTrace(boost::json::object const& message,
                                                                  agents::model::SubagentState const& state,
                                                                  bool activity);

// The activity-mode steps of threads that are not records of `state`: what
// goes to the activity database directly (the records' steps get there
// through the trace append).
std::vector<agents::model::SubagentTraceEvent> CodexActivitySteps(boost::json::object const& message,
                                                                  agents::model::SubagentState const& state);

// Records the steps of threads that are not records of `state` (the main
// thread above all) in the activity database only, exactly as built.
void RecordCodexActivity(boost::json::object const& message, agents::model::SubagentState const& state);

}  // namespace agents::application
