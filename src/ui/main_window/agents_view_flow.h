#pragma once

// The agents view inside the main window: built as the terminal tabs'
// alternate view, fed with the card list of the sidebar's project.

#include <map>
#include <vector>

#include "agents/application/agent_cards.h"
#include "agents/domain/agent.h"
#include "projects/model/tree_node.h"
#include "ui/agents_view/orchestrator_pane.h"

namespace ui {

class ModernTree;
class TerminalPane;
class TerminalTabs;

namespace main_window {

// The pane, adopted by `tabs` as their alternate view (hidden).
OrchestratorPane* BuildAgentsView(wxWindow* contentPanel, TerminalTabs* tabs);

// What the window knows about the agents of `project`, as the card builder
// takes it.
std::map<projects::model::TreeNode const*, agents::application::AgentCardSource> AgentCardSources(
    const ModernTree& tree, const std::map<projects::model::TreeNode*, agents::domain::Agent>& configs,
    const std::vector<std::pair<projects::model::TreeNode*, TerminalPane*>>& panes);

// The cards as the pane shows them (texts from UTF-8).
std::vector<FlowAgent> ToFlowAgents(const std::vector<agents::application::AgentCard>& cards);

}  // namespace main_window
}  // namespace ui
