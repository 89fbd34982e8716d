/*
 * Offers an optional session ID field with a hint below it that doubles as the error message.
 * Validate checks the trimmed text for a given provider and, on failure, replaces the hint and
 * returns the focus to the field. The next edit restores the normal hint.
 */
#include "ui/agent_config/session_option.h"

#include "agents/domain/session_id.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "ui/form_controls.h"
#include "ui/modal_dialog.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

namespace ui {
namespace {

using agents::domain::Provider;

const char kDefaultHint[] = "Paste a session ID from this provider, not a command. Leave blank for a new session.";

}  // namespace

SessionOption::SessionOption(wxWindow* parent, const wxString& name, int wrapWidth, const wxString& value)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE), wrapWidth_(wrapWidth) {
    const shared::Theme& theme = shared::currentTheme;
    SetBackgroundColour(theme.windowBackground);
    SetForegroundColour(theme.text);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY, shared::Tr("Session ID (optional)")), 0, wxBOTTOM, 6);
    field_ = new FormTextCtrl(this, wxID_ANY, value, wxDefaultPosition, wxDefaultSize,
                              wxBORDER_NONE | wxTE_PROCESS_ENTER);
    field_->SetName(name);
    field_->SetHint(shared::Tr("Existing session ID"));
    field_->SetToolTip(shared::Tr(kDefaultHint));
    sizer->Add(field_, 0, wxEXPAND);
    hint_ = new wxStaticText(this, wxID_ANY, shared::Tr(kDefaultHint));
    hint_->SetFont(shared::MakeUIFont(9, wxFONTWEIGHT_NORMAL, false));
    hint_->SetForegroundColour(theme.mutedText);
    // Wrap puts line breaks into the label itself, so it has to be repeated after every SetLabel.
    hint_->Wrap(wrapWidth_);
    sizer->Add(hint_, 0, wxEXPAND | wxTOP, 6);

    // Bound after the field has its initial value. Layout follows because the new text may need
    // another number of lines, and Skip lets other handlers see the edit too.
    field_->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
        hint_->SetLabel(shared::Tr(kDefaultHint));
        hint_->Wrap(wrapWidth_);
        Layout();
        e.Skip();
    });
    SetSizer(sizer);
    StyleInputs(this);
}

wxString SessionOption::Value() const {
    wxString text = field_->GetValue();
    return text.Trim(true).Trim(false);
}

bool SessionOption::Validate(Provider provider) {
    const wxString text = Value();
    if (agents::domain::ValidSessionId(provider, text.utf8_string())) return true;
    const int value = static_cast<int>(provider);
    // Relies on the order of the Provider enumerators: everything from deepseek to opencode gets
    // the OpenCode text. This only picks the message; ValidSessionId alone decides what is
    // accepted.
    const bool openCode = value >= static_cast<int>(Provider::deepseek) && value <= static_cast<int>(Provider::opencode);
    hint_->SetLabel(openCode
                        ? shared::Tr("Paste only an OpenCode session ID: ses_ followed by letters and digits, not a "
                                     "command.")
                        : shared::Tr("Paste only a session UUID (xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx), not a command."));
    // Wraps to the field's present width, with at least 1 for a field that has no size yet.
    hint_->Wrap(std::max(field_->GetSize().x, 1));
    Layout();
    field_->SetFocus();
    return false;
}

}  // namespace ui
