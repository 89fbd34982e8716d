#pragma once

#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace agents::model {

// One observed agent or subagent. `trace` is never stored in the state file:
// the application's reader fills it with the trace file's path.
struct Subagent {
    std::string id;
    std::string parentId;
    std::string label;
    std::string model;
    std::string detail;
    std::string status;
    std::string trace;

    bool operator==(Subagent const&) const = default;
};

// How far one Claude transcript has been converted: bytes up to the end of
// the last complete line taken.
struct SubagentTranscript {
    std::string path;
    std::uint64_t offset = 0;

    bool operator==(SubagentTranscript const&) const = default;
};

// What one state file holds. Transcript keys are "<session>/<agent>".
struct SubagentState {
    std::vector<Subagent> agents;
    std::map<std::string, SubagentTranscript> transcripts;

    bool operator==(SubagentState const&) const = default;
};

inline constexpr std::size_t kMaxSubagentRecords = 512;
// Detail texts of subagent records are kept to one line of at most this many bytes.
inline constexpr std::size_t kSubagentDetailBytes = 180;

// Replaces the whole state with what `root` holds; members of the wrong type
// read as absent, at most 512 records with a non-empty string id are kept.
void Load(SubagentState& state, boost::json::object const& root);

// The member as a string, or "" when it is missing or not a string.
std::string SubagentText(boost::json::object const& object, char const* name);

// The member as an object, or a shared empty object.
boost::json::object const& SubagentObject(boost::json::object const& object, char const* name);

boost::json::object SerializeSubagentState(SubagentState const& state);
// The compact JSON text of the state file.
std::string SubagentStateText(SubagentState const& state);

// Parses state file text strictly (depth 32, no comments, valid UTF-8) and
// loads it. Text that is not a JSON object leaves an empty state and returns false.
bool ParseSubagentState(std::string_view text, SubagentState& state);

// "active" and "waiting" become "unknown"; every other status stays.
void NormalizeSubagentStatus(SubagentState& state);

Subagent* FindSubagent(SubagentState& state, std::string const& id);
// The first record with `id`, or a new one appended with the label
// "Subagent" and the status "active".
Subagent& EnsureSubagent(SubagentState& state, std::string const& id);

// One line for a record: bytes 0..31 become spaces; text longer than
// `maxBytes` is cut on a UTF-8 character boundary and gets "…".
std::string OneLineText(std::string text, std::size_t maxBytes);

}  // namespace agents::model
