/*
 * Builds the popup under the bell, places it, paints its list and turns mouse and key input into
 * changes of the list. The popup is a thin shell; painting and input are NotificationCenter
 * methods bound to a panel that fills it. OpenDropdown resets the view state and has
 * ResizeDropdown measure the room before the popup is shown, which also sets the row capacity that
 * scrolling and paging use. The handlers share the selected row, hovered row, focused action and
 * first visible row, change them and ask for a repaint, and the paint handler draws from them.
 */
#include "ui/notifications/notification_dropdown.h"

#include <algorithm>

#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/graphics.h>

#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/phosphor.h"
#include "shared/theme.h"
#include "platform/native_looks.h"
#include "ui/notifications/notification_center.h"
#include "ui/notifications/notification_drawing.h"
#include "ui/painting.h"

namespace ui {

using notifications::model::Notification;
namespace draw = notification_drawing;

// Created in two steps because the transparent background style has to be set before the native
// window exists.
NotificationDropdown::NotificationDropdown(NotificationCenter* bell) : bell_(bell) {
    SetBackgroundStyle(wxBG_STYLE_TRANSPARENT);
    Create(bell, wxBORDER_NONE);
    SetBackgroundColour(wxColour(0, 0, 0, 0));
}

NotificationDropdown::~NotificationDropdown() = default;

// A click on the bell while the popup is open closes it here. Returning true reports the click as
// handled, so the usual outside-click handling does not run as well; a click elsewhere returns
// false and is left to it. The test is done in screen coordinates because the event is relative to
// the popup.
bool NotificationDropdown::ProcessLeftDown(wxMouseEvent& event) {
    const wxPoint screen = ClientToScreen(event.GetPosition());
    const wxRect bell(bell_->ClientToScreen(wxPoint(0, 0)), bell_->GetClientSize());
    if (!bell.Contains(screen)) return false;
    Dismiss();
    // Dismiss only hides the window and does not notify, so the handler is called by hand.
    OnDismiss();
    bell_->Refresh();
    return true;
}

void NotificationDropdown::OnDismiss() {
    bell_->bellPressed_ = false;
    bell_->Refresh();
}

wxWindow* NotificationCenter::Dropdown() const { return dropdown_.get(); }

// The references are weak: if the popup has been destroyed, dropdown_ is null again and the next
// call builds a new one.
void NotificationCenter::EnsureDropdown() {
    if (dropdown_) return;
    auto* popup = new NotificationDropdown(this);
    auto* list = new wxPanel();
    list->SetBackgroundStyle(wxBG_STYLE_TRANSPARENT);
    // wxWANTS_CHARS keeps Tab and Enter from being used up by keyboard navigation, as
    // OnDropdownKeyDown needs them.
    list->Create(popup, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxWANTS_CHARS,
                 shared::Tr("Notification list"));
    list->SetBackgroundColour(wxColour(0, 0, 0, 0));
    list->SetToolTip(shared::Tr("Enter: details \xC2\xB7 Space: mark read \xC2\xB7 Ctrl+C: copy"));
    // Both references have to be set before ResizeDropdown below, which returns early without
    // them.
    dropdown_ = popup;
    listPanel_ = list;
    list->Bind(wxEVT_PAINT, &NotificationCenter::OnDropdownPaint, this);
    list->Bind(wxEVT_MOTION, &NotificationCenter::OnDropdownMouseMove, this);
    list->Bind(wxEVT_LEAVE_WINDOW, &NotificationCenter::OnDropdownMouseLeave, this);
    list->Bind(wxEVT_LEFT_DOWN, &NotificationCenter::OnDropdownMouseDown, this);
    // The first press of the double click has already gone through OnDropdownMouseDown. A double
    // click outside the rows is ignored.
    list->Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& event) {
        const int row = RowAtPoint(event.GetPosition());
        if (row < 0) return;
        selectedRow_ = row;
        focusedAction_ = -1;
        ShowSelectedDetails();
    });
    list->Bind(wxEVT_MOUSEWHEEL, &NotificationCenter::OnDropdownMouseWheel, this);
    list->Bind(wxEVT_CHAR_HOOK, &NotificationCenter::OnDropdownKeyDown, this);
    ResizeDropdown();
    ApplyWindowBackdrop(popup, shared::currentTheme.Role(21), 16.0, false, true);
}

// Each opening starts at the newest entry with the list focused, whatever was selected or scrolled
// to before.
void NotificationCenter::OpenDropdown() {
    if (DropdownIsOpen()) return;
    EnsureDropdown();
    selectedRow_ = items_.empty() ? -1 : 0;
    focusedAction_ = -1;
    firstVisibleRow_ = 0;
    hoveredRow_ = -1;
    readAllHovered_ = clearHovered_ = false;
    // Measured again even for an existing popup, since the number of entries or the bell's place
    // may have changed since the last time.
    ResizeDropdown();
    auto* popup = static_cast<wxPopupTransientWindow*>(dropdown_.get());
    wxWindow* list = listPanel_.get();
    popup->Popup(list);
    list->SetFocus();
    popup->Refresh();
    list->Refresh();
}

void NotificationCenter::CloseDropdown() {
    if (!dropdown_) return;
    static_cast<wxPopupTransientWindow*>(dropdown_.get())->Dismiss();
    // Done here because Dismiss does not call OnDismiss.
    bellPressed_ = false;
    Refresh();
}

bool NotificationCenter::DropdownIsOpen() const { return dropdown_ && dropdown_->IsShown(); }

// Fits the popup to the display that holds the bell's top left corner and to the number of
// entries. It does nothing until both windows are built.
void NotificationCenter::ResizeDropdown() {
    wxWindow* popup = dropdown_.get();
    wxWindow* list = listPanel_.get();
    if (!popup || !list) return;
    // Screen places mean nothing until the window is on screen; opening
    // measures again.
    if (wxWindow* top = wxGetTopLevelParent(this); !top || !top->IsShown()) return;
    const wxRect anchor(ClientToScreen(wxPoint(0, 0)), GetClientSize());
    const int display = wxDisplay::GetFromPoint(anchor.GetTopLeft());
    // A bell that lies on no display gets an assumed area of 880 × 800 around its left edge,
    // enough for the full width and all six rows.
    const wxRect area = display != wxNOT_FOUND ? wxDisplay(static_cast<unsigned>(display)).GetClientArea()
                                               : wxRect(anchor.x - 440, anchor.y, 880, 800);
    // The 114 is the 104 px above the list plus 10 below it. An area 400 high gives (384 - 114) /
    // 76 = 3 rows; a very low one gives 0.
    rowCapacity_ = std::clamp((std::max(area.height - 16, 1) - 114) / kRowHeight, 0, kMaxRows);
    firstVisibleRow_ = std::clamp(firstVisibleRow_, 0, MaximumFirstVisibleRow());
    const int entries = static_cast<int>(items_.size());
    // Two entries need 2 × 76 + 114 = 266 px. An empty list gets 260 for its placeholder texts.
    const int wanted = entries > 0 ? std::min(rowCapacity_, entries) * kRowHeight + 114 : 260;
    const wxRect bounds = DropdownBounds(area, anchor, kDropdownWidth, wanted);
    list->SetSize(bounds.GetSize());
    popup->SetSize(bounds);
    list->Refresh();
}

// Aligns the popup's right edge with the bell's and prefers to open below it. For a 1920 × 1040
// area at the origin, a 40 × 40 bell at (1800, 10) and a 440 × 570 popup, x is 1840 - 440 = 1400
// and y is 58. With the bell at y = 900 there is no room below, so it opens above at 322.
wxRect NotificationCenter::DropdownBounds(const wxRect& area, const wxRect& anchor, int width, int height) {
    const int w = std::max(std::min(width, area.width - 16), 1);
    const int h = std::max(std::min(height, area.height - 16), 1);
    // The margin is 8 px and shrinks just for areas under 17 px, where the popup is already down
    // to 1 px: a width of 10 gives 4.
    const int mx = area.width - w < 2 ? 0 : std::min((area.width - w) / 2, 8);
    const int my = area.height - h < 2 ? 0 : std::min((area.height - h) / 2, 8);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow.
    const int x = std::clamp(anchor.GetRight() + 1 - w, area.x + mx, std::max(area.x + area.width - w - mx, area.x + mx));
    const int areaBottom = area.y + area.height;
    const int below = anchor.y + anchor.height + 8;
    const int above = anchor.y - h - 8;
    int y;
    // When neither side has room, the last branch keeps the popup inside the area even if it
    // covers the bell.
    if (below + h <= areaBottom - my) y = below;
    else if (above >= area.y + my) y = above;
    else y = std::clamp(below, area.y + my, std::max(areaBottom - h - my, area.y + my));
    return wxRect(x, y, w, h);
}

int NotificationCenter::RowAtPoint(const wxPoint& point) const {
    wxWindow* list = listPanel_.get();
    if (!list) return -1;
    // The test on y cannot be left to the division: at y = 103, (103 - 104) / 76 truncates to 0
    // and would hit the first row.
    if (point.x <= 19 || point.x >= list->GetClientSize().x - 20 || point.y <= 103) return -1;
    // Turns the place on screen into a display index: y = 260 is the third row, 156 / 76 = 2, and
    // with three rows scrolled away the result is 5. The strip below the last row gives -1.
    const int row = (point.y - kListTop) / kRowHeight;
    return row < VisibleRowCount() ? row + firstVisibleRow_ : -1;
}

// Both actions get half of the width less 40. At 440 this one covers x from 12 to 211 and
// ClearRect starts at 228. Painting and hit testing share these two methods, so they cannot drift
// apart.
wxRect NotificationCenter::ReadAllRect() const {
    const int w = listPanel_ ? listPanel_->GetClientSize().x : kDropdownWidth;
    return wxRect(12, 52, (w - 40) / 2, 44);
}

wxRect NotificationCenter::ClearRect() const {
    const int w = listPanel_ ? listPanel_->GetClientSize().x : kDropdownWidth;
    return wxRect(w - (w - 40) / 2 - 12, 52, (w - 40) / 2, 44);
}

namespace {

wxColour WithAlpha(const wxColour& colour, unsigned char alpha) {
    return wxColour(colour.Red(), colour.Green(), colour.Blue(), alpha);
}

// A disabled action gets no highlight but still shows the focus outline, since Tab can stop on it.
// The text sits 8 px inside the rectangle, which lines it up with the 20 px side margins used
// elsewhere in the popup.
void DrawDropdownAction(wxDC& dc, const wxRect& rect, const wxString& label, bool enabled, bool hovered,
                        bool focused, bool rightAligned) {
    const shared::Theme& theme = shared::currentTheme;
    if (enabled && (hovered || focused)) draw::FillRoundedRect(dc, rect, draw::RowHighlightColour(0.88), 8);
    dc.SetFont(shared::MakeUIFont(10, wxFONTWEIGHT_MEDIUM, false));
    dc.SetTextForeground(enabled ? theme.Role(24) : WithAlpha(theme.Role(23), 140));
    const wxString text = draw::SingleLineText(dc, label, rect.width - 16);
    const wxSize size = dc.GetTextExtent(text);
    const int x = rightAligned ? rect.GetRight() + 1 - 8 - size.x : rect.x + 8;
    dc.DrawText(text, x, rect.y + (rect.height - size.y) / 2);
    if (focused) {
        if (std::unique_ptr<wxGraphicsContext> gc = MakeGraphicsContext(dc)) {
            gc->SetBrush(*wxTRANSPARENT_BRUSH);
            StrokeRoundedRect(gc.get(), wxRect2DDouble(rect.x, rect.y, rect.width, rect.height), theme.Role(13), 1, 8);
        }
    }
}

}  // namespace

// The fixed positions here have to match RowAtPoint, kListTop and kRowHeight, or clicks land on
// another row than the one drawn.
void NotificationCenter::OnDropdownPaint(wxPaintEvent&) {
    wxWindow* list = listPanel_.get();
    wxPaintDC dc(list);
    const shared::Theme& theme = shared::currentTheme;
    const wxSize size = list->GetClientSize();
    const int W = size.x;
    const int H = size.y;
    // The backdrop's tint: no compositor blurs what lies behind here.
    dc.SetBackground(wxBrush(theme.Role(21)));
    dc.Clear();
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    draw::FillRoundedRect(dc, wxRect(0, 0, W, H), WithAlpha(theme.Role(7), 244), 16);

    dc.SetFont(shared::MakeUIFont(12, wxFONTWEIGHT_MEDIUM, false));
    dc.SetTextForeground(theme.Role(22));
    dc.DrawText(draw::SingleLineText(dc, shared::Tr("Notifications"), W - 92), 20, 20);

    if (unread_ > 0) {
        dc.SetFont(shared::MakeUIFont(9, wxFONTWEIGHT_MEDIUM, false));
        const wxString badge = draw::UnreadBadgeText(unread_);
        const wxSize text = dc.GetTextExtent(badge);
        // The box is at least 28 px wide and ends 20 px from the right edge. A text 6 px wide gets
        // u = 14 and an offset of 11, which leaves 11 px on either side.
        const int u = std::max(text.x, 14);
        const int x = W - u - 34;
        const int boxHeight = std::max(text.y, 20) + 6;
        draw::FillRoundedRect(dc, wxRect(x, 18, u + 14, boxHeight), WithAlpha(theme.Role(13), 24), 8);
        dc.SetTextForeground(theme.Role(13));
        dc.DrawText(badge, x + (u - text.x + 14) / 2, 18 + (boxHeight - text.y) / 2);
    }

    const int entries = static_cast<int>(items_.size());
    DrawDropdownAction(dc, ReadAllRect(), shared::Tr("Read all"), unread_ > 0, readAllHovered_, focusedAction_ == 0,
                       false);
    DrawDropdownAction(dc, ClearRect(), shared::Tr("Clear"), entries > 0, clearHovered_, focusedAction_ == 1, true);
    dc.SetPen(wxPen(theme.Role(20), 1));
    dc.DrawLine(20, 103, W - 20, 103);

    if (entries == 0) {
        // The middle of the space below the header is at e + 104. With H = 260, e is 78 and the
        // middle 182; the icon is centred at 146 and the first line starts at 173.
        const int e = (H - 104) / 2;
        if (shared::phosphor::Available()) {
            wxFont font = shared::phosphor::Font(12);
            font.SetPixelSize(wxSize(0, 12));
            dc.SetFont(font);
            dc.SetTextForeground(theme.Role(23));
            DrawTextInRect(dc, wxString(wxUniChar(0xE0CE)), wxRect2DDouble(W / 2.0, e + 68, 0, 0), true);
        } else {
            dc.SetPen(wxPen(theme.Role(23), 2));
            dc.SetBrush(*wxTRANSPARENT_BRUSH);
            dc.DrawEllipse(W / 2 - 4, e + 64, 8, 8);
        }
        dc.SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_MEDIUM, false));
        dc.SetTextForeground(theme.Role(22));
        const wxString caughtUp = draw::SingleLineText(dc, shared::Tr("You're all caught up"), W - 40);
        const wxSize first = dc.GetTextExtent(caughtUp);
        dc.DrawText(caughtUp, (W - first.x) / 2, e + 95);
        dc.SetFont(shared::MakeUIFont(9, wxFONTWEIGHT_NORMAL, false));
        dc.SetTextForeground(theme.Role(23));
        const wxString hint = draw::SingleLineText(dc, shared::Tr("Agent activity will appear here."), W - 40);
        dc.DrawText(hint, (W - dc.GetTextExtent(hint).x) / 2, e + 103 + first.y);
        return;
    }

    // Read once, so that the ages in one paint are measured from the same moment.
    const auto now = std::chrono::system_clock::now();
    const int visible = VisibleRowCount();
    const wxFont ageFont = shared::MakeUIFont(8, wxFONTWEIGHT_NORMAL, false);
    const wxFont messageFont = shared::MakeUIFont(9, wxFONTWEIGHT_NORMAL, false);
    for (int r = 0; r < visible; ++r) {
        const int index = firstVisibleRow_ + r;
        // Used without a null check, so firstVisibleRow_ and the visible row count must stay
        // within items_; code that shortens the list has to keep them in step.
        const Notification& entry = *NotificationAtDisplayIndex(index);
        const int t = kListTop + kRowHeight * r;
        // Keeps tall fonts from drawing into the neighbouring rows.
        wxDCClipper clip(dc, wxRect(0, t, W, kRowHeight));
        if (index == selectedRow_ || index == hoveredRow_) {
            dc.SetPen(*wxTRANSPARENT_PEN);
            // The selection's colour wins when the row is hovered too.
            dc.SetBrush(wxBrush(draw::RowHighlightColour(index == selectedRow_ ? 0.72 : 0.88)));
            dc.DrawRectangle(0, t, W, kRowHeight);
        }
        draw::DrawNotificationIcon(dc, entry.kind, wxPoint(31, t + 38),
                                   theme.Role(entry.read ? 23 : draw::KindRole(entry.kind)), 12);
        const wxFont titleFont = shared::MakeUIFont(11, entry.read ? wxFONTWEIGHT_NORMAL : wxFONTWEIGHT_MEDIUM, false);
        dc.SetFont(titleFont);
        // Taken while the title font is selected: the age is centred on the title's line and the
        // message is placed below it.
        const int lineHeight = dc.GetCharHeight();
        dc.SetFont(ageFont);
        const wxString age = draw::AgeText(entry.created, now);
        const wxSize ageSize = dc.GetTextExtent(age);
        dc.SetTextForeground(theme.Role(23));
        dc.DrawText(age, W - 20 - ageSize.x, t + 15 + (lineHeight - ageSize.y) / 2);
        dc.SetFont(titleFont);
        dc.SetTextForeground(theme.Role(entry.read ? 24 : 22));
        // The title ends 16 px before the age. With W = 440 and an age 40 px wide it may take 312
        // px, from 52 to 364, and the age starts at 380.
        dc.DrawText(draw::SingleLineText(dc, draw::Title(entry), (W - 20) - ageSize.x - 68), 52, t + 15);
        dc.SetFont(messageFont);
        dc.SetTextForeground(theme.Role(23));
        dc.DrawText(draw::SingleLineText(dc, draw::Message(entry), W - 72), 52, t + 21 + lineHeight);
        if (r + 1 < visible) {
            dc.SetPen(wxPen(theme.Role(20), 1));
            dc.DrawLine(52, t + 75, W - 20, t + 75);
        }
    }

    // More entries than rows also means the division for the thumb's position has a divisor of at
    // least 1.
    if (entries > rowCapacity_ && rowCapacity_ > 0) {
        const int track = visible * kRowHeight - 16;
        // With 20 entries and 6 rows the track is 440 and the thumb 6 × 440 / 20 = 132. Fully
        // scrolled, at row 14, its top is 112 + 308 = 420, so it ends with the track at 552. Long
        // lists keep a thumb of 28 px.
        const int thumb = std::max(rowCapacity_ * track / entries, 28);
        const int top = 112 + firstVisibleRow_ * (track - thumb) / (entries - rowCapacity_);
        if (std::unique_ptr<wxGraphicsContext> gc = MakeGraphicsContext(dc)) {
            gc->SetPen(*wxTRANSPARENT_PEN);
            gc->SetBrush(wxBrush(WithAlpha(theme.Role(23), 100)));
            gc->DrawRoundedRectangle(W - 6, top, 3, thumb, 1.5);
        }
    }
}

void NotificationCenter::OnDropdownMouseMove(wxMouseEvent& event) {
    const wxPoint point = event.GetPosition();
    const int row = RowAtPoint(point);
    const bool readAll = unread_ >= 1 && ReadAllRect().Contains(point);
    const bool clear = !items_.empty() && ClearRect().Contains(point);
    // Motion events come in quick succession, so the list is repainted just when the hover target
    // changes. An action with nothing to do does not count as hovered.
    if (row == hoveredRow_ && readAll == readAllHovered_ && clear == clearHovered_) return;
    hoveredRow_ = row;
    readAllHovered_ = readAll;
    clearHovered_ = clear;
    wxWindow* list = listPanel_.get();
    list->SetCursor(row >= 0 || readAll || clear ? wxCursor(wxCURSOR_HAND) : wxNullCursor);
    list->Refresh();
}

// No motion event follows once the pointer is outside, so the highlight has to be removed here.
void NotificationCenter::OnDropdownMouseLeave(wxMouseEvent&) {
    hoveredRow_ = -1;
    readAllHovered_ = clearHovered_ = false;
    if (wxWindow* list = listPanel_.get()) list->Refresh();
}

// Selected row and focused action exclude each other: pressing an action drops the selection, and
// pressing a row sets focusedAction_ back to -1, which stands for the list.
void NotificationCenter::OnDropdownMouseDown(wxMouseEvent& event) {
    const wxPoint point = event.GetPosition();
    if (ReadAllRect().Contains(point)) {
        selectedRow_ = -1;
        focusedAction_ = 0;
        MarkAllRead();
        if (wxWindow* list = listPanel_.get()) list->Refresh();
        return;
    }
    if (ClearRect().Contains(point)) {
        selectedRow_ = -1;
        focusedAction_ = 1;
        ClearAll();
        if (wxWindow* list = listPanel_.get()) list->Refresh();
        return;
    }
    const int row = RowAtPoint(point);
    if (row < 0) return;
    focusedAction_ = -1;
    // Set before MarkSelectedRead, which works on the selection.
    selectedRow_ = row;
    MarkSelectedRead();
    if (wxWindow* list = listPanel_.get()) list->Refresh();
}

void NotificationCenter::OnDropdownMouseWheel(wxMouseEvent& event) {
    // A delta of 0 would divide by zero below.
    if (event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL || event.GetWheelDelta() <= 0) {
        event.Skip();
        return;
    }
    const int entries = static_cast<int>(items_.size());
    if (rowCapacity_ >= entries) return;
    const int total = event.GetWheelRotation() + wheelRemainder_;
    const int rows = total / event.GetWheelDelta();
    // Fine-grained wheels send parts of a step, and the rest is carried over. With a delta of 120,
    // three events of 50 add up to 150: one row is scrolled and 30 is kept.
    wheelRemainder_ = total % event.GetWheelDelta();
    firstVisibleRow_ = std::clamp(firstVisibleRow_ - rows, 0, entries - rowCapacity_);
    // The rows have moved under a resting pointer, so the old index no longer fits; the next
    // motion event sets it again.
    hoveredRow_ = -1;
    if (wxWindow* list = listPanel_.get()) list->Refresh();
}

void NotificationCenter::MoveFocus(bool forward) {
    // The ring: list → "Read all" → "Clear" → list (backwards with Shift).
    const int order[] = {-1, 0, 1};
    int position = focusedAction_ + 1;
    // Adding 2 modulo 3 steps back without going negative: from the list, position 0, Shift+Tab
    // gives 2, which is "Clear".
    position = (position + (forward ? 1 : 2)) % 3;
    const int next = order[position];
    // Returning to the list selects the newest entry, while leaving it drops the selection.
    if (next == -1) selectedRow_ = items_.empty() ? -1 : 0;
    else if (focusedAction_ == -1) selectedRow_ = -1;
    focusedAction_ = next;
}

// The order of the tests matters: modifiers first, then Tab and Escape, which have to work on an
// empty list too, then the focused action, and last the rows. Keys that are not used here are
// skipped so that others can handle them.
void NotificationCenter::OnDropdownKeyDown(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    const int modifiers = event.GetModifiers();
    const bool control = (modifiers & (wxMOD_CONTROL | wxMOD_RAW_CONTROL)) != 0;
    const bool altOrMeta = (modifiers & (wxMOD_ALT | wxMOD_META)) != 0;
    const bool shift = (modifiers & wxMOD_SHIFT) != 0;
    // Ctrl+C is used up even when no row is selected.
    if (control && !shift && !altOrMeta && (key == 'C' || key == 'c')) {
        if (focusedAction_ == -1 && selectedRow_ >= 0) WriteClipboard(SelectedDetails());
        return;
    }
    if (control || altOrMeta) {
        event.Skip();
        return;
    }
    // Shift is refused for these keys only; Shift+Tab has to pass on to MoveFocus.
    if (shift && (key == WXK_BACK || key == WXK_RETURN || key == WXK_SPACE || key == WXK_DELETE ||
                  key == WXK_NUMPAD_ENTER)) {
        event.Skip();
        return;
    }
    wxWindow* list = listPanel_.get();
    auto moved = [this, list] {
        EnsureSelectedVisible();
        if (list) list->Refresh();
    };
    if (key == WXK_TAB) {
        MoveFocus(!shift);
        moved();
        return;
    }
    if (key == WXK_ESCAPE) {
        CloseDropdown();
        SetFocus();
        return;
    }
    const int entries = static_cast<int>(items_.size());
    if (entries == 0) {
        event.Skip();
        return;
    }
    const bool activate = key == WXK_RETURN || key == WXK_NUMPAD_ENTER || key == WXK_SPACE;
    // Keys not handled in this block, such as Home or Page Down, go on to the switch, which gives
    // the focus back to the list.
    if (focusedAction_ >= 0) {
        if (activate) {
            if (focusedAction_ == 1) ClearAll();
            else MarkAllRead();
            if (list) list->Refresh();
            return;
        }
        if (key == WXK_LEFT || key == WXK_RIGHT) {
            focusedAction_ = 1 - focusedAction_;
            moved();
            return;
        }
        if (key == WXK_UP || key == WXK_DOWN) {
            selectedRow_ = 0;
            focusedAction_ = -1;
            moved();
            return;
        }
    }
    switch (key) {
        case WXK_UP:
        case WXK_DOWN:
            // From no selection, -1, either key ends on row 0. The list has at least one entry
            // here, so the bounds are valid.
            selectedRow_ = std::clamp(selectedRow_ + (key == WXK_UP ? -1 : 1), 0, entries - 1);
            moved();
            return;
        case WXK_HOME:
        case WXK_END:
            selectedRow_ = key == WXK_HOME ? 0 : entries - 1;
            focusedAction_ = -1;
            moved();
            return;
        case WXK_PAGEUP:
        case WXK_PAGEDOWN:
            // A page is as many rows as fit, stopped at the ends: with 3 rows and 10 entries, Page
            // Down from row 8 gives 9.
            selectedRow_ = std::clamp(selectedRow_ + (key == WXK_PAGEUP ? -rowCapacity_ : rowCapacity_), 0, entries - 1);
            focusedAction_ = -1;
            moved();
            return;
        case WXK_BACK:
        case WXK_DELETE:
            RemoveSelected();
            if (list) list->Refresh();
            return;
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER:
            ShowSelectedDetails();
            return;
        case WXK_SPACE:
            MarkSelectedRead();
            return;
        default:
            event.Skip();
            return;
    }
}

}  // namespace ui
