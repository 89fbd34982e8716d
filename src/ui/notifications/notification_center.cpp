/*
 * Draws the bell with its unread mark, owns the notification list behind it, and drives the
 * dropdown, the toasts and the saved history. items_ runs from oldest to newest while the list
 * shows the newest first, so display row r is items_[size - 1 - r]; the selection, hover and
 * scroll fields all count display rows. Changes to the list go through ScheduleHistorySave, which
 * delays the write, and update unread_, on which the bell's label and mark depend. Without a
 * history path the list lives in memory alone.
 */
#include "ui/notifications/notification_center.h"

#include <algorithm>

#include <wx/clipbrd.h>
#include <wx/dcclient.h>
#include <wx/graphics.h>
#include <wx/popupwin.h>

#include "notifications/model/notification_history.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/animator.h"
#include "ui/notifications/notification_details_dialog.h"
#include "ui/notifications/notification_drawing.h"
#include "ui/notifications/notification_toast.h"
#include "ui/painting.h"

namespace ui {

using notifications::model::Notification;
using notifications::model::NotificationHistory;

NotificationCenter::NotificationCenter(wxWindow* parent, const wxString& historyPath) {
    // A transparent background style has to be set before the native window exists, hence the
    // separate Create call.
    SetBackgroundStyle(wxBG_STYLE_TRANSPARENT);
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    SetBackgroundColour(wxColour(0, 0, 0, 0));
    SetMinSize(wxSize(36, 36));
    SetSize(wxSize(36, 36));
    Bind(wxEVT_PAINT, &NotificationCenter::OnBellPaint, this);
    Bind(wxEVT_LEFT_DOWN, &NotificationCenter::OnBellDown, this);
    Bind(wxEVT_LEFT_UP, &NotificationCenter::OnBellUp, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &NotificationCenter::OnBellCaptureLost, this);
    Bind(wxEVT_SIZE, &NotificationCenter::OnSize, this);
    // BellColour depends on the focus, so gaining or losing it needs a repaint; Skip leaves the
    // default focus handling in place.
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        Refresh();
        event.Skip();
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
        // Losing the focus during a press cancels it, so a later release does not count as a
        // click.
        bellPressed_ = false;
        pressStarted_ = false;
        Refresh();
        event.Skip();
    });
    Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent&) {
        bellHovered_ = true;
        // The pressed look returns when the pointer comes back with the button still down,
        // provided the press began on the bell.
        bellPressed_ = pressStarted_ && wxGetMouseState().LeftIsDown();
        Refresh();
    });
    Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent&) {
        bellHovered_ = false;
        bellPressed_ = false;
        Refresh();
    });

    // With an empty path history_ and saveTimer_ stay null, which the history methods test before
    // they touch the timer.
    if (!historyPath.empty()) {
        history_ = std::make_unique<NotificationHistory>(std::string(historyPath.utf8_str()));
        history_->Load(items_);  // a failed load leaves the list empty
        saveTimer_ = std::make_unique<wxTimer>(this);
        // Bound by timer id because the toast timer below sends its events to this same window.
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnSaveTimer(); }, saveTimer_->GetId());
    }
    RecountUnread();

    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        // Keys the dropdown's list leaves unhandled travel up through the
        // bell (the popup's parent): only the bell's own keys count here.
        if (event.GetEventObject() != this) {
            event.Skip();
            return;
        }
        const int key = event.GetKeyCode();
        if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER || key == WXK_SPACE) {
            ToggleDropdown();
            Refresh();
        } else if (key == WXK_ESCAPE && DropdownIsOpen()) {
            CloseDropdown();
            // Returns the focus to the bell, so the keyboard can open the list again.
            SetFocus();
        } else {
            event.Skip();
        }
    });
    SetCursor(wxCursor(wxCURSOR_HAND));

    toastTimer_ = std::make_unique<wxTimer>(this);
    animator_ = std::make_unique<animation::Animator>(this);
    Bind(wxEVT_TIMER, &NotificationCenter::OnToastTimer, this, toastTimer_->GetId());

    // Built hidden right after the current event, so the first open is quick.
    CallAfter([this] { EnsureDropdown(); });
}

NotificationCenter::~NotificationCenter() {
    // The delayed save may still be waiting, so its timer is stopped and the pending changes are
    // written now. This comes first because FlushHistory also updates the bell's label, which
    // needs the window intact.
    if (saveTimer_) saveTimer_->Stop();
    if (history_ && savePending_) FlushHistory();
    // wxWidgets requires a window to give up the mouse capture before it is destroyed.
    if (HasCapture()) ReleaseMouse();
    toastTimer_->Stop();
    animator_->StopAll();
    if (wxWindow* popup = dropdown_.get()) {
        static_cast<wxPopupTransientWindow*>(popup)->Dismiss();
        bellPressed_ = false;
        popup->Destroy();
    }
    for (auto& toast : toasts_)
        if (wxWindow* window = toast.get()) window->Destroy();
    toasts_.clear();
}

bool NotificationCenter::WriteClipboard(const wxString& text) {
    if (text.empty()) return false;
    // Opens the clipboard and closes it again on every return path; it tests false when the
    // clipboard could not be opened.
    wxClipboardLocker locker;
    if (!locker) return false;
    // The clipboard takes ownership of the data object, so it must not be deleted here.
    return wxTheClipboard->SetData(new wxTextDataObject(text));
}

void NotificationCenter::SetBackgroundPainter(std::function<void(wxDC&)> painter) {
    backgroundPainter_ = std::move(painter);
    Refresh();
}

// ---- The list

void NotificationCenter::Push(const Notification& published) {
    // What was published before the history loaded took its id before the
    // loaded ids were reserved, and may carry one the list already holds: a
    // repeated id would fail every save and send clicks to the other entry.
    Notification notification = published;
    if (notification.id == 0 ||
        std::any_of(items_.begin(), items_.end(), [&](const Notification& n) { return n.id == notification.id; }))
        notification.id = notifications::model::NewNotificationId();
    items_.push_back(notification);
    ScheduleHistorySave();
    if (items_.size() > kMaxItems) {
        // The new entry is not counted yet, so unread_ first loses the oldest entry if that was
        // unread, then gains the new one below. At the limit, an unread arrival that pushes out an
        // unread entry leaves the count unchanged.
        if (!items_.front().read && unread_ > 0) --unread_;
        items_.pop_front();
    }
    if (!notification.read) ++unread_;
    unread_ = std::min(unread_, static_cast<int>(items_.size()));
    UpdateBellAccessibility();
    Refresh();
    if (DropdownIsOpen()) {
        // The selection stays on the same notification, one row further down.
        if (selectedRow_ >= 0) selectedRow_ = selectedRow_ + 1 < static_cast<int>(items_.size()) ? selectedRow_ + 1 : -1;
        // A scrolled list moves along with its entries: first row 3 becomes 4 and the same entries
        // stay in view. At the top it stays at 0, so the new entry shows.
        if (firstVisibleRow_ > 0) firstVisibleRow_ = std::min(firstVisibleRow_ + 1, MaximumFirstVisibleRow());
        // The entry under the pointer has changed, so the old hover row no longer applies.
        hoveredRow_ = -1;
        ResizeDropdown();
    }
    // Passes the local copy, whose id may have been replaced, so the toast carries the id under
    // which the list holds the entry.
    SpawnToast(notification);
}

void NotificationCenter::MarkAllRead() {
    // Returning early also avoids scheduling a save when nothing would change.
    if (unread_ == 0) return;
    for (auto& n : items_) n.read = true;
    ScheduleHistorySave();
    RecountUnread();
    if (wxWindow* list = listPanel_.get()) list->Refresh();
}

void NotificationCenter::MarkSelectedRead() {
    const Notification* entry = NotificationAtDisplayIndex(selectedRow_);
    if (!entry || entry->read) return;
    // The lookup returns a const pointer, so the row is converted again to reach the stored entry:
    // with 5 entries, row 0 is items_[4].
    items_[items_.size() - 1 - static_cast<std::size_t>(selectedRow_)].read = true;
    ScheduleHistorySave();
    RecountUnread();
    if (wxWindow* list = listPanel_.get()) list->Refresh();
}

void NotificationCenter::RemoveSelected() {
    if (!NotificationAtDisplayIndex(selectedRow_)) return;
    items_.erase(items_.begin() + static_cast<long>(items_.size() - 1 - static_cast<std::size_t>(selectedRow_)));
    ScheduleHistorySave();
    const int entries = static_cast<int>(items_.size());
    // The row number is kept, so the next older entry moves into the selection. Removing row 4 of
    // 5 leaves 4 entries and selects row 3; removing the last one gives -1.
    selectedRow_ = entries == 0 ? -1 : std::min(selectedRow_, entries - 1);
    // Fewer entries can make the old scroll position too large; it is brought into range before
    // the selection is scrolled into view.
    firstVisibleRow_ = std::min(firstVisibleRow_, MaximumFirstVisibleRow());
    RecountUnread();
    EnsureSelectedVisible();
    ResizeDropdown();
}

void NotificationCenter::ClearAll() {
    items_.clear();
    ScheduleHistorySave();
    unread_ = 0;
    hoveredRow_ = selectedRow_ = focusedAction_ = -1;
    firstVisibleRow_ = 0;
    wheelRemainder_ = 0;
    UpdateBellAccessibility();
    Refresh();
    if (DropdownIsOpen()) ResizeDropdown();
}

void NotificationCenter::RecountUnread() {
    // Counting afresh keeps unread_ right after a load, a removal or a change of read flags,
    // whatever its previous value.
    unread_ = static_cast<int>(std::count_if(items_.begin(), items_.end(), [](const Notification& n) { return !n.read; }));
    UpdateBellAccessibility();
    Refresh();
}

wxString NotificationCenter::SelectedDetails() const {
    const Notification* entry = NotificationAtDisplayIndex(selectedRow_);
    if (!entry) return wxString();
    return notification_drawing::Title(*entry) + "\n\n" + notification_drawing::Message(*entry);
}

// Looks the entry up by id because its row shifts as others arrive or go; an id no longer in the
// list does nothing.
void NotificationCenter::ShowNotificationDetails(std::uint64_t id) {
    const int entries = static_cast<int>(items_.size());
    for (int index = 0; index < entries; ++index) {
        if (items_[static_cast<std::size_t>(index)].id != id) continue;
        focusedAction_ = -1;
        // Converts a storage index to a display row: index 1 of 5 entries is row 3.
        selectedRow_ = entries - 1 - index;
        EnsureSelectedVisible();
        ShowSelectedDetails();
        return;
    }
}

void NotificationCenter::ShowSelectedDetails() {
    const Notification* entry = NotificationAtDisplayIndex(selectedRow_);
    if (!entry) return;
    // The modal dialog runs its own event loop, in which items_ can change and leave `entry`
    // dangling, so the dialog gets a copy.
    const Notification copy = *entry;
    MarkSelectedRead();
    if (dropdown_) {
        CloseDropdown();
    }
    // The bell itself may be destroyed while the dialog is open; the weak reference then turns
    // null and no member is touched afterwards.
    wxWeakRef<NotificationCenter> alive(this);
    {
        NotificationDetailsDialog dialog(wxGetTopLevelParent(this), copy, this);
        dialog.ShowModal();
    }
    if (NotificationCenter* center = alive.get()) center->SetFocus();
}

void NotificationCenter::EnsureSelectedVisible() {
    if (selectedRow_ < 0) return;
    int first = std::min(firstVisibleRow_, selectedRow_);
    // Scrolls just far enough to make the selection the last visible row. With a capacity of 6,
    // first row 0 and row 8 selected, first becomes 8 - 6 + 1 = 3, which shows rows 3 to 8.
    if (selectedRow_ >= first + rowCapacity_) first = selectedRow_ - rowCapacity_ + 1;
    firstVisibleRow_ = std::clamp(first, 0, MaximumFirstVisibleRow());
}

int NotificationCenter::VisibleRowCount() const {
    // Limited by what is left below the scroll position: 4 entries with a capacity of 6 give 4
    // rows, and the result never goes below 0.
    return std::max(0, std::min(rowCapacity_, static_cast<int>(items_.size()) - firstVisibleRow_));
}

int NotificationCenter::MaximumFirstVisibleRow() const {
    return std::max(0, static_cast<int>(items_.size()) - rowCapacity_);
}

// Returns null for -1, the value for no selection, and for rows past the end. The pointer is good
// only until its entry is removed from items_.
const Notification* NotificationCenter::NotificationAtDisplayIndex(int index) const {
    const int entries = static_cast<int>(items_.size());
    if (index < 0 || index >= entries) return nullptr;
    return &items_[static_cast<std::size_t>(entries - 1 - index)];
}

// ---- History

void NotificationCenter::ScheduleHistorySave() {
    if (!history_) return;
    savePending_ = true;
    // Counted from the first unsaved change: a burst costs one transaction.
    if (!saveTimer_->IsRunning()) saveTimer_->StartOnce(kSaveDelayMs);
}

void NotificationCenter::OnSaveTimer() {
    if (!history_ || !savePending_) return;
    FlushHistory();
}

bool NotificationCenter::FlushHistory() {
    // Having nothing to save counts as success.
    if (!history_ || !savePending_) return true;
    saveTimer_->Stop();
    const bool saved = history_->Save(items_);
    // After a failed save the flag stays set, so a later flush tries again; the timer itself is
    // restarted by the next change to the list.
    if (saved) savePending_ = false;
    // Saving can change the history's status, which shows in the bell's name, tooltip and colour.
    UpdateBellAccessibility();
    Refresh();
    return saved;
}

wxString NotificationCenter::HistoryError() const {
    if (!history_ || history_->status() == NotificationHistory::kFine) return wxString();
    switch (history_->status()) {
        case NotificationHistory::kUnsupported:
            return shared::Tr(
                "Notification history format is not supported. New notifications are not saved; use a compatible "
                "Brisquel version.");
        case NotificationHistory::kChangedElsewhere:
            return shared::Tr(
                "History changed in another app instance. New notifications are not saved; copy any needed details "
                "before reopening Brisquel.");
        default:
            return shared::Tr(
                "Notification history could not be loaded or saved. Check storage access. Copy any needed details "
                "before reopening Brisquel.");
    }
}

void NotificationCenter::UpdateBellAccessibility() {
    const wxString label = unread_ < 1 ? shared::Tr("Notifications")
                                       : wxString::Format(shared::Tr("Notifications, %d unread"), unread_);
    const wxString error = HistoryError();
    SetName(error.empty() ? label : label + wxString::FromUTF8(" \xE2\x80\x94 ") + error);
    wxString tip = label + shared::Tr(" (Enter or Space)");
    if (!error.empty()) tip += "\n" + error;
    SetToolTip(tip);
}

// ---- The bell

wxColour NotificationCenter::BellColour() const {
    const shared::Theme& theme = shared::currentTheme;
    // A history error outranks hover, press and focus, so it stays visible while the bell is in
    // use.
    if (!HistoryError().empty()) return theme.Role(28);
    if (bellPressed_ || bellHovered_ || HasFocus()) return theme.Role(13);
    return theme.Role(22);
}

void NotificationCenter::RenderBell(wxDC& dc, const wxRect& rect) {
    const wxColour colour = BellColour();
    // Without a graphics context the outline is left out and the unread mark is still drawn. The
    // context ends with this block, so the outline is finished before the plain DC draws over it.
    if (std::unique_ptr<wxGraphicsContext> gc = MakeGraphicsContext(dc)) {
        gc->Clip(rect.x, rect.y, rect.width, rect.height);
        // Moves the origin to the middle of the bell. The outline's top is at -9 and the clapper's
        // lowest point at 10.5, so their centre is 0.75; scaled by 4/7 that is 3/7, which the
        // shift upwards cancels.
        gc->Translate(rect.x + rect.width / 2.0, rect.y + rect.height / 2.0 - 3.0 / 7.0);
        gc->Scale(4.0 / 7.0, 4.0 / 7.0);
        wxGraphicsPen pen = gc->CreatePen(wxGraphicsPenInfo(colour, 2.0).Cap(wxCAP_ROUND).Join(wxJOIN_ROUND));
        gc->SetPen(pen);
        gc->SetBrush(*wxTRANSPARENT_BRUSH);
        wxGraphicsPath bell = gc->CreatePath();
        bell.MoveToPoint(-8, 6);
        bell.AddCurveToPoint(-6, 3, -6, 1, -6, -3);
        bell.AddCurveToPoint(-6, -11, 6, -11, 6, -3);
        bell.AddCurveToPoint(6, 1, 6, 3, 8, 6);
        bell.CloseSubpath();
        gc->StrokePath(bell);
        wxGraphicsPath clapper = gc->CreatePath();
        clapper.MoveToPoint(-2, 9);
        clapper.AddCurveToPoint(-1, 11, 1, 11, 2, 9);
        gc->StrokePath(clapper);
    }
    if (unread_ > 0) {
        const shared::Theme& theme = shared::currentTheme;
        wxColour ring = theme.Role(21);
        // Forces full opacity, so the ring separates the mark from the outline beneath it.
        ring.Set(ring.Red(), ring.Green(), ring.Blue(), 255);
        dc.SetPen(wxPen(ring, 2));
        dc.SetBrush(wxBrush(theme.Role(13)));
        // Places the 8-pixel mark up and to the right of the centre: in a 36 by 36 bell it is
        // centred at (23, 13), so its corner is at (19, 9).
        const int x = static_cast<int>(std::lround(rect.x + rect.width / 2.0 + 5)) - 4;
        const int y = static_cast<int>(std::lround(rect.y + rect.height / 2.0 - 5)) - 4;
        dc.DrawEllipse(x, y, 8, 8);
    }
}

void NotificationCenter::OnBellPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    // No compositor shows the header through: paint it first.
    dc.SetBackground(wxBrush(shared::currentTheme.windowBackground));
    dc.Clear();
    // Paints over the plain fill, so the bell sits on whatever its surroundings draw; without a
    // painter the fill remains.
    if (backgroundPainter_) backgroundPainter_(dc);
    RenderBell(dc, wxRect(GetClientSize()));
}

void NotificationCenter::OnBellDown(wxMouseEvent&) {
    SetFocus();
    bellPressed_ = true;
    pressStarted_ = true;
    // With the capture held, a release outside the bell still arrives in OnBellUp and ends the
    // press.
    if (!HasCapture()) CaptureMouse();
    Refresh();
}

void NotificationCenter::OnBellUp(wxMouseEvent& event) {
    const bool inside = wxRect(GetClientSize()).Contains(event.GetPosition());
    const bool click = inside && pressStarted_;
    bellPressed_ = false;
    pressStarted_ = false;
    // The press state is reset and the capture released before the dropdown is toggled, so the
    // popup opens without the bell still holding the mouse.
    if (HasCapture()) ReleaseMouse();
    // Hover is taken from the release position, since the pointer may have left the bell during
    // the press.
    bellHovered_ = inside;
    if (click) ToggleDropdown();
    Refresh();
}

void NotificationCenter::OnBellCaptureLost(wxMouseCaptureLostEvent&) {
    // The press ends without a click, because the release will no longer be delivered here.
    bellPressed_ = false;
    pressStarted_ = false;
    // This event carries no position, so the pointer is asked for directly.
    bellHovered_ = wxRect(GetClientSize()).Contains(ScreenToClient(wxGetMousePosition()));
    Refresh();
}

void NotificationCenter::OnSize(wxSizeEvent& event) {
    // The bell is drawn relative to its centre, so a new size calls for a full repaint.
    Refresh();
    event.Skip();
}

void NotificationCenter::ToggleDropdown() {
    if (DropdownIsOpen()) {
        CloseDropdown();
    } else {
        OpenDropdown();
    }
}

}  // namespace ui
