// The tree's model half: nodes, the services' mutator, per-agent state and
// the flattening of the node tree into visible rows.

#include "platform/native_looks.h"
#include "shared/language.h"
#include "ui/tree/modern_tree.h"

#include <algorithm>
#include <functional>

namespace ui {

using projects::model::ItemKind;
using projects::model::TreeNode;

namespace {

// Scans the lists of all agents, not just one, because a single pulse timer serves the whole tree.
// An agent with an empty list contributes nothing, and the first "active" status ends the search.
bool AnyActiveSubagent(const std::unordered_map<TreeNode*, std::vector<ModernTree::SubagentVisual>>& lists) {
    for (const auto& [agent, list] : lists)
        for (const auto& visual : list)
            if (visual.status == "active") return true;
    return false;
}

// Gathers the node itself first, then its descendants in preorder, whether or not they are
// expanded. The pointers are borrowed from the owning tree, so they must be used before the
// subtree is erased.
void CollectSubtree(TreeNode* node, std::vector<TreeNode*>& out) {
    out.push_back(node);
    for (auto& child : node->children) CollectSubtree(child.get(), out);
}

bool Contains(const std::vector<TreeNode*>& nodes, const TreeNode* node) {
    return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
}

}  // namespace

// Trims leading whitespace only, so "  api" gives "A". A null node, a blank label or one that does
// not decode as UTF-8 gives "?".
wxString ProjectInitial(const TreeNode* node) {
    if (!node) return "?";
    wxString label = wxString::FromUTF8(node->label);
    label.Trim(false);
    if (label.empty()) return "?";
    return wxString(label[0]).Upper();
}

// The parent owns the new node and must not be null. The returned pointer survives later growth of
// the children vector, since only the unique_ptr objects move, so it can serve as a key in the
// per-node maps.
TreeNode* ModernTree::MakeNode(TreeNode* parent, const std::string& label, ItemKind kind, const std::string& path) {
    parent->children.push_back(std::make_unique<TreeNode>(label, kind, parent, path));
    TreeNode* node = parent->children.back().get();
    rowAnims[node] = RowAnim{};
    return node;
}

// Inside a batch the rebuild is only noted, so adding many nodes costs one flattening. Until the
// batch ends, the new nodes have no rows unless some other call rebuilds in between.
void ModernTree::AfterAdd() {
    if (batchDepth > 0) {
        rebuildPending = true;
        return;
    }
    RebuildFlatList();
    Refresh();
}

TreeNode* ModernTree::AddRoot(const std::string& label, ItemKind kind, const std::string& path) {
    TreeNode* node = MakeNode(root.get(), label, kind, path);
    AfterAdd();
    return node;
}

TreeNode* ModernTree::AddChild(TreeNode* parent, const std::string& label, ItemKind kind, const std::string& path) {
    if (!parent) parent = root.get();
    TreeNode* node = MakeNode(parent, label, kind, path);
    AfterAdd();
    return node;
}

void ModernTree::Rebuild() {
    RebuildFlatList();
    Refresh();
}

// Batches nest. After two BeginBatch calls the first EndBatch lowers the depth from 2 to 1 and the
// second does the pending rebuild. Only additions are deferred; removals and the state setters
// still rebuild at once.
void ModernTree::BeginBatch() { ++batchDepth; }

void ModernTree::EndBatch() {
    // An unmatched call is ignored, which keeps the depth from dropping below zero.
    if (batchDepth == 0) return;
    if (--batchDepth == 0 && rebuildPending) {
        rebuildPending = false;
        RebuildFlatList();
        Refresh();
    }
}

void ModernTree::ExpandAll() {
    std::function<void(TreeNode*)> walk = [&](TreeNode* node) {
        // Leaves keep their flag as it is, so a leaf that gains children later is not opened by an
        // earlier ExpandAll.
        if (!node->children.empty()) node->expanded = true;
        for (auto& child : node->children) walk(child.get());
    };
    root->expanded = true;
    walk(root.get());
    RebuildFlatList();
    Refresh();
}

void ModernTree::Select(TreeNode* node) {
    if (node == selected) return;
    TreeNode* old = selected;
    // The field changes before the repaints, so both the old and the new rows are drawn from the
    // new state. Either node may be null, because RefreshNode ignores null.
    selected = node;
    AnimateSelection(true);
    RefreshNode(old);
    RefreshNode(node);
    if (on_select) {
        // The callback runs from a copy: if it assigns on_select while running, the function
        // object being executed must not be destroyed.
        auto callback = on_select;
        callback(node);
    }
}

TreeNode* ModernTree::FirstChildOfRoot() const {
    return root->children.empty() ? nullptr : root->children.front().get();
}

// Drops what the tree remembers about a node that is about to be destroyed. The maps and sets are
// keyed by raw pointer, so an entry left behind could be picked up by a later node allocated at
// the same address. The selection is left to the callers, which need to know whether it was lost.
void ModernTree::ForgetNode(TreeNode* node) {
    if (renaming == node) CancelRename();
    if (flashNode == node) flashNode = nullptr;
    if (connected == node) connected = nullptr;
    if (swipeNode == node) {
        swipeNode = nullptr;
        swipeOffset = 0;
    }
    auto section = subagentSections.find(node);
    if (section != subagentSections.end()) {
        // The animation is stopped before its section entry goes, so it does not outlive the state
        // it belongs to.
        animator->Stop(section->second.animation);
        subagentSections.erase(section);
    }
    rowAnims.erase(node);
    openAgentSections.erase(node);
    openFileSections.erase(node);
    runningAgents.erase(node);
    reattachingAgents.erase(node);
    activeAgents.erase(node);
    agentMetadata.erase(node);
    subagentLists.erase(node);
    collapsedSubagents.erase(node);
    if (contextProject == node) contextProject = nullptr;
}

// Null, the root and parentless nodes are refused. Agents go through RemoveAgent, which also
// chooses a new selection; the general path below runs for other kinds, or when RemoveAgent
// declines.
void ModernTree::Remove(TreeNode* node) {
    if (!node || node == root.get() || !node->parent) return;
    if (node->kind == ItemKind::Agent && RemoveAgent(node)) return;
    TreeNode* parent = node->parent;
    auto it = std::find_if(parent->children.begin(), parent->children.end(),
                           [&](const auto& child) { return child.get() == node; });
    if (it == parent->children.end()) return;
    std::vector<TreeNode*> doomed;
    CollectSubtree(node, doomed);
    bool selectionCleared = false;
    for (TreeNode* n : doomed) {
        if (selected == n) {
            selected = nullptr;
            selectionCleared = true;
        }
        ForgetNode(n);
    }
    // This destroys the whole subtree, so each of its nodes has to be forgotten first. The rows
    // still hold pointers to them until the rebuild that follows directly.
    parent->children.erase(it);
    RebuildFlatList();
    Refresh();
    StopPulseWhenIdle();
    // The listener is told last, when the rows and the timer already match the smaller tree, so it
    // may safely query or change the tree.
    if (selectionCleared && on_select) {
        auto callback = on_select;
        callback(nullptr);
    }
}

void ModernTree::Clear() {
    CancelRename();
    animator->StopAll();
    // StopAll has ended these animations, so their ids are stale. The -1 matters to
    // RebuildFlatList, which would otherwise try to stop rowsInAnimation again.
    selectionAnimation = hoverAnimation = pressAnimation = rowsInAnimation = thumbAnimation = -1;
    swipeAnimation = subagentRowsAnimation = -1;
    displayContext = NavKind::NoProjectFiles;
    contextProject = nullptr;
    draggingThumb = false;
    thumbShownTop = -1;
    thumbTargetTop = -1;
    if (HasCapture()) ReleaseMouse();
    rows.clear();  // no row may point at a node about to go
    root->children.clear();
    serverSessions.clear();
    terminalSessions.clear();
    selected = connected = flashNode = nullptr;
    swipeNode = nullptr;
    swipeOffset = 0;
    swipeTracking = swipeHorizontal = swipePressOnDelete = false;
    hoverRow = -1;
    hoverLaunch = false;
    hoverLevels.clear();
    // Everything keyed by node goes together with the nodes. The selection was reset above without
    // calling on_select, so callers hear nothing about it from here.
    rowAnims.clear();
    openAgentSections.clear();
    openFileSections.clear();
    runningAgents.clear();
    reattachingAgents.clear();
    activeAgents.clear();
    agentMetadata.clear();
    subagentLists.clear();
    collapsedSubagents.clear();
    subagentSections.clear();
    if (pulseTimer) pulseTimer->Stop();
    Scroll(0, 0);
    RebuildFlatList();
    Refresh();
}

// The context decides which listing RebuildFlatList produces. The project's own expanded flag is
// set before the rebuild because the full listing reads it, while the agent groups and the files
// listing ignore it.
void ModernTree::SetDisplayContext(NavKind kind, TreeNode* project) {
    const TreeNode* previous = contextProject;
    displayContext = kind;
    contextProject = project;
    if (project && kind == NavKind::ProjectAgents) project->expanded = false;
    if (project && kind == NavKind::ProjectFiles) project->expanded = true;
    RebuildFlatList();
    // Switching between the agents and files of one project does not reset the scroll position;
    // only another project, or going to or from none, returns to the top.
    if (project != previous) Scroll(0, 0);
    Refresh();
}

// The sessions are borrowed pointers, not owned here. Those missing from the new list are purged
// from the per-node state before the list is replaced, while those in both lists keep theirs. A
// selection lost this way is cleared without calling on_select.
void ModernTree::SetServerSessions(const std::vector<TreeNode*>& nodes) {
    for (TreeNode* old : serverSessions) {
        if (Contains(nodes, old)) continue;
        if (renaming == old) CancelRename();
        if (flashNode == old) flashNode = nullptr;
        if (selected == old) selected = nullptr;
        if (connected == old) connected = nullptr;
        if (swipeNode == old) CloseSwipe();
        runningAgents.erase(old);
        reattachingAgents.erase(old);
        activeAgents.erase(old);
        agentMetadata.erase(old);
        rowAnims.erase(old);
    }
    serverSessions = nodes;
    RebuildFlatList();
    Refresh();
}

void ModernTree::SetTerminalSessions(const std::vector<TreeNode*>& nodes) {
    for (TreeNode* old : terminalSessions) {
        if (Contains(nodes, old)) continue;
        if (renaming == old) CancelRename();
        if (flashNode == old) flashNode = nullptr;
        if (selected == old) selected = nullptr;
        if (connected == old) connected = nullptr;
        rowAnims.erase(old);
    }
    terminalSessions = nodes;
    // try_emplace adds an entry only for newcomers, so a terminal that was already listed keeps
    // its row animation state.
    for (TreeNode* node : terminalSessions) rowAnims.try_emplace(node);
    RebuildFlatList();
    Refresh();
}

bool ModernTree::IsTerminalSession(const TreeNode* node) const { return node && Contains(terminalSessions, node); }

// Uses the same parent test as AppendTerminals, so it is true exactly when that group has members.
// With no context project, it matches terminals without a parent.
bool ModernTree::HasTerminalSessions() const {
    return std::any_of(terminalSessions.begin(), terminalSessions.end(),
                       [&](TreeNode* node) { return node->parent == contextProject; });
}

// Agents and subagents share the timer, so both must be quiet. One agent going idle leaves it
// running while another agent's subagent is still active.
void ModernTree::StopPulseWhenIdle() {
    if (pulseTimer && activeAgents.empty() && !AnyActiveSubagent(subagentLists)) pulseTimer->Stop();
}

void ModernTree::StartPulse() {
    // The timer is created on first use and its handler bound once, so repeated starts do not
    // stack handlers. At 16 ms it ticks about 60 times a second; with reduced motion it is not
    // started.
    if (!pulseTimer) {
        pulseTimer = new wxTimer(this);
        Bind(wxEVT_TIMER, &ModernTree::OnPulseTimer, this, pulseTimer->GetId());
    }
    if (!pulseTimer->IsRunning() && !PrefersReducedMotion()) pulseTimer->Start(16, wxTIMER_CONTINUOUS);
}

void ModernTree::MarkAgentReattaching(TreeNode* agent) {
    // A running agent cannot be marked as reattaching, and a repeated mark does nothing. Together
    // with MarkAgentRunning this keeps the two sets disjoint.
    if (!agent || runningAgents.count(agent) || !reattachingAgents.insert(agent).second) return;
    if (displayContext == NavKind::ProjectAgents) RebuildFlatList();
    Refresh();
}

void ModernTree::MarkAgentRunning(TreeNode* agent, bool running) {
    if (!agent) return;
    // Either outcome settles a pending reattachment, so the mark goes whether the agent runs or
    // not. Its earlier presence is kept because losing it moves the agent to another group even if
    // it was never running.
    const bool wasReattaching = reattachingAgents.erase(agent) > 0;
    if (running) {
        if (!runningAgents.insert(agent).second) return;
    } else {
        const bool wasRunning = runningAgents.erase(agent) > 0;
        const bool wasActive = activeAgents.erase(agent) > 0;
        if (!wasRunning && !wasReattaching) {
            // Only active (or neither): the mark goes without a rebuild, but
            // the pulse must not keep ticking for nothing.
            if (wasActive) StopPulseWhenIdle();
            return;
        }
    }
    // Only this context groups rows by running state; elsewhere the order is unaffected and a
    // repaint is enough.
    if (displayContext == NavKind::ProjectAgents) RebuildFlatList();
    if (agent == connected) AnimateSelection(true);
    StopPulseWhenIdle();
    Refresh();
}

// Activity does not change which rows exist, so the agent's rows are repainted without a rebuild.
// Repeated calls with the same state return early.
void ModernTree::MarkAgentActive(TreeNode* agent, bool active) {
    if (!agent) return;
    if (active) {
        if (!activeAgents.insert(agent).second) return;
        StartPulse();
    } else {
        if (activeAgents.erase(agent) == 0) return;
        StopPulseWhenIdle();
    }
    RefreshNode(agent);
}

// Replaces an agent's list while carrying the timing of known subagents over, matched by id. If
// "a" stays "active" and "b" is new, "a" keeps both its times and "b" gets the current time for
// both. If "a" changes status, it keeps appearedAt but statusSince restarts.
void ModernTree::SetSubagents(TreeNode* agent, const std::vector<agents::model::Subagent>& list) {
    if (!agent) return;
    const auto now = Clock::now();
    std::vector<SubagentVisual> previous;
    // Moving the vector keeps its elements alive until the function returns. Existing rows point
    // into it, and they are rebuilt before that.
    if (auto it = subagentLists.find(agent); it != subagentLists.end()) previous = std::move(it->second);
    std::vector<SubagentVisual> visuals;
    visuals.reserve(list.size());
    for (const auto& subagent : list) {
        SubagentVisual visual;
        // Assigns just the base part, leaving the visual's own timing fields to be filled in
        // below.
        static_cast<agents::model::Subagent&>(visual) = subagent;
        auto old = std::find_if(previous.begin(), previous.end(),
                                [&](const SubagentVisual& v) { return v.id == subagent.id; });
        if (old == previous.end()) {
            visual.appearedAt = visual.statusSince = now;
        } else {
            visual.appearedAt = old->appearedAt;
            visual.statusSince = old->status == subagent.status ? old->statusSince : now;
        }
        visuals.push_back(std::move(visual));
    }
    // The openness a section has when no animation runs: 0 if the user's collapsed mark is set,
    // otherwise 1.
    const float resting = collapsedSubagents.count(agent) ? 0.0f : 1.0f;
    auto section = subagentSections.find(agent);
    // With no subagents left, the section is reset but the collapsed mark stays, so a later list
    // for this agent comes back collapsed.
    if (visuals.empty()) {
        subagentLists.erase(agent);
        if (section != subagentSections.end()) {
            animator->Stop(section->second.animation);
            section->second.animation = -1;
            section->second.openness = resting;
            section->second.toggleShown = 0;
        }
    } else {
        subagentLists[agent] = std::move(visuals);
        if (section != subagentSections.end()) {
            // If the toggle was not fully shown, the section jumps straight to its resting state.
            // If it was, an opening or closing under way is left to continue.
            if (section->second.toggleShown < 1) {
                animator->Stop(section->second.animation);
                section->second.animation = -1;
                section->second.openness = resting;
            }
            section->second.toggleShown = 1;
        }
    }
    RebuildFlatList();
    animator->Stop(subagentRowsAnimation);
    // The callback captures this, so it first checks the alive token and does nothing once that
    // has been released.
    std::weak_ptr<bool> weak = alive;
    subagentRowsAnimation = animator->Start(
        PrefersReducedMotion() ? 0 : 260,
        [this, weak](float t) {
            if (weak.expired()) return;
            // Rebuilding on each step recomputes row positions as well as repainting, so layout
            // follows the animation.
            RebuildFlatList();
            Refresh();
            if (t >= 1) subagentRowsAnimation = -1;
        },
        animation::Animator::EaseOutCubic);
    if (AnyActiveSubagent(subagentLists))
        StartPulse();
    else if (activeAgents.empty() && pulseTimer)
        pulseTimer->Stop();
    Refresh();
}

std::vector<agents::model::Subagent> ModernTree::GetSubagents(TreeNode* agent) const {
    std::vector<agents::model::Subagent> out;
    auto it = subagentLists.find(agent);
    if (it == subagentLists.end()) return out;
    for (const auto& visual : it->second) out.push_back(static_cast<const agents::model::Subagent&>(visual));
    return out;
}

float ModernTree::SubagentOpen(TreeNode* agent) const {
    if (auto it = subagentSections.find(agent); it != subagentSections.end()) return it->second.openness;
    return collapsedSubagents.count(agent) ? 0.0f : 1.0f;
}

// Ignored for an agent without subagents. The openness is read before the mark flips, because
// SubagentOpen falls back to that mark when there is no section: an expanded agent toggled for the
// first time starts from 1, and one caught halfway at 0.4 starts from 0.4.
void ModernTree::ToggleSubagents(TreeNode* agent) {
    if (!subagentLists.count(agent)) return;
    const float current = SubagentOpen(agent);
    // Erase returning 0 means the agent was not collapsed, so one line covers both directions.
    if (!collapsedSubagents.erase(agent)) collapsedSubagents.insert(agent);
    subagentSections[agent].openness = current;
    AnimateSubagentSection(agent);
    if (on_subagents_toggled) {
        auto callback = on_subagents_toggled;
        callback();
    }
}

bool ModernTree::HasWorkingSubagents() const { return AnyActiveSubagent(subagentLists); }

void ModernTree::SetAgentMetadata(TreeNode* agent, const wxString& summary, const wxDateTime& updated,
                                  std::optional<agents::domain::Provider> provider, const wxString& description,
                                  const wxString& ticket, const wxString& branch) {
    if (!agent) return;
    agentMetadata[agent] = AgentMetadata{summary, updated, provider, description, ticket, branch};
    RebuildFlatList();
    Refresh();
}

void ModernTree::SetConnectedAgent(TreeNode* agent) {
    if (agent == connected) return;
    TreeNode* old = connected;
    connected = agent;
    AnimateSelection(true);
    RefreshNode(old);
    RefreshNode(agent);
}

// Returns false with the tree unchanged if the node is not an agent held by its parent, which lets
// Remove carry on with its general path.
bool ModernTree::RemoveAgent(TreeNode* agent) {
    if (!agent || agent->kind != ItemKind::Agent || !agent->parent) return false;
    TreeNode* parent = agent->parent;
    auto it = std::find_if(parent->children.begin(), parent->children.end(),
                           [&](const auto& child) { return child.get() == agent; });
    if (it == parent->children.end()) return false;
    std::vector<TreeNode*> doomed;
    CollectSubtree(agent, doomed);
    // The next agent among the siblings is preferred, then the nearest one before. For A1, a file,
    // A2, A3: removing A1 picks A2, removing A2 picks A3 and removing A3 picks A2. It is sought
    // before the erase, which invalidates the iterator.
    TreeNode* replacement = nullptr;
    for (auto next = std::next(it); next != parent->children.end(); ++next)
        if ((*next)->kind == ItemKind::Agent) {
            replacement = next->get();
            break;
        }
    if (!replacement)
        for (auto prev = it; prev != parent->children.begin();) {
            --prev;
            if ((*prev)->kind == ItemKind::Agent) {
                replacement = prev->get();
                break;
            }
        }
    bool selectionCleared = false;
    for (TreeNode* node : doomed) {
        if (selected == node) {
            selected = nullptr;
            selectionCleared = true;
        }
        ForgetNode(node);
    }
    parent->children.erase(it);
    RebuildFlatList();
    Refresh();
    StopPulseWhenIdle();
    if (selectionCleared) {
        if (replacement) {
            // The selection is null by now, so Select does not return early, and it notifies
            // on_select itself. That is why the callback is called directly only when no agent is
            // left.
            Select(replacement);
        } else if (on_select) {
            auto callback = on_select;
            callback(nullptr);
        }
    }
    return true;
}

void ModernTree::RefreshNode(TreeNode* node) {
    if (!node) return;
    // The loop does not stop at the first match, since one node can have several rows: a project
    // and its Agents header, or an agent and its subagent rows.
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].node == node) RefreshRow(static_cast<int>(i));
}

// ---- flattening ----

void ModernTree::AppendSubtree(TreeNode* node, int depth) {
    FlatRow row;
    row.node = node;
    row.depth = depth;
    rows.push_back(row);
    if (node->expanded)
        for (auto& child : node->children) AppendSubtree(child.get(), depth + 1);
}

// Agents are left out here. Folders and files appear one level in when the Files section is open,
// while children of other kinds are listed at depth 0 regardless.
void ModernTree::AppendFilesListing(TreeNode* project) {
    FlatRow header;
    header.node = project;
    header.header = true;
    header.label = shared::Tr("Files");
    header.project = project;
    header.section = Section::Files;
    rows.push_back(header);
    const bool open = openFileSections.count(project) > 0;
    for (auto& child : project->children) {
        switch (child->kind) {
            case ItemKind::Agent: break;
            case ItemKind::Folder:
            case ItemKind::File:
                if (open) AppendSubtree(child.get(), 1);
                break;
            default: AppendSubtree(child.get(), 0); break;
        }
    }
}

// A workspace gets no row, and its expanded flag is not consulted, yet it still uses up a depth
// level. From a workspace at depth 0, a project lands at 1, its Agents header and files at 2, and
// its agents at 3.
void ModernTree::AppendFullListing(TreeNode* node, int depth) {
    if (node->kind == ItemKind::Workspace) {
        for (auto& child : node->children) AppendFullListing(child.get(), depth + 1);
        return;
    }
    FlatRow row;
    row.node = node;
    row.depth = depth;
    rows.push_back(row);
    if (!node->expanded) return;
    if (node->kind == ItemKind::Project &&
        (displayContext == NavKind::NoProjectFiles || displayContext == NavKind::ProjectFiles)) {
        FlatRow header;
        header.node = node;
        header.depth = depth + 1;
        header.header = true;
        header.label = shared::Tr("Agents");
        header.project = node;
        header.section = Section::Agents;
        rows.push_back(header);
        if (openAgentSections.count(node)) {
            for (auto& child : node->children)
                if (child->kind == ItemKind::Agent) {
                    FlatRow agentRow;
                    agentRow.node = child.get();
                    agentRow.depth = depth + 2;
                    rows.push_back(agentRow);
                }
        }
        // The agents were handled under the header, so they are skipped here to avoid listing them
        // twice.
        for (auto& child : node->children)
            if (child->kind != ItemKind::Agent) AppendFullListing(child.get(), depth + 1);
        return;
    }
    for (auto& child : node->children) AppendFullListing(child.get(), depth + 1);
}

void ModernTree::AppendAgentGroups(TreeNode* project) {
    std::vector<TreeNode*> list;
    for (auto& child : project->children)
        if (child->kind == ItemKind::Agent) list.push_back(child.get());
    for (TreeNode* session : serverSessions) {
        bool under = false;
        // A session belongs to the project if the project is any of its ancestors, not just the
        // direct parent. Parentless sessions fail this walk and are listed under Servers instead.
        for (TreeNode* p = session->parent; p; p = p->parent)
            if (p == project) {
                under = true;
                break;
            }
        // A session can also be a direct child that is already in the list; the check keeps it to
        // one row.
        if (under && !Contains(list, session)) list.push_back(session);
    }
    // A session being attached again is neither known to run nor known not to.
    auto sectionOf = [this](TreeNode* node) {
        if (runningAgents.count(node)) return Section::Running;
        return reattachingAgents.count(node) ? Section::Reattaching : Section::NotRunning;
    };
    // Each agent falls into exactly one section, and list order is kept within it. Empty sections
    // get no header, so three agents with one running give "Running" with count 1 and "Not
    // running" with count 2.
    for (Section section : {Section::Running, Section::Reattaching, Section::NotRunning}) {
        size_t count = 0;
        for (TreeNode* node : list)
            if (sectionOf(node) == section) ++count;
        if (count == 0) continue;
        FlatRow header;
        header.header = true;
        header.label = shared::Tr(section == Section::Running       ? "Running"
                                  : section == Section::Reattaching ? "Reattaching\u2026"
                                                                    : "Not running");
        header.section = section;
        header.count = count;
        // The gap separates a group from what precedes it, so the very first row gets none.
        header.gapAbove = rows.empty() ? 0 : 20;
        rows.push_back(header);
        for (TreeNode* node : list)
            if (sectionOf(node) == section) {
                FlatRow row;
                row.node = node;
                rows.push_back(row);
            }
    }
}

// A group header with its member rows; nothing for no members.
void ModernTree::AppendGroup(const wxString& label, Section section, const std::vector<TreeNode*>& members) {
    if (members.empty()) return;
    FlatRow header;
    header.header = true;
    header.label = label;
    header.section = section;
    header.count = members.size();
    header.gapAbove = rows.empty() ? 0 : 20;
    rows.push_back(header);
    for (TreeNode* node : members) {
        FlatRow row;
        row.node = node;
        rows.push_back(row);
    }
}

// A device terminal belongs to no project: its session is listed in every
// context, so that its terminal always has a row to come back to.
void ModernTree::AppendServerSessions() {
    std::vector<TreeNode*> members;
    for (TreeNode* node : serverSessions)
        if (!node->parent) members.push_back(node);
    AppendGroup(shared::Tr("Servers"), Section::Servers, members);
}

void ModernTree::AppendTerminals() {
    std::vector<TreeNode*> members;
    for (TreeNode* node : terminalSessions)
        if (node->parent == contextProject) members.push_back(node);
    AppendGroup(shared::Tr("Terminals"), Section::Terminals, members);
}

bool ModernTree::SectionOpen(TreeNode* agent) const {
    // Any openness above 0 keeps the rows in the list, so a closing section still has rows to draw
    // until it reaches 0.
    if (auto it = subagentSections.find(agent); it != subagentSections.end()) return it->second.openness > 0;
    return collapsedSubagents.count(agent) == 0;
}

// Runs after the listings, so subagents follow their agent in whichever context shows it. The new
// rows point into subagentLists, so a change to an agent's list has to be followed by a rebuild
// before those rows are used.
void ModernTree::InsertSubagentRows() {
    std::vector<FlatRow> out;
    out.reserve(rows.size());
    for (const FlatRow& row : rows) {
        out.push_back(row);
        if (row.header || !row.node) continue;
        auto it = subagentLists.find(row.node);
        if (it == subagentLists.end() || !SectionOpen(row.node)) continue;
        const auto& list = it->second;
        std::unordered_set<std::string> ids;
        for (const auto& v : list) ids.insert(v.id);
        std::vector<bool> placed(list.size(), false);
        std::function<void(size_t, int)> place = [&](size_t index, int level) {
            // Marking by index places each entry once, which also ends the recursion when parent
            // ids form a loop or ids repeat.
            if (placed[index]) return;
            placed[index] = true;
            FlatRow sub;
            sub.node = row.node;
            // Indentation stops five levels below the agent: with the agent at depth 0, a chain of
            // seven subagents gets depths 1, 2, 3, 4, 5, 5, 5.
            sub.depth = std::min(row.depth + 5, level);
            sub.subagent = &list[index];
            out.push_back(sub);
            for (size_t k = 0; k < list.size(); ++k)
                if (list[k].parentId == list[index].id) place(k, level + 1);
        };
        // Starts from entries whose parent is not in this list, so a subagent whose parent is
        // absent still appears at the first level.
        for (size_t k = 0; k < list.size(); ++k)
            if (!ids.count(list[k].parentId)) place(k, row.depth + 1);
        // Catches what no root reaches. If A and B name each other as parent, neither is a root,
        // so A is placed here at the first level with B beneath it.
        for (size_t k = 0; k < list.size(); ++k) place(k, row.depth + 1);
    }
    rows = std::move(out);
}

// Recreates all rows from the nodes and the per-node state. Anything that refers to rows by index,
// such as the hover, is reset first because the indices change.
void ModernTree::RebuildFlatList() {
    CloseSwipe();
    if (rowsInAnimation != -1) {
        animator->Stop(rowsInAnimation);
        rowsInAnimation = -1;
        // The entrance animation is cut short, and the earliest possible time marks the rows as
        // having appeared long ago.
        for (auto& [node, anim] : rowAnims) anim.appearAt = Clock::time_point::min();
    }
    hoverRow = -1;
    hoverLevels.clear();
    rows.clear();
    // The hovered row may be gone (a deleted agent, another project's rows):
    // its tooltip goes with the hover, and the next motion sets the right one.
    if (!GetToolTipText().empty()) UnsetToolTip();

    TreeNode* project = contextProject;
    const bool isProject = project && project->kind == ItemKind::Project;
    // With no project, the NoProjectFiles context adds no tree rows and ProjectFiles shows the
    // full tree. Servers and terminals are appended afterwards in every case.
    switch (displayContext) {
        case NavKind::NoProjectFiles:
            if (isProject)
                AppendFilesListing(project);
            else if (project)
                AppendFullListing(root.get(), 0);
            break;
        case NavKind::NoProjectAgents: break;
        case NavKind::ProjectFiles:
            if (isProject)
                AppendFilesListing(project);
            else
                AppendFullListing(root.get(), 0);
            break;
        case NavKind::ProjectAgents:
            if (!project)
                AppendFullListing(root.get(), 0);
            else
                AppendAgentGroups(project);
            break;
        default: AppendFullListing(root.get(), 0); break;
    }
    AppendServerSessions();
    AppendTerminals();
    InsertSubagentRows();

    // Tops are running sums, so this must follow the last insertion. Heights of 24, 40 and 24 give
    // tops 0, 24 and 64 and a virtual height of 88.
    int top = 0;
    for (FlatRow& row : rows) {
        row.top = top;
        top += RowHeight(row);
    }
    SetVirtualSize(GetClientSize().x, top);
    // The name editor and the selection are updated last, once the rows have their final
    // positions.
    PositionNameEditor();
    AnimateSelection(false);
}

}  // namespace ui
