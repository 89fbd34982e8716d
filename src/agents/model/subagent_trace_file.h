#pragma once

#include "agents/model/subagent_state.h"
#include "agents/model/subagent_trace.h"

#include <cstddef>
#include <string>
#include <vector>

namespace agents::application {

// The trace file beside a state file: "<state>.trace".
std::string SubagentTracePath(std::string const& statePath);

// The trace file grows with every step of a long session; past the cap it
// keeps only its newest part (whole lines, at most kTraceKeepBytes).
inline constexpr std::size_t kTraceCapBytes = 0x1000000;  // 16 MiB
inline constexpr std::size_t kTraceKeepBytes = 0x800000;  // 8 MiB

// Fills in missing timestamps and ids, records every event in the activity
// database (when configured) and appends the events as one locked batch of
// JSON lines to the trace file. True when the list was empty or every line
// was written.
bool AppendSubagentTrace(std::string const& statePath,
                         std::vector<agents::model::SubagentTraceEvent> events);

// Records one event in the activity database named by BRISQUEL_ACTIVITY_DB
// under the run BRISQUEL_ACTIVITY_RUN; does nothing when either is unset or
// the event has no kind. Never reports.
void RecordAgentTrace(agents::model::SubagentTraceEvent const& event);

// "Session disconnected" steps for every active or waiting record of the
// session (of every session when `sessionId` is empty).
std::vector<agents::model::SubagentTraceEvent> DisconnectSubagents(
    agents::model::SubagentState const& state, std::string const& sessionId);

}  // namespace agents::application
