#pragma once

#include <vector>

#include "agents/domain/agent.h"
#include "projects/model/project_repository.h"

namespace ui::main_window {

// A saved session that can be attached again, with the configuration of its
// agent.
struct RestorableSession {
    projects::model::ProjectRepository::OpenSession session;
    agents::domain::Agent agent;
};

// The saved sessions to attach at start-up, in the order they were saved:
// only rows whose project is listed and whose agent is saved with a
// configuration, and only the first row of each agent. Other rows are left
// in the database untouched.
std::vector<RestorableSession> SessionsToRestore(const projects::model::ProjectRepository& repository);

}  // namespace ui::main_window
