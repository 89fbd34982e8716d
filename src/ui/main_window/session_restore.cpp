/*
 * Matches the saved open sessions against the listed projects and their agents in one pass over
 * the rows. Each project's agents are read at its first row and kept in a map for the rows that
 * follow.
 */
#include "ui/main_window/session_restore.h"

#include <map>
#include <set>
#include <utility>

namespace ui::main_window {

std::vector<RestorableSession> SessionsToRestore(const projects::model::ProjectRepository& repository) {
    std::vector<RestorableSession> out;
    const auto rows = repository.LoadOpenSessions();
    if (rows.empty()) return out;

    std::set<std::string> projects;
    for (const auto& [name, path] : repository.ListProjects()) projects.insert(path);

    // Agent rows and configurations of each project, read once.
    std::map<std::string, std::map<std::string, agents::domain::Agent>> configs;
    std::set<std::pair<std::string, std::string>> shown;
    for (const auto& row : rows) {
        if (!projects.count(row.project_path)) continue;
        // Inserts an empty map on the first visit only. A project without usable agents keeps that
        // empty map and is not read again.
        auto [it, fresh] = configs.try_emplace(row.project_path);
        if (fresh) {
            std::set<std::string> names;
            for (const auto& name : repository.LoadAgentNamesForProject(row.project_path)) names.insert(name);
            for (auto& [name, agent] : repository.LoadAgentConfigsForProject(row.project_path)) {
                if (!names.count(name)) continue;
                // The agent takes the name it was stored under, the same one the session row is
                // looked up by.
                agent.name = name;
                it->second.emplace(name, agent);
            }
        }
        auto agent = it->second.find(row.agent_name);
        if (agent == it->second.end()) continue;
        // The key is the pair, so agents of the same name in two projects are both restored.
        if (!shown.emplace(row.project_path, row.agent_name).second) continue;
        out.push_back({row, agent->second});
    }
    return out;
}

}  // namespace ui::main_window
