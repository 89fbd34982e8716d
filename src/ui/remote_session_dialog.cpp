/*
 * Builds the form, fills it from the settings file and lets it end with wxID_OK only when
 * RemoteSession::ValidateConfig accepts the fields. Connect and Enter in either field run the same
 * check; typing repeats it only while an error is shown. The results stay in the controls, so
 * ServerUrl, Token and ReadOnly have to be read while the dialog exists. Nothing here saves on its
 * own: SaveServerUrl is a separate call that checks the fields again. Whenever the error text
 * changes or the dialog is shown, the window is grown to fit its content.
 */
#include "ui/remote_session_dialog.h"

#include <string>

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "platform/native_looks.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/settings_file.h"
#include "shared/theme.h"
#include "terminal/application/remote_session.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"

namespace ui {

namespace {

// Shared wrap width of the intro, the note and the error; the error label is also created this
// wide, so its wrapped lines fit.
constexpr int kWrap = 440;

wxStaticText* Label(wxWindow* parent, wxString const& text) {
    auto* label = new wxStaticText(parent, wxID_ANY, text);
    label->SetForegroundColour(shared::currentTheme.text);
    return label;
}

}  // namespace

// `path` is resolved once, into the member, so that the values loaded here and a later
// SaveServerUrl with an empty path use the same file.
RemoteSessionDialog::RemoteSessionDialog(wxWindow* parent, wxString const& agentName, wxString const& path)
    : ModalDialog(parent, wxID_ANY, shared::Tr("Go remote…") + " — " + agentName, wxDefaultPosition, wxDefaultSize,
                  wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      settingsPath(shared::ResolveSettingsPath(path)) {
    const shared::Theme& theme = shared::currentTheme;
    SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));
    SetBackgroundColour(theme.windowBackground);
    SetForegroundColour(theme.text);

    // These defaults stand when the settings cannot be opened or lack a key, so a first use starts
    // as view only.
    wxString savedUrl = kDefaultServerUrl;
    bool savedReadOnly = true;
    if (std::unique_ptr<wxFileConfig> settings = shared::OpenSettings(settingsPath)) {
        savedUrl = settings->Read("remote/serverUrl", savedUrl);
        settings->Read("remote/readOnly", &savedReadOnly, true);
    }

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* intro = Label(this, shared::Tr("Share this agent's live terminal with a WebSocket server."));
    intro->Wrap(kWrap);
    sizer->Add(intro, 0, wxEXPAND | wxALL, 16);
    sizer->Add(Label(this, shared::Tr("Server WebSocket URL")), 0, wxLEFT | wxRIGHT, 16);
    // wxTE_PROCESS_ENTER is what makes the field raise wxEVT_TEXT_ENTER, which tryConnect is bound
    // to further down.
    urlField = new FormTextCtrl(this, wxID_ANY, savedUrl, wxDefaultPosition, wxDefaultSize,
                                wxBORDER_NONE | wxTE_PROCESS_ENTER);
    urlField->SetName(shared::Tr("Server WebSocket URL"));
    urlField->SetToolTip(shared::Tr("Use a valid ws:// or wss:// server URL."));
    sizer->Add(urlField, 0, wxEXPAND | wxALL, 16);
    sizer->Add(Label(this, shared::Tr("Access token (optional)")), 0, wxLEFT | wxRIGHT, 16);
    // Starts empty each time, as no token is ever read from the settings.
    tokenField = new FormTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                  wxBORDER_NONE | wxTE_PASSWORD | wxTE_PROCESS_ENTER);
    tokenField->SetName(shared::Tr("Access token (optional)"));
    tokenField->SetToolTip(shared::Tr("The access token is used for this connection only and is not saved."));
    sizer->Add(tokenField, 0, wxEXPAND | wxALL, 16);
    const wxString viewOnly = shared::Tr("View only — block remote typing and resizing");
    viewOnlyCheck = new FormCheckBox(this, wxID_ANY, viewOnly);
    viewOnlyCheck->SetName(viewOnly);
    viewOnlyCheck->SetToolTip(shared::Tr("You can still use the terminal locally. Remote viewers cannot control it."));
    viewOnlyCheck->SetChecked(savedReadOnly);
    sizer->Add(viewOnlyCheck, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 16);
    noteLabel = Label(this, shared::Tr(
                                "Sharing sends recent terminal history, live output, locally typed input, and "
                                "agent/project details to this server. Turn off View only to also allow remote typing "
                                "and resizing. Prefer wss:// for encrypted transport."));
    noteLabel->Wrap(kWrap);
    sizer->Add(noteLabel, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 16);
    // The fixed size and wxST_NO_AUTORESIZE reserve room for an error while the label is empty,
    // instead of letting it shrink to its text.
    errorLabel = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(kWrap, 70),
                                  wxST_NO_AUTORESIZE, shared::Tr("Connection settings error"));
    errorLabel->SetForegroundColour(theme.warning);
    sizer->Add(errorLabel, 0, wxEXPAND | wxLEFT | wxRIGHT, 16);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    auto* cancel = new ModernButton(this, shared::Tr("Cancel"), ModernButton::Style::Secondary, wxID_CANCEL);
    auto* connect = new ModernButton(this, shared::Tr("Connect"), ModernButton::Style::Primary, wxID_OK);
    StyleModalButton(cancel);
    StyleModalButton(connect);
    buttons->Add(cancel, 0, wxRIGHT, 12);
    buttons->Add(connect, 0);
    sizer->Add(buttons, 0, wxEXPAND | wxALL, 16);

    // Typing fixes a shown error but never brings one up.
    auto revalidate = [this](wxCommandEvent& event) {
        // The label's text is the only record that an error is shown. Passing false leaves the
        // focus where the user is typing, even if the error concerns the other field.
        if (!errorLabel->GetLabel().empty()) ValidateFields(false);
        event.Skip();
    };
    urlField->Bind(wxEVT_TEXT, revalidate);
    tokenField->Bind(wxEVT_TEXT, revalidate);
    cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
    auto tryConnect = [this](wxCommandEvent&) {
        // A failed check keeps the dialog open with the error shown and the focus on the field it
        // names.
        if (Validate()) EndModal(wxID_OK);
    };
    connect->Bind(wxEVT_BUTTON, tryConnect);
    // Enter in either field connects, as the Connect button does.
    urlField->Bind(wxEVT_TEXT_ENTER, tryConnect);
    tokenField->Bind(wxEVT_TEXT_ENTER, tryConnect);

    // Only the fields: the footer buttons keep the size their style gave them.
    StyleInputs(urlField);
    StyleInputs(tokenField);
    SetSizer(sizer);
    FinishLayout(true);
    // The footer look sizes a button to its label's width; give it a face to click.
    for (ModernButton* button : {cancel, connect}) button->SetMinSize(wxSize(button->GetMinSize().x, 36));
    FitToDisplay(576, 260);
    // Wrapped texts settle their height only once laid out at the final width.
    KeepContentVisible();
    // The framed fields take their final height only once the dialog is
    // realised: without growing then, the footer buttons were squeezed to a
    // sliver with their labels cut.
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        event.Skip();
        if (event.IsShown()) KeepContentVisible();
    });
    ApplyWindowAppearance(this);
    // The buttons keep their footer faces.
    for (wxWindow* window : {static_cast<wxWindow*>(urlField), static_cast<wxWindow*>(tokenField)}) {
        // Done after StyleInputs and ApplyWindowAppearance so that these colours are the last ones
        // set.
        window->SetBackgroundColour(theme.windowBackground);
        window->SetForegroundColour(theme.text);
    }
    Centre(wxBOTH);
    urlField->SetFocus();
}

// ChangeValue, unlike SetValue, raises no wxEVT_TEXT, so `revalidate` does not run on a dialog
// that is being torn down. The replacement has the same length: twelve characters become twelve
// asterisks.
RemoteSessionDialog::~RemoteSessionDialog() {
    // The token field's text is the secret: overwrite it before the control goes.
    if (tokenField && !tokenField->IsEmpty()) tokenField->ChangeValue(wxString('*', tokenField->GetValue().length()));
}

// A wrapped error text can need more room than the first layout gave.
void RemoteSessionDialog::GrowToContent() {
    // Lays out first so the minimum is worked out from current sizes, then again to place the
    // controls in the new height. It only ever grows: a client height of 400 that needs 430
    // becomes 430, while 500 stays 500. The width is left alone.
    Layout();
    const wxSize needed = GetSizer()->CalcMin();
    if (GetClientSize().y < needed.y) SetClientSize(GetClientSize().x, needed.y);
    Layout();
}

void RemoteSessionDialog::KeepContentVisible() {
    GrowToContent();
    // Taken from the outer size because SetMinSize counts the frame as well. The current size
    // becomes the minimum even when it exceeds the content, and a width below 480 is raised to
    // 480.
    wxSize minimum = GetSize();
    minimum.x = std::max(minimum.x, 480);
    SetMinSize(minimum);
}

// Trim edits in place, so it is given a copy and the field keeps what was typed. Checking and
// saving both go through here and so see the same trimmed address.
wxString RemoteSessionDialog::ServerUrl() const { return wxString(urlField->GetValue()).Trim(true).Trim(false); }

// Not trimmed, unlike the address: spaces at either end count as part of the token.
wxString RemoteSessionDialog::Token() const { return tokenField->GetValue(); }

bool RemoteSessionDialog::ReadOnly() const { return viewOnlyCheck->IsChecked(); }

// The variant that moves the focus, used for Connect and Enter; typing calls ValidateFields(false)
// instead.
bool RemoteSessionDialog::Validate() { return ValidateFields(true); }

bool RemoteSessionDialog::ValidateFields(bool focusField) {
    terminal::model::RemoteConfig config;
    config.serverUrl = ServerUrl().utf8_string();
    config.token = Token().utf8_string();
    std::string error;
    // Stays None unless the check names a field, and then neither focus line below applies.
    terminal::model::RemoteConfigField field = terminal::model::RemoteConfigField::None;
    const bool valid = terminal::application::RemoteSession::ValidateConfig(config, error, &field);
    // Clears the UTF-8 copy once the check has finished with it. A plain memset just before the
    // memory is freed could be optimised away; explicit_bzero is not.
    if (!config.token.empty()) ::explicit_bzero(config.token.data(), config.token.size());
    // A valid form gives an empty text, which removes the old error and also stops `revalidate`
    // from checking on each keystroke.
    const wxString text = valid ? wxString() : shared::Tr(wxString::FromUTF8(error));
    errorLabel->SetLabel(text);
    errorLabel->SetToolTip(text);
    // Wrap inserts line breaks into the label's current text, so it has to follow SetLabel; the
    // tooltip keeps the text unbroken.
    errorLabel->Wrap(kWrap);
    if (focusField && field == terminal::model::RemoteConfigField::ServerUrl) urlField->SetFocus();
    if (focusField && field == terminal::model::RemoteConfigField::Token) tokenField->SetFocus();
    // Last, because the height needed depends on the wrapped error. Clearing an error does not
    // shrink the window again.
    GrowToContent();
    return valid;
}

bool RemoteSessionDialog::SaveServerUrl(wxString const& path) const {
    const wxString target = path.empty() ? settingsPath : shared::ResolveSettingsPath(path);
    terminal::model::RemoteConfig config;
    config.serverUrl = ServerUrl().utf8_string();
    config.token = Token().utf8_string();
    std::string error;
    // Checked again because this can be called without Validate. No field is asked for, since
    // nothing here moves the focus.
    const bool valid = terminal::application::RemoteSession::ValidateConfig(config, error, nullptr);
    if (!config.token.empty()) ::explicit_bzero(config.token.data(), config.token.size());
    if (!valid) return false;
    // The folder has to be ready before the file in it is opened and written.
    if (!shared::PrepareSettingsFolder(target)) return false;
    auto settings = shared::OpenSettings(target);
    if (!settings) return false;
    // Same keys as the constructor reads; renaming one here alone would lose the remembered value.
    if (!settings->Write("remote/serverUrl", ServerUrl())) return false;
    if (!settings->Write("remote/readOnly", ReadOnly())) return false;
    // wxFileConfig holds writes in memory until flushed, so success is known only from the flush.
    return shared::FlushSettings(*settings);
}

}  // namespace ui
