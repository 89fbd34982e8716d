#pragma once

// The window's bookkeeping of agent sessions: which terminal runs which agent
// row, which of those ended or are being stopped, the stored configuration of
// every agent row, and where a pane's tab is. Rows and panes stay valid while
// listed: a pane's entries go when its tab closes, a row's when it is deleted.

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "agents/domain/agent.h"
#include "projects/model/tree_node.h"

namespace ui {

class TerminalPane;
class TerminalTabs;
class TerminalSessionRows;

namespace main_window {

class AgentSessions {
public:
    using TreeNode = projects::model::TreeNode;
    using Configs = std::map<TreeNode*, agents::domain::Agent>;

    // The tabs that hold the panes and the sidebar rows of plain terminals;
    // either may be null while the window has no content.
    void Attach(TerminalTabs* tabs, const TerminalSessionRows* terminalRows);

    // ---- Panes of agents
    void Add(TreeNode* agent, TerminalPane* pane);
    // The terminal that runs an agent row, or null.
    TerminalPane* PaneFor(const TreeNode* agent) const;
    // The listed agent pane a services' handle names, or null.
    TerminalPane* AgentPaneOf(const void* handle) const;
    // The agent row a pane runs, or null.
    TreeNode* AgentOf(const TerminalPane* pane) const;
    // The agent's pane while its session has not ended, or null.
    TerminalPane* LivePane(const TreeNode* agent) const;
    // True when the agent's pane runs a session that has not ended.
    bool IsBusy(const TreeNode* agent) const;

    // True when the mark is new.
    bool MarkExited(TerminalPane* pane);
    void MarkRunning(TerminalPane* pane);
    bool HasExited(const TerminalPane* pane) const;
    // False when a stop was already asked for.
    bool BeginStop(TerminalPane* pane);
    bool IsStopping(const TerminalPane* pane) const;
    // True when the user had asked to stop the pane's agent.
    bool EndStop(TerminalPane* pane);

    // The pane's tab closed: every entry of the pane goes. Returns the agent
    // rows it ran.
    std::vector<TreeNode*> Forget(TerminalPane* pane);
    // The agent row is deleted: its panes and its configuration go.
    void ForgetAgent(TreeNode* agent);
    void Clear();

    // ---- Configurations
    // The stored configuration of a row, or null.
    const agents::domain::Agent* ConfigOf(const TreeNode* agent) const;
    // The stored configuration of a row, an empty one added when missing.
    agents::domain::Agent& Config(TreeNode* agent);
    const Configs& AllConfigs() const { return configs_; }
    // Every agent with its pane, in the order they were added.
    const std::vector<std::pair<TreeNode*, TerminalPane*>>& AllPanes() const { return panes_; }

    // ---- Tabs
    // The plain terminal of a sidebar row, or null.
    TerminalPane* TerminalForNode(const TreeNode* row) const;
    // The agent row or the plain terminal row a pane shows, or null.
    TreeNode* RowOf(const TerminalPane* pane) const;

private:
    TerminalTabs* tabs_ = nullptr;
    const TerminalSessionRows* terminalRows_ = nullptr;
    std::vector<std::pair<TreeNode*, TerminalPane*>> panes_;
    std::set<const TerminalPane*> stopping_;
    std::set<const TerminalPane*> exited_;
    Configs configs_;
};

}  // namespace main_window
}  // namespace ui
