// The tree's construction and everything it does with mouse and keyboard:
// clicks, swipe to delete, hover and tooltips, menus, keys, inline rename.

#include "platform/native_looks.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/painting.h"
#include "ui/tree/modern_tree.h"

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/menu.h>

#include <algorithm>
#include <cmath>

namespace ui {

using projects::model::ItemKind;
using projects::model::TreeNode;

ModernTree::ModernTree(wxWindow* parent)
    : root(std::make_unique<TreeNode>("", ItemKind::Workspace, nullptr, "")) {
    // A transparent background style has to be chosen before the window exists, which is why the
    // base is default-constructed and Create() follows.
    SetBackgroundStyle(wxBG_STYLE_TRANSPARENT);
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
           wxVSCROLL | wxWANTS_CHARS | wxBORDER_NONE | wxCLIP_CHILDREN, "panel");
    SetBackgroundColour(wxColour(0, 0, 0, 0));
    // No horizontal scrolling, and vertical steps of 4 pixels; ScrollY() turns these units back
    // into pixels.
    SetScrollRate(0, 4);
    // The native bars stay hidden because the tree has a thumb of its own, while vertical
    // scrolling itself remains on.
    ShowScrollbars(wxSHOW_SB_NEVER, wxSHOW_SB_NEVER);
    EnableScrolling(false, true);

    Bind(wxEVT_PAINT, &ModernTree::OnPaint, this);
    Bind(wxEVT_MOUSEWHEEL, &ModernTree::OnMouseWheel, this);
    Bind(wxEVT_MOTION, &ModernTree::OnMotion, this);
    Bind(wxEVT_LEAVE_WINDOW, &ModernTree::OnLeave, this);
    Bind(wxEVT_LEFT_DOWN, &ModernTree::OnLeftDown, this);
    // wx sends this in place of the second press of a double click, so that press does not reach
    // OnLeftDown.
    Bind(wxEVT_LEFT_DCLICK, &ModernTree::OnLeftDoubleClick, this);
    Bind(wxEVT_LEFT_UP, &ModernTree::OnLeftUp, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &ModernTree::OnMouseCaptureLost, this);
    Bind(wxEVT_RIGHT_DOWN, &ModernTree::OnRightDown, this);
    Bind(wxEVT_KEY_DOWN, &ModernTree::OnKeyDown, this);
    Bind(wxEVT_SIZE, &ModernTree::OnSize, this);
    for (const auto& type : {wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP,
                             wxEVT_SCROLLWIN_LINEDOWN, wxEVT_SCROLLWIN_PAGEUP, wxEVT_SCROLLWIN_PAGEDOWN,
                             wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE})
        Bind(type, &ModernTree::OnScroll, this);

    // Runs before the animator exists, so SetFont and whatever it calls must cope with a null
    // animator.
    SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));
    animator = std::make_unique<animation::Animator>(this);
}

ModernTree::~ModernTree() {
    *alive = false;
    if (pulseTimer) {
        pulseTimer->Stop();
        // Needs the timer's id, so it has to come before the delete.
        Unbind(wxEVT_TIMER, &ModernTree::OnPulseTimer, this, pulseTimer->GetId());
        delete pulseTimer;
        pulseTimer = nullptr;
    }
    // Clears nameEditor while the tree is still whole; if the editor loses focus afterwards, its
    // handler finds no rename to finish.
    CancelRename();
    animator.reset();
}

// ---- geometry ----

int ModernTree::ScrollY() const {
    int x = 0, y = 0;
    GetViewStart(&x, &y);
    int ux = 0, uy = 0;
    GetScrollPixelsPerUnit(&ux, &uy);
    // The view start counts scroll units, not pixels: 25 units of 4 pixels are 100. A unit of 0 is
    // taken as 1.
    return y * std::max(uy, 1);
}

int ModernTree::VirtualHeight() const { return GetVirtualSize().y; }

// A view narrower than 14 or lower than 13 pixels has no scrollbar, however long the list. This
// keeps ListWidth() from going negative: 300 pixels leave 286 beside the track, while 10 pixels
// stay 10.
bool ModernTree::Scrollable() const {
    const wxSize c = GetClientSize();
    return c.x >= 14 && c.y >= 13 && c.y < VirtualHeight();
}

int ModernTree::ListWidth() const {
    const int w = GetClientSize().x;
    return Scrollable() ? w - 14 : w;
}

bool ModernTree::InTrack(const wxPoint& clientPoint) const { return ScrollTrackRect().Contains(clientPoint); }

bool ModernTree::IsSwipeable(TreeNode* node) const {
    return node && !IsTerminalSession(node) && node->kind == ItemKind::Agent && node->parent &&
           node->parent->kind == ItemKind::Project && on_delete;
}

// In content coordinates, like the other rectangles built from a row. Depth 2 gives x = 34, and
// the 16-pixel box is centred in the row's height.
wxRect ModernTree::ChevronRect(const FlatRow& row) const {
    return wxRect(row.depth * 14 + 6, row.top + (RowHeight(row) - 16) / 2, 16, 16);
}

// Centred on the title line, which begins 12 pixels below the row's top. With a title height of 14
// the button starts at 8 and ends at 30, so both have their middle at 19. It is measured from the
// full client width, not from ListWidth().
wxRect ModernTree::LaunchRect(const FlatRow& row) const {
    return wxRect(GetClientSize().x - 42, row.top + (agentTitleHeight - 22) / 2 + 12, 22, 22);
}

// Leaves 52 pixels free on either side. At width 300 and depth 1 the name runs from 66 to 248,
// clear of the launch button at 258; a narrow view gives width 0.
wxRect ModernTree::AgentNameRect(const FlatRow& row) const {
    const int d = row.depth * 14;
    return wxRect(d + 52, row.top + 12, std::max(0, GetClientSize().x - d - 104), agentTitleHeight);
}

wxRect ModernTree::SubagentToggleRect(const FlatRow& row) const {
    // The empty rectangle contains no point, so callers can test a hit on any row without checking
    // its kind first.
    if (row.header || row.subagent || !row.node || !subagentLists.count(row.node)) return {};
    const int d = row.depth * 14;
    return wxRect(d + 52, row.top + RowHeight(row) - 32, std::max(0, ListWidth() - d - 72), 24);
}

int ModernTree::SwipeWidth() const {
    wxClientDC dc(const_cast<ModernTree*>(this));
    dc.SetFont(smallFont);
    // The label's width plus 40, but at most half the view: a label of 80 gives 120 pixels, or 100
    // in a view 200 wide.
    return std::min(dc.GetTextExtent(shared::Tr("Delete agent")).x + 40, GetClientSize().x / 2);
}

// Grows leftward from the list's right edge as the row opens; at offset 0 it has no width and
// cannot be hit.
wxRect ModernTree::SwipeDeleteRect(const FlatRow& row) const {
    const int s = static_cast<int>(std::lround(swipeOffset));
    return wxRect(ListWidth() - s, row.top + 2, s, RowHeight(row) - 4);
}

// Takes a content y. The search finds the first row that starts below y and steps back one. With
// rows of height 30 at 0, 30 and 70, y = 45 gives row 1, while y = 65 also steps back to row 1 but
// lies past its end at 60, so the gap gives -1.
int ModernTree::RowIndexAtY(int y) const {
    if (y < 0 || rows.empty()) return -1;
    auto it = std::upper_bound(rows.begin(), rows.end(), y, [](int v, const FlatRow& r) { return v < r.top; });
    if (it == rows.begin()) return -1;
    --it;
    if (y >= it->top + RowHeight(*it)) return -1;
    return static_cast<int>(it - rows.begin());
}

TreeNode* ModernTree::HitTest(int y) const {
    const int index = RowIndexAtY(y);
    return index < 0 ? nullptr : rows[index].node;
}

// Also -1 when the selected node exists but has no row, for example below a collapsed parent.
int ModernTree::SelectedRow() const {
    if (!selected) return -1;
    for (size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].header && rows[i].node == selected) return static_cast<int>(i);
    return -1;
}

void ModernTree::RefreshRow(int index) {
    // Callers pass an old hover index without checking it, so -1 and indices past the end are
    // ignored.
    if (index < 0 || index >= static_cast<int>(rows.size())) return;
    const FlatRow& row = rows[index];
    RefreshRect(wxRect(0, row.top - ScrollY(), GetClientSize().x, RowHeight(row)), false);
}

const ModernTree::RowAnim* ModernTree::FindRowAnim(const TreeNode* node) const {
    auto it = rowAnims.find(const_cast<TreeNode*>(node));
    // The pointer survives later insertions, since unordered_map does not move its elements, but
    // not the removal of this entry.
    return it == rowAnims.end() ? nullptr : &it->second;
}

// ---- swipe ----

void ModernTree::CloseSwipe() {
    // Puts the whole gesture back to rest and can be called when nothing is open. It forgets
    // swipeNode and the press values, so a caller that still needs them must copy them first.
    if (animator) animator->Stop(swipeAnimation);
    swipeAnimation = -1;
    swipeNode = nullptr;
    swipeOffset = 0;
    swipePressOnDelete = swipeTracking = swipeHorizontal = false;
    // Swipe and thumb drag share the one mouse capture; during a thumb drag it has to stay.
    if (HasCapture() && !draggingThumb) ReleaseMouse();
    Refresh();
}

// Moves from the present offset, not from an end, so a row let go halfway does not jump. With a
// target of 120 and a start at 30, progress 0.5 gives 75.
void ModernTree::SettleSwipe(bool open) {
    animator->Stop(swipeAnimation);
    const float from = swipeOffset;
    const float to = open ? static_cast<float>(SwipeWidth()) : 0.0f;
    std::weak_ptr<bool> weak = alive;
    swipeAnimation = animator->Start(
        PrefersReducedMotion() ? 0 : 180,
        [this, weak, from, to](float t) {
            if (weak.expired()) return;
            swipeOffset = from + (to - from) * t;
            Refresh();
            if (t >= 1) {
                swipeAnimation = -1;
                // The node is let go only when the row has fully closed, so that it remains the
                // swiped row while it slides back.
                if (to == 0) swipeNode = nullptr;
            }
        },
        animation::Animator::EaseOutCubic);
}

// ---- mouse ----

void ModernTree::OnLeftDown(wxMouseEvent& event) {
    // A press on a swipeable row is not yet a click: it is held, with the mouse captured, until
    // OnLeftUp knows whether it was a click, a swipe or a delete. Other presses are handled at
    // once. The subagent toggle is tested first because it lies inside a swipeable row.
    const wxPoint client = event.GetPosition();
    // Rows are laid out in content coordinates, the scroll track in client ones, so both points
    // are needed.
    const wxPoint p(client.x, client.y + ScrollY());
    const int index = RowIndexAtY(p.y);
    if (index >= 0) {
        const FlatRow& row = rows[index];
        const bool inTrack = InTrack(client);
        if (!inTrack && SubagentToggleRect(row).Contains(p)) {
            ToggleSubagents(row.node);
            return;
        }
        if (row.subagent && !inTrack) {
            if (on_inspect_subagent) {
                // The call is posted to run after this handler. By then `rows` may have been
                // rebuilt, so node, id and callback are copied rather than reached through the
                // row.
                auto callback = on_inspect_subagent;
                TreeNode* node = row.node;
                std::string id = row.subagent->id;
                CallAfter([callback, node, id] { callback(node, id); });
            } else if (on_focus) {
                auto callback = on_focus;
                callback(row.node);
            }
            return;
        }
        // While a name is being edited the swipe is left out and the press goes straight to
        // HandleRowClick.
        if (!nameEditor && client.x < ListWidth() && !inTrack && IsSwipeable(row.node)) {
            bool launch = false;
            if (row.node != swipeNode) {
                // A press on the launch button of a row that is not open skips the gesture and
                // acts on the press itself.
                if (LaunchRect(row).Contains(p))
                    launch = true;
                else
                    CloseSwipe();
            }
            if (!launch) {
                // Stops a running slide but keeps its offset: a row caught at 45 pixels and
                // dragged 20 to the left goes on to 65.
                animator->Stop(swipeAnimation);
                swipeAnimation = -1;
                swipeNode = row.node;
                swipeStart = client;
                swipePressOffset = swipeOffset;
                swipeTracking = true;
                // Armed only if the row was fully open, give or take a pixel, when pressed;
                // OnLeftUp then also wants the release on the button.
                swipePressOnDelete = swipeOffset >= SwipeWidth() - 1 && SwipeDeleteRect(row).Contains(p);
                SetFocus();
                // With the capture, motion and release still arrive when the pointer leaves the
                // tree.
                if (!HasCapture()) CaptureMouse();
                return;
            }
        }
    }
    CloseSwipe();
    HandleRowClick(event);
}

void ModernTree::HandleRowClick(wxMouseEvent& event) {
    // OnLeftUp also calls this with an event it builds itself, filled with nothing but a position,
    // so no other field of the event may be relied on here.
    const wxPoint client = event.GetPosition();
    if (client.y < 0) return;
    SetFocus();
    if (InTrack(client)) {
        UpdateHover(client);
        const wxRect thumb = ScrollThumbRect();
        if (thumb.Contains(client)) {
            draggingThumb = true;
            animator->Stop(thumbAnimation);
            thumbAnimation = -1;
            // The drag starts from the thumb as shown, which may differ from its logical place;
            // both tops are kept for OnMotion. A thumb shown at 50 and pressed at 58 gives a grab
            // offset of 8.
            thumbDragShownTop = thumbShownTop >= 0 ? static_cast<int>(std::lround(thumbShownTop)) : thumb.y;
            thumbDragLogicalTop = LogicalScrollThumbRect().y;
            thumbGrabOffset = client.y - thumbDragShownTop;
            if (!HasCapture()) CaptureMouse();
        } else {
            // A press beside the thumb centres it on the pointer: at y = 200 a thumb of 40 pixels
            // gets top 180.
            ScrollThumbTo(client.y - LogicalScrollThumbRect().height / 2);
        }
        return;
    }
    const wxPoint p(client.x, client.y + ScrollY());
    if (client.x >= ListWidth() || client.x < 0) return;
    const int index = RowIndexAtY(p.y);
    if (index < 0) return;
    // A copy, because the callbacks and RebuildFlatList() below can replace `rows` while the row
    // is still in use.
    const FlatRow row = rows[index];
    if (row.subagent) {
        if (on_inspect_subagent) {
            // Copied before the call, here and in the other handlers, so that the function stays
            // alive even if it clears or replaces the member it came from.
            auto callback = on_inspect_subagent;
            callback(row.node, row.subagent->id);
        } else if (on_focus) {
            auto callback = on_focus;
            callback(row.node);
        }
        return;
    }
    if (row.header) {
        if (!row.project) return;
        // Without on_open_project an Agents header falls through and toggles its section like the
        // others.
        if (row.section == Section::Agents && on_open_project) {
            StartPressFlash(row.project);
            auto callback = on_open_project;
            callback(row.project);
            return;
        }
        auto& set = row.section == Section::Files ? openFileSections : openAgentSections;
        // erase() returns 0 if the project was not in the set, and only then is it inserted, so
        // the two calls make a toggle.
        if (!set.erase(row.project)) set.insert(row.project);
        StartPressFlash(row.project);
        RebuildFlatList();
        Refresh();
        return;
    }
    TreeNode* node = row.node;
    if (!node) return;
    // An agent being attached again can be neither launched nor stopped, so a press on its button
    // counts as a press on the row.
    if (node->kind == ItemKind::Agent && LaunchRect(row).Contains(p) && !reattachingAgents.count(node)) {
        if (IsTerminalSession(node) || runningAgents.count(node)) {
            if (on_stop) {
                auto callback = on_stop;
                callback(node);
            }
        } else if (on_launch) {
            auto callback = on_launch;
            callback(node);
        }
        return;
    }
    // A project opens and closes only by its chevron; another node with children does so anywhere
    // on its row. Either way the click goes on to select the node.
    if (!node->children.empty() && !(node->kind == ItemKind::Project && !ChevronRect(row).Contains(p))) {
        node->expanded = !node->expanded;
        RebuildFlatList();
        // Sets the levels straight to their end values, so the chevron does not animate from its
        // old state.
        if (auto it = rowAnims.find(node); it != rowAnims.end()) {
            it->second.hover = 0;
            it->second.expand = node->expanded ? 1 : 0;
        }
        Refresh();
    }
    StartPressFlash(node);
    // An agent that is already selected skips Select(), but on_select still runs, so the owner
    // hears of the repeated click.
    if (node != selected || node->kind != ItemKind::Agent) {
        Select(node);
    } else if (on_select) {
        auto callback = on_select;
        callback(node);
    }
}

void ModernTree::OnMotion(wxMouseEvent& event) {
    const wxPoint pos = event.GetPosition();
    if (swipeTracking) {
        // Positive to the left, the direction that opens the row.
        const int dx = swipeStart.x - pos.x;
        const int adx = std::abs(dx), ady = std::abs(pos.y - swipeStart.y);
        if (!swipeHorizontal) {
            // The axis is settled after 9 pixels. Moving 4 across and 12 down drops the gesture,
            // 10 across and 4 down makes it a swipe, and 6 across and 5 down leaves it open.
            // Dropping it also ends tracking, so the later release does nothing.
            if (ady >= 9 && ady > adx) {
                CloseSwipe();
                return;
            }
            if (adx < 9 || adx <= ady) return;
            swipeHorizontal = true;
        }
        swipeOffset = std::clamp(swipePressOffset + dx, 0.0f, static_cast<float>(SwipeWidth()));
        Refresh();
        return;
    }
    if (draggingThumb) {
        if (!Scrollable()) return;
        const int L = LogicalScrollThumbRect().height;
        // The thumb keeps 6 pixels clear at both ends of the track.
        const int maxTop = GetClientSize().y - L - 6;
        const int wanted = pos.y - thumbGrabOffset;
        const int top = wanted < 6 ? 6 : std::min(wanted, maxTop);
        int shownRange, logicalRange;
        // Shown and logical top may differ at the grab, so the way up and the way down are scaled
        // separately; the thumb does not jump and both ends stay within reach. With shown 100,
        // logical 80 and maxTop 206, a drag to 153 is half of 106, hence 80 + 63 = 143; a drag to
        // 206 gives 206, and one to 6 gives 6.
        if (top < thumbDragShownTop) {
            shownRange = thumbDragShownTop - 6;
            logicalRange = thumbDragLogicalTop - 6;
        } else {
            shownRange = maxTop - thumbDragShownTop;
            logicalRange = maxTop - thumbDragLogicalTop;
        }
        // A thumb grabbed at the very end has no range left; the fraction 0 avoids a division by
        // zero.
        const double fraction = shownRange < 1 ? 0.0 : static_cast<double>(top - thumbDragShownTop) / shownRange;
        thumbShownTop = static_cast<float>(top);
        ScrollThumbTo(static_cast<int>(std::lround(thumbDragLogicalTop + fraction * logicalRange)));
        return;
    }
    SetCursor(InTrack(pos) ? wxCursor(wxCURSOR_SIZENS) : wxNullCursor);
    UpdateHover(pos);
}

void ModernTree::OnLeftUp(wxMouseEvent& event) {
    if (swipeTracking) {
        swipeTracking = false;
        if (HasCapture()) ReleaseMouse();
        if (swipeHorizontal) {
            swipeHorizontal = false;
            // Opens from 40 per cent of the full width: of 120 pixels, 48 or more stay open and
            // less slides shut.
            SettleSwipe(swipeOffset >= 0.4f * SwipeWidth());
            return;
        }
        const wxPoint client = event.GetPosition();
        const int index = RowIndexAtY(client.y + ScrollY());
        const bool deleteHit = swipePressOnDelete && index >= 0 && rows[index].node == swipeNode &&
                               SwipeDeleteRect(rows[index]).Contains(wxPoint(client.x, client.y + ScrollY()));
        // Copied because CloseSwipe() resets these fields.
        TreeNode* node = swipeNode;
        const float press = swipePressOffset;
        const wxPoint start = swipeStart;
        CloseSwipe();
        if (deleteHit) {
            if (on_delete) {
                auto callback = on_delete;
                callback(node);
            }
        } else if (index >= 0 && press <= 0 && rows[index].node == node) {
            wxMouseEvent click(wxEVT_LEFT_DOWN);
            // Uses the point of the press, not of the release, so a few pixels of drift do not
            // change which part of the row was hit.
            click.SetPosition(start);
            HandleRowClick(click);
        }
        return;
    }
    if (draggingThumb) {
        draggingThumb = false;
        if (HasCapture()) ReleaseMouse();
        UpdateScrollbarAvoidance();
    }
}

void ModernTree::OnLeftDoubleClick(wxMouseEvent& event) {
    CloseSwipe();
    const wxPoint client = event.GetPosition();
    if (client.x < 0 || client.x >= ListWidth() || client.y < 0) return;
    const wxPoint p(client.x, client.y + ScrollY());
    const int index = RowIndexAtY(p.y);
    if (index < 0) return;
    const FlatRow& row = rows[index];
    // Only an agent's own row can be renamed; a subagent row carries the agent as its node as
    // well, hence the separate test.
    if (row.header || row.subagent || !row.node || row.node->kind != ItemKind::Agent) return;
    wxRect name = AgentNameRect(row);
    // Makes the target 4 pixels taller above and below the text.
    name.Inflate(0, 4);
    if (name.Contains(p)) BeginAgentRename(row);
}

void ModernTree::OnMouseWheel(wxMouseEvent& event) {
    if (event.GetWheelAxis() == wxMOUSE_WHEEL_HORIZONTAL) {
        const wxPoint client = event.GetPosition();
        const int index = client.y >= 0 ? RowIndexAtY(client.y + ScrollY()) : -1;
        // Sideways scrolling opens or closes the delete button, chosen by the sign of the rotation
        // alone. Each event starts the slide again from the current offset.
        if (index >= 0 && !nameEditor && !rows[index].subagent && IsSwipeable(rows[index].node)) {
            if (rows[index].node != swipeNode) CloseSwipe();
            swipeNode = rows[index].node;
            SettleSwipe(event.GetWheelRotation() > 0);
        }
        return;
    }
    CloseSwipe();
    // Lets the base class do the vertical scrolling; horizontal events return before this and
    // scroll nothing.
    event.Skip();
}

void ModernTree::OnLeave(wxMouseEvent&) {
    // A thumb drag goes on outside the window thanks to the capture, so the hover state is left
    // alone.
    if (draggingThumb) return;
    const int old = hoverRow;
    hoverRow = -1;
    hoverLaunch = false;
    AnimateHover();
    RefreshRow(old);
}

void ModernTree::OnMouseCaptureLost(wxMouseCaptureLostEvent&) {
    // The capture is already gone here, so the state of both gestures has to be reset without
    // waiting for a release.
    CloseSwipe();
    draggingThumb = false;
    UpdateScrollbarAvoidance();
}

wxString ModernTree::HoverTooltip(const FlatRow& row, const wxPoint& p, bool launchHover) const {
    // The button comes first because it lies inside the agent's row, whose tip would otherwise
    // win. An agent's button gives an empty text, which removes the tip.
    if (launchHover) return IsTerminalSession(row.node) ? shared::Tr("Close terminal") : wxString();
    if (SubagentToggleRect(row).Contains(p))
        return shared::Tr(collapsedSubagents.count(row.node) ? "Expand subagents" : "Collapse subagents");
    if (row.subagent)
        return wxString::FromUTF8(row.subagent->label) + "\n" + wxString::FromUTF8(row.subagent->detail) + "\n" +
               wxString::FromUTF8(row.subagent->model);
    // Reads the node unchecked: UpdateHover calls this only for rows that have one.
    if (!row.header && row.node->kind == ItemKind::Agent) {
        wxString text = wxString::FromUTF8(row.node->label);
        if (IsShared(row.node)) text += "\n" + shared::Tr("Shared with a remote server");
        if (auto it = agentMetadata.find(row.node); it != agentMetadata.end()) {
            const AgentMetadata& m = it->second;
            if (!m.summary.empty()) text += "\n" + m.summary;
            if (!m.branch.empty()) text += "\n" + m.branch;
            if (m.updated.IsValid()) text += "\n" + m.updated.Format("%Y-%m-%d %H:%M");
        }
        return text;
    }
    return wxString();
}

void ModernTree::UpdateHover(const wxPoint& point) {
    int index = -1;
    bool launch = false;
    wxString tip;
    const wxPoint p(point.x, point.y + ScrollY());
    // Points left of the list, above it, or on the scroll track hit no row, which clears the
    // hover.
    const int rowIndex = (point.x >= 0 && point.x < ListWidth() && point.y >= 0) ? RowIndexAtY(p.y) : -1;
    if (rowIndex >= 0 && rows[rowIndex].node) {
        const FlatRow& row = rows[rowIndex];
        index = rowIndex;
        launch = !row.header && !row.subagent && row.node->kind == ItemKind::Agent && LaunchRect(row).Contains(p);
        tip = HoverTooltip(row, p, launch);
    }
    // Touched only when the text changes, so moving within a row does not set the same tip again.
    if (GetToolTipText() != tip) {
        if (tip.empty())
            UnsetToolTip();
        else
            SetToolTip(tip);
    }
    // Moving on or off the launch button counts as a change even within one row. The old and the
    // new row are both repainted.
    if (index != hoverRow || launch != hoverLaunch) {
        const int old = hoverRow;
        hoverRow = index;
        hoverLaunch = launch;
        AnimateHover();
        RefreshRow(old);
        RefreshRow(index);
    }
}

// ---- menus ----

void ModernTree::ShowMenu(wxMenu& menu, const wxPoint& pos) {
    if (popupMenuHook) {
        popupMenuHook(menu, pos);
        return;
    }
    // Returns only after the menu has closed, so the caller can keep the menu on its stack.
    PopupMenu(&menu, pos);
}

namespace {

void AddAction(wxMenu& menu, const wxString& label, std::function<void()> action, bool enabled = true) {
    // wxID_ANY gives each item a fresh id, and the handler is bound to the menu under that id, so
    // it goes away with the menu.
    wxMenuItem* item = menu.Append(wxID_ANY, label);
    item->Enable(enabled);
    menu.Bind(
        wxEVT_MENU, [action](wxCommandEvent&) { action(); }, item->GetId());
}

}  // namespace

void ModernTree::PopulateAgentMenu(wxMenu& menu, TreeNode* node) {
    // Takes a pointer to the callback member, so the callback is looked up when the entry is
    // chosen, not when the menu is built; an empty one does nothing.
    auto call = [this](std::function<void(TreeNode*)> ModernTree::* member, TreeNode* n) {
        return [this, member, n] {
            if (auto callback = this->*member) callback(n);
        };
    };
    if (IsTerminalSession(node)) {
        AddAction(menu, shared::Tr("Open terminal"), call(&ModernTree::on_focus, node));
        AddAction(menu, shared::Tr("Close terminal"), call(&ModernTree::on_stop, node));
        return;
    }
    if (subagentLists.count(node)) {
        AddAction(menu, shared::Tr(collapsedSubagents.count(node) ? "Expand subagents" : "Collapse subagents"),
                  [this, node] { ToggleSubagents(node); });
        menu.AppendSeparator();
    }
    const bool running = runningAgents.count(node) > 0;
    // An agent being attached again counts as shown, so it is offered its terminal and not a
    // second launch. "Stop agent" stays disabled until it runs.
    const bool shown = running || reattachingAgents.count(node) > 0;
    AddAction(menu, shared::Tr(shown ? "Open terminal" : "Launch agent"), [this, node, shown] {
        // Asks again, since the state may have changed while the menu was open: if the agent has
        // started meanwhile, the entry focuses it instead of launching it twice.
        if (!shown && !runningAgents.count(node) && !reattachingAgents.count(node)) {
            if (auto callback = on_launch) callback(node);
        } else if (auto callback = on_focus) {
            callback(node);
        }
    });
    AddAction(menu, shared::Tr("Stop agent"), call(&ModernTree::on_stop, node), running);
    if (on_share)
        AddAction(menu, shared::Tr(IsShared(node) ? "Disconnect remote" : "Go remote\u2026"),
                  call(&ModernTree::on_share, node));
    menu.AppendSeparator();
    // The text after the tab is only displayed as the shortcut; OnKeyDown handles the key itself.
    AddAction(menu, shared::Tr("Configure agent\u2026") + "\tF2", call(&ModernTree::on_configure, node));
    if (on_local_environment)
        AddAction(menu, shared::Tr("Local environment \u00B7 Beta\u2026"),
                  call(&ModernTree::on_local_environment, node));
    if (node->parent) {
        menu.AppendSeparator();
        AddAction(menu, shared::Tr("Delete agent\u2026"), call(&ModernTree::on_delete, node));
    }
}

void ModernTree::OnRightDown(wxMouseEvent& event) {
    CloseSwipe();
    const wxPoint client = event.GetPosition();
    if (client.x < 0 || client.x >= ListWidth() || client.y < 0) return;
    const int index = RowIndexAtY(client.y + ScrollY());
    if (index < 0 || !rows[index].node) return;
    // A copy, since an action chosen in the menu can rebuild `rows`.
    const FlatRow row = rows[index];
    wxMenu menu;
    TreeNode* node = row.node;
    if (row.subagent) {
        AddAction(menu, shared::Tr("Collapse subagents"), [this, node] { ToggleSubagents(node); });
    } else if (node->kind == ItemKind::Project) {
        AddAction(menu, shared::Tr("New pipeline\u2026"), [this, node] {
            if (auto callback = on_pipeline) callback(node);
        });
        if (auto callback = on_local_environment)
            AddAction(menu, shared::Tr("Local environment \u00B7 Beta\u2026"), [callback, node] { callback(node); });
    } else if (node->kind == ItemKind::Agent) {
        PopulateAgentMenu(menu, node);
    } else if (node->kind == ItemKind::Pipeline) {
        AddAction(menu, shared::Tr("Run pipeline"), [this, node] {
            if (auto callback = on_pipeline) callback(node);
        });
        menu.AppendSeparator();
        AddAction(menu, shared::Tr("Delete pipeline"), [this, node] {
            if (auto callback = on_delete_pipeline) callback(node);
        });
    } else {
        return;
    }
    ShowMenu(menu, client);
}

// ---- keyboard ----

int ModernTree::FindAgentRow(int start, int step, bool wrap) const {
    // Looks at no more than n rows, so wrapping ends even without an agent. `start` may lie just
    // outside the list: with 5 rows and wrap, start 5 going down continues at 0, and start -1
    // going up at 4. Without wrap such a start gives -1.
    const int n = static_cast<int>(rows.size());
    if (step == 0 || n == 0) return -1;
    auto isAgent = [&](int i) {
        return !rows[i].header && !rows[i].subagent && rows[i].node && rows[i].node->kind == ItemKind::Agent;
    };
    int i = start;
    for (int k = 0; k < n; ++k) {
        if (wrap) {
            if (i < 0 || i >= n) i = step <= 0 ? n - 1 : 0;
        } else if (i < 0 || i >= n) {
            return -1;
        }
        if (isAgent(i)) return i;
        i += step;
    }
    return -1;
}

void ModernTree::SelectAgentRowFromKeyboard(int index) {
    // Accepts the -1 of a failed FindAgentRow and does nothing, so most callers pass its result
    // straight in.
    if (index < 0 || index >= static_cast<int>(rows.size()) || !rows[index].node ||
        rows[index].node->kind != ItemKind::Agent)
        return;
    TreeNode* old = selected;
    selected = rows[index].node;
    // Drops the mouse hover, so that only the row chosen by key stands out.
    hoverRow = -1;
    hoverLaunch = false;
    AnimateHover();
    AnimateSelection(true);
    RefreshNode(old);
    EnsureRowVisible(index);
    RefreshNode(selected);
    // Paints the new selection at once, before on_select runs, so a slow callback does not hold it
    // back.
    Update();
    if (on_select) {
        auto callback = on_select;
        callback(selected);
    }
}

void ModernTree::ActivateSelectedAgent() {
    const int index = SelectedRow();
    if (index < 0) return;
    TreeNode* node = rows[index].node;
    if (node->kind != ItemKind::Agent) return;
    StartPressFlash(node);
    // Unlike the button on the row, the keyboard does not stop a running agent; it brings its
    // terminal to the front through on_focus.
    if (IsTerminalSession(node) || runningAgents.count(node) || reattachingAgents.count(node)) {
        if (auto callback = on_focus) callback(node);
    } else if (auto callback = on_launch) {
        callback(node);
    }
}

void ModernTree::OnKeyDown(wxKeyEvent& event) {
    // Keys with a modifier are passed on, so shortcuts of the surrounding window still work.
    if (event.GetModifiers() != wxMOD_NONE) {
        event.Skip();
        return;
    }
    const int key = event.GetKeyCode();
    if (key == WXK_ESCAPE && swipeNode) {
        CloseSwipe();
        return;
    }
    // Left closes and Right opens the subagent list. The key is used up even if the list is
    // already in that state; for nodes without subagents it falls through and is passed on.
    if ((key == WXK_LEFT || key == WXK_RIGHT) && selected && subagentLists.count(selected)) {
        const bool open = collapsedSubagents.count(selected) == 0;
        if ((key == WXK_LEFT && open) || (key == WXK_RIGHT && !open)) ToggleSubagents(selected);
        return;
    }
    CloseSwipe();
    const int n = static_cast<int>(rows.size());
    const int current = SelectedRow();
    switch (key) {
        case WXK_RETURN:
        case WXK_SPACE:
        case WXK_NUMPAD_ENTER: ActivateSelectedAgent(); return;
        case WXK_UP:
        case WXK_DOWN: {
            const int step = key == WXK_UP ? -1 : 1;
            // With no selected row, Up starts at the last row and Down at the first.
            const int start = current >= 0 ? current + step : (step < 0 ? n - 1 : 0);
            SelectAgentRowFromKeyboard(FindAgentRow(start, step, true));
            return;
        }
        case WXK_HOME:
        case WXK_END: {
            const int found = key == WXK_HOME ? FindAgentRow(0, 1, false) : FindAgentRow(n - 1, -1, false);
            if (found >= 0) SelectAgentRowFromKeyboard(found);
            return;
        }
        case WXK_PAGEUP:
        case WXK_PAGEDOWN: {
            const int step = key == WXK_PAGEUP ? -1 : 1;
            if (current < 0) {
                SelectAgentRowFromKeyboard(FindAgentRow(step < 0 ? n - 1 : 0, step, false));
                return;
            }
            // A page is the view less one row, at least 1 pixel: in a view of 400 with a row of 40
            // at top 100, Page Down aims at 460.
            int diff = GetClientSize().y - RowHeight(rows[current]);
            if (diff < 2) diff = 1;
            const int y = rows[current].top + step * std::max(1, diff);
            int start = RowIndexAtY(std::max(y, 0));
            // A target in a gap or past the end has no row, so the search starts at the end of the
            // list in the direction of travel.
            if (start < 0) start = step > 0 ? n - 1 : 0;
            int found = FindAgentRow(start, step, false);
            // If no agent lies further on, the nearest one back from the target is taken.
            if (found < 0) found = FindAgentRow(start, -step, false);
            SelectAgentRowFromKeyboard(found);
            return;
        }
        case WXK_F2:
            if (current >= 0 && selected->kind == ItemKind::Agent && !IsTerminalSession(selected))
                if (auto callback = on_configure) callback(selected);
            return;
        case WXK_DELETE:
        case WXK_BACK:
            // A selection that has no row is left alone, so the key cannot delete something that
            // is not listed.
            if (current >= 0) {
                if (IsTerminalSession(selected)) {
                    if (auto callback = on_stop) callback(selected);
                } else if (selected->kind == ItemKind::Agent && selected->parent) {
                    if (auto callback = on_delete) callback(selected);
                }
            }
            return;
        default: event.Skip(); return;
    }
}

// ---- scrolling into view ----

void ModernTree::RevealSelection() {
    const int index = SelectedRow();
    if (index >= 0) EnsureRowVisible(index);
}

void ModernTree::EnsureRowVisible(int index) {
    if (index < 0 || index >= static_cast<int>(rows.size())) return;
    int ux = 0, uy = 0;
    GetScrollPixelsPerUnit(&ux, &uy);
    const int u = std::max(uy, 1);
    const int v = ScrollY();
    const int H = GetClientSize().y;
    const int t = rows[index].top, h = RowHeight(rows[index]);
    if (t >= v && t + h <= v + H) return;
    // Scrolls as little as needed: a row below the view is aligned to its bottom edge, a row above
    // to its top edge.
    const int target = t >= v ? t + h - H : t;
    if (target == v) return;
    int x = 0, y = 0;
    GetViewStart(&x, &y);
    // Rounds up to whole units so that the bottom of a row is not cut off. In a view of 300 a row
    // ending at 402 needs 102 pixels, which become 26 units of 4, or 104.
    Scroll(x, target + u < 2 ? 0 : (target + u - 1) / u);
    Refresh();
}

// ---- rename ----

void ModernTree::BeginAgentRename(const FlatRow& row) {
    if (!on_rename || !row.node || IsTerminalSession(row.node)) return;
    // Kept before the calls below, because `row` may refer into `rows` and finishing an earlier
    // rename or selecting can change that list.
    TreeNode* node = row.node;
    FinishAgentRename(true, false);
    if (node != selected) Select(node);
    renaming = node;
    nameEditor = new wxTextCtrl(this, wxID_ANY, wxString::FromUTF8(node->label), wxDefaultPosition, wxDefaultSize,
                                wxTE_PROCESS_ENTER | wxBORDER_NONE, wxDefaultValidator, shared::Tr("Agent name"));
    nameEditor->SetToolTip(shared::Tr("Enter to save \u00B7 Escape to cancel"));
    nameEditor->SetFont(agentNameFont);
    nameEditor->SetForegroundColour(shared::currentTheme.text);
    wxColour fill = HoverFillColour(true);
    // The hover colour made opaque, so that the label underneath does not show through the editor.
    nameEditor->SetBackgroundColour(wxColour(fill.Red(), fill.Green(), fill.Blue(), 255));
    nameEditor->SetMargins(0, 0);
    wxTextCtrl* editor = nameEditor;
    editor->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) {
        FinishAgentRename(true, true);
        // Focus returns to the tree only if the editor closed; after a refused name it stays for
        // another try.
        if (!nameEditor) SetFocus();
    });
    // Catches Escape ahead of normal key handling and does not pass it on, so it only cancels the
    // rename.
    editor->Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_ESCAPE) {
            FinishAgentRename(false, false);
            SetFocus();
            return;
        }
        e.Skip();
    });
    editor->Bind(wxEVT_KILL_FOCUS, [this, editor](wxFocusEvent& e) {
        // Leaving the field commits the name. The comparison fails once FinishAgentRename has
        // cleared nameEditor, so the focus loss caused by hiding the editor does not finish the
        // rename a second time.
        if (nameEditor == editor) FinishAgentRename(true, false);
        e.Skip();
    });
    PositionNameEditor();
    editor->SetFocus();
    editor->SelectAll();
    RefreshNode(node);
}

void ModernTree::FinishAgentRename(bool commit, bool keepOpenOnFailure) {
    if (!nameEditor) return;
    wxString name = nameEditor->GetValue();
    name.Trim(true).Trim(false);
    TreeNode* node = renaming;
    // An empty or unchanged name closes the editor without asking the owner.
    if (commit && node && !name.empty() && name != wxString::FromUTF8(node->label) && on_rename) {
        auto callback = on_rename;
        const bool ok = callback(node, name);
        // nameEditor is tested again because the callback may itself have ended the rename, for
        // example by changing the rows.
        if (keepOpenOnFailure && !ok && nameEditor) {
            nameEditor->SelectAll();
            return;
        }
    }
    wxTextCtrl* editor = nameEditor;
    // Cleared before Hide(), which can take the focus away and so run the focus handler.
    nameEditor = nullptr;
    renaming = nullptr;
    if (editor) {
        editor->Hide();
        // Destroyed later because this may be running inside one of the editor's own event
        // handlers. The call is queued on the editor, so it is dropped if the editor goes first.
        editor->CallAfter([editor] { editor->Destroy(); });
    }
    RefreshNode(node);
}

void ModernTree::CancelRename() { FinishAgentRename(false, false); }

void ModernTree::PositionNameEditor() {
    if (!nameEditor) return;
    int index = -1;
    for (size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].header && rows[i].node == renaming) {
            index = static_cast<int>(i);
            break;
        }
    if (index < 0) {
        // The row has gone, for example because its parent was collapsed, so the rename is given
        // up without saving.
        FinishAgentRename(false, false);
        return;
    }
    const FlatRow& row = rows[index];
    const int d = row.depth * 14;
    const int width = std::max(0, GetClientSize().x - d - 104);
    const int height = std::max(nameEditor->GetBestSize().y, agentTitleHeight);
    // The same 52 and 12 as in AgentNameRect, turned from content into client coordinates, where
    // child windows are placed.
    const wxPoint at = CalcScrolledPosition(wxPoint(d + 52, row.top + 12));
    // An editor taller than the title line is centred on it: 24 pixels over 14 moves it up by 5.
    nameEditor->SetSize(at.x, at.y - (height - agentTitleHeight) / 2, width, height);
}

void ModernTree::OnSize(wxSizeEvent& event) {
    // The open width depends on the view's width, so a resize closes the swipe instead of
    // adjusting it.
    CloseSwipe();
    PositionNameEditor();
    Refresh();
    event.Skip();
}

void ModernTree::OnScroll(wxScrollWinEvent& event) {
    CloseSwipe();
    event.Skip();
    std::weak_ptr<bool> weak = alive;
    // The base class scrolls only after this handler has skipped the event, so the editor and the
    // hover are brought up to date later, when ScrollY() gives the new offset.
    CallAfter([this, weak] {
        if (weak.expired()) return;
        PositionNameEditor();
        UpdateHover(ScreenToClient(wxGetMousePosition()));
    });
}

}  // namespace ui
