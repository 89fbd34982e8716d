#pragma once

#include "agents/model/provider_subagent_state.h"

#include <boost/json/object.hpp>

#include <string>

namespace agents::application {

// Applies one record of a Copilot "events.jsonl" of the run's session.
void Copilot(agents::model::ProviderSubagentState& state, boost::json::object const& record,
             std::string const& sessionId);

// Applies one record of a Muse "session.jsonl": `sessionId` is the log's
// session, `rootSessionId` the top-level session it belongs to, `depth` the
// container nesting (0 for a line of the file).
void Muse(agents::model::ProviderSubagentState& state, boost::json::object const& record,
          std::string const& sessionId, std::string const& rootSessionId, int depth);

}  // namespace agents::application
