/*
 * Maps a trace event to a JSON object and back, member by member. The names written and read must
 * match exactly, since SubagentText turns an unknown one into an empty string without any error.
 */
#include "agents/model/subagent_trace.h"

#include "agents/model/subagent_state.h"

#include <boost/json/serialize.hpp>

namespace agents::model {

boost::json::object SerializeTraceEvent(SubagentTraceEvent const& event) {
    boost::json::object line;
    // Boost.JSON objects keep insertion order, so these assignments fix the order of members in
    // the line.
    line["agentId"] = event.agentId;
    line["id"] = event.id;
    line["timestamp"] = event.timestamp;
    line["kind"] = event.kind;
    line["title"] = event.title;
    line["input"] = event.input;
    line["output"] = event.output;
    line["status"] = event.status;
    return line;
}

std::string TraceEventLine(SubagentTraceEvent const& event) {
    // Serialising escapes line breaks inside strings, so an event takes exactly one line.
    return boost::json::serialize(SerializeTraceEvent(event));
}

SubagentTraceEvent TraceEventFromObject(boost::json::object const& object) {
    SubagentTraceEvent event;
    event.agentId = SubagentText(object, "agentId");
    event.id = SubagentText(object, "id");
    event.timestamp = SubagentText(object, "timestamp");
    event.kind = SubagentText(object, "kind");
    event.title = SubagentText(object, "title");
    event.input = SubagentText(object, "input");
    event.output = SubagentText(object, "output");
    event.status = SubagentText(object, "status");
    return event;
}

}  // namespace agents::model
