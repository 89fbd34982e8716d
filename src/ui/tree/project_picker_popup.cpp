/*
 * Shows a dropdown laid over an anchor window, listing the projects and then three fixed rows for
 * no project, adding one and creating one. With n projects, rows 0 to n-1 are projects and n, n+1
 * and n+2 are the fixed rows; the scroll, hover and keyboard positions share this numbering.
 * Placement is computed from the anchor's screen position before the popup appears, and input
 * handlers then move those positions and repaint. Activating a row reports through the callbacks.
 * Opening and closing fade the window, with the closing flag blocking most input during fade-out
 * and a generation counter cancelling outdated dismissals.
 */
#include "ui/tree/project_picker_popup.h"

#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/modern_button.h"
#include "ui/painting.h"
#include "ui/tree/modern_tree.h"

#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cmath>

namespace ui {

using projects::model::TreeNode;

namespace {

wxString Label(const TreeNode* node) { return wxString::FromUTF8(node->label); }

}  // namespace

// The node pointers are kept as given and read again on later paints and key presses, so the nodes
// must stay alive until SetProjects replaces them.
ProjectPickerPopup::ProjectPickerPopup(wxWindow* anchor, std::vector<TreeNode*> projects, TreeNode* currentProject,
                                       std::function<void(TreeNode*)> pick, std::function<void()> addExisting,
                                       std::function<void()> createNew)
    : projectNodes(std::move(projects)),
      current(currentProject),
      on_pick(std::move(pick)),
      on_add_existing(std::move(addExisting)),
      on_create_new(std::move(createNew)),
      anchor_(anchor) {
    // wxWidgets needs the transparent background style before the native window exists, hence
    // default construction followed by Create.
    SetBackgroundStyle(wxBG_STYLE_TRANSPARENT);
    Create(anchor, wxBORDER_NONE);
    SetBackgroundColour(wxColour(0, 0, 0, 0));
    SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));
    content = new wxPanel();
    // wxAutoBufferedPaintDC in OnPaint relies on this style, which leaves the background to the
    // paint handler.
    content->SetBackgroundStyle(wxBG_STYLE_PAINT);
    // wxWANTS_CHARS lets the panel receive keys such as Enter that dialog navigation might
    // otherwise take.
    content->Create(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxWANTS_CHARS);
    content->SetCursor(wxCursor(wxCURSOR_HAND));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(content, 1, wxEXPAND);
    SetSizer(sizer);
    // The cursor must be set first, because UpdatePlacement scrolls to keyboardIndex and builds
    // the tooltip from it. Both also need content to exist already.
    ResetCursor();
    UpdatePlacement();
    content->Bind(wxEVT_MOUSEWHEEL, &ProjectPickerPopup::OnMouseWheel, this);
    content->Bind(wxEVT_PAINT, &ProjectPickerPopup::OnPaint, this);
    content->Bind(wxEVT_LEFT_DOWN, &ProjectPickerPopup::OnMouseDown, this);
    content->Bind(wxEVT_MOTION, &ProjectPickerPopup::OnMouseMove, this);
    content->Bind(wxEVT_LEAVE_WINDOW, &ProjectPickerPopup::OnMouseLeave, this);
    content->Bind(wxEVT_KEY_DOWN, &ProjectPickerPopup::OnKeyDown, this);
    // Key events do not travel up to parent windows, so the popup binds the handler as well in
    // case it holds the focus itself.
    Bind(wxEVT_KEY_DOWN, &ProjectPickerPopup::OnKeyDown, this);
}

// The animation step captures this and writes to members, so the animator goes before the other
// members are destroyed.
ProjectPickerPopup::~ProjectPickerPopup() { animator.reset(); }

// Puts the keyboard cursor on the current project. A null or unlisted project falls back to index
// n, the "No project" row.
void ProjectPickerPopup::ResetCursor() {
    auto it = std::find(projectNodes.begin(), projectNodes.end(), current);
    keyboardIndex = (current && it != projectNodes.end()) ? static_cast<int>(it - projectNodes.begin())
                                                          : static_cast<int>(projectNodes.size());
}

void ProjectPickerPopup::SetProjects(std::vector<TreeNode*> projects, TreeNode* currentProject) {
    projectNodes = std::move(projects);
    typeAhead.clear();
    current = currentProject;
    hoverIndex = -1;
    ResetCursor();
    // Scrolling restarts at the top, then UpdatePlacement brings the cursor into view: with 10
    // visible rows and the cursor at 11, firstVisible becomes 2.
    firstVisible = 0;
    wheelRemainder = 0;
    UpdatePlacement();
}

void ProjectPickerPopup::ShowPopup() {
    UpdatePlacement();
    // Opacity is zeroed before Popup so the window does not flash fully drawn ahead of the
    // fade-in.
    opacity = 0;
    if (CanSetTransparent()) SetTransparent(0);
    Popup(content);
    content->SetFocus();
}

// If a fade-out is still running the window is already shown, so this just reverses the fade from
// its present opacity.
void ProjectPickerPopup::Open() {
    closing = false;
    if (!IsShown()) ShowPopup();
    AnimateOpacity(1);
}

void ProjectPickerPopup::Close() {
    if (!IsShown()) return;
    closing = true;
    AnimateOpacity(0);
}

// Starts a fade from the present opacity, replacing any running one. Raising generation makes a
// dismissal queued by an earlier fade do nothing.
void ProjectPickerPopup::AnimateOpacity(float target) {
    ++generation;
    if (!animator) animator = std::make_unique<animation::Animator>(this);
    animator->StopAll();
    // Without window transparency there is nothing to animate, so the target is applied at once
    // and a close dismisses immediately.
    if (!CanSetTransparent()) {
        opacity = target;
        if (target == 0) Dismiss();
        return;
    }
    const float from = opacity;
    // Duration shrinks with the distance left: a full fade-in takes 170, while closing from
    // opacity 0.5 takes 130. The minimum of 1 covers a fade that is already at its target.
    const int duration = std::max(1, static_cast<int>(std::fabs(target - from) * (target > from ? 170 : 260)));
    const int gen = generation;
    animator->Start(duration, [this, from, target, gen](float t) {
        // Smoothstep easing, slow at both ends: t = 0.25 gives about 0.16 and t = 0.5 gives 0.5.
        const float s = t * t * (3 - 2 * t);
        opacity = from + (target - from) * s;
        SetTransparent(static_cast<wxByte>(opacity * 255));
        if (t >= 1 && target == 0) {
            // Dismissal is queued rather than run inside the animator's step. The popup may be
            // reopened before it runs, so generation and closing are checked again.
            CallAfter([this, gen] {
                if (generation == gen && closing) Dismiss();
            });
        }
    });
}

// Resets the fade and type-ahead state for the next opening, and raises generation so a queued
// dismissal is dropped.
void ProjectPickerPopup::OnDismiss() {
    ++generation;
    if (animator) animator->StopAll();
    closing = false;
    opacity = 0;
    typeAhead.clear();
}

wxString ProjectPickerPopup::ItemLabel(int index) const {
    const int n = static_cast<int>(projectNodes.size());
    if (index < 0 || index > n + 2) return wxString();
    if (index == n) return shared::Tr("No project");
    if (index == n + 1) return shared::Tr("Add existing project");
    if (index == n + 2) return shared::Tr("Create new project");
    const TreeNode* node = projectNodes[index];
    // The count includes the node itself, so more than 1 means another project has the same label,
    // and the path is appended to tell them apart.
    const int same = static_cast<int>(std::count_if(projectNodes.begin(), projectNodes.end(),
                                                    [&](const TreeNode* other) { return other->label == node->label; }));
    if (same > 1) return Label(node) + wxString(" \u2014 ") + wxString::FromUTF8(node->path);
    return Label(node);
}

// Describes the keyboard row, which mouse movement also updates. Projects show their path here
// even when the label is unique.
void ProjectPickerPopup::UpdateItemDescription() {
    wxString description = ItemLabel(keyboardIndex);
    if (keyboardIndex >= 0 && keyboardIndex < static_cast<int>(projectNodes.size()))
        description = Label(projectNodes[keyboardIndex]) + "\n" + wxString::FromUTF8(projectNodes[keyboardIndex]->path);
    content->SetToolTip(description);
    content->SetName(description);
}

// Searches project labels without regard to case, wrapping round once; the fixed rows are not
// searched. On a match it moves the cursor, otherwise it changes nothing.
bool ProjectPickerPopup::SelectPrefix(const wxString& prefix, int start) {
    const int n = static_cast<int>(projectNodes.size());
    if (n == 0) return false;
    const wxString wanted = prefix.Lower();
    // start can lie past the projects when the cursor is on a fixed row. With 5 projects, start 7
    // becomes 2 and the order is 2, 3, 4, 0, 1. The empty-list return above prevents a modulo by
    // zero.
    const int first = std::max(start, 0) % n;
    for (int k = 0; k < n; ++k) {
        const int i = (first + k) % n;
        if (Label(projectNodes[i]).Lower().StartsWith(wanted)) {
            keyboardIndex = i;
            hoverIndex = -1;
            EnsureKeyboardVisible();
            UpdateItemDescription();
            content->Refresh();
            return true;
        }
    }
    return false;
}

// Scrolls just far enough to show the cursor: with 10 visible rows, cursor 12 moves firstVisible
// from 0 to 3. The final clamp also corrects the offset after the list or the row count shrinks.
void ProjectPickerPopup::EnsureKeyboardVisible() {
    if (keyboardIndex < firstVisible) firstVisible = keyboardIndex;
    if (keyboardIndex >= firstVisible + visibleRows) firstVisible = keyboardIndex - visibleRows + 1;
    firstVisible = std::clamp(firstVisible, 0, std::max(ItemCount() - visibleRows, 0));
}

void ProjectPickerPopup::ScrollBy(int rows) {
    const int limit = std::max(ItemCount() - visibleRows, 0);
    const int next = std::clamp(firstVisible + rows, 0, limit);
    if (next == firstVisible) return;
    firstVisible = next;
    // Pulls the cursor into the visible window, so a later arrow key does not jump back to where
    // the list was.
    keyboardIndex = std::clamp(keyboardIndex, next, next + visibleRows - 1);
    hoverIndex = -1;
    UpdateItemDescription();
    content->Refresh();
}

// The strip that lies over the anchor: at the top when the menu opens below, at the bottom when it
// opens above.
wxRect ProjectPickerPopup::HeaderRect() const {
    const wxSize size = content->GetClientSize();
    return wxRect(0, opensBelow ? 0 : size.y - anchorHeight, size.x, anchorHeight);
}

// Returns an item index, or -1 outside the rows. It does not compare with ItemCount(), so callers
// do.
int ProjectPickerPopup::RowAt(const wxPoint& point) const {
    if (point.x < 0 || point.x >= content->GetClientSize().x) return -1;
    if (HeaderRect().Contains(point)) return -1;
    // Needed before the division, which truncates toward zero and would turn a small negative
    // offset into row 0.
    if (point.y < MenuTop() + margin) return -1;
    const int r = (point.y - MenuTop() - margin) / rowHeight;
    return r < visibleRows ? firstVisible + r : -1;
}

void ProjectPickerPopup::UpdatePlacement() {
    int display = wxDisplay::GetFromWindow(anchor_);
    // An anchor that is on no display falls back to the first one.
    if (display == wxNOT_FOUND) display = 0;
    FitToAnchor(wxDisplay(static_cast<unsigned>(display)).GetClientArea());
}

// Chooses the side, row count and position within the given screen area, keeping 8 pixels free at
// top and bottom. It then refreshes the state that depends on visibleRows.
void ProjectPickerPopup::FitToAnchor(const wxRect& area) {
    const int vTop = area.y + 8;
    const int vBottom = area.y + area.height - 8;
    const wxPoint a = anchor_->GetScreenPosition();
    const wxSize as = anchor_->GetSize();
    anchorHeight = as.y < 2 ? 1 : as.y;
    const int n = static_cast<int>(projectNodes.size());
    // Room is planned for at most 7 projects plus the 3 fixed rows, so 12 projects give 10 rows
    // and the rest scroll.
    const int maxItems = std::min(n, 7) + 3;
    const int needed = maxItems * rowHeight + 2 * margin;
    const int spaceBelow = vBottom - std::clamp(a.y + as.y, vTop, vBottom);
    const int spaceAbove = a.y < vTop ? 0 : std::min(vBottom, a.y) - vTop;
    // Below wins if everything fits there or it has at least as much room as above. Needing 300
    // with 200 below and 250 above opens upward.
    opensBelow = spaceBelow > needed || spaceBelow >= spaceAbove;
    visibleRows = ((opensBelow ? spaceBelow : spaceAbove) - 2 * margin - 1) / rowHeight;
    visibleRows = std::min(visibleRows, maxItems);
    if (visibleRows < 1) visibleRows = 1;
    const int menuHeight = visibleRows * rowHeight + 2 * margin + 1;
    const wxSize client(std::min(area.width, as.x), menuHeight + anchorHeight);
    SetClientSize(client);
    const int x = std::clamp(a.x, area.x, std::max(area.x, area.x + area.width - client.x));
    // Opening upward lifts the window by the menu height, so the header strip at its bottom still
    // lands on the anchor.
    int y = opensBelow ? a.y : a.y - menuHeight;
    // The inner max keeps the upper bound from dropping under the lower one when the popup is
    // taller than the area, which std::clamp does not allow.
    y = std::clamp(y, vTop, std::max(vBottom - client.y, vTop));
    Move(x, y);
    Layout();
    EnsureKeyboardVisible();
    UpdateItemDescription();
    content->Refresh();
}

void ProjectPickerPopup::RefreshContent() {
    Layout();
    content->Refresh();
    content->Update();
}

void ProjectPickerPopup::OnMouseWheel(wxMouseEvent& event) {
    if (closing) return;
    if (event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL || event.GetWheelDelta() <= 0) {
        event.Skip();
        return;
    }
    const int lines = event.GetLinesPerAction() == -1 ? visibleRows : std::max(event.GetLinesPerAction(), 1);
    const int delta = event.GetWheelDelta();
    // Carries partial wheel steps over between events. With delta 120 and 3 lines, a rotation of
    // -30 gives 90 and no scroll; the next gives 180, so one row and 60 left over. The remainder
    // keeps its sign, so upward scrolling works the same way.
    const int c = wheelRemainder - lines * event.GetWheelRotation();
    wheelRemainder = c % delta;
    ScrollBy(c / delta);
}

void ProjectPickerPopup::OnMouseDown(wxMouseEvent& event) {
    if (closing) return;
    const wxPoint p = event.GetPosition();
    // The header is tested first because the scroll zones below look at y alone. Clicks in the
    // margin above the rows page up, and clicks beneath the last row page down.
    if (HeaderRect().Contains(p)) {
        Close();
        return;
    }
    if (p.y < MenuTop() + margin) {
        ScrollBy(-visibleRows);
        return;
    }
    const int index = RowAt(p);
    if (index >= 0) {
        if (index < ItemCount()) Activate(index);
        return;
    }
    if (p.y >= MenuTop() + margin + visibleRows * rowHeight) ScrollBy(visibleRows);
}

void ProjectPickerPopup::OnMouseMove(wxMouseEvent& event) {
    if (closing) return;
    const int index = RowAt(event.GetPosition());
    if (index == hoverIndex) return;
    hoverIndex = index;
    // Leaving the rows clears the hover but keeps the cursor, so Enter still acts on the last row
    // pointed at.
    if (index >= 0 && index < ItemCount()) keyboardIndex = index;
    UpdateItemDescription();
    content->Refresh();
}

void ProjectPickerPopup::OnMouseLeave(wxMouseEvent&) {
    if (closing) return;
    hoverIndex = -1;
    content->Refresh();
}

// Makes a click on the anchor toggle the popup: one that is fading out comes back, an open one
// starts closing. Returning true marks the click as handled.
bool ProjectPickerPopup::ProcessLeftDown(wxMouseEvent& event) {
    const wxPoint screen = ClientToScreen(event.GetPosition());
    const wxRect anchorRect(anchor_->GetScreenPosition(), anchor_->GetClientSize());
    if (!anchorRect.Contains(screen)) return false;
    if (closing) {
        closing = false;
        if (!IsShown()) ShowPopup();
        AnimateOpacity(1);
    } else if (IsShown()) {
        closing = true;
        AnimateOpacity(0);
    }
    return true;
}

void ProjectPickerPopup::OnKeyDown(wxKeyEvent& event) {
    const int mods = event.GetModifiers();
    if (mods & (wxMOD_ALT | wxMOD_META | wxMOD_CONTROL | wxMOD_RAW_CONTROL)) {
        event.Skip();
        return;
    }
    const int key = event.GetKeyCode();
    // Shift with a navigation or activation key is passed on, while Shift with a character still
    // reaches type-ahead.
    if (mods & wxMOD_SHIFT) {
        switch (key) {
            case WXK_END:
            case WXK_HOME:
            case WXK_UP:
            case WXK_DOWN:
            case WXK_PAGEUP:
            case WXK_PAGEDOWN:
            case WXK_NUMPAD_ENTER:
            case WXK_RETURN:
            case WXK_ESCAPE:
            case WXK_SPACE: event.Skip(); return;
            default: break;
        }
    }
    if (key == WXK_ESCAPE) {
        Close();
        return;
    }
    if (closing) return;
    const int count = ItemCount();
    int cursor = -1;
    switch (key) {
        case WXK_RETURN:
        case WXK_SPACE:
        case WXK_NUMPAD_ENTER: Activate(keyboardIndex); return;
        case WXK_END: cursor = count - 1; break;
        case WXK_HOME: cursor = 0; break;
        case WXK_PAGEUP: cursor = std::clamp(keyboardIndex - visibleRows, 0, count - 1); break;
        case WXK_PAGEDOWN: cursor = std::clamp(keyboardIndex + visibleRows, 0, count - 1); break;
        // Arrow keys wrap between the first and last rows, whereas the page keys above stop at the
        // ends.
        case WXK_UP: cursor = keyboardIndex <= 0 ? count - 1 : keyboardIndex - 1; break;
        case WXK_DOWN: cursor = keyboardIndex >= count - 1 ? 0 : keyboardIndex + 1; break;
        default: break;
    }
    if (cursor >= 0) {
        keyboardIndex = cursor;
        EnsureKeyboardVisible();
        typeAhead.clear();
        hoverIndex = -1;
        UpdateItemDescription();
        content->Refresh();
        return;
    }
    const wxChar ch = event.GetUnicodeKey();
    if (ch == WXK_NONE || ch <= 31) {
        event.Skip();
        return;
    }
    const auto t = now();
    // A pause of more than 0.9 seconds starts a new prefix.
    if (t - lastTypeTime > std::chrono::nanoseconds(900'000'000)) typeAhead.clear();
    const wxString c(ch);
    // Repeating a single letter steps through the projects starting with it, searching from the
    // row after the cursor. A longer prefix such as "a" then "p" searches from the cursor itself,
    // so a row that still matches stays selected.
    const bool same = typeAhead.IsSameAs(c, false);
    const wxString candidate = same ? c : typeAhead + c;
    const int start = (same || typeAhead.empty()) ? keyboardIndex + 1 : keyboardIndex;
    if (SelectPrefix(candidate, start))
        typeAhead = candidate;
    else if (SelectPrefix(c, keyboardIndex + 1))
        typeAhead = c;
    lastTypeTime = t;
}

void ProjectPickerPopup::Activate(int index) {
    if (index < 0 || index >= ItemCount() || closing) return;
    const int n = static_cast<int>(projectNodes.size());
    closing = true;
    // Local copies keep the called function alive even if it causes the popup's own callbacks to
    // be replaced.
    auto pick = on_pick;
    auto addExisting = on_add_existing;
    auto createNew = on_create_new;
    if (index <= n) {
        current = index < n ? projectNodes[index] : nullptr;
        keyboardIndex = hoverIndex = index;
        content->Refresh();
    }
    if (IsShown()) {
        closing = true;
        AnimateOpacity(0);
    }
    // The two action rows skip the fade: the popup is hidden and its state reset at once. The
    // callback is queued on the anchor and captures no popup state, so it runs after this handler
    // has returned.
    if (index > n) {
        Dismiss();
        OnDismiss();
        auto callback = index == n + 1 ? addExisting : createNew;
        if (callback) anchor_->CallAfter([callback] { callback(); });
        return;
    }
    // The "No project" row reports a null node.
    if (pick) pick(index < n ? projectNodes[index] : nullptr);
}

void ProjectPickerPopup::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(content);
    PaintContent(dc);
}

void ProjectPickerPopup::PaintContent(wxDC& dc) {
    const shared::Theme& theme = shared::currentTheme;
    const wxSize size = content->GetClientSize();
    const int W = size.x, H = size.y;
    ContextOf context(dc);
    wxGraphicsContext* gc = context.gc;
    if (gc) {
        gc->SetPen(*wxTRANSPARENT_PEN);
        gc->SetBrush(wxBrush(theme.popupBackground));
        gc->DrawRectangle(0, 0, W, H);
        StrokeRoundedRect(gc, wxRect2DDouble(0, 0, W, H), theme.border, 1, 0);
    } else {
        dc.SetBrush(wxBrush(theme.popupBackground));
        dc.SetPen(wxPen(theme.border, 1));
        dc.DrawRectangle(0, 0, W - 1, H - 1);
    }
    // A ModernButton anchor is drawn again inside the header strip, since the popup covers the
    // real one.
    if (auto* button = dynamic_cast<ModernButton*>(anchor_)) {
        const wxPoint at = content->ScreenToClient(anchor_->GetScreenPosition());
        const wxSize as = anchor_->GetClientSize();
        button->Render(dc, wxRect(at.x, HeaderRect().y, as.x, as.y), true, true, 1.0f);
        dc.DestroyClippingRegion();
    }
    const wxFont normal = shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false);
    const wxFont medium = shared::MakeUIFont(11, wxFONTWEIGHT_MEDIUM, false);
    const int n = static_cast<int>(projectNodes.size());
    const int currentRow = [&] {
        auto it = std::find(projectNodes.begin(), projectNodes.end(), current);
        return (current && it != projectNodes.end()) ? static_cast<int>(it - projectNodes.begin()) : n;
    }();
    for (int i = firstVisible; i < std::min(firstVisible + visibleRows, ItemCount()); ++i) {
        const int top = MenuTop() + margin + rowHeight * (i - firstVisible);
        const wxRect R(margin, top + 2, W - 2 * margin, rowHeight - 4);
        const int mid = R.y + R.height / 2;
        const bool isCurrent = i == currentRow;
        if (i == hoverIndex || i == keyboardIndex || isCurrent) {
            wxColour fill = HoverFillColour(isCurrent);
            // Without a graphics context the translucent fill is mixed into the background
            // beforehand; an alpha of 51 gives a weight of 0.2.
            if (!gc) fill = MixColour(theme.popupBackground, wxColour(fill.Red(), fill.Green(), fill.Blue()),
                                      fill.Alpha() / 255.0f);
            dc.SetPen(*wxTRANSPARENT_PEN);
            dc.SetBrush(wxBrush(fill));
            dc.DrawRoundedRectangle(R, 10);
        }
        // The divider separates the selectable rows from the two action rows.
        if (i == n + 1) {
            dc.SetPen(wxPen(theme.divider, 1));
            dc.DrawLine(20, top, W - 20, top);
        }
        if (i < n) {
            if (isCurrent)
                DrawInitialBadge(dc, ProjectInitial(projectNodes[i]), wxRect2DDouble(20, mid - 11, 22, 22), theme.accent,
                                 theme.accent, *wxWHITE);
            else
                DrawInitialBadge(dc, ProjectInitial(projectNodes[i]), wxRect2DDouble(20, mid - 11, 22, 22),
                                 theme.overlay3, theme.overlay4, theme.text);
        } else if (i == n) {
            dc.SetPen(wxPen(theme.mutedText, 1));
            dc.SetBrush(*wxTRANSPARENT_BRUSH);
            dc.DrawEllipse(22, mid - 9, 18, 18);
            dc.DrawLine(27, mid, 35, mid);
        } else {
            DrawGlyph(dc, Glyph::Plus, wxRect2DDouble(20, R.y, 22, R.height), theme.accent, 0, 0);
        }
        dc.SetFont(isCurrent ? medium : normal);
        dc.SetTextForeground(i > n ? theme.accent : theme.text);
        // Ellipsize measures with the font set on the dc, so the font has to be chosen first. At W
        // = 300 the text is cut to 227 pixels inside a 237-pixel box, and the max guards against
        // very narrow popups.
        const wxString label = wxControl::Ellipsize(ItemLabel(i), dc, wxELLIPSIZE_END, std::max(W - 73, 0));
        dc.SetClippingRegion(R);
        DrawTextInRect(dc, label, wxRect2DDouble(52, R.y, W - 63, R.height), false);
        // The clip must be lifted here, or the next row would be confined to this one.
        dc.DestroyClippingRegion();
    }
    const int cx = W / 2;
    const int m = MenuTop();
    dc.SetPen(wxPen(theme.accent, 1));
    // Small arrows at the top and bottom edges show that more rows exist in that direction.
    if (firstVisible > 0) {
        dc.DrawLine(cx - 3, m + 7, cx, m + 4);
        dc.DrawLine(cx, m + 4, cx + 3, m + 7);
    }
    if (firstVisible + visibleRows < ItemCount()) {
        const int b = m + 2 * margin + visibleRows * rowHeight;
        dc.DrawLine(cx - 3, b - 6, cx, b - 3);
        dc.DrawLine(cx, b - 3, cx + 3, b - 6);
    }
}

}  // namespace ui
