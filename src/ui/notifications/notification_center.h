#pragma once

// The bell in the main window's header and everything the user sees of
// notifications inside the application: the list of the newest 200 with
// their read flags, the history file, the dropdown under the bell, the
// details dialog and the toasts. GUI thread only.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <wx/panel.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "notifications/model/notification.h"

namespace notifications::model {
class NotificationHistory;
}
namespace ui::animation {
class Animator;
}

namespace ui {

class NotificationToast;

class NotificationCenter : public wxPanel {
public:
    static constexpr std::size_t kMaxItems = 200;
    static constexpr int kSaveDelayMs = 250;
    static constexpr int kToastTickMs = 50;
    static constexpr std::size_t kMaxToasts = 3;
    // Dropdown geometry.
    static constexpr int kDropdownWidth = 440;
    static constexpr int kRowHeight = 76;
    static constexpr int kListTop = 104;
    static constexpr int kMaxRows = 6;

    // An empty history path keeps the list in memory only.
    NotificationCenter(wxWindow* parent, const wxString& historyPath);
    ~NotificationCenter() override;

    // Plain text on the clipboard; false for an empty text or a clipboard
    // that cannot be opened.
    virtual bool WriteClipboard(const wxString& text);

    // The header behind the bell, painted before it (no compositor shows
    // the parent through); the window background when unset.
    void SetBackgroundPainter(std::function<void(wxDC&)> painter);

    // ---- The list (display index 0 is the newest entry)
    void Push(const notifications::model::Notification& notification);
    void MarkAllRead();
    void MarkSelectedRead();
    void RemoveSelected();
    void ClearAll();
    void RecountUnread();
    // Title, an empty line and the message of the selected entry.
    wxString SelectedDetails() const;
    void ShowNotificationDetails(std::uint64_t id);
    void ShowSelectedDetails();
    void EnsureSelectedVisible();
    int VisibleRowCount() const;
    int MaximumFirstVisibleRow() const;
    const notifications::model::Notification* NotificationAtDisplayIndex(int index) const;

    // ---- History
    void ScheduleHistorySave();
    bool FlushHistory();
    // Why the history is not kept, or empty.
    wxString HistoryError() const;
    void UpdateBellAccessibility();
    void RenderBell(wxDC& dc, const wxRect& rect);

    // ---- Dropdown
    void EnsureDropdown();
    void OpenDropdown();
    void CloseDropdown();
    bool DropdownIsOpen() const;
    void ResizeDropdown();
    // Where a popup of `width` × `height` opens for a bell at `anchor`
    // inside `area`.
    static wxRect DropdownBounds(const wxRect& area, const wxRect& anchor, int width, int height);
    int RowAtPoint(const wxPoint& point) const;

    // ---- Toasts
    void SpawnToast(const notifications::model::Notification& notification);
    void PruneToasts();

    // ---- Read-outs
    const std::deque<notifications::model::Notification>& Items() const { return items_; }
    int UnreadCount() const { return unread_; }
    int SelectedRow() const { return selectedRow_; }
    int FocusedAction() const { return focusedAction_; }
    int FirstVisibleRow() const { return firstVisibleRow_; }
    int RowCapacity() const { return rowCapacity_; }
    int WheelRemainder() const { return wheelRemainder_; }
    int HoveredRow() const { return hoveredRow_; }
    bool BellPressed() const { return bellPressed_; }
    // The popup and the panel that paints the list (null before built).
    wxWindow* Dropdown() const;
    wxWindow* ListPanel() const { return listPanel_.get(); }
    // The toasts on screen, oldest first.
    std::vector<NotificationToast*> Toasts() const;
    const notifications::model::NotificationHistory* History() const { return history_.get(); }
    bool SavePending() const { return savePending_; }
    // The colour the bell is stroked with now.
    wxColour BellColour() const;

private:
    friend class NotificationDropdown;

    void OnBellPaint(wxPaintEvent& event);
    void OnBellDown(wxMouseEvent& event);
    void OnBellUp(wxMouseEvent& event);
    void OnBellCaptureLost(wxMouseCaptureLostEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnSaveTimer();
    void ToggleDropdown();

    void OnDropdownPaint(wxPaintEvent& event);
    void OnDropdownMouseMove(wxMouseEvent& event);
    void OnDropdownMouseLeave(wxMouseEvent& event);
    void OnDropdownMouseDown(wxMouseEvent& event);
    void OnDropdownMouseWheel(wxMouseEvent& event);
    void OnDropdownKeyDown(wxKeyEvent& event);
    wxRect ReadAllRect() const;
    wxRect ClearRect() const;
    void MoveFocus(bool forward);

    void OnToastTimer(wxTimerEvent& event);

    std::deque<notifications::model::Notification> items_;
    int unread_ = 0;
    std::unique_ptr<notifications::model::NotificationHistory> history_;
    std::unique_ptr<wxTimer> saveTimer_;
    bool savePending_ = false;
    bool bellHovered_ = false;
    bool bellPressed_ = false;
    bool pressStarted_ = false;
    int hoveredRow_ = -1;
    int selectedRow_ = -1;
    int focusedAction_ = -1;
    int firstVisibleRow_ = 0;
    int rowCapacity_ = kMaxRows;
    int wheelRemainder_ = 0;
    bool readAllHovered_ = false;
    bool clearHovered_ = false;
    wxWeakRef<wxWindow> dropdown_;
    wxWeakRef<wxWindow> listPanel_;
    // Weak: the user or the window system may destroy a toast first.
    std::vector<wxWeakRef<wxWindow>> toasts_;
    std::unique_ptr<wxTimer> toastTimer_;
    std::unique_ptr<animation::Animator> animator_;
    std::function<void(wxDC&)> backgroundPainter_;
};

}  // namespace ui
