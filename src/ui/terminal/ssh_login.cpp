/*
 * Lays a panel over an SSH terminal that switches between an idle sign-in form and a busy
 * connecting picture, with busy_ deciding which one is drawn and what input does. Configure fills
 * the form from a connection; Submit checks what was typed, turns the panel busy and hands the
 * password to on_password. From there the owner moves it on: another Configure brings the form
 * back with a message, and Show(false) takes the panel away. Both states end in Reveal, which
 * shows the panel and lays it out again.
 */
#include "ui/terminal/ssh_login.h"

#include <string>

#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "platform/native_looks.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "terminal/application/hardware_credential_store.h"
#include "ui/app_icons.h"
#include "ui/form_controls.h"
#include "ui/modal_dialog.h"
#include "ui/modern_button.h"
#include "ui/terminal/terminal_loading_indicator.h"

namespace ui {

namespace {
constexpr int kWidth = 340;
}

SshLogin::SshLogin(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL, "ssh-login"),
      timer_(this) {
    const shared::Theme& theme = shared::currentTheme;
    SetBackgroundColour(theme.windowBackground);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddStretchSpacer();

    // The connecting glyph reaches about 102 pixels to each side of the centre and 24 above and
    // below it, so 232 by 72 holds it with some room.
    visual_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(232, 72), wxBORDER_NONE, "ssh-device-visual");
    // wxAutoBufferedPaintDC needs this style: PaintVisual clears the whole area itself and no
    // separate erase comes before it.
    visual_->SetBackgroundStyle(wxBG_STYLE_PAINT);
    visual_->SetMinSize(wxSize(232, 72));
    visual_->Bind(wxEVT_PAINT, [this](wxPaintEvent&) { PaintVisual(); });
    sizer->Add(visual_, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 16);

    title_ = new wxStaticText(this, wxID_ANY, shared::Tr("Sign in to your server"));
    title_->SetFont(shared::MakeUIFont(18, wxFONTWEIGHT_NORMAL, false));
    title_->SetForegroundColour(theme.text);
    sizer->Add(title_, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 10);

    subtitle_ = new wxStaticText(this, wxID_ANY, wxString());
    subtitle_->SetForegroundColour(theme.dimText);
    sizer->Add(subtitle_, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 16);

    // A label of its own: the field's hint is hidden while it has the focus,
    // which it gets as soon as the sign-in shows.
    passwordLabel_ = new wxStaticText(this, wxID_ANY, shared::Tr("SSH password"), wxDefaultPosition, wxSize(kWidth, -1),
                                      wxST_NO_AUTORESIZE);
    passwordLabel_->SetForegroundColour(theme.dimText);
    sizer->Add(passwordLabel_, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 6);

    password_ = new FormTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(kWidth, 30),
                                 wxTE_PASSWORD | wxTE_PROCESS_ENTER);
    password_->SetName("ssh-login-password");
    password_->SetHint(shared::Tr("SSH password"));
    StyleInputs(password_);
    password_->SetBackgroundColour(theme.windowBackground);
    password_->SetForegroundColour(theme.text);
    sizer->Add(password_, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 10);
    // The field has no chrome of its own: without the frame an empty field
    // was invisible on the overlay until something was typed.
    passwordFrame_ = FrameTextControl(this, password_);

    status_ = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(kWidth, -1),
                               wxALIGN_CENTER_HORIZONTAL | wxST_NO_AUTORESIZE, "ssh-login-status");
    status_->SetForegroundColour(theme.dimText);
    sizer->Add(status_, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 10);

    connect_ = new ModernButton(this, shared::Tr("Connect"), ModernButton::Style::Primary);
    connect_->SetName("ssh-login-submit");
    connect_->SetMinSize(wxSize(kWidth, 44));
    sizer->Add(connect_, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 10);
    sizer->AddStretchSpacer();
    SetSizer(sizer);

    connect_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Submit(); });
    password_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { Submit(); });
    // Only typing gets here: ChangeValue raises no text event, so code that clears the field sets
    // the state of Connect itself.
    password_->Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
        connect_->Enable(!busy_ && !password_->IsEmpty());
        event.Skip();
    });
    // The hook sees Escape before the focused child does. While busy the key is used up here; in
    // the idle form it goes on like the others.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE && busy_) {
            // Called through a copy, so that a handler which replaces on_cancel or destroys this
            // panel does not destroy the function it runs in.
            auto cancel = on_cancel;
            if (cancel) cancel();
            return;
        }
        event.Skip();
    });
    // At 40 ms a tick, 0.12 adds up to 3 radians a second, so a dot crosses the link (2π) in about
    // 2.1 seconds.
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        phase_ += 0.12;
        visual_->Refresh();
    });
    // Stays hidden until Configure or SetBusy reveals it.
    Hide();
}

SshLogin::~SshLogin() {
    timer_.Stop();
    // The field may still hold typed text: overwrite it before it goes.
    if (password_ && !password_->IsEmpty()) password_->ChangeValue(wxString(' ', password_->GetValue().length()));
}

// Hiding stops the animation, but showing does not start it again: SetBusy does that. busy_ keeps
// its value either way.
bool SshLogin::Show(bool show) {
    if (!show) timer_.Stop();
    return wxPanel::Show(show);
}

void SshLogin::SetTitleText(wxString const& text) {
    title_->SetLabel(text);
    title_->SetName(text);
}

// With `show` false the text is stored in the label and tooltip but stays out of sight, as SetBusy
// wants it. Wrapping puts line breaks into the label; the tooltip keeps the text whole.
void SshLogin::SetStatus(wxString const& text, bool show) {
    status_->SetLabel(text);
    status_->Wrap(kWidth);
    status_->SetToolTip(text);
    status_->Show(show && !text.empty());
}

// The callers have just shown or hidden children, so the sizer has to run again; raising puts the
// panel above its siblings.
void SshLogin::Reveal() {
    Show();
    Layout();
    Raise();
    Refresh();
}

// Can be called in either state: it undoes what SetBusy hid, disabled or started, and drops text
// left from an earlier attempt.
void SshLogin::Configure(terminal::model::HardwareConnection const& connection, wxString const& message) {
    connection_ = connection;
    subtitle_->SetLabel(wxString::FromUTF8(connection.username + "@" + connection.host));
    const bool password = connection.password_auth;
    password_->ChangeValue(wxString());
    password_->Show(password);
    passwordFrame_->Show(password);
    passwordLabel_->Show(password);
    busy_ = false;
    timer_.Stop();
    if (connection.raspberry_pi)
        SetTitleText(password ? shared::Tr("Sign in to your Raspberry Pi") : shared::Tr("Connect to your Raspberry Pi"));
    else
        SetTitleText(password ? shared::Tr("Sign in to your server") : shared::Tr("Connect to your server"));
    SetStatus(message, true);
    password_->Enable();
    connect_->Show();
    // With a password, Connect waits for the first character; without one there is nothing to type
    // and it can be pressed at once.
    connect_->Enable(!password);
    Reveal();
    // Comes after Reveal, since a field in a hidden panel cannot take the focus.
    if (password) password_->SetFocus();
}

// Empties and hides the form, leaving the title and the moving picture. The connection stays as
// Configure set it, because the title and the glyph still depend on it.
void SshLogin::SetBusy(wxString const& message) {
    busy_ = true;
    password_->ChangeValue(wxString());
    password_->Disable();
    connect_->Disable();
    SetTitleText(connection_.raspberry_pi ? shared::Tr("Connecting to your Raspberry Pi")
                                          : shared::Tr("Connecting to your server"));
    SetStatus(message, false);
    password_->Hide();
    passwordFrame_->Hide();
    passwordLabel_->Hide();
    connect_->Hide();
    // With reduced motion the timer never starts, and the glyph is drawn with its dots at rest.
    if (!ui::PrefersReducedMotion()) timer_.Start(40);
    Reveal();
    // The field that had the focus is now hidden and disabled; the panel takes it, so that Escape
    // still reaches the key hook above.
    SetFocus();
}

// Only switches the board on: false is ignored, and the mark goes with the next Configure. The
// title is chosen again for the state the panel is in.
void SshLogin::SetRaspberryPi(bool raspberryPi) {
    if (!raspberryPi) return;
    connection_.raspberry_pi = true;
    if (busy_) SetTitleText(shared::Tr("Connecting to your Raspberry Pi"));
    else if (connection_.password_auth) SetTitleText(shared::Tr("Sign in to your Raspberry Pi"));
    else SetTitleText(shared::Tr("Connect to your Raspberry Pi"));
    Layout();
    Refresh();
}

// Enter in the field comes here even when Connect is disabled, so the busy state and an empty
// password are checked again.
void SshLogin::Submit() {
    if (busy_) return;
    std::unique_ptr<terminal::application::SshPassword> password;
    if (connection_.password_auth) {
        std::string typed = password_->GetValue().utf8_string();
        terminal::application::DeviceSecret secret = terminal::application::SecretFromText(typed);
        // The field's own copy goes as soon as it has been read.
        password_->ChangeValue(wxString());
        // The limit counts UTF-8 bytes, not characters: 600 letters "é" make 1200 bytes and are
        // refused. The length 3 is needed because the set begins with a NUL, at which a plain
        // literal would end, leaving nothing to search for.
        const bool valid = secret.size() >= 1 && secret.size() <= 1023 &&
                           secret.view().find_first_of(std::string("\0\n\r", 3)) == std::string_view::npos;
        if (!valid) {
            secret.Wipe();
            SetStatus(shared::Tr("Enter a password of 1–1023 UTF-8 bytes without line breaks."), true);
            connect_->Disable();
            Layout();
            return;
        }
        // The first argument has the wording of OpenSSH's own password prompt, as in "user@host's
        // password:". The secret is wiped only after this constructor has read its bytes.
        password = std::make_unique<terminal::application::SshPassword>(
            connection_.username + "@" + connection_.host + "'s password:", secret.data(), secret.size());
        secret.Wipe();
    }
    // Busy comes before the callback: a handler that fails at once and calls Configure must have
    // the last word, or the form would be covered again.
    SetBusy(shared::Tr("Authenticating securely…"));
    // A connection without password sign-in passes a null pointer. The copy keeps the function
    // alive if the handler replaces on_password.
    auto callback = on_password;
    if (callback) callback(std::move(password));
}

void SshLogin::PaintVisual() {
    wxAutoBufferedPaintDC dc(visual_);
    const shared::Theme& theme = shared::currentTheme;
    dc.SetBackground(wxBrush(theme.windowBackground));
    dc.Clear();
    const wxSize size = visual_->GetClientSize();
    if (busy_) {
        std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
        if (gc)
            DrawConnectionGlyph(*gc, size.x / 2.0, size.y / 2.0, connection_.raspberry_pi,
                                ui::PrefersReducedMotion() ? 0.0 : phase_);
        return;
    }
    // Idle shows just the device, centred: in 232 by 72 a 40 pixel icon lands at (96, 16).
    const wxBitmap icon = LoadDeviceIcon(connection_.raspberry_pi, theme.text, 40).GetBitmap(wxSize(40, 40));
    if (icon.IsOk()) dc.DrawBitmap(icon, (size.x - icon.GetWidth()) / 2, (size.y - icon.GetHeight()) / 2, true);
}

}  // namespace ui
