#pragma once

#include "agents/model/subagent_state.h"

#include <string>
#include <vector>

namespace agents::application {

// State files larger than this are not read.
inline constexpr std::size_t kMaxSubagentStateFileBytes = 1024 * 1024;

// Reads the subagent state file of one session when it changed. `signature`
// (the caller's, initially empty) remembers the last file text and running
// flag. Returns true when `subagents` was replaced; with `running` false,
// working and waiting records read as "unknown". Every record's trace path
// is "<statePath>.trace".
bool ReadSubagents(std::string const& statePath, std::string& signature,
                   std::vector<agents::model::Subagent>& subagents, bool running);

}  // namespace agents::application
