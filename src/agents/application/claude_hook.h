#pragma once

#include "agents/model/subagent_state.h"
#include "agents/model/subagent_trace.h"

#include <boost/json/object.hpp>

#include <vector>

namespace agents::application {

// Applies one Claude hook event to the subagent records.
void ApplyClaudeHook(agents::model::SubagentState& state, boost::json::object const& event);

// The trace step of a subagent's hook event: none for the main conversation
// or for events that make no step, else one.
std::vector<agents::model::SubagentTraceEvent> ClaudeHookTrace(boost::json::object const& event);

}  // namespace agents::application
