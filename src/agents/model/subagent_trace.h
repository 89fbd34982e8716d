#pragma once

#include <boost/json/object.hpp>

#include <string>

namespace agents::model {

// One step of an agent or subagent, as one line of the trace file.
struct SubagentTraceEvent {
    std::string agentId;
    std::string id;
    std::string timestamp;
    std::string kind;
    std::string title;
    std::string input;
    std::string output;
    std::string status;

    bool operator==(SubagentTraceEvent const&) const = default;
};

// The eight members, all strings, in the trace line's order.
boost::json::object SerializeTraceEvent(SubagentTraceEvent const& event);
// The compact JSON text of one trace line, without its newline.
std::string TraceEventLine(SubagentTraceEvent const& event);
// Reads the eight members back; missing or non-string members are empty.
SubagentTraceEvent TraceEventFromObject(boost::json::object const& object);

}  // namespace agents::model
