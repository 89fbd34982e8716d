#pragma once

// Drawing shared by the bell, its dropdown, the toasts and the details
// dialog. Private to the notification windows.

#include <chrono>

#include <wx/colour.h>
#include <wx/dc.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

#include "notifications/model/notification.h"

namespace ui::notification_drawing {

// Fills a rounded rectangle without outline (nothing below 2 px wide or
// high), through a graphics context when one can be made so alpha counts.
void FillRoundedRect(wxDC& dc, const wxRect& rect, const wxColour& colour, double radius);

// The kind's icon (icon font when usable, else a letter) centred on `centre`.
void DrawNotificationIcon(wxDC& dc, notifications::model::NotificationKind kind, wxPoint centre,
                          const wxColour& colour, int size);

// One line of text: line breaks and tabs become spaces, then shortened to
// `width` pixels in the DC's font with a trailing ellipsis.
wxString SingleLineText(wxDC& dc, const wxString& text, int width);

// The popup surface darkened (dark themes) or lightened toward it (light
// themes) by `strength`; 0.72 marks the selection, 0.88 a hover.
wxColour RowHighlightColour(double strength);

// Theme role of a kind's colour: Info 26, Success 27, Warning 28, Error 29.
int KindRole(notifications::model::NotificationKind kind);

// "59s ago", "1m ago", ... or "just now" for a time a second or more ahead.
wxString AgeText(std::chrono::system_clock::time_point created, std::chrono::system_clock::time_point now);

// The dropdown's unread badge: the count, or "99+" above 99.
wxString UnreadBadgeText(int count);

// The notification's texts for windows (stored as UTF-8).
inline wxString Title(const notifications::model::Notification& n) { return wxString::FromUTF8(n.title); }
inline wxString Message(const notifications::model::Notification& n) { return wxString::FromUTF8(n.message); }

}  // namespace ui::notification_drawing
