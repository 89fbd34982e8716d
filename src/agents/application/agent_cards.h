#pragma once

// The cards of the agents view, built from a snapshot of what the window
// knows about one project: its part of the project tree, the agents' stored
// settings, their terminals and the subagents their state files report.
// Pure: no window, no file.

#include "agents/domain/agent.h"
#include "agents/domain/provider.h"
#include "agents/model/subagent_state.h"
#include "projects/model/tree_node.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace agents::application {

// What the window's terminal of an agent reports.
struct AgentTerminalState {
    bool running = false;
    bool loading = false;
    std::string status;  // the terminal's own status word
};

// Everything known about one agent row that has stored settings.
struct AgentCardSource {
    agents::domain::Agent config;
    bool running = false;    // the tree marks the agent running
    bool active = false;     // the tree marks the agent working
    bool collapsed = false;  // its subagent section is collapsed in the tree
    std::vector<agents::model::Subagent> subagents;  // as the tree holds them
    std::optional<AgentTerminalState> terminal;      // its terminal, when it has one
};

// One card. Texts are UTF-8.
struct AgentCard {
    projects::model::TreeNode* node = nullptr;  // the agent's row (also for its subagents)
    std::string id;                             // unique in the list
    int parent = -1;                            // index of the card it hangs under; -1 for an agent
    std::string name;
    std::string description;
    std::string model;
    std::string status;
    agents::domain::Provider provider = agents::domain::Provider::openai;
    std::size_t subagents = 0;  // an agent's subagent count (also when collapsed)
    bool collapsed = false;
    std::string trace;       // a subagent's trace file
    std::string subagentId;  // a subagent's id

    bool operator==(AgentCard const&) const = default;
};

// The status word of an agent card.
std::string AgentCardStatus(AgentCardSource const& source);

// The cards of `project` (none for a null project): agents in tree order, each
// followed by its subagents depth-first under their parents. Rows without an
// entry in `agents` get no card.
std::vector<AgentCard> BuildAgentCards(projects::model::TreeNode const* project,
                                       std::map<projects::model::TreeNode const*, AgentCardSource> const& agents);

}  // namespace agents::application
