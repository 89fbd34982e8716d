/*
 * Lays out one notification as a scrolled column above a Close button and runs the window's
 * opening and closing fades. The show handler decides whether a fade-in can run and keeps the
 * answer in fadedIn_; EndModal reads it to end the modal loop at once or after a fade-out. The
 * Close button and the window's close event both go through EndModal, so they share that choice.
 * The animation callbacks write to the dialog and have to stop before it goes away.
 */
#include "ui/notifications/notification_details_dialog.h"

#include <algorithm>

#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "platform/native_looks.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/modern_button.h"
#include "ui/notifications/notification_center.h"
#include "ui/notifications/notification_drawing.h"

namespace ui {

namespace draw = notification_drawing;

NotificationDetailsDialog::NotificationDetailsDialog(wxWindow* parent,
                                                     const notifications::model::Notification& notification,
                                                     NotificationCenter* center)
    : ModalDialog(parent, wxID_ANY, draw::Title(notification)),
      animator_(this),
      center_(center),
      notification_(notification) {
    SetName("notification-details");
    SetEscapeId(wxID_OK);
    const shared::Theme& theme = shared::currentTheme;

    // A missing parent, or one that lies on no display, falls back to display 0, so there is an
    // area to size against.
    int display = parent ? wxDisplay::GetFromWindow(parent) : wxNOT_FOUND;
    if (display == wxNOT_FOUND) display = 0;
    const wxRect area = wxDisplay(static_cast<unsigned>(display)).GetClientArea();
    const int width = std::min(area.width, 628);

    auto* scrolled = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxBORDER_NONE);
    scrolled_ = scrolled;
    scrolled->SetBackgroundColour(theme.Role(21));
    scrolled->SetScrollRate(0, 10);

    auto* icon = new wxPanel(scrolled, wxID_ANY, wxDefaultPosition, wxSize(38, 38), wxBORDER_NONE);
    icon->SetBackgroundStyle(wxBG_STYLE_PAINT);
    icon->SetMinSize(wxSize(38, 38));
    auto* title = new wxStaticText(scrolled, wxID_ANY, draw::Title(notification_), wxDefaultPosition, wxDefaultSize, 0,
                                   "modal-title");
    title->SetFont(shared::MakeUIFont(14, wxFONTWEIGHT_NORMAL, false));
    title->SetForegroundColour(theme.Role(22));
    // At the full width of 628 the content is 628 - 52 = 576 wide. Icon and gap take 48 of it and
    // the title wraps at 456, which leaves 72 spare; the message below wraps at 504 and leaves the
    // same 72.
    title->Wrap(width - 172);
    auto* header = new wxBoxSizer(wxHORIZONTAL);
    header->Add(icon, 0, wxALIGN_CENTRE_VERTICAL | wxRIGHT, 10);
    header->Add(title, 1, wxALIGN_CENTRE_VERTICAL);

    auto* message = new wxStaticText(scrolled, wxID_ANY, draw::Message(notification_), wxDefaultPosition,
                                     wxDefaultSize, 0, "notification-detail-text");
    message->SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));
    message->SetForegroundColour(theme.Role(24));
    message->Wrap(width - 124);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(header, 0, wxEXPAND | wxBOTTOM, 20);
    column->Add(message, 0, wxEXPAND);
    scrolled->SetSizer(column);
    // Asks for the height of the wrapped text plus 4, up to half the display's client area; longer
    // text scrolls. The wrapping has to come first, because it decides the column's height.
    scrolled->SetMinSize(wxSize(0, std::min(area.height / 2, column->GetMinSize().y + 4)));

    auto* close = new ModernButton(this, shared::Tr("Close"), ModernButton::Style::Primary, wxID_OK);
    StyleModalButton(close);
    auto* dialogColumn = new wxBoxSizer(wxVERTICAL);
    dialogColumn->Add(scrolled, 1, wxEXPAND);
    dialogColumn->Add(close, 0, wxALIGN_RIGHT | wxTOP, 20);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(dialogColumn, 1, wxEXPAND | wxALL, 26);
    SetSizer(outer);
    FitToDisplay(width - 52, 260);

    // Paints from the member copy, since this runs long after the constructor's argument may be
    // gone. Colours are looked up on each paint, and the handler clears the background itself
    // because of wxBG_STYLE_PAINT.
    icon->Bind(wxEVT_PAINT, [this, icon](wxPaintEvent&) {
        wxPaintDC dc(icon);
        dc.SetBackground(wxBrush(shared::currentTheme.Role(21)));
        dc.Clear();
        const wxSize size = icon->GetClientSize();
        draw::DrawNotificationIcon(dc, notification_.kind, wxPoint(size.x / 2, size.y / 2),
                                   shared::currentTheme.Role(draw::KindRole(notification_.kind)), 28);
    });
    close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_OK); });
    Bind(wxEVT_SHOW, [this, close](wxShowEvent& event) {
        if (event.IsShown()) {
            close->SetFocus();
            if (PrefersReducedMotion()) {
                fadedIn_ = false;
            } else {
                // Stays false where the window cannot be made transparent, and EndModal then
                // closes without a fade.
                fadedIn_ = CanSetTransparent();
                if (fadedIn_) {
                    SetTransparent(0);
                    animator_.Start(
                        180,
                        [this](float t) {
                            opacity_ = static_cast<unsigned char>(t * 255);
                            SetTransparent(opacity_);
                        },
                        animation::Animator::EaseOutCubic);
                }
            }
        }
        event.Skip();
    });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { EndModal(wxID_OK); });
}

NotificationDetailsDialog::~NotificationDetailsDialog() { animator_.StopAll(); }

// closing_ is set just on the fading path. The fade-in is stopped first so that two animations do
// not set the opacity against each other.
void NotificationDetailsDialog::EndModal(int code) {
    if (closing_) return;
    animator_.StopAll();
    if (!fadedIn_ || PrefersReducedMotion()) {
        if (IsModal()) ModalDialog::EndModal(code);
        return;
    }
    closing_ = true;
    // The fade-out starts from the last opacity the fade-in stored, so closing early does not
    // jump: from 200, an eased t of 0.25 gives 150 and t of 1 gives 0.
    const unsigned char from = opacity_;
    animator_.Start(
        120,
        [this, from, code](float t) {
            SetTransparent(static_cast<unsigned char>((1.0f - t) * from));
            // Deferred so that the modal loop ends after the animation callback has returned. The
            // base method is called by name because this override would return at once while
            // closing_ is set.
            if (t >= 1.0f) CallAfter([this, code] {
                if (IsModal()) ModalDialog::EndModal(code);
            });
        },
        animation::Animator::EaseOutCubic);
}

}  // namespace ui
