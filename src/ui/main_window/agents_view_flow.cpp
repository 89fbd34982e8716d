/*
 * Feeds the agents view from the window's state and carries its events back. A refresh takes the
 * sidebar's current project, gathers configuration, tree flags and terminal state per configured
 * row, lets the card builder turn them into cards, and hands these to the pane with their texts
 * converted. Events change the tree or the tabs first and then refresh, so the cards follow the
 * tree instead of keeping a state of their own. Showing and hiding go through the tabs, which swap
 * their pages for the pane.
 */
#include "ui/main_window/agents_view_flow.h"

#include "shared/language.h"
#include "ui/form_controls.h"
#include "ui/main_window/main_frame.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"
#include "ui/tree/welcome_pane.h"

namespace ui {

using projects::model::ItemKind;
using projects::model::TreeNode;

namespace main_window {

OrchestratorPane* BuildAgentsView(wxWindow* contentPanel, TerminalTabs* tabs) {
    auto* pane = new OrchestratorPane(contentPanel, 0, true);
    pane->Hide();
    // Without tabs the pane is still returned, as a hidden child of the content panel.
    if (tabs) tabs->SetAlternateView(pane);
    return pane;
}

std::map<TreeNode const*, agents::application::AgentCardSource> AgentCardSources(
    const ModernTree& tree, const std::map<TreeNode*, agents::domain::Agent>& configs,
    const std::vector<std::pair<TreeNode*, TerminalPane*>>& panes) {
    std::map<TreeNode const*, agents::application::AgentCardSource> sources;
    // A source is made for each stored configuration, whatever its project; the project comes in
    // later, when the cards are built. A row without a configuration gets no source.
    for (const auto& [node, config] : configs) {
        agents::application::AgentCardSource& source = sources[node];
        source.config = config;
        source.running = tree.IsRunning(node);
        source.active = tree.IsActive(node);
        source.collapsed = tree.SubagentsCollapsed(node);
        source.subagents = tree.GetSubagents(node);
        for (const auto& [agent, pane] : panes) {
            // The first non-null pane of the row counts. With none, `terminal` keeps its default,
            // which tells such an agent from one whose terminal is idle.
            if (agent != node || !pane) continue;
            source.terminal = agents::application::AgentTerminalState{pane->IsRunning(), pane->IsLoading(),
                                                                     pane->AgentStatus()};
            break;
        }
    }
    return sources;
}

std::vector<FlowAgent> ToFlowAgents(const std::vector<agents::application::AgentCard>& cards) {
    std::vector<FlowAgent> out;
    out.reserve(cards.size());
    for (const auto& c : cards) {
        out.push_back(FlowAgent{c.node, wxString::FromUTF8(c.id), c.parent, wxString::FromUTF8(c.name),
                                wxString::FromUTF8(c.description), wxString::FromUTF8(c.model),
                                wxString::FromUTF8(c.status), c.provider, c.subagents, c.collapsed, c.trace,
                                c.subagentId});
    }
    return out;
}

}  // namespace main_window

namespace {

TreeNode* ProjectAbove(TreeNode* node) {
    // The walk starts at the parent, so a project passed in is not its own answer; null in gives
    // null out.
    for (TreeNode* n = node ? node->parent : nullptr; n; n = n->parent)
        if (n->kind == ItemKind::Project) return n;
    return nullptr;
}

}  // namespace

// Call this once the sidebar exists, since the last two callbacks are set on its tree.
void MainFrame::WireAgentsView() {
    if (!orchestrator_) return;
    orchestrator_->onRefresh = [this] { RefreshOrchestrator(); };
    orchestrator_->onToggleSubagents = [this](TreeNode* agent) {
        // Looking up the configuration also checks that the row still exists: the pointer is only
        // compared, and a deleted row has no entry left.
        if (!sessions_.ConfigOf(agent) || !sidebar_) return;
        sidebar_->Tree()->ToggleSubagents(agent);
        RefreshOrchestrator();
    };
    orchestrator_->onAgentFocused = [this](TreeNode* agent) {
        TerminalPane* pane = PaneForAgent(agent);
        if (!pane || !tabs_) return;
        tabs_->SetProject(ProjectAbove(agent));
        // The index is searched after the project switch, so it fits the tabs as they are then.
        for (std::size_t i = 0; i < tabs_->TabCount(); ++i)
            if (tabs_->TerminalAt(i) == pane) {
                tabs_->SetSelection(i);
                break;
            }
    };
    orchestrator_->onOpenSession = [this](TreeNode* agent) {
        if (!sessions_.ConfigOf(agent) || !sidebar_) return;
        TreeNode* project = ProjectAbove(agent);
        sidebar_->Navigate(project ? NavKind::ProjectAgents : NavKind::NoProjectAgents, project);
        if (!sidebar_) return;
        sidebar_->Tree()->Select(agent);
        OnTreeSelection(agent);
    };
    ModernTree& tree = *sidebar_->Tree();
    tree.on_inspect_subagent = [this](TreeNode* agent, const std::string& id) {
        if (!sessions_.ConfigOf(agent) || !sidebar_) return;
        sidebar_->Navigate(NavKind::AgentsView, sidebar_->CurrentProject());
        if (orchestrator_) orchestrator_->InspectSubagent(agent, id);
    };
    tree.on_subagents_toggled = [this] {
        // A hidden view can skip this, because ShowOrchestrator refreshes before it shows the
        // cards.
        if (orchestrator_ && orchestrator_->IsShown()) RefreshOrchestrator();
    };
}

void MainFrame::RefreshOrchestrator() {
    if (!orchestrator_ || !sidebar_ || !sidebar_->Tree()) return;
    TreeNode* project = sidebar_->CurrentProject();
    if (!project) {
        // The empty list also removes the cards of the project shown before.
        orchestrator_->SetAgents(shared::Tr("No project selected"), {});
        return;
    }
    const auto sources = main_window::AgentCardSources(*sidebar_->Tree(), sessions_.AllConfigs(), sessions_.AllPanes());
    orchestrator_->SetAgents(wxString::FromUTF8(project->label),
                             main_window::ToFlowAgents(agents::application::BuildAgentCards(project, sources)));
}

void MainFrame::ShowOrchestrator() {
    if (!orchestrator_) return;
    StopEntranceAnimation();
    codeEditorShown_ = false;
    if (welcome_) welcome_->Hide();
    if (tutorial_) tutorial_->Hide();
    if (startPanel_) startPanel_->Hide();
    if (tabs_) tabs_->Show();
    HideDevicesPane();
    startStateAgent_ = nullptr;
    // The configurations must be loaded before the refresh below, which builds its sources from
    // them alone; agents not loaded yet would be missing.
    if (sidebar_ && sidebar_->CurrentProject()) LoadAgentConfigsForProject(sidebar_->CurrentProject());
    if (agentsViewToggle_) {
        agentsViewToggle_->SetChecked(true);
        agentsViewToggle_->Refresh();
    }
    RefreshOrchestrator();
    // Shown only after the refresh, so the view does not come up with old cards.
    if (tabs_) tabs_->ShowAlternateView(true);
    UpdateConnectedAgent();
    if (contentPanel_) contentPanel_->Layout();
}

void MainFrame::HideAgentsView() {
    if (!orchestrator_ || !orchestrator_->IsShown()) return;
    // Through the tabs, so that their pages come back in its place.
    if (tabs_) tabs_->ShowAlternateView(false);
    else orchestrator_->Hide();
}

}  // namespace ui
