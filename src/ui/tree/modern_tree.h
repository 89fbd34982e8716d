/*
 * Keeps two forms of the same data: the nodes, and `rows`, a flat list with one entry per listed
 * line. Hit testing and keyboard moves work on the flat list, so a change to what is open or
 * listed shows only after it is rebuilt. Input handlers turn a position into a row index, then
 * change state or call one of the owner's callbacks. Running marks, subagents, metadata and
 * animation levels live in sets and maps keyed by bare node pointers, so a node has to leave them
 * before it is freed.
 */
#pragma once

// The project tree of the sidebar: a custom-drawn, virtualised list of
// projects, files, agents, pipelines, terminals, server sessions and the
// subagents an agent spawned. It owns the project nodes and implements the
// services' TreeMutator.

#include "agents/domain/provider.h"
#include "agents/model/subagent_state.h"
#include "projects/model/tree_mutator.h"
#include "projects/model/tree_node.h"
#include "ui/animator.h"

#include <wx/datetime.h>
#include <wx/font.h>
#include <wx/graphics.h>
#include <wx/menu.h>
#include <wx/scrolwin.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ui {

// Display context of the sidebar and the tree.
enum class NavKind : std::int32_t {
    NoProjectFiles = 0,
    NoProjectAgents = 1,
    ProjectFiles = 2,
    ProjectAgents = 3,
    Servers = 4,
    AgentsView = 5,
};

// One lane of the animated "working" wave.
struct ActivityWaveLane {
    double phase = 0;  // turns
    int lane = 0;      // -1, 0 or +1
    double x = 0, width = 0, centreY = 0, height = 0;
};

void DrawActivityWave(wxGraphicsContext& gc, const ActivityWaveLane& lane, const wxColour& colour, double dotPhase,
                      double stroke, double opacity);

class ModernTree : public wxScrolledCanvas, public projects::model::TreeMutator {
public:
    using TreeNode = projects::model::TreeNode;
    using ItemKind = projects::model::ItemKind;
    using Clock = std::chrono::steady_clock;

    // On a header row with a project this decides what a click does: Files toggles the project in
    // openFileSections, Agents calls on_open_project when that is set, and the remaining cases
    // toggle it in openAgentSections.
    enum class Section : std::int32_t {
        None = 0,
        Agents = 1,
        Files = 2,
        Running = 3,
        NotRunning = 4,
        Terminals = 5,
        Servers = 6,
        Reattaching = 7,
    };

    // The model's record plus two moments on the steady clock, which a change of the wall clock
    // does not disturb. Both hold the clock's epoch until they are set.
    struct SubagentVisual : agents::model::Subagent {
        Clock::time_point appearedAt{};
        Clock::time_point statusSince{};
    };

    // One line of the list. A header row acts through `project` and `section`; a subagent row has
    // `subagent` set and its agent in `node`; otherwise the row stands for `node` itself. Because
    // `node` can be set on a subagent row too, handlers test `header` and `subagent` before
    // treating a row as the node's own.
    struct FlatRow {
        TreeNode* node = nullptr;
        int depth = 0;
        // In content pixels, so ScrollY() must be added to a client y before comparing. Rows have
        // to stay in ascending order of `top`, as RowIndexAtY does a binary search on it.
        int top = 0;
        bool header = false;
        wxString label;
        TreeNode* project = nullptr;
        Section section = Section::None;
        // Borrowed, and null except on subagent rows; a copied FlatRow still points to the same
        // record.
        const SubagentVisual* subagent = nullptr;
        size_t count = 0;
        int gapAbove = 0;
    };

    // Starts fully open, in step with collapsedSubagents, which lists only the agents whose
    // section is closed.
    struct SubagentSection {
        float openness = 1;
        float toggleShown = 1;
        // -1 stands for no animation, as in the tree's other animation ids.
        int animation = -1;
    };

    // Extra facts about an agent. In the tooltip an empty summary or branch, or an invalid date,
    // leaves its line out.
    struct AgentMetadata {
        wxString summary;
        wxDateTime updated;
        std::optional<agents::domain::Provider> provider;
        wxString description;
        wxString ticket;
        wxString branch;
    };

    struct RowAnim {
        float hover = 0;
        float press = 0;
        // 1 when the node is expanded, 0 when collapsed.
        float expand = 0;
        // The minimum lies before any reading of the clock, so an entry whose time was never set
        // does not look as if it were still to come. Compare it with the current time; subtracting
        // it would overflow.
        Clock::time_point appearAt = Clock::time_point::min();
    };

    explicit ModernTree(wxWindow* parent);
    ~ModernTree() override;

    // TreeMutator
    TreeNode* AddRoot(const std::string& label, ItemKind kind, const std::string& path) override;
    TreeNode* AddChild(TreeNode* parent, const std::string& label, ItemKind kind, const std::string& path) override;
    void Clear() override;
    void Rebuild() override;
    void BeginBatch() override;
    void EndBatch() override;
    void ExpandAll() override;
    void Select(TreeNode* node) override;
    TreeNode* FirstChildOfRoot() const override;
    void Remove(TreeNode* node) override;

    // Model operations of the owner.
    void SetDisplayContext(NavKind kind, TreeNode* project);
    void SetServerSessions(const std::vector<TreeNode*>& nodes);
    void SetTerminalSessions(const std::vector<TreeNode*>& nodes);
    bool IsTerminalSession(const TreeNode* node) const;
    bool HasTerminalSessions() const;
    bool HasServerSessions() const { return !serverSessions.empty(); }
    // Marks the agent running or not; either ends its re-attaching mark.
    void MarkAgentRunning(TreeNode* agent, bool running);
    // The agent's saved session is being attached again (its state is not
    // known yet): listed under "Reattaching…", not offered a launch.
    void MarkAgentReattaching(TreeNode* agent);
    bool IsReattaching(const TreeNode* node) const {
        // The cast only makes a key of the set's own type; the node is not changed. The other
        // const lookups here do the same.
        return reattachingAgents.count(const_cast<TreeNode*>(node)) > 0;
    }
    void MarkAgentActive(TreeNode* agent, bool active);
    void SetSubagents(TreeNode* agent, const std::vector<agents::model::Subagent>& list);
    // Returns copies of the model part only, without the view's two time stamps, so the result
    // does not depend on later changes to the tree's own list.
    std::vector<agents::model::Subagent> GetSubagents(TreeNode* agent) const;
    void ToggleSubagents(TreeNode* agent);
    float SubagentOpen(TreeNode* agent) const;
    bool HasWorkingSubagents() const;
    void SetAgentMetadata(TreeNode* agent, const wxString& summary, const wxDateTime& updated,
                          std::optional<agents::domain::Provider> provider, const wxString& description,
                          const wxString& ticket, const wxString& branch);
    void SetConnectedAgent(TreeNode* agent);
    bool RemoveAgent(TreeNode* agent);
    void RefreshNode(TreeNode* node);
    void RebuildFlatList();

    // Painting
    int RowHeight(const FlatRow& row) const;
    bool SetFont(const wxFont& font) override;
    void RefreshTheme();

    // Interaction
    void RevealSelection();
    void EnsureRowVisible(int index);
    int RowIndexAtY(int y) const;
    TreeNode* HitTest(int y) const;
    int SelectedRow() const;
    void RefreshRow(int index);
    wxRect ChevronRect(const FlatRow& row) const;
    wxRect LaunchRect(const FlatRow& row) const;
    wxRect AgentNameRect(const FlatRow& row) const;
    wxRect SubagentToggleRect(const FlatRow& row) const;
    wxRect SwipeDeleteRect(const FlatRow& row) const;
    int SwipeWidth() const;
    void BeginAgentRename(const FlatRow& row);
    void FinishAgentRename(bool commit, bool keepOpenOnFailure);
    void CloseSwipe();
    void SettleSwipe(bool open);
    int FindAgentRow(int start, int step, bool wrap) const;
    void SelectAgentRowFromKeyboard(int index);
    void ActivateSelectedAgent();
    void PopulateAgentMenu(wxMenu& menu, TreeNode* node);

    // Motion and scrollbar
    void AnimateSelection(bool animate);
    float AgentRowSelectionOpacity(const FlatRow& row) const;
    void AnimateHover();
    void StartPressFlash(TreeNode* node);
    void AnimateSubagentSection(TreeNode* agent);
    void AnimateRowsIn();
    bool AnyAnimating() const { return false; }
    bool Scrollable() const;
    wxRect ScrollTrackRect() const;
    // The place that matches the scroll offset. ScrollThumbRect() is where the thumb shows, which
    // can differ; a drag therefore records both and converts between them.
    wxRect LogicalScrollThumbRect() const;
    wxRect ScrollbarExclusionRect() const { return {}; }
    wxRect ScrollbarTargetRect() const { return LogicalScrollThumbRect(); }
    wxRect ScrollThumbRect() const;
    void UpdateScrollbarAvoidance();
    // Takes a logical top in client pixels, the measure of LogicalScrollThumbRect(), not the shown
    // one.
    void ScrollThumbTo(int thumbTop);
    wxRect RowHoverRect(const wxRect& rect) const;
    float AgentRowHover(float top, float height) const;
    wxRect AgentConnectionRect() const;
    float AgentConnectionHover() const { return AgentRowHover(connectionTop, connectionHeight); }
    bool PulseTimerRunning() const { return pulseTimer && pulseTimer->IsRunning(); }

    // Read access for owners and tests.
    const std::vector<FlatRow>& Rows() const { return rows; }
    TreeNode* Selected() const { return selected; }
    TreeNode* Connected() const { return connected; }
    TreeNode* Root() const { return root.get(); }
    NavKind DisplayContext() const { return displayContext; }
    bool IsRunning(const TreeNode* node) const { return runningAgents.count(const_cast<TreeNode*>(node)) > 0; }
    bool IsActive(const TreeNode* node) const { return activeAgents.count(const_cast<TreeNode*>(node)) > 0; }
    // Asked of the owner each time, since the tree keeps no mark of its own; false when no
    // callback is set.
    bool IsShared(TreeNode* node) const { return on_sharing_status && on_sharing_status(node); }
    bool SubagentsCollapsed(const TreeNode* node) const {
        return collapsedSubagents.count(const_cast<TreeNode*>(node)) > 0;
    }
    wxTextCtrl* NameEditor() const { return nameEditor; }
    TreeNode* SwipeNode() const { return swipeNode; }
    float SwipeOffset() const { return swipeOffset; }
    int HoverRow() const { return hoverRow; }
    float SelectionTop() const { return selectionTop; }
    float SelectionOpacity() const { return selectionOpacity; }
    float ThumbShownTop() const { return thumbShownTop; }
    int BatchDepth() const { return batchDepth; }
    const RowAnim* FindRowAnim(const TreeNode* node) const;
    // Handed out for changing as well as reading. After a change RebuildFlatList() must run, as
    // HandleRowClick does, or the rows still show the old state.
    std::unordered_set<TreeNode*>& OpenFileSections() { return openFileSections; }
    std::unordered_set<TreeNode*>& OpenAgentSections() { return openAgentSections; }

    // Callbacks of the owner.
    std::function<void(TreeNode*)> on_select;
    std::function<void(TreeNode*)> on_open_project;
    std::function<void(TreeNode*)> on_launch;
    // Also closes a terminal session: its row button, its menu entry and the Delete key all come
    // here.
    std::function<void(TreeNode*)> on_stop;
    // While this is empty no row can be swiped open.
    std::function<void(TreeNode*)> on_delete;
    // Also stands in for on_inspect_subagent when a subagent row is clicked and that callback is
    // empty.
    std::function<void(TreeNode*)> on_focus;
    std::function<void(TreeNode*)> on_configure;
    // Returns false to refuse the name. After Enter a refusal keeps the editor open; after a loss
    // of focus the editor closes anyway. With no callback, renaming in place does not start.
    std::function<bool(TreeNode*, const wxString&)> on_rename;
    std::function<void(TreeNode*, const std::string&)> on_inspect_subagent;
    std::function<void()> on_subagents_toggled;
    // Gets a project node from "New pipeline" and a pipeline node from "Run pipeline", so the
    // receiver has to look at the node's kind.
    std::function<void(TreeNode*)> on_pipeline;
    std::function<void(TreeNode*)> on_delete_pipeline;
    // Sharing an agent's terminal with a remote viewer: the menu's share
    // action, and whether the agent is shared now (its row shows so). The
    // owner repaints the row (RefreshNode) when that changes.
    std::function<void(TreeNode*)> on_share;
    std::function<bool(TreeNode*)> on_sharing_status;
    // The local environment of an agent row or of a project row.
    std::function<void(TreeNode*)> on_local_environment;
    std::function<void()> on_painted;
    // Draws over the finished rows (the owner's frame around the tree).
    std::function<void(wxDC&)> paint_over;

    // Event handlers (public so tests can drive them directly).
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeftDoubleClick(wxMouseEvent& event);
    void OnMouseWheel(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void OnMouseCaptureLost(wxMouseCaptureLostEvent& event);
    void OnRightDown(wxMouseEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnScroll(wxScrollWinEvent& event);
    void OnPulseTimer(wxTimerEvent& event);
    void HandleRowClick(wxMouseEvent& event);
    void UpdateHover(const wxPoint& point);

    // Menus are shown through this hook when set (tests answer menus here).
    std::function<void(wxMenu&, const wxPoint&)> popupMenuHook;

private:
    using Clock_ = Clock;
    TreeNode* MakeNode(TreeNode* parent, const std::string& label, ItemKind kind, const std::string& path);
    void AfterAdd();
    void AppendFilesListing(TreeNode* project);
    void AppendSubtree(TreeNode* node, int depth);
    void AppendFullListing(TreeNode* node, int depth);
    void AppendAgentGroups(TreeNode* project);
    void AppendGroup(const wxString& label, Section section, const std::vector<TreeNode*>& members);
    void AppendServerSessions();
    void AppendTerminals();
    void InsertSubagentRows();
    bool SectionOpen(TreeNode* agent) const;
    void StopPulseWhenIdle();
    void StartPulse();
    void CancelRename();
    void ForgetNode(TreeNode* node);
    // The connected agent takes precedence; the selection counts only while nothing is connected.
    TreeNode* Highlighted() const { return connected ? connected : selected; }
    int ScrollY() const;
    int VirtualHeight() const;
    int ListWidth() const;
    bool InTrack(const wxPoint& clientPoint) const;
    // True only for an agent directly below a project, not for a terminal session, and only while
    // on_delete is set.
    bool IsSwipeable(TreeNode* node) const;
    void PositionNameEditor();
    void ShowMenu(wxMenu& menu, const wxPoint& pos);
    wxString HoverTooltip(const FlatRow& row, const wxPoint& content, bool launchHover) const;

    // painting
    void DrawRow(wxDC& dc, const FlatRow& row, const RowAnim& anim, float appear);
    void DrawRowContent(wxDC& dc, const FlatRow& row, const RowAnim& anim, float appear);
    void DrawProjectRow(wxDC& dc, const FlatRow& row, const RowAnim& anim, int top, int alpha, bool selected);
    void DrawVirtualRow(wxDC& dc, const FlatRow& row, const RowAnim& anim, float appear);
    void DrawSubagent(wxDC& dc, const FlatRow& row);
    void DrawSubagentConnectors(wxDC& dc, wxGraphicsContext& gc, size_t first, size_t last);
    void DrawAgentDetails(wxDC& dc, const FlatRow& row, const RowAnim& anim, int y, int alpha, int tx,
                          const wxColour& labelColour);
    wxRect AgentIconRect(wxDC& dc, const FlatRow& row, int top) const;
    void DrawPhosphor(wxDC& dc, int codepoint, const wxPoint& at, const wxColour& colour, int size);
    void FillRowHover(wxDC& dc, const wxRect& rect, int alpha, float hover, float press);
    int ClipWidth() const;

    friend class ModernTreeAccess;

    // An unnamed Workspace node made by the constructor.
    std::unique_ptr<TreeNode> root;
    // A rebuild replaces the contents, so indices and references taken earlier no longer hold.
    // Code that calls out or rebuilds copies the row or its node first.
    std::vector<FlatRow> rows;
    TreeNode* selected = nullptr;
    TreeNode* connected = nullptr;
    // An index into `rows`, or -1 for none; hoverLaunch says whether the pointer is on that row's
    // launch button.
    int hoverRow = -1;
    bool hoverLaunch = false;
    NavKind displayContext = NavKind::NoProjectFiles;
    TreeNode* contextProject = nullptr;
    // Plain pointers, which do not own the nodes. A terminal session can be a node of kind Agent,
    // so handlers ask IsTerminalSession() before they take an agent-only path.
    std::vector<TreeNode*> serverSessions, terminalSessions;
    std::unordered_set<TreeNode*> runningAgents, activeAgents, reattachingAgents;
    std::unordered_map<TreeNode*, std::vector<SubagentVisual>> subagentLists;
    std::unordered_set<TreeNode*> collapsedSubagents;
    std::unordered_map<TreeNode*, SubagentSection> subagentSections;
    std::unordered_set<TreeNode*> openFileSections, openAgentSections;
    std::unordered_map<TreeNode*, AgentMetadata> agentMetadata;
    std::unordered_map<TreeNode*, RowAnim> rowAnims;
    int batchDepth = 0;
    bool rebuildPending = false;
    // Owned although it is a raw pointer: null while there is no timer, and stopped, unbound and
    // deleted by the destructor.
    wxTimer* pulseTimer = nullptr;
    int subagentRowsAnimation = -1;

    // input
    wxTextCtrl* nameEditor = nullptr;
    // Set and cleared together with nameEditor; the node whose label is being edited.
    TreeNode* renaming = nullptr;
    // The row being pressed, dragged or left open; it stays set after release while the delete
    // button shows.
    TreeNode* swipeNode = nullptr;
    // How far the row is open, in pixels from 0 to SwipeWidth(). swipePressOffset keeps the value
    // at the press, so that a drag continues from there.
    float swipeOffset = 0;
    float swipePressOffset = 0;
    wxPoint swipeStart;
    // Tracking lasts from press to release; horizontal turns true once the movement has proved to
    // be a swipe; the last records a press that began on the fully open delete button.
    bool swipeTracking = false, swipeHorizontal = false, swipePressOnDelete = false;
    int swipeAnimation = -1;
    bool draggingThumb = false;
    // Fixed when the thumb is grabbed: the pointer's distance below the thumb's shown top, then
    // the shown and the logical top that OnMotion measures from.
    int thumbGrabOffset = 0, thumbDragShownTop = 0, thumbDragLogicalTop = 0;

    // fonts
    wxFont headerFont, rowFont, smallFont, projectFont, agentNameFont, metaFont;
    int agentTitleHeight = 14;
    int metaLineHeight = 10;

    // motion
    float selectionTop = 0, selectionHeight = 0, selectionOpacity = 0;
    float connectionTop = 0, connectionHeight = 0, connectionOpacity = 0;
    int selectionAnimation = -1;
    std::unordered_map<int, float> hoverLevels;
    int hoverAnimation = -1;
    int pressAnimation = -1;
    TreeNode* flashNode = nullptr;
    int rowsInAnimation = -1;
    // Negative while there is no separate shown position; the thumb's rectangle is used instead.
    float thumbShownTop = -1;
    int thumbTargetTop = -1;
    int thumbAnimation = -1;

    std::unique_ptr<animation::Animator> animator;
    // Delayed callbacks hold a weak pointer to this and do nothing once it has expired. Being the
    // last member it is destroyed first, so they see the expiry before any other member is gone.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

// The letter shown for a project: the label without leading blanks, its
// first character upper-cased; "?" when nothing is left.
wxString ProjectInitial(const projects::model::TreeNode* node);

}  // namespace ui
