/*
 * Builds and paints the toasts, and holds the part of NotificationCenter that spawns, stacks,
 * fades and removes them. SpawnToast creates a window, adds it to toasts_, fades it in and starts
 * the shared timer when the list holds one entry. On each tick OnToastTimer works out the ages,
 * lowers the opacity of ageing toasts, destroys old ones and restacks the rest. A toast handles
 * its own pointer input: hovering pauses its age, the cross removes it, and a click on the body
 * removes it and then runs onClick. Clicked toasts stay listed as dead entries until a tick drops
 * them, so the list is read through Live.
 */
#include "ui/notifications/notification_toast.h"

#include <algorithm>
#include <chrono>

#include <wx/app.h>
#include <wx/dcbuffer.h>
#include <wx/time.h>

#include "platform/native_looks.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/animator.h"
#include "ui/notifications/notification_center.h"
#include "ui/notifications/notification_drawing.h"
#include "ui/painting.h"

namespace {

// Toasts count their time on the steady clock: a change of the wall clock
// (the network time service, the user) neither ends nor keeps them.
wxLongLong SteadyMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

namespace ui {
namespace {

// A toast that still exists: a destroyed top-level window lingers until the
// next idle time.
NotificationToast* Live(const wxWeakRef<wxWindow>& entry) {
    // The weak reference turns null once the window is deleted, and the pending list covers the
    // time before that. The cast holds because toasts_ receives nothing but NotificationToast
    // objects.
    wxWindow* window = entry.get();
    return window && !wxPendingDelete.Member(window) ? static_cast<NotificationToast*>(window) : nullptr;
}

void RemoveToast(wxWindow* toast) {
    toast->Hide();
    toast->Destroy();
}

}  // namespace

using notifications::model::NotificationKind;
namespace draw = notification_drawing;

// Keeps its own copy of the notification, so later painting and clicks don't depend on the
// center's list. Floating on the parent requires a non-null parent.
NotificationToast::NotificationToast(wxWindow* parent, const notifications::model::Notification& notification)
    : wxFrame(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
              wxBORDER_NONE | wxFRAME_FLOAT_ON_PARENT | wxFRAME_NO_TASKBAR),
      notification_(notification) {
    // wxAutoBufferedPaintDC needs this style; it also stops the system from erasing the background
    // before each paint.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(shared::currentTheme.Role(7));
    SetSize(wxSize(kWidth, kHeight));
    const wxString hint = shared::Tr("Click to view notification details");
    SetName(draw::Title(notification_) + ". " + draw::Message(notification_) + ". " + hint);
    SetToolTip(hint);
    Bind(wxEVT_PAINT, &NotificationToast::OnPaint, this);
    Bind(wxEVT_ENTER_WINDOW, &NotificationToast::OnEnter, this);
    Bind(wxEVT_LEAVE_WINDOW, &NotificationToast::OnLeave, this);
    Bind(wxEVT_LEFT_UP, &NotificationToast::OnLeftUp, this);
    shownAt_ = SteadyMillis();
}

NotificationToast::~NotificationToast() = default;

int NotificationToast::DurationMs() const {
    const bool severe = notification_.kind == NotificationKind::Warning || notification_.kind == NotificationKind::Error;
    return severe ? 7000 : 5000;
}

// With the 5000 ms duration this turns true from age 5251, while OnToastTimer destroys the toast
// from 5267.
bool NotificationToast::ExpiredAt(wxLongLong now) const { return now - shownAt_ > DurationMs() + kFadeOutMs; }

// In a 400 wide client area this is x 368 to 392, y 8 to 32. Render draws the cross from the same
// numbers, so change both together.
wxRect NotificationToast::CloseRect() const { return wxRect(GetClientSize().x - 32, 8, 24, 24); }

void NotificationToast::SetFadeAlpha(float fade) {
    // A fade of 0.5 gives opacity 127. Where the platform can't do transparency, fade_ still
    // changes but the window stays opaque.
    fade_ = std::clamp(fade, 0.0f, 1.0f);
    if (CanSetTransparent()) SetTransparent(static_cast<wxByte>(fade_ * 255));
}

void NotificationToast::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(shared::currentTheme.Role(7)));
    dc.Clear();
    Render(dc, wxRect(GetClientSize()));
}

void NotificationToast::Render(wxDC& dc, const wxRect& r) {
    const shared::Theme& theme = shared::currentTheme;
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    draw::FillRoundedRect(dc, r, theme.Role(7), 12);
    draw::DrawNotificationIcon(dc, notification_.kind, wxPoint(31, r.height / 2),
                               theme.Role(draw::KindRole(notification_.kind)), 12);
    const wxFont titleFont = shared::MakeUIFont(11, wxFONTWEIGHT_MEDIUM, false);
    dc.SetFont(titleFont);
    const int lineHeight = dc.GetCharHeight();
    dc.SetTextForeground(theme.Role(22));
    // At width 400 the title may take 308 pixels from x 52, ending at 360, short of the cross at
    // 368. The message sits lower and may run on to 380.
    dc.DrawText(draw::SingleLineText(dc, draw::Title(notification_), r.width - 92), 52, 20);
    dc.SetFont(shared::MakeUIFont(9, wxFONTWEIGHT_NORMAL, false));
    dc.SetTextForeground(theme.Role(23));
    dc.DrawText(draw::SingleLineText(dc, draw::Message(notification_), r.width - 72), 52, lineHeight + 26);
    if (hovered_)
        DrawGlyph(dc, Glyph::Close, wxRect2DDouble(r.x + r.width - 32, r.y + 8, 24, 24), theme.Role(23), 12, 0.0);
}

void NotificationToast::OnEnter(wxMouseEvent&) {
    hovered_ = true;
    hoverStarted_ = SteadyMillis();
    // A toast caught while fading becomes fully opaque again.
    fade_ = 1.0f;
    if (CanSetTransparent()) SetTransparent(255);
    Refresh();
}

void NotificationToast::OnLeave(wxMouseEvent&) {
    // Without a matching enter, hoverStarted_ holds no valid start and the shift below would be
    // wrong.
    if (!hovered_) return;
    // Time spent under the pointer does not count toward the duration.
    shownAt_ += SteadyMillis() - hoverStarted_;
    hovered_ = false;
    Refresh();
}

void NotificationToast::OnLeftUp(wxMouseEvent& event) {
    const wxPoint point = event.GetPosition();
    if (CloseRect().Contains(point)) {
        RemoveToast(this);
        return;
    }
    if (!wxRect(GetClientSize()).Contains(point) || !onClick) return;
    // The callback and the id are taken out first: the dialog's loop can reach idle time and
    // delete this toast while the call is still running.
    auto click = std::move(onClick);
    onClick = nullptr;
    const std::uint64_t id = notification_.id;
    // Gone before the details dialog runs its own loop.
    RemoveToast(this);
    click(id);
}

// ---- The center's side

void NotificationCenter::SpawnToast(const notifications::model::Notification& notification) {
    wxWindow* top = wxGetTopLevelParent(this);
    if (!top) return;
    auto* toast = new NotificationToast(top, notification);
    // The toast is a child of the top-level window, not of the center, so it can outlive the
    // center; the click then does nothing.
    wxWeakRef<NotificationCenter> center(this);
    toast->onClick = [center](std::uint64_t id) {
        if (NotificationCenter* alive = center.get()) alive->ShowNotificationDetails(id);
    };
    toasts_.emplace_back(toast);
    while (toasts_.size() > kMaxToasts) {
        if (NotificationToast* oldest = Live(toasts_.front())) RemoveToast(oldest);
        toasts_.erase(toasts_.begin());
    }
    // With more entries the timer is already running, since OnToastTimer stops it only when the
    // list is empty.
    if (toasts_.size() == 1) toastTimer_->Start(kToastTickMs);
    PruneToasts();
    // Set before showing, so the toast doesn't flash at full opacity ahead of the fade-in.
    if (toast->CanSetTransparent()) toast->SetTransparent(0);
    ApplyWindowBackdrop(toast, shared::currentTheme.Role(7), 12.0, false, false);
    toast->ShowWithoutActivating();
    toast->Refresh();
    wxWeakRef<wxWindow> weak(toast);
    animator_->Start(
        PrefersReducedMotion() ? 0 : 180,
        [weak](float t) {
            if (wxWindow* window = weak.get(); window && window->CanSetTransparent())
                window->SetTransparent(static_cast<wxByte>(t * 255));
        },
        animation::Animator::EaseOutCubic);
}

// Removes nothing, only places the toasts. With three entries, i = 0 lands at y 208 and i = 2 at y
// 16, so the newest is on top. The 416 is the width of 400 plus a margin of 16.
void NotificationCenter::PruneToasts() {
    wxWindow* top = wxGetTopLevelParent(this);
    if (!top) return;
    const int clientWidth = top->GetClientSize().x;
    const wxPoint origin = top->ClientToScreen(wxPoint(0, 0));
    const int n = static_cast<int>(toasts_.size());
    for (int i = 0; i < n; ++i) {
        NotificationToast* toast = Live(toasts_[static_cast<std::size_t>(i)]);
        // A dead entry still counts in n and keeps its slot until the next tick drops it.
        if (!toast) continue;
        const wxPoint place(origin.x + clientWidth - 416, origin.y + n * 96 - 80 - 96 * i);
        if (toast->GetPosition() != place) toast->Move(place);
    }
}

void NotificationCenter::OnToastTimer(wxTimerEvent&) {
    if (toasts_.empty()) {
        toastTimer_->Stop();
        return;
    }
    const wxLongLong now = SteadyMillis();
    for (auto& entry : toasts_) {
        NotificationToast* toast = Live(entry);
        // The age keeps growing during a hover and is corrected only in OnLeave, so without this
        // test a toast would fade under the pointer.
        if (!toast || toast->Hovered()) continue;
        const wxLongLong age = toast->AgeAt(now);
        const int duration = toast->DurationMs();
        // At age 5125 of a 5000 ms toast the fade is 1 - 125 / 250 = 0.5.
        if (age > duration && age <= duration + NotificationToast::kFadeOutMs)
            toast->SetFadeAlpha(1.0f - static_cast<float>((age - duration).ToDouble()) / NotificationToast::kFadeOutMs);
    }
    std::vector<wxWeakRef<wxWindow>> kept;
    for (auto& entry : toasts_) {
        NotificationToast* toast = Live(entry);
        if (!toast) continue;
        if (!toast->Hovered() && toast->AgeAt(now) > toast->DurationMs() + NotificationToast::kLingerMs) {
            RemoveToast(toast);
            continue;
        }
        kept.push_back(entry);
    }
    toasts_ = std::move(kept);
    PruneToasts();
    if (toasts_.empty()) toastTimer_->Stop();
}

std::vector<NotificationToast*> NotificationCenter::Toasts() const {
    std::vector<NotificationToast*> shown;
    for (const auto& entry : toasts_)
        if (NotificationToast* toast = Live(entry)) shown.push_back(toast);
    return shown;
}

}  // namespace ui
