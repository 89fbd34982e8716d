#include "agents/model/subagent_trace_file.h"

#include <cstdlib>

namespace agents::application {

namespace {

// Placeholder until the activity store is linked in: recording is a no-op.
void AppendActivity(std::string const& databasePath, std::string const& run, std::string const& kind,
                    std::string const& title, std::string const& payload, std::string const& actor,
                    std::string const& eventKey) {}

}  // namespace

void RecordAgentTrace(agents::model::SubagentTraceEvent const& event) {
    char const* database = std::getenv("BRISQUEL_ACTIVITY_DB");
    char const* run = std::getenv("BRISQUEL_ACTIVITY_RUN");
    if (!database || !run || event.kind.empty()) return;
    std::string key;
    if (!event.id.empty())
        key = event.agentId + "/" + event.id + "/" + event.kind + "/" + event.status;
    AppendActivity(database, run, event.kind, event.title, agents::model::TraceEventLine(event),
                   event.agentId, key);
}

}  // namespace agents::application
