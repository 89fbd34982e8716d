/*
 * Links agent rows to terminal panes through a flat list of pairs, beside two sets that mark panes
 * as ended or being stopped and a map of configurations keyed by row. Lookups scan the list and
 * give the first match; LivePane and IsBusy combine that with the ended marks. Rows and panes are
 * plain pointers that are not owned here, so Forget has to run when a pane goes and ForgetAgent
 * when a row goes, or later lookups would hand out dangling pointers.
 */
#include "ui/main_window/agent_sessions.h"

#include <algorithm>

#include "ui/main_window/terminal_session_rows.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"

namespace ui::main_window {

void AgentSessions::Attach(TerminalTabs* tabs, const TerminalSessionRows* terminalRows) {
    tabs_ = tabs;
    terminalRows_ = terminalRows;
}

void AgentSessions::Add(TreeNode* agent, TerminalPane* pane) { panes_.emplace_back(agent, pane); }

TerminalPane* AgentSessions::PaneFor(const TreeNode* agent) const {
    for (const auto& [node, pane] : panes_)
        if (node == agent) return pane;
    return nullptr;
}

// The handle is only compared, so one whose pane is no longer listed gives null.
TerminalPane* AgentSessions::AgentPaneOf(const void* handle) const {
    for (const auto& [node, pane] : panes_)
        if (pane == handle) return pane;
    return nullptr;
}

AgentSessions::TreeNode* AgentSessions::AgentOf(const TerminalPane* pane) const {
    for (const auto& [node, agentPane] : panes_)
        if (agentPane == pane) return node;
    return nullptr;
}

TerminalPane* AgentSessions::LivePane(const TreeNode* agent) const {
    TerminalPane* pane = PaneFor(agent);
    return pane && !HasExited(pane) ? pane : nullptr;
}

bool AgentSessions::IsBusy(const TreeNode* agent) const {
    TerminalPane* pane = LivePane(agent);
    return pane && pane->IsRunning();
}

// insert tells whether the pane was absent: a second exit of the same pane gives false until
// MarkRunning takes the mark away.
bool AgentSessions::MarkExited(TerminalPane* pane) { return exited_.insert(pane).second; }
void AgentSessions::MarkRunning(TerminalPane* pane) { exited_.erase(pane); }
bool AgentSessions::HasExited(const TerminalPane* pane) const { return exited_.count(pane) > 0; }
bool AgentSessions::BeginStop(TerminalPane* pane) { return stopping_.insert(pane).second; }
bool AgentSessions::IsStopping(const TerminalPane* pane) const { return stopping_.count(pane) > 0; }
bool AgentSessions::EndStop(TerminalPane* pane) { return stopping_.erase(pane) > 0; }

std::vector<AgentSessions::TreeNode*> AgentSessions::Forget(TerminalPane* pane) {
    stopping_.erase(pane);
    exited_.erase(pane);
    std::vector<TreeNode*> agents;
    for (const auto& [agent, agentPane] : panes_)
        if (agentPane == pane) agents.push_back(agent);
    // The rows are collected first, since the pairs that name them go here.
    std::erase_if(panes_, [pane](const auto& entry) { return entry.second == pane; });
    return agents;
}

void AgentSessions::ForgetAgent(TreeNode* agent) {
    std::erase_if(panes_, [agent](const auto& entry) { return entry.first == agent; });
    configs_.erase(agent);
}

void AgentSessions::Clear() {
    panes_.clear();
    stopping_.clear();
    exited_.clear();
    configs_.clear();
}

const agents::domain::Agent* AgentSessions::ConfigOf(const TreeNode* agent) const {
    // The map's key is a non-const pointer; the cast only serves the lookup.
    const auto found = configs_.find(const_cast<TreeNode*>(agent));
    return found == configs_.end() ? nullptr : &found->second;
}

// The reference stays valid while other rows are added, until this row is forgotten or everything
// is cleared.
agents::domain::Agent& AgentSessions::Config(TreeNode* agent) { return configs_[agent]; }

TerminalPane* AgentSessions::TerminalForNode(const TreeNode* row) const {
    if (!row || !tabs_ || !terminalRows_) return nullptr;
    for (std::size_t i = 0; i < tabs_->TabCount(); ++i)
        if (TerminalPane* pane = tabs_->TerminalAt(i); pane && terminalRows_->RowFor(pane) == row) return pane;
    return nullptr;
}

AgentSessions::TreeNode* AgentSessions::RowOf(const TerminalPane* pane) const {
    if (TreeNode* agent = AgentOf(pane)) return agent;
    return terminalRows_ ? terminalRows_->RowFor(pane) : nullptr;
}

}  // namespace ui::main_window
