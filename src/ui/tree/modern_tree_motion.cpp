// The tree's motion: selection marker, hover, press flash, subagent
// sections, row entrance, the pulse timer, and its own scrollbar.

#include "platform/native_looks.h"
#include "ui/tree/modern_tree.h"

#include <algorithm>
#include <cmath>

namespace ui {

using projects::model::ItemKind;
using projects::model::TreeNode;
using animation::Animator;

// Drives the tree's moving state and works out the geometry of its scrollbar. A starter stops the
// running animation of its kind and begins another, whose callback updates shared state such as
// selectionTop, hoverLevels, openness or thumbShownTop and asks for a repaint; painting then reads
// that state. The callbacks hold a weak copy of alive and leave at once when it has expired,
// before touching a member. The pulse timer changes no state: it finds the first row in view by
// binary search over the row tops and repaints the active rows from there down.
void ModernTree::OnPulseTimer(wxTimerEvent&) {
    if (!IsShownOnScreen() || PrefersReducedMotion()) return;
    const int scroll = ScrollY();
    const int viewTop = std::max(scroll, 0);
    const int ch = GetClientSize().y;
    auto it = std::upper_bound(rows.begin(), rows.end(), viewTop, [](int v, const FlatRow& r) { return v < r.top; });
    if (it == rows.begin()) return;
    --it;
    if (it->top + RowHeight(*it) <= viewTop) return;
    const int cw = GetClientSize().x;
    for (; it != rows.end() && it->top < scroll + ch; ++it) {
        const bool pulses = (it->node && !it->subagent && activeAgents.count(it->node)) ||
                            (it->subagent && it->subagent->status == "active");
        if (pulses) RefreshRect(wxRect(0, it->top - scroll, cw, RowHeight(*it)), false);
    }
}

// Moves the selection marker and the connection marker together in one animation of six floats. If
// the highlighted node has no plain agent row in the list, the top and height stay as they are and
// only the opacity goes to 0, so the marker fades out in place.
void ModernTree::AnimateSelection(bool animate) {
    if (!animator) return;
    animator->Stop(selectionAnimation);
    selectionAnimation = -1;
    TreeNode* target = Highlighted();
    float targetTop = selectionTop, targetHeight = selectionHeight, targetOpacity = 0;
    if (target) {
        for (const FlatRow& row : rows)
            if (row.node == target && !row.header && !row.subagent && row.node->kind == ItemKind::Agent) {
                targetTop = static_cast<float>(row.top);
                targetHeight = static_cast<float>(RowHeight(row));
                targetOpacity = 1;
                break;
            }
    }
    // A marker that can't be seen jumps to its new place first, so it fades in there instead of
    // sliding in from wherever it was last shown.
    if (selectionOpacity <= 0.001f) {
        selectionTop = targetTop;
        selectionHeight = targetHeight;
    }
    // The connection marker follows the selected row only while connected. When it fades out it
    // keeps its last top, so it doesn't jump during the fade.
    const float connOpacity = connected ? targetOpacity : 0.0f;
    const float connTop = connOpacity > 0 ? targetTop : connectionTop;
    const float connHeight = connected ? targetHeight : connectionHeight;
    if (connectionOpacity <= 0.001f) {
        connectionTop = connTop;
        connectionHeight = connHeight;
    }
    if (animate && !PrefersReducedMotion()) {
        // The start values are the ones shown now, so a move that interrupts another goes on from
        // where the marker stands. A top going from 100 to 180 is 140 when t is 0.5.
        const float s0[6] = {selectionTop, selectionHeight, selectionOpacity,
                             connectionTop, connectionHeight, connectionOpacity};
        const float s1[6] = {targetTop, targetHeight, targetOpacity, connTop, connHeight, connOpacity};
        std::weak_ptr<bool> weak = alive;
        selectionAnimation = animator->Start(
            280,
            [this, weak, a = std::to_array(s0), b = std::to_array(s1)](float t) {
                if (weak.expired()) return;
                float* fields[6] = {&selectionTop,  &selectionHeight,  &selectionOpacity,
                                    &connectionTop, &connectionHeight, &connectionOpacity};
                for (int i = 0; i < 6; ++i) *fields[i] = a[i] + (b[i] - a[i]) * t;
                if (t >= 1) selectionAnimation = -1;
                Refresh(false);
                if (on_painted) {
                    // The hook is copied before the call, so a hook that replaces on_painted
                    // doesn't destroy the function that is still running.
                    auto hook = on_painted;
                    hook();
                }
            },
            Animator::EaseOutCubic);
        return;
    }
    selectionTop = targetTop;
    selectionHeight = targetHeight;
    selectionOpacity = targetOpacity;
    connectionTop = connTop;
    connectionHeight = connHeight;
    connectionOpacity = connOpacity;
    Refresh(false);
    if (on_painted) {
        auto hook = on_painted;
        hook();
    }
}

// Gives the share of the row that the moving marker covers, times the marker's opacity. A row at
// 100 and a marker at 130, both 60 high, overlap by 30, which gives half the opacity. Dividing by
// the smaller height lets a short marker wholly inside a taller row count as full cover.
float ModernTree::AgentRowSelectionOpacity(const FlatRow& row) const {
    const float r = static_cast<float>(row.top), h = static_cast<float>(RowHeight(row));
    const float m = selectionTop, k = selectionHeight;
    const float covered = std::max(std::min(r + h, m + k) - std::max(m, r), 0.0f);
    return selectionOpacity * std::min(covered / std::max(std::min(k, h), 1.0f), 1.0f);
}

// Fades in the level of the row under the pointer; the levels of other rows are dropped at once,
// without a fade. Over the launch button the target is -1, so no row keeps a hover level.
void ModernTree::AnimateHover() {
    if (!animator) return;
    animator->Stop(hoverAnimation);
    hoverAnimation = -1;
    const int target = hoverLaunch ? -1 : hoverRow;
    for (auto it = hoverLevels.begin(); it != hoverLevels.end();) {
        if (it->first == target) {
            ++it;
            continue;
        }
        const int index = it->first;
        it = hoverLevels.erase(it);
        RefreshRow(index);
    }
    if (target < 0) return;
    // try_emplace keeps a level that is already there, so a restart on the same row goes on from
    // it instead of dropping back to 0.
    const float s0 = hoverLevels.try_emplace(target, 0.0f).first->second;
    std::weak_ptr<bool> weak = alive;
    hoverAnimation = animator->Start(
        160,
        [this, weak, target, s0](float t) {
            if (weak.expired()) return;
            if (auto it = hoverLevels.find(target); it != hoverLevels.end()) it->second = s0 + (1 - s0) * t;
            if (t >= 1) hoverAnimation = -1;
            RefreshRow(target);
        },
        Animator::EaseInOutCubic);
}

// Sets the row's press to 1 and lets it run down to 0. A node without an entry in rowAnims gets no
// flash.
void ModernTree::StartPressFlash(TreeNode* node) {
    auto it = rowAnims.find(node);
    if (it == rowAnims.end() || !animator) return;
    // One animation serves every flash. Stopping it would leave the earlier node's press stuck at
    // its last value, so that is cleared first.
    if (flashNode && flashNode != node)
        if (auto other = rowAnims.find(flashNode); other != rowAnims.end()) other->second.press = 0;
    it->second.press = 1;
    flashNode = node;
    animator->Stop(pressAnimation);
    std::weak_ptr<bool> weak = alive;
    pressAnimation = animator->Start(
        120,
        [this, weak, node](float t) {
            if (weak.expired()) return;
            if (auto anim = rowAnims.find(node); anim != rowAnims.end()) anim->second.press = 1 - t;
            RefreshNode(node);
            if (t >= 1) {
                pressAnimation = -1;
                if (flashNode == node) flashNode = nullptr;
            }
        },
        Animator::EaseOutCubic);
}

// Opens or closes an agent's subagent rows. The direction is read from collapsedSubagents, so that
// set must be updated before the call, and animator must already exist.
void ModernTree::AnimateSubagentSection(TreeNode* agent) {
    SubagentSection& section = subagentSections[agent];
    animator->Stop(section.animation);
    const float o0 = section.openness;
    const float target = collapsedSubagents.count(agent) ? 0.0f : 1.0f;
    std::weak_ptr<bool> weak = alive;
    section.animation = animator->Start(
        PrefersReducedMotion() ? 0 : 260,
        [this, weak, agent, o0, target](float t) {
            if (weak.expired()) return;
            auto it = subagentSections.find(agent);
            if (it == subagentSections.end()) return;
            it->second.openness = o0 + (target - o0) * t;
            it->second.toggleShown = 1;
            if (t >= 1) it->second.animation = -1;
            // RowHeight scales subagent rows by openness, so each step moves the rows below them
            // and their tops must be laid out again before painting.
            RebuildFlatList();
            Refresh(true);
        },
        Animator::EaseInOutCubic);
}

// Gives the rows staggered start times and keeps repaints coming until the last has arrived;
// OnPaint works out how far each has come from appearAt. Three rows start at 0, 8 and 16 ms. The
// delay stops growing at 48 ms, so the longest run is 140 + 48 = 188 ms.
void ModernTree::AnimateRowsIn() {
    animator->Stop(rowsInAnimation);
    const auto now = Clock::now();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].node) continue;
        rowAnims[rows[i].node].appearAt = now + std::chrono::milliseconds(std::min<size_t>(i, 6) * 8);
    }
    std::weak_ptr<bool> weak = alive;
    const int duration = 140 + 8 * static_cast<int>(std::min<size_t>(rows.size(), 6));
    rowsInAnimation = animator->Start(
        duration,
        [this, weak](float t) {
            if (weak.expired()) return;
            if (t >= 1) rowsInAnimation = -1;
            Refresh(true);
        },
        Animator::Linear);
}

// ---- scrollbar ----

wxRect ModernTree::ScrollTrackRect() const {
    if (!Scrollable()) return {};
    const wxSize c = GetClientSize();
    return wxRect(c.x - 14, 6, 8, c.y - 12);
}

wxRect ModernTree::LogicalScrollThumbRect() const {
    if (!Scrollable()) return {};
    const wxSize c = GetClientSize();
    const int VH = VirtualHeight();
    const int L = c.y - 12;
    // The thumb is the visible share of the track, held between 24 and 64 pixels but no longer
    // than the track. With a client height of 412 and a content height of 1600, 412 * 400 / 1600 =
    // 103 is cut to 64. At scroll 594 of 1188 the top is then 6 + 336 / 2 = 174.
    const int n = std::min(std::min(std::max(c.y * (c.y - 12) / VH, 24), c.y - 12), 64);
    const int range = VH - c.y;
    const int pos = std::clamp(ScrollY(), 0, range);
    const int top = 6 + (range == 0 ? 0 : (L - n) * pos / range);
    return wxRect(c.x - 14, top, 8, n);
}

// Gives the thumb as it is painted: the target rectangle with its top replaced by the animated
// one, held inside the track. A negative thumbShownTop means no animated position exists yet.
wxRect ModernTree::ScrollThumbRect() const {
    wxRect t = ScrollbarTargetRect();
    if (t.IsEmpty()) return {};
    if (thumbShownTop >= 0) {
        const int ch = GetClientSize().y;
        t.y = thumbShownTop < 6 ? 6 : std::min(static_cast<int>(thumbShownTop), 6 + (ch - 12) - t.height);
    }
    if (t.height < 2) return {};
    return t;
}

// Eases the shown thumb toward its target. OnPaint calls this first, so it runs again on the
// repaints that its own animation causes. An empty target resets the positions to -1, which makes
// the next thumb appear in place instead of gliding in.
void ModernTree::UpdateScrollbarAvoidance() {
    if (draggingThumb || !animator) return;
    const wxRect t = ScrollbarTargetRect();
    if (t.IsEmpty()) {
        animator->Stop(thumbAnimation);
        thumbAnimation = thumbTargetTop = -1;
        thumbShownTop = -1;
        return;
    }
    const int ty = t.y;
    if (thumbShownTop < 0 || PrefersReducedMotion()) {
        animator->Stop(thumbAnimation);
        thumbAnimation = -1;
        thumbShownTop = static_cast<float>(ty);
        thumbTargetTop = ty;
        return;
    }
    // An animation already heading for the same top is left alone; restarting it on every paint
    // would keep resetting its progress. Gaps under a quarter of a pixel start nothing.
    if ((thumbTargetTop != ty || !animator->IsRunning(thumbAnimation)) && std::abs(thumbShownTop - ty) >= 0.25f) {
        animator->Stop(thumbAnimation);
        thumbTargetTop = ty;
        const float s0 = thumbShownTop;
        std::weak_ptr<bool> weak = alive;
        thumbAnimation = animator->Start(
            180,
            [this, weak, s0, ty](float step) {
                if (weak.expired()) return;
                thumbShownTop = s0 + (ty - s0) * step;
                if (step >= 1) thumbAnimation = -1;
                wxRect track = ScrollTrackRect();
                if (!track.IsEmpty()) RefreshRect(track, false);
            },
            Animator::EaseOutCubic);
    }
}

// Turns a thumb top back into a scroll position, the reverse of LogicalScrollThumbRect. With the
// 64 pixel thumb in a 412 pixel view, a top of 174 gives 1188 * 168 / 336 = 594.
void ModernTree::ScrollThumbTo(int thumbTop) {
    if (!Scrollable()) return;
    const wxSize c = GetClientSize();
    const int VH = VirtualHeight();
    const int n = LogicalScrollThumbRect().height;
    const int travel = c.y - n - 12;
    int position = 0;
    if (travel >= 1) {
        const int p = thumbTop < 6 ? 0 : std::min(thumbTop - 6, travel);
        position = (VH - c.y) * p / travel;
    }
    int ux = 0, uy = 0;
    GetScrollPixelsPerUnit(&ux, &uy);
    const int ppu = std::max(uy, 1);
    int x = 0, y = 0;
    GetViewStart(&x, &y);
    // Scroll takes scroll units, so the pixel position is rounded to the nearest one: with 10
    // pixels to a unit, 594 becomes 59. The horizontal position is passed back unchanged.
    Scroll(x, (position + ppu / 2) / ppu);
    Refresh(true);
}

wxRect ModernTree::RowHoverRect(const wxRect& rect) const {
    if (!Scrollable()) return rect;
    return rect.Intersect(wxRect(0, rect.y, GetClientSize().x - 14, rect.height));
}

// Adds up the hover and press of the agent rows that a band of the tree covers, weighted by how
// much of the band each fills. A fully hovered row over half the band adds 0.5. The highlighted
// agent is left out.
float ModernTree::AgentRowHover(float top, float height) const {
    TreeNode* highlighted = Highlighted();
    float sum = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const FlatRow& row = rows[i];
        if (!row.node || row.header || row.node->kind != ItemKind::Agent || row.node == highlighted) continue;
        const float rt = static_cast<float>(row.top), rh = static_cast<float>(RowHeight(row));
        const float covered = std::max(std::min(top + height, rt + rh) - std::max(rt, top), 0.0f);
        if (covered <= 0) continue;
        auto level = hoverLevels.find(static_cast<int>(i));
        float press = 0;
        if (auto anim = rowAnims.find(row.node); anim != rowAnims.end()) press = anim->second.press;
        const float l = std::min((level == hoverLevels.end() ? 0.0f : level->second) + 0.45f * press, 1.0f);
        sum += covered * l / std::max(height, 1.0f);
    }
    return std::min(sum, 1.0f);
}

// Row tops are in content coordinates, so the scroll position is taken off to get client ones. The
// result is empty when the marker is faded out or scrolled out of view.
wxRect ModernTree::AgentConnectionRect() const {
    if (connectionOpacity <= 0.001f) return {};
    const wxSize c = GetClientSize();
    wxRect r(0, static_cast<int>(std::lround(connectionTop)) - ScrollY(), c.x,
             static_cast<int>(std::lround(connectionHeight)));
    return r.Intersect(wxRect(c));
}

}  // namespace ui
