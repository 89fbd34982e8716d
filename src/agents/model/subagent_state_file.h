#pragma once

#include "agents/model/subagent_state.h"

#include <string>

namespace agents::application {

// Writes the state to `path` through "<path>.<pid>.tmp" (created 0600, never
// following a link) and an atomic rename. Failures are not reported; the
// previous file stays, and the temporary file never does.
void SaveSubagentState(std::string const& path, agents::model::SubagentState const& state);

// Reads and loads the state file at `path`. A missing, unreadable or
// unparsable file, or one whose root is not an object, gives an empty state
// and false.
bool LoadSubagentStateFile(std::string const& path, agents::model::SubagentState& state);

}  // namespace agents::application
