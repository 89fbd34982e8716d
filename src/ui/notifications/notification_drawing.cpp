/*
 * Holds the painting and text helpers that give the notification windows a common look. They keep
 * no state of their own: colours come from the current theme or the caller, and text is measured
 * with the DC that is passed in. Several of them leave the DC with another font, text colour, pen
 * or brush, so callers set their own before they draw again.
 */
#include "ui/notifications/notification_drawing.h"

#include <memory>

#include <wx/control.h>
#include <wx/graphics.h>

#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/phosphor.h"
#include "shared/theme.h"
#include "ui/painting.h"

namespace ui::notification_drawing {

using notifications::model::NotificationKind;

void FillRoundedRect(wxDC& dc, const wxRect& rect, const wxColour& colour, double radius) {
    if (rect.width < 2 || rect.height < 2) return;
    if (std::unique_ptr<wxGraphicsContext> gc = MakeGraphicsContext(dc)) {
        gc->SetPen(*wxTRANSPARENT_PEN);
        gc->SetBrush(wxBrush(colour));
        gc->DrawRoundedRectangle(rect.x, rect.y, rect.width, rect.height, radius);
        return;
    }
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(colour));
    dc.DrawRoundedRectangle(rect, radius);
}

void DrawNotificationIcon(wxDC& dc, NotificationKind kind, wxPoint centre, const wxColour& colour, int size) {
    dc.SetTextForeground(colour);
    wxString glyph;
    if (shared::phosphor::Available()) {
        wxFont font = shared::phosphor::Font(size);
        // The pixel height replaces whatever size the font came with; a width of 0 lets the font
        // keep its own proportions.
        font.SetPixelSize(wxSize(0, size));
        dc.SetFont(font);
        switch (kind) {
            case NotificationKind::Success: glyph = wxString(wxUniChar(0xE184)); break;
            case NotificationKind::Warning: glyph = wxString(wxUniChar(0xE4E2)); break;
            case NotificationKind::Error: glyph = wxString(wxUniChar(0xE4F8)); break;
            default: glyph = wxString(wxUniChar(0xE2CE)); break;
        }
    } else {
        dc.SetFont(shared::MakeUIFont(size, wxFONTWEIGHT_MEDIUM, false));
        switch (kind) {
            case NotificationKind::Success: glyph = wxString::FromUTF8("\xE2\x9C\x93"); break;
            case NotificationKind::Warning: glyph = "!"; break;
            case NotificationKind::Error: glyph = wxString::FromUTF8("\xC3\x97"); break;
            default: glyph = "i"; break;
        }
    }
    // The rectangle has no size, so centring in it centres the glyph on the point itself.
    DrawTextInRect(dc, glyph, wxRect2DDouble(centre.x, centre.y, 0, 0), true);
}

// The caller selects the font first, since the measuring uses it. Callers pass differences such as
// W - 72, which can drop below 1 in a narrow window; that gives an empty text.
wxString SingleLineText(wxDC& dc, const wxString& text, int width) {
    if (width < 1) return wxString();
    wxString line = text;
    line.Replace("\r", " ");
    line.Replace("\n", " ");
    line.Replace("\t", " ");
    return wxControl::Ellipsize(line, dc, wxELLIPSIZE_END, width, wxELLIPSIZE_FLAGS_DEFAULT);
}

wxColour RowHighlightColour(double strength) {
    const wxColour base = shared::currentTheme.Role(7);
    const double luminance = (0.2126 * base.Red() + 0.7152 * base.Green() + 0.0722 * base.Blue()) / 255.0;
    // Light surfaces take only 0.32 of the change. At strength 0.72 a dark channel of 40 becomes
    // 28, while a white one of 255 is scaled by 0.9104 to 232 instead of falling to 183.
    const double factor = luminance > 0.5 ? 1.0 - 0.32 * (1.0 - strength) : strength;
    return wxColour(static_cast<unsigned char>(base.Red() * factor), static_cast<unsigned char>(base.Green() * factor),
                    static_cast<unsigned char>(base.Blue() * factor), 255);
}

wxString UnreadBadgeText(int count) { return count > 99 ? wxString("99+") : wxString::Format("%d", count); }

int KindRole(NotificationKind kind) {
    switch (kind) {
        case NotificationKind::Success: return 27;
        case NotificationKind::Warning: return 28;
        case NotificationKind::Error: return 29;
        default: return 26;
    }
}

wxString AgeText(std::chrono::system_clock::time_point created, std::chrono::system_clock::time_point now) {
    const auto difference = now - created;
    // A clock that was set back can put the creation time ahead of now, and without this test five
    // seconds ahead would read as "-5s ago". Less than a second ahead truncates to 0 and reads "0s
    // ago".
    if (difference <= -std::chrono::seconds(1)) return shared::Tr("just now");
    const long s = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(difference).count());
    if (s <= 59) return wxString::Format(shared::Tr("%lds ago"), s);
    // Whole units, rounded down: 3599 s gives 59m, 3600 s gives 1h and 90000 s gives 1d.
    if (s <= 3599) return wxString::Format(shared::Tr("%ldm ago"), s / 60);
    if (s < 86400) return wxString::Format(shared::Tr("%ldh ago"), s / 3600);
    return wxString::Format(shared::Tr("%ldd ago"), s / 86400);
}

}  // namespace ui::notification_drawing
