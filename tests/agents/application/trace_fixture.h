/*
 * Gives tests a temporary folder with a state path in it and reads back the state file and the
 * trace beside it. Both readers go to the disk on each call, so they show the current contents.
 */
#pragma once

#include "agents/model/subagent_state.h"
#include "agents/model/subagent_state_file.h"
#include "agents/model/subagent_trace.h"

#include "support/temp_dir.h"

#include <boost/json/parse.hpp>

#include <sstream>
#include <string>
#include <vector>

// A state path in a private folder, with readers for what the host wrote.
struct TraceFixture {
    testsupport::TempDir dir;
    std::string state = (dir / "s.agents").string();

    std::vector<agents::model::SubagentTraceEvent> Trace() const {
        std::vector<agents::model::SubagentTraceEvent> events;
        std::istringstream in(testsupport::ReadFile(state + ".trace"));
        // A line that is not a JSON object throws, which fails the test.
        for (std::string line; std::getline(in, line);)
            events.push_back(agents::model::TraceEventFromObject(boost::json::parse(line).as_object()));
        return events;
    }
    agents::model::SubagentState State() const {
        agents::model::SubagentState s;
        agents::application::LoadSubagentStateFile(state, s);
        return s;
    }
};
