#pragma once

#include <boost/json/object.hpp>

#include "agents/model/subagent_state.h"

namespace agents::application {

// Applies one message of the Codex app-server to the session's subagent
// records: spawned threads become records, and the notifications of a thread
// that has a record move its status and detail. Never fails on content.
void Codex(agents::model::SubagentState& state, boost::json::object const& message);

}  // namespace agents::application
