#pragma once

// A notification shown for a few seconds over the main window's top-right
// corner. Created, stacked and timed by the notification center.

#include <cstdint>
#include <functional>

#include <wx/frame.h>
#include <wx/longlong.h>

#include "notifications/model/notification.h"

namespace ui {

class NotificationToast : public wxFrame {
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 88;
    static constexpr int kFadeOutMs = 250;
    // Destroyed a little after the fade-out so its last step is seen.
    static constexpr int kLingerMs = 266;

    NotificationToast(wxWindow* parent, const notifications::model::Notification& notification);
    ~NotificationToast() override;

    void Render(wxDC& dc, const wxRect& rect);
    void SetFadeAlpha(float fade);
    // The fade-out is over.
    bool ExpiredAt(wxLongLong now) const;
    // 7 s for warnings and errors, 5 s for the rest.
    int DurationMs() const;
    // Milliseconds on screen, not counting time spent hovered.
    wxLongLong AgeAt(wxLongLong now) const { return now - shownAt_; }

    const notifications::model::Notification& Notification() const { return notification_; }
    bool Hovered() const { return hovered_; }
    float Fade() const { return fade_; }
    // Called once, with the notification id, when the body is clicked.
    std::function<void(std::uint64_t)> onClick;

    // The close cross, in client coordinates.
    wxRect CloseRect() const;

private:
    void OnPaint(wxPaintEvent& event);
    void OnEnter(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);

    notifications::model::Notification notification_;
    wxLongLong shownAt_;
    wxLongLong hoverStarted_;
    float fade_ = 1.0f;
    bool hovered_ = false;
};

}  // namespace ui
