#include "agents/model/subagent_trace_file.h"

#include "shared/model/activity_store.h"

#include <cstdlib>

namespace agents::application {

namespace {

// One store per process, opened on first use and closed at exit. A store
// that could not open its database stays and fails every append.
shared::model::ActivityStore& ProcessActivityStore(std::string const& path) {
    static shared::model::ActivityStore store(path);
    return store;
}

}  // namespace

void RecordAgentTrace(agents::model::SubagentTraceEvent const& event) {
    char const* database = std::getenv("BRISQUEL_ACTIVITY_DB");
    char const* run = std::getenv("BRISQUEL_ACTIVITY_RUN");
    if (!database || !run || event.kind.empty()) return;
    std::string key;
    if (!event.id.empty())
        key = event.agentId + "/" + event.id + "/" + event.kind + "/" + event.status;
    ProcessActivityStore(database).Append(run, event.kind, event.title,
                                          agents::model::TraceEventLine(event), event.agentId, key);
}

}  // namespace agents::application
