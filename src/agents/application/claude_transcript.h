#pragma once

#include "agents/model/subagent_state.h"
#include "agents/model/subagent_trace.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace agents::application {

// A transcript line longer than this is passed over without being converted.
inline constexpr std::size_t kMaxTranscriptLineBytes = 32u * 1024 * 1024;

// Converts the lines appended to the transcript of the event's session and
// agent since the stored offset, appends their steps to the trace and moves
// the state's offset past every line taken. The caller saves the state.
void CaptureClaudeTranscript(std::string const& statePath, boost::json::object const& event,
                             agents::model::SubagentState& state);

// Whether the transcript captured under `key` ("<session>/<agent>") holds
// `answer` as the text of one of the model's turns among its last lines
// already converted; what a stop event repeats is then in the trace already.
bool ClaudeTranscriptHasAnswer(agents::model::SubagentState const& state, std::string const& key,
                               std::string const& answer);

// The trace steps of one transcript record, one per content part that makes
// one. Records that claude itself wrote into the conversation (marked as meta,
// or sent as a system prompt such as a task notification) make none: they are
// neither the user's words nor the model's.
std::vector<agents::model::SubagentTraceEvent> ClaudeTranscriptTrace(boost::json::object const& record,
                                                                     std::string const& agentId);

// Display text of a JSON value: strings as they are, arrays of content parts
// as their texts joined by newlines (reasoning left out), anything else as
// compact JSON.
std::string TraceContent(boost::json::value const& value);
// Display text of a member: empty when absent or null, else TraceContent-like
// (strings as they are, everything else compact JSON).
std::string TraceValue(boost::json::object const& object, char const* name);

}  // namespace agents::application
