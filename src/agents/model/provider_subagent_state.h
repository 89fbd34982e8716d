#pragma once

#include "agents/model/subagent_state.h"
#include "agents/model/subagent_trace.h"

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace agents::model {

inline constexpr std::size_t kMaxRememberedProviderRecords = 8192;
inline constexpr std::size_t kMaxProviderRecordIdBytes = 256;
inline constexpr std::size_t kMaxMuseChildLabels = 512;

// The state of a provider-host run: the state file's part plus what the log
// parsers remember between records. Only the SubagentState part is saved.
struct ProviderSubagentState : SubagentState {
    std::vector<SubagentTraceEvent> pending;            // queued since the last pass
    std::map<std::string, std::string> childSessions;   // child session id -> agent id
    std::map<std::string, std::string> toolCalls;       // "<session>/<tool call>" -> agent id
    std::set<std::string> seen;                         // "<session>/<record id>"
    std::deque<std::string> seenOrder;                  // the same keys, oldest first
    std::map<std::string, std::string> childLabels;     // child id -> label
};

// Whether a record is to be applied: records without an id always are;
// over-long ids never; others once while remembered (the 8192 newest).
bool RememberProviderRecord(ProviderSubagentState& state, std::string const& sessionId, std::string const& recordId);

}  // namespace agents::model
